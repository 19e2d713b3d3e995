// The deferred elevated run, and the export that follows it.
//
// The library never starts a script's executables. The Run Process action puts
// them into the deferred-run list; at the end of each install and uninstall
// call the list is written as key-value text to "runprocess.kvt" in the
// install folder and the client's service is launched with "/runscript" and
// that file's path, to run them with the rights they need. The client then
// polls IsInstallScriptDone until the service has ended.
//
// The list is never lost: it is released only after the service has been
// launched on it. A launch that is declined or fails, and a file that cannot
// be written (also when the install folder leaves no room for the file's
// name), leave the list where it was, and the next install or uninstall call
// writes it out again with its own items.
//
// Only the newest service is watched: when a new launch succeeds while an
// earlier service is still held, the earlier handle is closed (that service
// runs on), so no handle is ever left behind.

#include "installscript/deferred.h"

#include "cobrel/keyvalues.h"
#include "cobrel/utlbuffer.h"
#include "installscript/installscript_api.h"
#include "installscript/runcontext.h"
#include "platform/mortaz/strtools.h"
#include "platform/os/os.h"
#include "platform/platform.h"

// The service launched last, until IsInstallScriptDone sees it end.
static os::Process* s_pElevatedProcess = nullptr;

bool IsUserAdmin()
{
    const os::PFNIsUserAnAdmin pfnIsUserAnAdmin = os::GetIsUserAnAdmin();
    if (!pfnIsUserAnAdmin)
        return true;
    return pfnIsUserAnAdmin();
}

bool IsVistaOrLater()
{
    // A failed query leaves 0.0.0, which is not Vista.
    os::OSVersion version;
    os::GetVersionEx(&version);
    return version.dwMajorVersion > 5;
}

// The deferred-run file of the current install folder. False, leaving the
// buffer empty, when the folder is empty (the file would land at the root of
// a drive) or the whole path does not fit: a cut path names another file.
static bool FormatRunProcessFilePath(char* pchOut, int cchOut)
{
    pchOut[0] = '\0';
    if (!g_szInstallPath[0])
        return false;
    const int cchPath = Q_snprintf(pchOut, cchOut, "%s\\runprocess.kvt", g_szInstallPath);
    if (cchPath < 0 || cchPath >= cchOut)
    {
        pchOut[0] = '\0';
        return false;
    }
    return true;
}

bool RunDeferredProcesses()
{
    // Every call removes an old file first, whether or not anything waits.
    char szRunProcessFile[260];
    const bool bHaveFilePath = FormatRunProcessFilePath(szRunProcessFile, sizeof(szRunProcessFile));
    if (bHaveFilePath)
        os::DeleteFile(szRunProcessFile);

    if (!g_pDeferredRunList)
        return true;

    // Not an administrator on a system before Vista: the launch is declined
    // and the list waits for the next call.
    if (!IsUserAdmin() && !IsVistaOrLater())
        return false;

    if (!bHaveFilePath)
        return false;

    CUtlTextBuffer buf(0, 0, 0);
    g_pDeferredRunList->SaveToBuffer(buf, 0);
    if (!WriteBufferToFile(buf, szRunProcessFile, 0))
    {
        buf.Purge();
        return false;
    }

    // The switch, a blank and the file's path in quotes, with room for the
    // whole path: a cut parameter would hand the service another file.
    char szParameters[os::MAX_PATH_CHARS + 16];
    Q_snprintf(szParameters, sizeof(szParameters), "/runscript \"%s\"", szRunProcessFile);

    os::Process* pProcess = os::LaunchService(os::SERVICE_EXECUTABLE, szParameters);
    buf.Purge();
    if (!pProcess)
        return false;

    // The service has the file: the list is done with, and the newest service
    // is the one to watch.
    g_pDeferredRunList->Destroy();
    g_pDeferredRunList = nullptr;
    os::CloseProcess(s_pElevatedProcess);
    s_pElevatedProcess = pProcess;
    return true;
}

// True when no launched service process is outstanding. The wait is 1 ms, so
// the client can call this from its polling loop.
extern "C" KORVA_LIBRARY_EXPORT bool IsInstallScriptDone()
{
    if (!s_pElevatedProcess)
        return true;

    // A time-out or a failed wait leaves the handle in place.
    if (os::WaitForProcess(s_pElevatedProcess, 1) == os::WAIT_PROCESS_ENDED)
    {
        os::CloseProcess(s_pElevatedProcess);
        s_pElevatedProcess = nullptr;
    }
    return !s_pElevatedProcess;
}
