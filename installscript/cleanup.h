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
