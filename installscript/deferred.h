// The deferred elevated run: the executables that a run put aside are written
// to "runprocess.kvt" in the install folder and handed to the client's service.
#pragma once

// Writes the deferred-run list to the install folder and launches the
// service on it. True when there was nothing to launch or the service was
// launched. The list is released only once the service has it: when the
// launch is declined, the file cannot be written or the service cannot be
// started, the result is false and the list waits for the next install or
// uninstall call, which adds its own items and tries again.
bool RunDeferredProcesses();

// The markers of uninstall executables (runcontext.h). An uninstall that puts
// an entry's executables aside remembers the entry's marker; an install that
// puts aside an entry of a remembered marker forgets it again, since the
// install wants it recorded. Markers are told apart by IsSameRunOnceMarker.
void RememberUninstallMarker(const char* pchHasRunKey, const char* pchIsSet);
void ForgetUninstallMarker(const char* pchHasRunKey, const char* pchIsSet);

// Looks, without waiting, at every launched service still held: each that
// has ended is let go of (its handle closed) and the uninstall markers it was
// given are removed. Called first thing by every install and uninstall call.
void FinishEndedServices();

// Whether the user may make the changes of an elevated run: the shell's
// IsUserAnAdmin, looked up at run time; true when the shell has none.
bool IsUserAdmin();

// True when the system's major version is above 5.
bool IsVistaOrLater();
