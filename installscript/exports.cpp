// The library's exports and the lifecycle of a run.
//
// Every export that works on a script performs one synchronous run on the
// caller's thread: it records the application, opens the client connection,
// publishes the script variables, reads the script into a fresh tree, hands
// the tree to the body for the call's purpose, launches what was deferred for
// elevation, closes the connection and frees the tree. IsInstallScriptDone
// lives with the deferred run it follows.

#include "cobrel/keyvalues.h"
#include "common/korva/client_api.h"
#include "installscript/cleanup.h"
#include "installscript/deferred.h"
#include "installscript/installscript_api.h"
#include "installscript/language.h"
#include "installscript/loader.h"
#include "installscript/runcontext.h"
#include "installscript/runner.h"
#include "installscript/variables.h"
#include "platform/brendo/dbg.h"
#include "platform/mortaz/strtools.h"
#include "platform/platform.h"

// A script that is there and could not be read, as an assertion report like
// those of the failed sections: the run could not do its work.
static void ReportUnreadableScript()
{
    static unsigned char s_fReportSite = 0;
    char szReport[256];
    Q_snprintf(szReport, sizeof(szReport), "Assertion Failed: Failed to read the install script (appID %d)",
               (int)g_nCurrentAppID);
    AssertMsgImplementation(szReport, false, __FILE__, __LINE__, &s_fReportSite, false);
}

// The stages before the body: the run context, the client connection, the
// script variables, and the script tree. *pbUnreadable (when given) is set
// when the script file is there but could not be read.
static KeyValues* BeginScriptRun(uint32_t nAppID, const char* pchInstallPath, const char* pchScriptPath,
                                 bool* pbUnreadable = nullptr)
{
    g_nCurrentAppID = nAppID;

    // The run goes on whether or not the client was reached.
    ClientAPI_Init();

    SetupScriptVariables(pchInstallPath);

    // A script that cannot be read leaves the tree empty; the body then finds
    // no sections. A missing script is one with nothing to do; one that is
    // there and could not be read fails an install or uninstall, which would
    // otherwise answer success without having done anything.
    KeyValues* pScript = CreateScriptTree();
    LoadInstallScript(pchScriptPath, pScript, pbUnreadable);
    if (pbUnreadable && *pbUnreadable)
        ReportUnreadableScript();
    return pScript;
}

// The end of every call that read a script: its tree is gone, and the memory
// the tree used goes back rather than staying with the host's process for its
// whole life. What stays is the names entered and a small cache.
static void DestroyScriptTree(KeyValues* pScript)
{
    pScript->Destroy();
    KeyValues::ReleaseUnusedMemory();
}

// Whether the run has an install folder. Without one (null or empty, which
// the script variables report) the paths a script builds on %INSTALLDIR%
// would name the root of a drive or of the file system: the body does no
// file, folder or program work, and fails what it leaves undone. The deferred
// run writes no file without a folder either (deferred.cpp).
static bool HasInstallFolder(const char* pchInstallPath)
{
    return pchInstallPath && pchInstallPath[0];
}

// The stages after the body (and after the deferred run).
static void EndScriptRun(KeyValues* pScript)
{
    ClientAPI_Shutdown();
    DestroyScriptTree(pScript);
}

extern "C" KORVA_LIBRARY_EXPORT bool RunInstallScript(IHostFileSystem* pFilesystem, uint32_t nAppID,
                                                      const char* pchInstallPath, const char* pchScriptPath)
{
    // First of all: the uninstall markers of a service that has ended go, so
    // that this run's sections see them removed.
    FinishEndedServices();
    bool bUnreadable = false;
    KeyValues* pScript = BeginScriptRun(nAppID, pchInstallPath, pchScriptPath, &bUnreadable);

    // Both steps always run; their results are joined afterwards.
    const bool bSections = ExecuteInstallScript(pScript, pFilesystem, HasInstallFolder(pchInstallPath));
    const bool bDeferred = RunDeferredProcesses();

    EndScriptRun(pScript);
    return bSections && bDeferred && !bUnreadable;
}

extern "C" KORVA_LIBRARY_EXPORT bool RunInstallScriptCleanUp(IHostFileSystem* pFilesystem, uint32_t nAppID,
                                                             const char* pchInstallPath, const char* pchScriptPath)
{
    FinishEndedServices();
    bool bUnreadable = false;
    KeyValues* pScript = BeginScriptRun(nAppID, pchInstallPath, pchScriptPath, &bUnreadable);

    // True when some undo step failed, or nothing could be undone because the
    // script could not be read. The deferred run launches the uninstall
    // executables; its own result does not count.
    const bool bUndoFailed = CleanUpInstallScript(pScript, pFilesystem, HasInstallFolder(pchInstallPath));
    RunDeferredProcesses();

    EndScriptRun(pScript);
    return bUndoFailed || bUnreadable;
}

extern "C" KORVA_LIBRARY_EXPORT bool GetInstallScriptString(IHostFileSystem*, uint32_t nAppID,
                                                            const char* pchInstallPath, const char* pchScriptPath,
                                                            const char* pchSection, const char* pchKey, char* pchOut,
                                                            uint32_t cubOut)
{
    KeyValues* pScript = BeginScriptRun(nAppID, pchInstallPath, pchScriptPath);
    GetLocalizedScriptString(pScript, pchSection, pchKey, pchOut, cubOut);
    EndScriptRun(pScript);
    return true;
}

// A reduced run: no run context, no client connection, no variables.
extern "C" KORVA_LIBRARY_EXPORT int32_t* GetInstallScriptSupportedLanguages(const char* pchScriptPath, int32_t* pnCount)
{
    KeyValues* pScript = CreateScriptTree();
    LoadInstallScript(pchScriptPath, pScript);
    int32_t* pLanguages = CollectSupportedLanguages(pScript, pnCount);
    DestroyScriptTree(pScript);
    return pLanguages;
}

// No ownership: the host's object must outlive every later call.
// A null object puts the library's own registry back: every run reaches the
// registry through this pointer, and a run must never call through null.
extern "C" KORVA_LIBRARY_EXPORT void SetRegistryInterface(IRegistryInterface* pRegistry)
{
    g_pRegistry = pRegistry ? pRegistry : GetDefaultRegistry();
}
