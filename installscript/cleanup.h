// The uninstall clean-up: undoes what an install recorded.
#pragma once

#include "installscript/installscript_api.h"

class KeyValues;

// True when at least one undo step failed, false when all succeeded. Without
// an install folder (bInstallFolder false) no file is deleted and no program
// put aside: every value of "Delete Files On Uninstall" and every entry of
// "Run Process On Uninstall" is a failed undo step; the registry undo and the
// removal of run-once markers run as ever.
bool CleanUpInstallScript(KeyValues* pScript, IHostFileSystem* pFilesystem, bool bInstallFolder = true);

// Tells a host that follows the run what became of one undo step of an entry
// of the named section.
void TraceUndo(const char* pchSection, KeyValues* pEntry, bool bSucceeded, const char* pchResult);
