// The uninstall clean-up: undoes what an install recorded.
#pragma once

#include "installscript/installscript_api.h"

class KeyValues;

// True when at least one undo step failed, false when all succeeded.
bool CleanUpInstallScript(KeyValues* pScript, IHostFileSystem* pFilesystem);
