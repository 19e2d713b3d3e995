// The script runner. The install sections run in the order of the table of
// script sections (sections.h), whatever their order in the file; only the first section of a name is found. Every
// entry reaches its action, whatever happened before, and the results fold
// into one running boolean for the whole run. After each section that is
// present, while that boolean is false, the section's failure is reported:
// once an entry has failed, every later section present reports too.

#include "installscript/runner.h"

#include "cobrel/keyvalues.h"
#include "installscript/actions.h"
#include "installscript/runcontext.h"
#include "platform/brendo/dbg.h"
#include "platform/brendo/trace.h"
#include "platform/mortaz/strtools.h"

const char* const g_pchNoInstallFolderResult =
    "failed: the install folder is empty, and no file, folder or program work is done without one";

// A Registry entry's name is the registry key it writes to. A name that is not
// a registry path is skipped: the action is not called and nothing fails.
static bool RunRegistryEntry(const InstallSection_t& section, KeyValues* pEntry, bool* pbSkipped)
{
    char szKeyPath[REGISTRY_ENTRY_KEY_CHARS];
    RegistryRoot eRoot;
    *pbSkipped = !ParseRegistryEntryName(pEntry, &eRoot, szKeyPath);
    if (*pbSkipped)
        return true;
    return section.pfnRegistryAction(eRoot, szKeyPath, pEntry, (section.fFlags & SECTION_OVERWRITE) != 0);
}

// "Failed on Copy Files action (appID 70)", as an assertion report of the
// section's own site.
static void ReportSectionFailure(InstallSection_t& section)
{
    char szMessage[256];
    Q_snprintf(szMessage, sizeof(szMessage), section.pchFailureFormat, (int)g_nCurrentAppID);
    char szReport[256];
    Q_snprintf(szReport, sizeof(szReport), "Assertion Failed: %s", szMessage);
    AssertMsgImplementation(szReport, false, __FILE__, __LINE__, &section.fReportSite, false);
}

bool ExecuteInstallSections(KeyValues* pScript, IHostFileSystem* pFilesystem, InstallSection_t* pSections,
                            int nSections, bool bInstallFolder)
{
    if (!pScript)
    {
        // Nothing can run without a script; no entry point passes none.
        Assert(pScript);
        return false;
    }

    bool bResult = true;
    for (int iSection = 0; iSection < nSections; ++iSection)
    {
        InstallSection_t& section = pSections[iSection];
        KeyValues* pSection = pScript->LookupKey(section.pchName);
        if (!pSection)
            continue;

        // Without an install folder, paths built on it would name the root
        // of a drive or of the file system.
        const bool bRefused = (section.fFlags & SECTION_NEEDS_INSTALL_FOLDER) && !bInstallFolder;
        for (KeyValues* pEntry = pSection->FirstBlockKey(); pEntry; pEntry = pEntry->NextBlockKey())
        {
            bool bSkipped = false;
            bool bEntry = false;
            if (section.pfnRegistryAction)
                bEntry = RunRegistryEntry(section, pEntry, &bSkipped);
            else if (!bRefused)
                bEntry = section.pfnAction(pEntry, pFilesystem);
            bResult = bResult && bEntry;
            if (IsTraceOn())
                TraceOperation(TRACE_ENTRY, "install", section.pchName, pEntry->GetKeyName(), bEntry,
                               bSkipped ? g_pchNotARegistryKeyResult
                                        : (bRefused ? g_pchNoInstallFolderResult : (bEntry ? "succeeded" : "failed")));
        }

        if (!bResult)
            ReportSectionFailure(section);
    }
    return bResult;
}

bool ExecuteInstallScript(KeyValues* pScript, IHostFileSystem* pFilesystem, bool bInstallFolder)
{
    int nSections;
    InstallSection_t* pSections = GetInstallSections(&nSections);
    return ExecuteInstallSections(pScript, pFilesystem, pSections, nSections, bInstallFolder);
}
