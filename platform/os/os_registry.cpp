// The registry calls of the layer (see os.h), each defined once: its fault
// point and the checks of the arguments it is handed, then the system's part
// (os_win_registry.cpp over the Windows registry, os_posix_registry.cpp over
// the store file). An injected fault answers RESULT_ACCESS_DENIED, as the
// system does for a key the caller may not touch, and leaves an asked-for key
// null.
#include "platform/os/os.h"
#include "platform/os/os_fault.h"
#include "platform/os/os_sys.h"

namespace os
{

static bool IsHive(RegistryHive eHive)
{
    return eHive == HIVE_LOCAL_MACHINE || eHive == HIVE_CURRENT_USER || eHive == HIVE_CLASSES_ROOT;
}

// The checks the three ways of opening a key share: the key is null until
// one is had, and a root must be one of the three.
static long OpenKeyChecks([[maybe_unused]] const char* pchCall, RegistryHive eHive, RegKey** phKey)
{
    if (phKey)
        *phKey = nullptr;
    if (KORVA_OS_FAULT(pchCall))
        return RESULT_ACCESS_DENIED;
    if (!phKey || !IsHive(eHive))
        return RESULT_INVALID_PARAMETER;
    return RESULT_SUCCESS;
}

long RegOpenKeyEx(RegistryHive eHive, const char* pchSubKey, uint32_t samDesired, RegKey** phKey)
{
    const long lResult = OpenKeyChecks("RegOpenKeyEx", eHive, phKey);
    return lResult != RESULT_SUCCESS ? lResult : sys::RegOpenKeyEx(eHive, pchSubKey, samDesired, phKey);
}

long RegCreateKeyEx(RegistryHive eHive, const char* pchSubKey, uint32_t samDesired, RegKey** phKey)
{
    const long lResult = OpenKeyChecks("RegCreateKeyEx", eHive, phKey);
    return lResult != RESULT_SUCCESS ? lResult : sys::RegCreateKeyEx(eHive, pchSubKey, samDesired, phKey);
}

long RegOpenKey(RegistryHive eHive, const char* pchSubKey, RegKey** phKey)
{
    const long lResult = OpenKeyChecks("RegOpenKey", eHive, phKey);
    return lResult != RESULT_SUCCESS ? lResult : sys::RegOpenKey(eHive, pchSubKey, phKey);
}

// The calls on an open key hand it to the system as it is: a key that is not
// one is the system's to answer for, as it answers for a closed handle.
long RegQueryValueEx(RegKey* hKey, const char* pchValueName, uint32_t* pdwType, void* pData, uint32_t* pcbData)
{
    if (KORVA_OS_FAULT("RegQueryValueEx"))
        return RESULT_ACCESS_DENIED;
    return sys::RegQueryValueEx(hKey, pchValueName, pdwType, pData, pcbData);
}

long RegSetValueEx(RegKey* hKey, const char* pchValueName, uint32_t dwType, const void* pData, uint32_t cbData)
{
    if (KORVA_OS_FAULT("RegSetValueEx"))
        return RESULT_ACCESS_DENIED;
    return sys::RegSetValueEx(hKey, pchValueName, dwType, pData, cbData);
}

long RegDeleteValue(RegKey* hKey, const char* pchValueName)
{
    if (KORVA_OS_FAULT("RegDeleteValue"))
        return RESULT_ACCESS_DENIED;
    return sys::RegDeleteValue(hKey, pchValueName);
}

long SHDeleteKey(RegKey* hKey, const char* pchSubKey)
{
    if (KORVA_OS_FAULT("SHDeleteKey"))
        return RESULT_ACCESS_DENIED;
    return sys::SHDeleteKey(hKey, pchSubKey);
}

long RegQueryInfoKey(RegKey* hKey, uint32_t* pcSubKeys, uint32_t* pcchMaxSubKeyLen, uint32_t* pcValues,
                     uint32_t* pcchMaxValueNameLen, uint32_t* pcbMaxValueLen)
{
    if (KORVA_OS_FAULT("RegQueryInfoKey"))
        return RESULT_ACCESS_DENIED;
    return sys::RegQueryInfoKey(hKey, pcSubKeys, pcchMaxSubKeyLen, pcValues, pcchMaxValueNameLen, pcbMaxValueLen);
}

long RegEnumKeyEx(RegKey* hKey, uint32_t dwIndex, char* pchName, uint32_t* pcchName)
{
    if (KORVA_OS_FAULT("RegEnumKeyEx"))
        return RESULT_ACCESS_DENIED;
    return sys::RegEnumKeyEx(hKey, dwIndex, pchName, pcchName);
}

long RegEnumValue(RegKey* hKey, uint32_t dwIndex, char* pchName, uint32_t* pcchName, uint32_t* pdwType, void* pData,
                  uint32_t* pcbData)
{
    if (KORVA_OS_FAULT("RegEnumValue"))
        return RESULT_ACCESS_DENIED;
    return sys::RegEnumValue(hKey, dwIndex, pchName, pcchName, pdwType, pData, pcbData);
}

long RegCloseKey(RegKey* hKey)
{
    return sys::RegCloseKey(hKey);
}

bool GetRegistryStorePath(char* pchOut, int cchOut)
{
    if (!pchOut || cchOut <= 0)
        return false;
    pchOut[0] = '\0';
    return sys::GetRegistryStorePath(pchOut, cchOut);
}

} // namespace os
