// The table of script sections: which sections an install runs and an
// uninstall undoes, in which order, and descriptors the runner and the
// clean-up can rely on.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "installscript/sections.h"
#include "platform/mortaz/strtools.h"

namespace
{

std::vector<std::string> Names(ScriptSection_t* pSections, int nSections)
{
    std::vector<std::string> names;
    for (int i = 0; i < nSections; ++i)
        names.push_back(pSections[i].pchName);
    return names;
}

// The uninstall order is not written down anywhere: it is the table's order
// of the sections that have an undo step.
TEST(ScriptSections, InstallAndUninstallWalkTheSectionsInTheirFixedOrders)
{
    int nInstall = 0;
    ScriptSection_t* pInstall = GetInstallSections(&nInstall);
    EXPECT_EQ(Names(pInstall, nInstall),
              (std::vector<std::string>{"Registry", "Registry If Not Present", "File Template", "Run Process",
                                        "Copy Folders", "Copy Files", "Create Folders", "Delete Files"}));

    std::vector<std::string> uninstall;
    for (ScriptSection_t* pSection = FirstUninstallSection(); pSection; pSection = NextUninstallSection(pSection))
        uninstall.push_back(pSection->pchName);
    EXPECT_EQ(uninstall,
              (std::vector<std::string>{"Registry", "File Template", "Run Process", "Copy Folders", "Copy Files",
                                        "Delete Files", "Delete Files On Uninstall", "Run Process On Uninstall"}));
}

// Sections are found by name without regard to case, so two descriptors of
// one name would both act on the one section; a section with an action placed
// after one read only on uninstall would never run; one with neither an action
// nor an undo is never read at all.
TEST(ScriptSections, EverySectionIsFoundOnceAndRunsOrIsUndone)
{
    int nSections = 0;
    ScriptSection_t* pSections = GetScriptSections(&nSections);
    int nInstall = 0;
    GetInstallSections(&nInstall);
    for (int i = 0; i < nSections; ++i)
    {
        const ScriptSection_t& section = pSections[i];
        SCOPED_TRACE(section.pchName);
        for (int j = 0; j < i; ++j)
            EXPECT_NE(Q_stricmp(section.pchName, pSections[j].pchName), 0) << pSections[j].pchName;

        const bool bInstalls = section.pfnAction || section.pfnRegistryAction;
        EXPECT_EQ(bInstalls, i < nInstall);
        EXPECT_TRUE(bInstalls || section.pfnUndo);
        // The two kinds of action exclude each other: the runner calls only one.
        EXPECT_FALSE(section.pfnAction && section.pfnRegistryAction);
    }
}

// Each row of a key list is found by one name or one kind of name; a list
// that named a key twice would give it two meanings.
TEST(ScriptSections, NoKeyListNamesAKeyTwice)
{
    std::vector<const ScriptKey_t*> lists = {g_RunOnceKeys, g_RequirementOSKeys, g_RequirementCPUKeys};
    int nSections = 0;
    ScriptSection_t* pSections = GetScriptSections(&nSections);
    for (int i = 0; i < nSections; ++i)
    {
        EXPECT_EQ(pSections[i].pEntryKeys == nullptr, (pSections[i].fFlags & SECTION_VALUE_ENTRIES) != 0)
            << pSections[i].pchName;
        if (pSections[i].pEntryKeys)
            lists.push_back(pSections[i].pEntryKeys);
    }
    for (size_t iList = 0; iList < lists.size(); ++iList)
    {
        std::vector<const ScriptKey_t*> rows;
        for (const ScriptKey_t* pKey = lists[iList]; pKey->pchName || pKey->eMatch != KEY_MATCH_NAME; ++pKey)
        {
            if (pKey->pKeys)
                lists.push_back(pKey->pKeys);
            for (const ScriptKey_t* pEarlier : rows)
            {
                const bool bSame = pEarlier->eMatch == pKey->eMatch &&
                                   (pKey->pchName ? pEarlier->pchName && !Q_stricmp(pEarlier->pchName, pKey->pchName)
                                                  : !pEarlier->pchName);
                EXPECT_FALSE(bSame) << (pKey->pchName ? pKey->pchName : "(no name)");
            }
            // A block lists its own keys; a value has none.
            EXPECT_EQ(pKey->pKeys != nullptr, pKey->eType == KEY_BLOCK || pKey->eType == KEY_REQUIREMENT_BLOCK);
            rows.push_back(pKey);
        }
    }
}

} // namespace
