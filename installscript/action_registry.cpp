// "Registry" and "Registry If Not Present" sections: each entry names a
// registry key (HKLM\Software\Example) and holds "string", "dword" and
// "string_from_regkey" blocks of values to write under it, with per-language
// variants. On uninstall the values of the "Registry" section are deleted
// again, and the key with them when nothing else is left in it.
//
// Placeholder: writes and deletes nothing and reports success. It waits for
// the registry action.

#include "installscript/actions.h"

bool ProcessRegistryKey(RegistryRoot, const char*, KeyValues*, bool)
{
    return true;
}

bool UndoRegistryKey(RegistryRoot, const char*, KeyValues*)
{
    return true;
}
