// The script runner: the install sections of a script, in their fixed order,
// each entry handed to its section's action.
#pragma once

#include "installscript/installscript_api.h"
#include "installscript/sections.h"

class KeyValues;

// A section as the runner runs it: its name, the action that takes each of its
// entries, and the message reported once the run has failed (sections.h).
typedef ScriptSection_t InstallSection_t;

// Runs every install section of the script; true when every action called
// returned true (also when the script has none of the sections). Without an
// install folder (bInstallFolder false) every entry of a section that needs
// one fails without its action being called, and the section reports its
// failure as any failed section does; the registry sections run as ever.
bool ExecuteInstallScript(KeyValues* pScript, IHostFileSystem* pFilesystem, bool bInstallFolder = true);

// The same over a given table of sections; the runner itself uses the install
// sections of the table of script sections.
bool ExecuteInstallSections(KeyValues* pScript, IHostFileSystem* pFilesystem, InstallSection_t* pSections,
                            int nSections, bool bInstallFolder = true);

// What the operation trace says of an entry that needs an install folder when
// the run has none: the install's and the uninstall's word for it.
extern const char* const g_pchNoInstallFolderResult;
