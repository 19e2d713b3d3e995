// The deferred elevated run, and the export that follows it.
//
// Placeholder: nothing is ever launched, so there is never an elevated process
// to wait for. It waits for the deferred elevated run (the Run Process action,
// the deferred-run file and the service launch).

#include "installscript/deferred.h"

#include "installscript/installscript_api.h"
#include "platform/platform.h"

bool RunDeferredProcesses()
{
    return true;
}

// True when no launched service process is outstanding.
extern "C" KORVA_LIBRARY_EXPORT bool IsInstallScriptDone()
{
    return true;
}
