// The registry on Windows: the registry calls themselves, with the flags the
// layer promises (see os.h). No registry-view flag is ever added.
#include "platform/os/os.h"
#include "platform/os/os_sys.h"

#include <windows.h>

#include <shlwapi.h> // after <windows.h>, whose types it uses

// <windows.h> names these as macros for its 8-bit and wide forms; the layer's
// own functions carry the plain names.
#undef RegOpenKeyEx
#undef RegCreateKeyEx
#undef RegOpenKey
#undef RegQueryValueEx
#undef RegSetValueEx
#undef RegDeleteValue
#undef SHDeleteKey
#undef RegQueryInfoKey
#undef RegEnumKeyEx
#undef RegEnumValue

#include "platform/mortaz/strtools.h"

namespace os
{
namespace sys
{

// An open key is the system's handle itself.
static HKEY ToHandle(RegKey* hKey)
{
    // Only a cast: the RegKey pointer carries the HKEY's bits as the three opening functions below
    // stored them, and it goes back to the system the same way.
    return reinterpret_cast<HKEY>(hKey);
}

// Maps the layer's three hives to the system's predefined root keys; a value outside the
// enumeration falls out of the switch and yields a null root.
static HKEY HiveKey(RegistryHive eHive)
{
    switch (eHive)
    {
        case HIVE_LOCAL_MACHINE:
            return HKEY_LOCAL_MACHINE;
        case HIVE_CURRENT_USER:
            return HKEY_CURRENT_USER;
        case HIVE_CLASSES_ROOT:
            return HKEY_CLASSES_ROOT;
    }
    return nullptr;
}

long RegOpenKeyEx(RegistryHive eHive, const char* pchSubKey, uint32_t samDesired, RegKey** phKey)
{
    HKEY hKey = nullptr;
    // Options are 0 and samDesired passes through as given, so nothing is ORed into the caller's
    // access mask. On failure the handle out parameter is set to null rather than left as the
    // system wrote it.
    const LONG lResult = RegOpenKeyExA(HiveKey(eHive), pchSubKey, 0, samDesired, &hKey);
    *phKey = (lResult == ERROR_SUCCESS) ? reinterpret_cast<RegKey*>(hKey) : nullptr;
    return lResult;
}

long RegCreateKeyEx(RegistryHive eHive, const char* pchSubKey, uint32_t samDesired, RegKey** phKey)
{
    HKEY hKey = nullptr;
    // No class, a non-volatile key, default security and no disposition asked for, so the caller
    // cannot tell a key just created from one that was already there.
    const LONG lResult = RegCreateKeyExA(HiveKey(eHive), pchSubKey, 0, nullptr, REG_OPTION_NON_VOLATILE, samDesired,
                                         nullptr, &hKey, nullptr);
    *phKey = (lResult == ERROR_SUCCESS) ? reinterpret_cast<RegKey*>(hKey) : nullptr;
    return lResult;
}

long RegOpenKey(RegistryHive eHive, const char* pchSubKey, RegKey** phKey)
{
    HKEY hKey = nullptr;
    // The older call takes no access mask; the system chooses the access.
    const LONG lResult = RegOpenKeyA(HiveKey(eHive), pchSubKey, &hKey);
    *phKey = (lResult == ERROR_SUCCESS) ? reinterpret_cast<RegKey*>(hKey) : nullptr;
    return lResult;
}

// The outputs go through DWORD locals, and a null caller pointer becomes a null argument so the
// system skips that output. The size is in and out: the caller's room goes in, and whatever the
// system left there is written back whatever lResult is.
long RegQueryValueEx(RegKey* hKey, const char* pchValueName, uint32_t* pdwType, void* pData, uint32_t* pcbData)
{
    DWORD dwType = 0;
    // With no size pointer the room is 0 and the system is told there is none.
    DWORD cbData = pcbData ? *pcbData : 0;
    const LONG lResult = RegQueryValueExA(ToHandle(hKey), pchValueName, nullptr, pdwType ? &dwType : nullptr,
                                          static_cast<BYTE*>(pData), pcbData ? &cbData : nullptr);
    if (pdwType)
        *pdwType = dwType;
    if (pcbData)
        *pcbData = cbData;
    return lResult;
}

// cbData counts bytes, the terminator included for string types; the reserved argument is 0.
long RegSetValueEx(RegKey* hKey, const char* pchValueName, uint32_t dwType, const void* pData, uint32_t cbData)
{
    return RegSetValueExA(ToHandle(hKey), pchValueName, 0, dwType, static_cast<const BYTE*>(pData), cbData);
}

long RegDeleteValue(RegKey* hKey, const char* pchValueName)
{
    return RegDeleteValueA(ToHandle(hKey), pchValueName);
}

long SHDeleteKey(RegKey* hKey, const char* pchSubKey)
{
    // SHDeleteKeyA removes the subkey together with everything below it, not only an empty key.
    return SHDeleteKeyA(ToHandle(hKey), pchSubKey);
}

// Only five of the key's counts can be asked for; the class, its length, the security descriptor
// size and the last write time are always passed as null.
long RegQueryInfoKey(RegKey* hKey, uint32_t* pcSubKeys, uint32_t* pcchMaxSubKeyLen, uint32_t* pcValues,
                     uint32_t* pcchMaxValueNameLen, uint32_t* pcbMaxValueLen)
{
    // Each local starts at 0, so an output whose pointer was given but which the system did not
    // fill comes back as 0.
    DWORD cSubKeys = 0, cchMaxSubKeyLen = 0, cValues = 0, cchMaxValueNameLen = 0, cbMaxValueLen = 0;
    const LONG lResult =
        RegQueryInfoKeyA(ToHandle(hKey), nullptr, nullptr, nullptr, pcSubKeys ? &cSubKeys : nullptr,
                         pcchMaxSubKeyLen ? &cchMaxSubKeyLen : nullptr, nullptr, pcValues ? &cValues : nullptr,
                         pcchMaxValueNameLen ? &cchMaxValueNameLen : nullptr, pcbMaxValueLen ? &cbMaxValueLen : nullptr,
                         nullptr, nullptr);
    if (pcSubKeys)
        *pcSubKeys = cSubKeys;
    if (pcchMaxSubKeyLen)
        *pcchMaxSubKeyLen = cchMaxSubKeyLen;
    if (pcValues)
        *pcValues = cValues;
    if (pcchMaxValueNameLen)
        *pcchMaxValueNameLen = cchMaxValueNameLen;
    if (pcbMaxValueLen)
        *pcbMaxValueLen = cbMaxValueLen;
    return lResult;
}

long RegEnumKeyEx(RegKey* hKey, uint32_t dwIndex, char* pchName, uint32_t* pcchName)
{
    // The name's room is in characters; on success the system leaves there the name's length
    // without its terminator.
    DWORD cchName = pcchName ? *pcchName : 0;
    const LONG lResult = RegEnumKeyExA(ToHandle(hKey), dwIndex, pchName, pcchName ? &cchName : nullptr, nullptr,
                                       nullptr, nullptr, nullptr);
    if (pcchName)
        *pcchName = cchName;
    return lResult;
}

long RegEnumValue(RegKey* hKey, uint32_t dwIndex, char* pchName, uint32_t* pcchName, uint32_t* pdwType, void* pData,
                  uint32_t* pcbData)
{
    // The name's room counts characters and the data's room counts bytes; both come back through
    // the caller's pointers whatever the result.
    DWORD cchName = pcchName ? *pcchName : 0;
    DWORD dwType = 0;
    DWORD cbData = pcbData ? *pcbData : 0;
    const LONG lResult =
        RegEnumValueA(ToHandle(hKey), dwIndex, pchName, pcchName ? &cchName : nullptr, nullptr,
                      pdwType ? &dwType : nullptr, static_cast<BYTE*>(pData), pcbData ? &cbData : nullptr);
    if (pcchName)
        *pcchName = cchName;
    if (pdwType)
        *pdwType = dwType;
    if (pcbData)
        *pcbData = cbData;
    return lResult;
}

long RegCloseKey(RegKey* hKey)
{
    // The global qualifier is needed: unqualified, the name would find this namespace's own
    // RegCloseKey and call itself.
    return ::RegCloseKey(ToHandle(hKey));
}

// Windows keeps its registry itself: there is no store file.
bool GetRegistryStorePath(char*, int)
{
    // The buffer is never written and callers get false for every request.
    return false;
}

} // namespace sys
} // namespace os
