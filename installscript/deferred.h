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

// Whether the user may make the changes of an elevated run: the shell's
// IsUserAnAdmin, looked up at run time; true when the shell has none.
bool IsUserAdmin();

// True when the system's major version is above 5.
bool IsVistaOrLater();
