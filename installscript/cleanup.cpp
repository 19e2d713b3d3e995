// The uninstall clean-up.
//
// Placeholder: undoes nothing and reports that no undo step failed. It waits
// for the uninstall clean-up.

#include "installscript/cleanup.h"

bool CleanUpInstallScript(KeyValues*, IHostFileSystem*)
{
    return false;
}
