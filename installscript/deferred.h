// The deferred elevated run: the executables that a run put aside are written
// to "runprocess.kvt" in the install folder and handed to the client's service.
#pragma once

// True when there was nothing to launch or the service was launched.
bool RunDeferredProcesses();
