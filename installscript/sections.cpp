// The table of script sections, in install order.

#include "installscript/sections.h"

#include "cobrel/keyvalues.h"

// Built at first use from the descriptors the action files keep, so that it
// never depends on the order in which files are initialized. It can be
// changed: the runner and the clean-up call what it holds.
ScriptSection_t* GetScriptSections(int* pnSections)
{
    static ScriptSection_t s_Sections[] = {
        g_RegistrySection,
        g_RegistryIfNotPresentSection,
        g_FileTemplateSection,
        g_RunProcessSection,
        g_CopyFoldersSection,
        g_CopyFilesSection,
        g_CreateFoldersSection,
        g_DeleteFilesSection,
        // Read only on uninstall. The uninstall's programs come last: the
        // deferred run after the clean-up launches them once every other
        // step is done.
        g_DeleteFilesOnUninstallSection,
        g_RunProcessOnUninstallSection,
    };
    *pnSections = static_cast<int>(sizeof(s_Sections) / sizeof(s_Sections[0]));
    return s_Sections;
}

ScriptSection_t* GetInstallSections(int* pnSections)
{
    int nSections;
    ScriptSection_t* pSections = GetScriptSections(&nSections);
    int nInstall = 0;
    while (nInstall < nSections && (pSections[nInstall].pfnAction || pSections[nInstall].pfnRegistryAction))
        ++nInstall;
    *pnSections = nInstall;
    return pSections;
}

// The first section with an undo step from iSection on; null when none is left.
static ScriptSection_t* FindUninstallSection(int iSection)
{
    int nSections;
    ScriptSection_t* pSections = GetScriptSections(&nSections);
    for (; iSection < nSections; ++iSection)
    {
        if (pSections[iSection].pfnUndo)
            return &pSections[iSection];
    }
    return nullptr;
}

ScriptSection_t* FirstUninstallSection()
{
    return FindUninstallSection(0);
}

ScriptSection_t* NextUninstallSection(ScriptSection_t* pSection)
{
    int nSections;
    ScriptSection_t* pSections = GetScriptSections(&nSections);
    return FindUninstallSection(static_cast<int>(pSection - pSections) + 1);
}

KeyValues* FirstSectionEntry(const ScriptSection_t& section, KeyValues* pSection)
{
    return (section.fFlags & SECTION_VALUE_ENTRIES) ? pSection->FirstValueKey() : pSection->FirstBlockKey();
}

KeyValues* NextSectionEntry(const ScriptSection_t& section, KeyValues* pEntry)
{
    return (section.fFlags & SECTION_VALUE_ENTRIES) ? pEntry->NextValueKey() : pEntry->NextBlockKey();
}
