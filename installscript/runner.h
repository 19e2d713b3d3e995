// The script runner: the install sections of a script, in their fixed order,
// each entry handed to its section's action.
#pragma once

#include "installscript/installscript_api.h"

class KeyValues;

// One install section: its name in the script, the action that takes each of
// its entries, and the message reported once the run has failed. The two
// registry sections name the key of each entry in the entry's name; their
// action gets that key, parsed, and the section's overwrite flag. The
// sections that work on files, folders and programs need an install folder.
struct InstallSection_t
{
    const char* pchName;
    bool (*pfnAction)(KeyValues* pEntry, IHostFileSystem* pFilesystem);
    bool (*pfnRegistryAction)(RegistryRoot eRoot, const char* pchKeyPath, KeyValues* pEntry, bool bOverwrite);
    bool bOverwrite;
    bool bNeedsInstallFolder;
    const char* pchFailureFormat;   // formatted with the application ID
    unsigned char fReportSite;      // the report site's own flag byte
};

// Runs every install section of the script; true when every action called
// returned true (also when the script has none of the sections). Without an
// install folder (bInstallFolder false) every entry of a section that needs
// one fails without its action being called, and the section reports its
// failure as any failed section does; the registry sections run as ever.
bool ExecuteInstallScript(KeyValues* pScript, IHostFileSystem* pFilesystem, bool bInstallFolder = true);

// The same over a given table of sections; the runner itself uses the table of
// install sections below.
bool ExecuteInstallSections(KeyValues* pScript, IHostFileSystem* pFilesystem, InstallSection_t* pSections,
                            int nSections, bool bInstallFolder = true);

// What the operation trace says of an entry that needs an install folder when
// the run has none: the install's and the uninstall's word for it.
extern const char* const g_pchNoInstallFolderResult;

// The install sections in the order they run.
InstallSection_t* GetInstallSections(int* pnSections);
