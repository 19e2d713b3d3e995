// "Run Process" and "Run Process On Uninstall" sections: each entry names
// executables ("process 1", "command 1", ...) to run after install or on
// uninstall. The library never starts them; it puts one item per executable
// into the deferred-run list, which the client's service runs with the rights
// they need, and the service records the run-once marker the item carries.
//
// An install entry whose marker is set under its "HasRunKey", or, without one,
// under the machine-wide or the per-user default key, adds nothing; neither
// does an entry whose requirement blocks do not match the machine. Uninstall
// entries ignore the marker, and the library removes the record the service
// makes of them once that service has ended (deferred.cpp). The uninstall
// removes the markers of "Run Process" entries, so that a later install puts
// them aside again.
//
// A text is never put aside cut: an item whose expanded executable, expanded
// command line or marker key does not fit its 255 characters would run another
// program or record another marker, so it is left out and reported. The action
// itself never fails.

#include <stdint.h>

#include "cobrel/keyvalues.h"
#include "installscript/actions.h"
#include "installscript/deferred.h"
#include "installscript/runcontext.h"
#include "installscript/variables.h"
#include "platform/brendo/dbg.h"
#include "platform/mortaz/strtools.h"

// The texts of an item, in characters with the terminator.
enum
{
    ITEM_TEXT_CHARS = 255,
};

// "process" and the one separator character that follows it.
static const char s_szProcessPrefix[] = "process";
static const int k_cchProcessPrefix = 7;
static const int k_cchSuffixStart = k_cchProcessPrefix + 1;

bool IsProcessKeyName(const char* pchValueName)
{
    return Q_strnicmp(pchValueName, s_szProcessPrefix, k_cchProcessPrefix) == 0;
}

// Reports an item left out of the list because one of its texts is too long.
static void ReportItemLeftOut(const char* pchItemName, const char* pchText)
{
    char szMessage[512];
    Q_snprintf(szMessage, sizeof(szMessage),
               "Assertion Failed: Run Process item \"%s\" left out: its %s does not fit in %d characters", pchItemName,
               pchText, ITEM_TEXT_CHARS - 1);
    AssertMsgReport(szMessage);
}

const char* GetProcessSuffix(const char* pchValueName)
{
    return Q_strlen(pchValueName) >= k_cchSuffixStart ? pchValueName + k_cchSuffixStart : "";
}

bool RunProcessEntry(KeyValues* pRunExeKey, IHostFileSystem* pFilesystem, bool bUninstall)
{
    Assert(pRunExeKey);
    Assert(pFilesystem);
    if (!pRunExeKey)
        return true;

    const char* pchEntryName = pRunExeKey->GetKeyName();

    // The entry's marker key: its "HasRunKey", else the default of its
    // section, machine-wide. Left empty when it does not fit; its items are
    // then left out below.
    const ScriptSection_t& section = bUninstall ? g_RunProcessOnUninstallSection : g_RunProcessSection;
    char szHasRunKey[MARKER_KEY_CHARS];
    const bool bHasRunKeyWhole = GetEntryHasRunKey(section, pRunExeKey, szHasRunKey, sizeof(szHasRunKey));

    if (!bUninstall)
    {
        if (IsRunOnceSet(szHasRunKey, pchEntryName, pRunExeKey->GetIntValue("MinimumHasRunValue", 1)))
            return true;
        // Without "HasRunKey", a marker under the per-user default counts too.
        char szUserKey[MARKER_KEY_CHARS];
        GetHasRunKey(pRunExeKey, false, szUserKey, sizeof(szUserKey));
        if (IsRunOnceSet(szUserKey, pchEntryName, pRunExeKey->GetIntValue("MinimumHasRunValue", 1)))
            return true;
    }

    if (!MeetsRequirements(pRunExeKey))
        return true;

    bool bItemAdded = false;
    for (KeyValues* pValue = pRunExeKey->FirstValueKey(); pValue; pValue = pValue->NextValueKey())
    {
        const char* pchValueName = pValue->GetKeyName();
        if (!IsProcessKeyName(pchValueName))
            continue;

        const char* pchSuffix = GetProcessSuffix(pchValueName);
        char szCommandKey[ITEM_TEXT_CHARS];
        const int cchCommandKey = Q_snprintf(szCommandKey, sizeof(szCommandKey), "command %s", pchSuffix);
        char szItemName[ITEM_TEXT_CHARS];
        Q_snprintf(szItemName, sizeof(szItemName), "%s %s", pchEntryName, pchSuffix);

        // A cut command key would look up another key's command line.
        if (cchCommandKey < 0 || cchCommandKey >= static_cast<int>(sizeof(szCommandKey)))
        {
            ReportItemLeftOut(szItemName, "command key");
            continue;
        }
        char szProcess[ITEM_TEXT_CHARS];
        if (!ExpandScriptValue(pValue->GetStringValue(), szProcess, sizeof(szProcess)))
        {
            ReportItemLeftOut(szItemName, "Process");
            continue;
        }
        char szCommand[ITEM_TEXT_CHARS];
        if (!ExpandScriptValue(pRunExeKey->GetStringValue(szCommandKey, ""), szCommand, sizeof(szCommand)))
        {
            ReportItemLeftOut(szItemName, "Command");
            continue;
        }
        if (!bHasRunKeyWhole)
        {
            ReportItemLeftOut(szItemName, "HasRunKey");
            continue;
        }

        KeyValues* pItem = new KeyValues(szItemName);
        if (!pItem)
            continue;
        pItem->SetEscapeSequences(true);
        pItem->SetStringValue("Process", szProcess);
        pItem->SetStringValue("Command", szCommand);
        pItem->SetStringValue("HasRunKey", szHasRunKey);
        pItem->SetStringValue("IsSet", pchEntryName);
        pItem->SetIntValue("MinimumHasRunValue", pRunExeKey->GetIntValue("MinimumHasRunValue", 1));
        pItem->SetIntValue("IgnoreExitCode", pRunExeKey->GetIntValue("IgnoreExitCode", 0));

        if (!g_pDeferredRunList)
        {
            g_pDeferredRunList = new KeyValues("Run Process");
            if (!g_pDeferredRunList)
            {
                pItem->Destroy();
                continue;
            }
            g_pDeferredRunList->SetEscapeSequences(true);
        }
        g_pDeferredRunList->AppendSubKey(pItem);
        bItemAdded = true;
    }

    // The service records the entry's marker once its items are done. An
    // uninstall's record is removed again once that service has ended; an
    // install's record is wanted, also when an uninstall entry of the same
    // marker waits in the same list.
    if (bItemAdded)
    {
        if (bUninstall)
            RememberUninstallMarker(szHasRunKey, pchEntryName);
        else
            ForgetUninstallMarker(szHasRunKey, pchEntryName);
    }
    return true;
}

// ------------------------------------------------------------ uninstall ---

// The executables of "Run Process On Uninstall" go into the deferred-run list,
// launched once every other step of the clean-up is done. The service records
// the marker of every entry it ran, these too; the library removes that
// record once it sees the service end (deferred.cpp). A record still there
// (left by an older version, or by a host that never looked for the service's
// end) is removed first, or the service would skip the program on every later
// uninstall. Neither counts toward the clean-up's result.
static bool RunProcessesOnUninstall(const ScriptSection_t& section, KeyValues* pSection, IHostFileSystem* pFilesystem)
{
    for (KeyValues* pEntry = pSection->FirstBlockKey(); pEntry; pEntry = pEntry->NextBlockKey())
    {
        char szHasRunKey[MARKER_KEY_CHARS];
        if (GetEntryHasRunKey(section, pEntry, szHasRunKey, sizeof(szHasRunKey)))
            ClearRunOnce(szHasRunKey, pEntry->GetKeyName());
    }
    for (KeyValues* pEntry = pSection->FirstBlockKey(); pEntry; pEntry = pEntry->NextBlockKey())
        RunProcessEntry(pEntry, pFilesystem, true);
    return true;
}

// ------------------------------------------------------------- sections ---

static bool RunProcessAction(KeyValues* pEntry, IHostFileSystem* pFilesystem)
{
    return RunProcessEntry(pEntry, pFilesystem, false);
}

// The keys of an entry of either section besides the run-once keys.
static const ScriptKey_t s_RunProcessKeys[] = {
    {s_szProcessPrefix, KEY_MATCH_PREFIX, KEY_PROCESS, nullptr}, // an executable, %NAME% references expanded
    {"command ", KEY_MATCH_PREFIX, KEY_COMMAND, nullptr},        // the command line of the executable of its suffix
    {"IgnoreExitCode", KEY_MATCH_NAME, KEY_NUMBER, nullptr},     // handed to the service with each executable
    {"Requirement_OS", KEY_MATCH_NAME, KEY_REQUIREMENT_BLOCK, g_RequirementOSKeys},
    {"Requirement_CPU", KEY_MATCH_NAME, KEY_REQUIREMENT_BLOCK, g_RequirementCPUKeys},
    {},
};

const ScriptSection_t g_RunProcessSection = {
    "Run Process",
    RunProcessAction,
    nullptr,
    "Failed on Run Process action (appID %d)",
    UndoRunOnceMarkers,
    SECTION_NEEDS_INSTALL_FOLDER,
    MARKER_ROOT_LOCAL_MACHINE,
    s_RunProcessKeys,
    0,
};

// Read only on uninstall.
const ScriptSection_t g_RunProcessOnUninstallSection = {
    "Run Process On Uninstall",
    nullptr,
    nullptr,
    nullptr,
    RunProcessesOnUninstall,
    SECTION_UNDO_NEEDS_INSTALL_FOLDER,
    MARKER_ROOT_LOCAL_MACHINE,
    s_RunProcessKeys,
    0,
};
