// The registry calls on POSIX systems, over the store in one REGEDIT4 text
// file (os_posix_registry_store.cpp; see os.h for the contract): keys are
// opened, created, queried, set, deleted and enumerated as the Windows calls
// of the same names do it, with the same results. Each open key holds the
// store; the close of the last one writes what the calls changed.
//
// An open key holds its path, not a node of the tree, so a key deleted or a
// store read again while the key is open is seen as such by the next call.
#include <string.h>

#include "platform/brendo/memalloc.h"
#include "platform/os/os.h"
#include "platform/os/os_posix_registry_format.h"
#include "platform/os/os_posix_registry_hold.h"
#include "platform/os/os_sys.h"

namespace os
{

using namespace regstore;

namespace
{

// Longest value name, as on Windows.
const uint32_t MAX_VALUE_NAME_CHARS = 16383;

// Write access of a key (KEY_SET_VALUE).
const uint32_t ACCESS_KEY_SET_VALUE = 0x0002;

} // namespace

// ---------------------------------------------------------- open keys ---

struct RegKey
{
    char* pchPath; // the root's full name, then the key path, '\'-separated
    uint32_t samDesired;
};

// The node of an open key, or null when the key was deleted meanwhile.
static Key* ResolveKey(RegKey* hKey)
{
    bool bCreated = false;
    return HeldTree() ? WalkPath(HeldTree(), hKey->pchPath, false, &bCreated) : nullptr;
}

namespace sys
{

// Opens a key, or creates it when asked.
static long OpenOrCreate(RegistryHive eHive, const char* pchSubKey, uint32_t samDesired, bool bCreate, RegKey** phKey)
{
    if (!pchSubKey)
        pchSubKey = "";
    if (!IsValidKeyPath(pchSubKey))
        return bCreate ? RESULT_INVALID_PARAMETER : RESULT_FILE_NOT_FOUND;

    long lResult = AcquireStore();
    if (lResult != RESULT_SUCCESS)
        return lResult;

    // The key's full path, without a trailing separator.
    const char* pchHive = HIVE_NAMES[eHive];
    const uint32_t cchHive = static_cast<uint32_t>(strlen(pchHive));
    uint32_t cchSubKey = static_cast<uint32_t>(strlen(pchSubKey));
    if (cchSubKey && pchSubKey[cchSubKey - 1] == '\\')
        --cchSubKey;
    RegKey* pRegKey = static_cast<RegKey*>(g_pMemAlloc->Alloc(sizeof(RegKey)));
    char* pchPath = static_cast<char*>(g_pMemAlloc->Alloc(cchHive + 1 + cchSubKey + 1));
    if (!pRegKey || !pchPath)
    {
        g_pMemAlloc->Free(pRegKey);
        g_pMemAlloc->Free(pchPath);
        ReleaseStore();
        return RESULT_ACCESS_DENIED;
    }
    memcpy(pchPath, pchHive, cchHive);
    pchPath[cchHive] = '\0';
    if (cchSubKey)
    {
        pchPath[cchHive] = '\\';
        memcpy(pchPath + cchHive + 1, pchSubKey, cchSubKey);
        pchPath[cchHive + 1 + cchSubKey] = '\0';
    }
    pRegKey->pchPath = pchPath;
    pRegKey->samDesired = samDesired;

    bool bCreated = false;
    Key* pKey = WalkPath(HeldTree(), pchPath, false, &bCreated);
    if (!pKey && bCreate)
    {
        lResult = MakeStoreWritable();
        if (lResult == RESULT_SUCCESS)
        {
            pKey = WalkPath(HeldTree(), pchPath, true, &bCreated);
            if (!pKey)
                lResult = RESULT_ACCESS_DENIED;
        }
    }
    else if (!pKey)
        lResult = RESULT_FILE_NOT_FOUND;
    if (bCreated)
        ChangeHeldStore()->NoteKey(pchPath);

    if (lResult != RESULT_SUCCESS)
    {
        g_pMemAlloc->Free(pchPath);
        g_pMemAlloc->Free(pRegKey);
        ReleaseStore();
        return lResult;
    }
    *phKey = pRegKey;
    return RESULT_SUCCESS;
}

long RegOpenKeyEx(RegistryHive eHive, const char* pchSubKey, uint32_t samDesired, RegKey** phKey)
{
    return OpenOrCreate(eHive, pchSubKey, samDesired, false, phKey);
}

long RegCreateKeyEx(RegistryHive eHive, const char* pchSubKey, uint32_t samDesired, RegKey** phKey)
{
    return OpenOrCreate(eHive, pchSubKey, samDesired, true, phKey);
}

long RegOpenKey(RegistryHive eHive, const char* pchSubKey, RegKey** phKey)
{
    return OpenOrCreate(eHive, pchSubKey, ACCESS_KEY_ALL_ACCESS, false, phKey);
}

long RegCloseKey(RegKey* hKey)
{
    if (!hKey)
        return RESULT_INVALID_PARAMETER;
    g_pMemAlloc->Free(hKey->pchPath);
    g_pMemAlloc->Free(hKey);
    return ReleaseStore() ? RESULT_SUCCESS : RESULT_WRITE_FAULT;
}

// The node of an open key for a call that needs some access; *plResult says
// why there is none.
static Key* KeyFor(RegKey* hKey, uint32_t samNeeded, long* plResult)
{
    if (!hKey)
    {
        *plResult = RESULT_INVALID_PARAMETER;
        return nullptr;
    }
    if ((hKey->samDesired & samNeeded) != samNeeded)
    {
        *plResult = RESULT_ACCESS_DENIED;
        return nullptr;
    }
    Key* pKey = ResolveKey(hKey);
    *plResult = pKey ? RESULT_SUCCESS : RESULT_KEY_DELETED;
    return pKey;
}

// The node of an open key for a change: the store is made writable first,
// which may read it anew, so the key is looked up after that.
static Key* WritableKeyFor(RegKey* hKey, uint32_t samNeeded, long* plResult)
{
    *plResult = MakeStoreWritable();
    return *plResult == RESULT_SUCCESS ? KeyFor(hKey, samNeeded, plResult) : nullptr;
}

// Hands a value's bytes to a caller's buffer, as RegQueryValueExA does.
static long CopyData(const Value& value, uint32_t* pdwType, void* pData, uint32_t* pcbData)
{
    if (pData && !pcbData)
        return RESULT_INVALID_PARAMETER;
    if (pdwType)
        *pdwType = value.dwType;
    if (!pcbData)
        return RESULT_SUCCESS;
    const uint32_t cbRoom = *pcbData;
    *pcbData = value.cbData;
    if (!pData)
        return RESULT_SUCCESS;
    if (cbRoom < value.cbData)
        return RESULT_MORE_DATA;
    if (value.cbData)
        memcpy(pData, value.pData, value.cbData);
    return RESULT_SUCCESS;
}

long RegQueryValueEx(RegKey* hKey, const char* pchValueName, uint32_t* pdwType, void* pData, uint32_t* pcbData)
{
    long lResult;
    Key* pKey = KeyFor(hKey, ACCESS_KEY_QUERY_VALUE, &lResult);
    if (!pKey)
        return lResult;
    const int iValue = FindValue(pKey, pchValueName ? pchValueName : "");
    if (iValue < 0)
        return RESULT_FILE_NOT_FOUND;
    return CopyData(pKey->values[iValue], pdwType, pData, pcbData);
}

long RegSetValueEx(RegKey* hKey, const char* pchValueName, uint32_t dwType, const void* pData, uint32_t cbData)
{
    if (!pchValueName)
        pchValueName = "";
    if ((!pData && cbData) || strlen(pchValueName) > MAX_VALUE_NAME_CHARS || HasControl(pchValueName))
        return RESULT_INVALID_PARAMETER;
    long lResult;
    if (!KeyFor(hKey, ACCESS_KEY_SET_VALUE, &lResult))
        return lResult;
    Key* pKey = WritableKeyFor(hKey, ACCESS_KEY_SET_VALUE, &lResult);
    if (!pKey)
        return lResult;
    if (!SetValue(pKey, pchValueName, dwType, pData, cbData))
        return RESULT_ACCESS_DENIED;
    ChangeHeldStore()->NoteValue(hKey->pchPath, pchValueName, dwType, pData, cbData);
    return RESULT_SUCCESS;
}

long RegDeleteValue(RegKey* hKey, const char* pchValueName)
{
    pchValueName = pchValueName ? pchValueName : "";
    long lResult;
    Key* pKey = KeyFor(hKey, ACCESS_KEY_SET_VALUE, &lResult);
    if (!pKey)
        return lResult;
    if (FindValue(pKey, pchValueName) < 0)
        return RESULT_FILE_NOT_FOUND;
    pKey = WritableKeyFor(hKey, ACCESS_KEY_SET_VALUE, &lResult);
    if (!pKey)
        return lResult;
    const int iValue = FindValue(pKey, pchValueName);
    if (iValue < 0)
        return RESULT_FILE_NOT_FOUND;
    RemoveValue(pKey, static_cast<uint32_t>(iValue));
    ChangeHeldStore()->NoteDeletedValue(hKey->pchPath, pchValueName);
    return RESULT_SUCCESS;
}

long SHDeleteKey(RegKey* hKey, const char* pchSubKey)
{
    if (!pchSubKey)
        pchSubKey = "";
    long lResult;
    if (!KeyFor(hKey, 0, &lResult))
        return lResult;
    if (!IsValidKeyPath(pchSubKey))
        return RESULT_FILE_NOT_FOUND;
    Key* pKey = WritableKeyFor(hKey, 0, &lResult);
    if (!pKey)
        return lResult;

    // Find the parent of the key that goes and its place there.
    bool bCreated = false;
    Key* pParent;
    const char* pchName;
    uint32_t cchName;
    const char* pchLastSlash = strrchr(pchSubKey, '\\');
    uint32_t cchSubKey = static_cast<uint32_t>(strlen(pchSubKey));
    if (cchSubKey && pchSubKey[cchSubKey - 1] == '\\')
        --cchSubKey;
    if (cchSubKey == 0)
    {
        // The open key itself; a root key cannot be deleted.
        const char* pchSlash = strrchr(hKey->pchPath, '\\');
        if (!pchSlash)
            return RESULT_ACCESS_DENIED;
        char* pchParentPath = CopyText(hKey->pchPath, static_cast<uint32_t>(pchSlash - hKey->pchPath));
        if (!pchParentPath)
            return RESULT_ACCESS_DENIED;
        pParent = WalkPath(HeldTree(), pchParentPath, false, &bCreated);
        g_pMemAlloc->Free(pchParentPath);
        pchName = pchSlash + 1;
        cchName = static_cast<uint32_t>(strlen(pchName));
    }
    else
    {
        char* pchSub = CopyText(pchSubKey, cchSubKey);
        if (!pchSub)
            return RESULT_ACCESS_DENIED;
        pchLastSlash = strrchr(pchSub, '\\');
        if (pchLastSlash)
        {
            pchSub[pchLastSlash - pchSub] = '\0';
            pParent = WalkPath(pKey, pchSub, false, &bCreated);
            pchName = pchSubKey + (pchLastSlash - pchSub) + 1;
        }
        else
        {
            pParent = pKey;
            pchName = pchSubKey;
        }
        cchName = cchSubKey - static_cast<uint32_t>(pchName - pchSubKey);
        g_pMemAlloc->Free(pchSub);
    }

    uint32_t iAt;
    if (!pParent || !FindChild(pParent, pchName, cchName, &iAt))
        return RESULT_FILE_NOT_FOUND;
    RemoveChild(pParent, iAt);
    ChangeHeldStore()->NoteDeletedKey(hKey->pchPath, pchSubKey, cchSubKey);
    return RESULT_SUCCESS;
}

long RegQueryInfoKey(RegKey* hKey, uint32_t* pcSubKeys, uint32_t* pcchMaxSubKeyLen, uint32_t* pcValues,
                     uint32_t* pcchMaxValueNameLen, uint32_t* pcbMaxValueLen)
{
    long lResult;
    Key* pKey = KeyFor(hKey, ACCESS_KEY_QUERY_VALUE, &lResult);
    if (!pKey)
        return lResult;
    uint32_t cchMaxSubKey = 0, cchMaxValueName = 0, cbMaxValue = 0;
    for (int i = 0; i < pKey->children.Count(); ++i)
    {
        const uint32_t cch = static_cast<uint32_t>(strlen(pKey->children[i]->pchName));
        cchMaxSubKey = cch > cchMaxSubKey ? cch : cchMaxSubKey;
    }
    for (int i = 0; i < pKey->values.Count(); ++i)
    {
        const Value& value = pKey->values[i];
        const uint32_t cch = static_cast<uint32_t>(strlen(value.pchName));
        cchMaxValueName = cch > cchMaxValueName ? cch : cchMaxValueName;
        cbMaxValue = value.cbData > cbMaxValue ? value.cbData : cbMaxValue;
    }
    if (pcSubKeys)
        *pcSubKeys = static_cast<uint32_t>(pKey->children.Count());
    if (pcchMaxSubKeyLen)
        *pcchMaxSubKeyLen = cchMaxSubKey;
    if (pcValues)
        *pcValues = static_cast<uint32_t>(pKey->values.Count());
    if (pcchMaxValueNameLen)
        *pcchMaxValueNameLen = cchMaxValueName;
    if (pcbMaxValueLen)
        *pcbMaxValueLen = cbMaxValue;
    return RESULT_SUCCESS;
}

// Copies a name into a caller's buffer of *pcchName characters; the
// terminator must fit too.
static long CopyName(const char* pchSource, char* pchName, uint32_t* pcchName)
{
    if (!pchName || !pcchName)
        return RESULT_INVALID_PARAMETER;
    const uint32_t cch = static_cast<uint32_t>(strlen(pchSource));
    if (cch + 1 > *pcchName)
        return RESULT_MORE_DATA;
    memcpy(pchName, pchSource, cch + 1);
    *pcchName = cch;
    return RESULT_SUCCESS;
}

long RegEnumKeyEx(RegKey* hKey, uint32_t dwIndex, char* pchName, uint32_t* pcchName)
{
    long lResult;
    Key* pKey = KeyFor(hKey, ACCESS_KEY_ENUMERATE_SUB_KEYS, &lResult);
    if (pKey && dwIndex < static_cast<uint32_t>(pKey->children.Count()))
        return CopyName(pKey->children[static_cast<int>(dwIndex)]->pchName, pchName, pcchName);
    return pKey ? RESULT_NO_MORE_ITEMS : lResult;
}

long RegEnumValue(RegKey* hKey, uint32_t dwIndex, char* pchName, uint32_t* pcchName, uint32_t* pdwType, void* pData,
                  uint32_t* pcbData)
{
    long lResult;
    Key* pKey = KeyFor(hKey, ACCESS_KEY_QUERY_VALUE, &lResult);
    if (!pKey)
        return lResult;
    if (dwIndex >= static_cast<uint32_t>(pKey->values.Count()))
        return RESULT_NO_MORE_ITEMS;
    const Value& value = pKey->values[static_cast<int>(dwIndex)];
    lResult = CopyName(value.pchName, pchName, pcchName);
    if (lResult != RESULT_SUCCESS)
        return lResult;
    return CopyData(value, pdwType, pData, pcbData);
}

} // namespace sys
} // namespace os
