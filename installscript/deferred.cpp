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
// An uninstall leaves no run-once record of its own programs. The service
// records the marker of every entry it runs, and the deferred-run file cannot
// say which items come from an uninstall (its layout is fixed, and services of
// another make read it), so the library keeps that knowledge: the markers of
// the uninstall entries it put aside travel with the list (runcontext.h), go
// with the service launched on it, and are removed once that service is seen
// to end: by IsInstallScriptDone, or first thing in the next install or
// uninstall call, before its Run Process section looks at any marker. Without
// this, the uninstall program's record would stay under the application's key,
// and an uninstall entry named like an install entry under the same key would
// make every later reinstall skip the install program. (A host that never
// polls and never calls again leaves the record; the clean-up removes it
// before the next uninstall hands the program over again.)
//
// IsInstallScriptDone answers for the newest service. A service still running
// when a newer one is launched is kept, with its markers, until it is seen to
// end (looked at without waiting), so its markers are not lost; every kept
// handle is closed once its service has ended.

#include "installscript/deferred.h"

#include "cobrel/keyvalues.h"
#include "cobrel/utlbuffer.h"
#include "installscript/actions.h"
#include "installscript/installscript_api.h"
#include "installscript/runcontext.h"
#include "platform/brendo/trace.h"
#include "platform/brendo/utlmemory.h"
#include "platform/mortaz/strtools.h"
#include "platform/os/os.h"
#include "platform/platform.h"

// A launched service: its process handle and the uninstall markers it was
// given (a tree as g_pUninstallMarkers, or null).
struct LaunchedService_t
{
    os::Process* pProcess;
    KeyValues* pUninstallMarkers;
};

// The service launched last, until it is seen to end.
static os::Process* s_pElevatedProcess = nullptr;
static KeyValues* s_pElevatedMarkers = nullptr;

// Services launched before it that had not been seen to end when a newer one
// was launched.
static CUtlVector<LaunchedService_t> s_EarlierServices;

void RememberUninstallMarker(const char* pchHasRunKey, const char* pchIsSet)
{
    if (!g_pUninstallMarkers)
    {
        g_pUninstallMarkers = new KeyValues("Uninstall Markers");
        if (!g_pUninstallMarkers)
            return;
    }
    for (KeyValues* pMarker = g_pUninstallMarkers->GetFirstSubKey(); pMarker; pMarker = pMarker->GetNextKey())
    {
        if (IsSameRunOnceMarker(pMarker->GetStringValue("HasRunKey"), pMarker->GetStringValue("IsSet"), pchHasRunKey,
                                pchIsSet))
            return;
    }
    KeyValues* pMarker = g_pUninstallMarkers->CreateSubKey("Marker");
    if (!pMarker)
        return;
    pMarker->SetStringValue("HasRunKey", pchHasRunKey);
    pMarker->SetStringValue("IsSet", pchIsSet);
}

void ForgetUninstallMarker(const char* pchHasRunKey, const char* pchIsSet)
{
    if (!g_pUninstallMarkers)
        return;
    for (KeyValues* pMarker = g_pUninstallMarkers->GetFirstSubKey(); pMarker;)
    {
        KeyValues* pNext = pMarker->GetNextKey();
        if (IsSameRunOnceMarker(pMarker->GetStringValue("HasRunKey"), pMarker->GetStringValue("IsSet"), pchHasRunKey,
                                pchIsSet))
        {
            g_pUninstallMarkers->RemoveSubKey(pMarker);
            pMarker->Destroy();
        }
        pMarker = pNext;
    }
    if (!g_pUninstallMarkers->GetFirstSubKey())
    {
        g_pUninstallMarkers->Destroy();
        g_pUninstallMarkers = nullptr;
    }
}

// Lets go of a service that has ended: its handle is closed and the markers
// it was given are removed (one that is not there is fine).
static void FinishService(os::Process* pProcess, KeyValues* pUninstallMarkers)
{
    os::CloseProcess(pProcess);
    if (!pUninstallMarkers)
        return;
    for (KeyValues* pMarker = pUninstallMarkers->GetFirstSubKey(); pMarker; pMarker = pMarker->GetNextKey())
        ClearRunOnce(pMarker->GetStringValue("HasRunKey"), pMarker->GetStringValue("IsSet"));
    pUninstallMarkers->Destroy();
}

static void FinishNewestService()
{
    FinishService(s_pElevatedProcess, s_pElevatedMarkers);
    s_pElevatedProcess = nullptr;
    s_pElevatedMarkers = nullptr;
}

// Lets go of every earlier service that has ended; the others stay, in the
// order they were launched.
static void FinishEndedEarlierServices()
{
    int nKept = 0;
    for (int i = 0; i < s_EarlierServices.Count(); ++i)
    {
        const LaunchedService_t service = s_EarlierServices[i];
        if (os::WaitForProcess(service.pProcess, 0) == os::WAIT_PROCESS_ENDED)
            FinishService(service.pProcess, service.pUninstallMarkers);
        else
            s_EarlierServices[nKept++] = service;
    }
    while (s_EarlierServices.Count() > nKept)
        s_EarlierServices.RemoveLast();
}

void FinishEndedServices()
{
    FinishEndedEarlierServices();
    if (s_pElevatedProcess && os::WaitForProcess(s_pElevatedProcess, 0) == os::WAIT_PROCESS_ENDED)
        FinishNewestService();
}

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
    // and the list waits for the next call. Neither this nor a missing file
    // path shows in any operation, so a host that follows the run is told.
    if (!IsUserAdmin() && !IsVistaOrLater())
    {
        if (IsTraceOn())
            TraceOperation(TRACE_DEFERRED, "launch", os::SERVICE_EXECUTABLE, nullptr, false,
                           "declined: the user is no administrator on a system before Vista; the programs wait for "
                           "the next install or uninstall call");
        return false;
    }

    if (!bHaveFilePath)
    {
        if (IsTraceOn())
            TraceOperation(TRACE_DEFERRED, "write", g_szInstallPath, nullptr, false,
                           "no deferred-run file: the install folder is empty or leaves no room for the file's path; "
                           "the programs wait for the next install or uninstall call");
        return false;
    }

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

    // A service still held makes room among the earlier ones before the
    // launch, so that a launched service always has its place; it is put back
    // when the launch fails.
    const bool bEarlierHeld = s_pElevatedProcess != nullptr;
    if (bEarlierHeld && !s_EarlierServices.AddToTail(LaunchedService_t{s_pElevatedProcess, s_pElevatedMarkers}))
    {
        buf.Purge();
        return false;
    }

    os::Process* pProcess = os::LaunchService(os::SERVICE_EXECUTABLE, szParameters);
    buf.Purge();
    if (!pProcess)
    {
        if (bEarlierHeld)
            s_EarlierServices.RemoveLast();
        return false;
    }

    // The service has the file: the list is done with, its uninstall markers
    // go with the service, and the newest service is the one to watch.
    g_pDeferredRunList->Destroy();
    g_pDeferredRunList = nullptr;
    s_pElevatedProcess = pProcess;
    s_pElevatedMarkers = g_pUninstallMarkers;
    g_pUninstallMarkers = nullptr;
    return true;
}

// True when the newest launched service is not outstanding. The wait is 1 ms,
// so the client can call this from its polling loop; earlier services are
// looked at without waiting.
extern "C" KORVA_LIBRARY_EXPORT bool IsInstallScriptDone()
{
    FinishEndedEarlierServices();
    if (!s_pElevatedProcess)
        return true;

    // A time-out or a failed wait leaves the handle in place.
    if (os::WaitForProcess(s_pElevatedProcess, 1) == os::WAIT_PROCESS_ENDED)
        FinishNewestService();
    return !s_pElevatedProcess;
}
