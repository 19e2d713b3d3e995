// The default registry implementation: every operation maps the root, opens
// the key, makes one registry call, closes the key and returns. No key stays
// open between calls, and nothing is cached.

#include "installscript/registry.h"

#include <string.h>

#include "platform/brendo/dbg.h"
#include "platform/os/os.h"

// The stored types the reads accept, under the names their reports show.
static const uint32_t REG_SZ = os::REGTYPE_SZ;
static const uint32_t REG_EXPAND_SZ = os::REGTYPE_EXPAND_SZ;
static const uint32_t REG_DWORD = os::REGTYPE_DWORD;
static const uint32_t REG_BINARY = os::REGTYPE_BINARY;

// The system's root key for a root selector; another selector is reported and
// reaches no key.
static bool GetRootKey(RegistryRoot eRoot, os::RegistryHive* peHive)
{
    switch (eRoot)
    {
        case REGISTRY_ROOT_LOCAL_MACHINE:
            *peHive = os::HIVE_LOCAL_MACHINE;
            return true;
        case REGISTRY_ROOT_CURRENT_USER:
            *peHive = os::HIVE_CURRENT_USER;
            return true;
        case REGISTRY_ROOT_CLASSES_ROOT:
            *peHive = os::HIVE_CLASSES_ROOT;
            return true;
    }
    Assert(false);
    return false;
}

static os::RegKey* OpenKey(RegistryRoot eRoot, const char* pchKey, uint32_t samDesired)
{
    os::RegistryHive eHive;
    if (!GetRootKey(eRoot, &eHive))
        return nullptr;
    os::RegKey* hKey = nullptr;
    if (os::RegOpenKeyEx(eHive, pchKey, samDesired, &hKey) != os::RESULT_SUCCESS)
        return nullptr;
    return hKey;
}

static os::RegKey* CreateKey(RegistryRoot eRoot, const char* pchKey)
{
    os::RegistryHive eHive;
    if (!GetRootKey(eRoot, &eHive))
        return nullptr;
    os::RegKey* hKey = nullptr;
    if (os::RegCreateKeyEx(eHive, pchKey, os::ACCESS_KEY_ALL_ACCESS, &hKey) != os::RESULT_SUCCESS)
        return nullptr;
    return hKey;
}

// Closes a key after a change: the change only counts when the close keeps it
// (the POSIX store writes itself at the close).
static bool CloseChangedKey(os::RegKey* hKey, bool bChanged)
{
    const long lClose = os::RegCloseKey(hKey);
    return bChanged && lClose == os::RESULT_SUCCESS;
}

bool CRegistryDefault::ReadString(RegistryRoot eRoot, const char* pchKey, const char* pchValueName, char* pchOut,
                                  uint32_t cubOut)
{
    // Without a buffer there is no text to hand back.
    if (!pchOut)
        return false;
    os::RegKey* hKey = OpenKey(eRoot, pchKey, os::ACCESS_KEY_READ);
    if (!hKey)
        return false;

    uint32_t dwType = 0;
    uint32_t cubData = cubOut;
    const long lQuery = os::RegQueryValueEx(hKey, pchValueName, &dwType, pchOut, &cubData);
    os::RegCloseKey(hKey);
    if (lQuery != os::RESULT_SUCCESS)
    {
        // A value too large for the buffer may have left part of itself
        // there; what stays is empty text, not a fragment without an end.
        if (lQuery == os::RESULT_MORE_DATA && cubOut)
            pchOut[0] = '\0';
        return false;
    }

    Assert(REG_SZ == dwType || REG_EXPAND_SZ == dwType);

    // Callers take the buffer as terminated text. Stored text that lacks its
    // terminator gets one when it fits; text that fills the buffer without one
    // is not handed on.
    if (cubData == 0 || pchOut[cubData - 1] != '\0')
    {
        if (cubData >= cubOut)
        {
            if (cubOut)
                pchOut[0] = '\0';
            return false;
        }
        pchOut[cubData] = '\0';
    }
    return true;
}

bool CRegistryDefault::ReadDWORD(RegistryRoot eRoot, const char* pchKey, const char* pchValueName, uint32_t* pdwOut)
{
    os::RegKey* hKey = OpenKey(eRoot, pchKey, os::ACCESS_KEY_READ);
    if (!hKey)
        return false;

    uint32_t dwType = 0;
    uint32_t cubData = sizeof(uint32_t);
    const bool bRead = os::RegQueryValueEx(hKey, pchValueName, &dwType, pdwOut, &cubData) == os::RESULT_SUCCESS;
    os::RegCloseKey(hKey);
    if (!bRead)
        return false;

    Assert(REG_DWORD == dwType);
    return true;
}

bool CRegistryDefault::ReadBinary(RegistryRoot eRoot, const char* pchKey, const char* pchValueName, void* pOut,
                                  uint32_t* pcubOut)
{
    os::RegKey* hKey = OpenKey(eRoot, pchKey, os::ACCESS_KEY_READ);
    if (!hKey)
        return false;

    uint32_t dwType = 0;
    const bool bRead = os::RegQueryValueEx(hKey, pchValueName, &dwType, pOut, pcubOut) == os::RESULT_SUCCESS;
    os::RegCloseKey(hKey);
    if (!bRead)
        return false;

    Assert(REG_BINARY == dwType);
    return true;
}

bool CRegistryDefault::WriteString(RegistryRoot eRoot, const char* pchKey, const char* pchValueName,
                                   const char* pchValue)
{
    os::RegKey* hKey = CreateKey(eRoot, pchKey);
    if (!hKey)
        return false;

    // The terminator is stored with the text.
    const uint32_t cubValue = static_cast<uint32_t>(strlen(pchValue)) + 1;
    const bool bSet = os::RegSetValueEx(hKey, pchValueName, REG_SZ, pchValue, cubValue) == os::RESULT_SUCCESS;
    return CloseChangedKey(hKey, bSet);
}

bool CRegistryDefault::WriteDWORD(RegistryRoot eRoot, const char* pchKey, const char* pchValueName, uint32_t dwValue)
{
    os::RegKey* hKey = CreateKey(eRoot, pchKey);
    if (!hKey)
        return false;

    const bool bSet = os::RegSetValueEx(hKey, pchValueName, REG_DWORD, &dwValue, sizeof(dwValue)) == os::RESULT_SUCCESS;
    return CloseChangedKey(hKey, bSet);
}

bool CRegistryDefault::WriteBinary(RegistryRoot eRoot, const char* pchKey, const char* pchValueName, const void* pData,
                                   uint32_t cubData)
{
    os::RegKey* hKey = CreateKey(eRoot, pchKey);
    if (!hKey)
        return false;

    const bool bSet = os::RegSetValueEx(hKey, pchValueName, REG_BINARY, pData, cubData) == os::RESULT_SUCCESS;
    return CloseChangedKey(hKey, bSet);
}

bool CRegistryDefault::DeleteValue(RegistryRoot eRoot, const char* pchKey, const char* pchValueName)
{
    // A creating open: deleting under a missing key leaves that key created.
    os::RegKey* hKey = CreateKey(eRoot, pchKey);
    if (!hKey)
        return false;

    const bool bDeleted = os::RegDeleteValue(hKey, pchValueName) == os::RESULT_SUCCESS;
    return CloseChangedKey(hKey, bDeleted);
}

bool CRegistryDefault::DeleteKey(RegistryRoot eRoot, const char* pchKey)
{
    os::RegKey* hKey = OpenKey(eRoot, pchKey, os::ACCESS_KEY_ALL_ACCESS);
    if (!hKey)
        return false;

    // An empty sub-key name deletes the opened key itself, with its values
    // and every key below it.
    const bool bDeleted = os::SHDeleteKey(hKey, "") == os::RESULT_SUCCESS;
    return CloseChangedKey(hKey, bDeleted);
}

bool CRegistryDefault::GetSubKeyInfo(RegistryRoot eRoot, const char* pchKey, uint32_t* pcSubKeys,
                                     uint32_t* pcchMaxSubKeyLen)
{
    os::RegKey* hKey = OpenKey(eRoot, pchKey, os::ACCESS_KEY_QUERY_VALUE);
    if (!hKey)
        return false;

    const bool bQueried =
        os::RegQueryInfoKey(hKey, pcSubKeys, pcchMaxSubKeyLen, nullptr, nullptr, nullptr) == os::RESULT_SUCCESS;
    os::RegCloseKey(hKey);
    return bQueried;
}

bool CRegistryDefault::GetValueInfo(RegistryRoot eRoot, const char* pchKey, uint32_t* pcValues,
                                    uint32_t* pcchMaxValueNameLen, uint32_t* pcbMaxValueLen)
{
    os::RegKey* hKey = OpenKey(eRoot, pchKey, os::ACCESS_KEY_QUERY_VALUE);
    if (!hKey)
        return false;

    const bool bQueried = os::RegQueryInfoKey(hKey, nullptr, nullptr, pcValues, pcchMaxValueNameLen, pcbMaxValueLen) ==
                          os::RESULT_SUCCESS;
    os::RegCloseKey(hKey);
    return bQueried;
}

int CRegistryDefault::EnumKey(RegistryRoot eRoot, const char* pchKey, uint32_t iIndex, char* pchName, uint32_t cchName)
{
    os::RegKey* hKey = OpenKey(eRoot, pchKey, os::ACCESS_KEY_ENUMERATE_SUB_KEYS);
    if (!hKey)
        return 0;

    // The buffer's size goes in; the name's length comes back.
    uint32_t cchLength = cchName;
    const bool bFound = os::RegEnumKeyEx(hKey, iIndex, pchName, &cchLength) == os::RESULT_SUCCESS;
    os::RegCloseKey(hKey);
    return bFound ? static_cast<int>(cchLength) : 0;
}

int CRegistryDefault::EnumValue(RegistryRoot eRoot, const char* pchKey, uint32_t iIndex, char* pchName,
                                uint32_t cchName, uint32_t* pdwType)
{
    os::RegKey* hKey = OpenKey(eRoot, pchKey, os::ACCESS_KEY_QUERY_VALUE);
    if (!hKey)
        return 0;

    uint32_t cchLength = cchName;
    const bool bFound =
        os::RegEnumValue(hKey, iIndex, pchName, &cchLength, pdwType, nullptr, nullptr) == os::RESULT_SUCCESS;
    os::RegCloseKey(hKey);
    return bFound ? static_cast<int>(cchLength) : 0;
}
