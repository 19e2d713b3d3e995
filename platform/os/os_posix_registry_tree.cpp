// The registry store's tree: keys that hold values and sub-keys, in memory
// from g_pMemAlloc. Names of keys and values compare without regard to ASCII
// letter case, as on Windows, and keep the spelling they were created with.
// Sub-keys stay sorted by name; values keep the order they were first set in
// and are found by name through a small hash index. Every call that needs
// memory fails cleanly, leaving the tree as it was, when there is none.
#include "platform/os/os_posix_registry_format.h"

#include <string.h>

#include <new>

#include "platform/brendo/memalloc.h"

namespace os
{
namespace regstore
{

const char* const HIVE_NAMES[3] = {"HKEY_LOCAL_MACHINE", "HKEY_CURRENT_USER", "HKEY_CLASSES_ROOT"};

namespace
{

// Longest key name component, as on Windows.
const uint32_t MAX_KEY_NAME_CHARS = 255;
// Deepest key below a root, as on Windows.
const uint32_t MAX_KEY_LEVELS = 512;

char ToLowerAscii(char ch)
{
    return (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch - 'A' + 'a') : ch;
}

// Compares names the way the registry does: ASCII letters without regard to
// case, every other byte as it is. pchB ends at its terminator or after cchB
// characters, whichever comes first.
int CompareNames(const char* pchA, const char* pchB, uint32_t cchB)
{
    uint32_t i = 0;
    for (; i < cchB && pchB[i]; ++i)
    {
        const unsigned char a = static_cast<unsigned char>(ToLowerAscii(pchA[i]));
        const unsigned char b = static_cast<unsigned char>(ToLowerAscii(pchB[i]));
        if (a != b)
            return a < b ? -1 : 1;
    }
    return pchA[i] ? 1 : 0;
}

// A hash of a name that agrees with CompareNames (FNV-1a over lower case).
uint32_t HashName(const char* pch)
{
    uint32_t nHash = 2166136261u;
    for (; *pch; ++pch)
        nHash = (nHash ^ static_cast<unsigned char>(ToLowerAscii(*pch))) * 16777619u;
    return nHash;
}

char* NewValueBlock(const char* pchName, const void* pData, uint32_t cbData)
{
    const size_t cchName = strlen(pchName);
    char* pchBlock = static_cast<char*>(g_pMemAlloc->Alloc(cchName + 1 + cbData));
    if (!pchBlock)
        return nullptr;
    memcpy(pchBlock, pchName, cchName + 1);
    if (cbData)
        memcpy(pchBlock + cchName + 1, pData, cbData);
    return pchBlock;
}

// Builds the index of a key's values anew, with room for nRoom values. An
// index that is already large enough is reused, so this cannot fail then.
bool IndexValues(Key* pKey, uint32_t nRoom)
{
    uint32_t nSlots = 8;
    while (nSlots <= 2 * nRoom)
        nSlots *= 2;
    uint32_t* pSlots = pKey->pValueSlots;
    if (pKey->nValueSlots >= nSlots)
        nSlots = pKey->nValueSlots;
    else
    {
        pSlots = static_cast<uint32_t*>(g_pMemAlloc->Alloc(sizeof(uint32_t) * nSlots));
        if (!pSlots)
            return false;
        g_pMemAlloc->Free(pKey->pValueSlots);
    }
    memset(pSlots, 0, sizeof(uint32_t) * nSlots);
    for (int iValue = 0; iValue < pKey->values.Count(); ++iValue)
    {
        uint32_t iSlot = HashName(pKey->values[iValue].pchName) & (nSlots - 1);
        while (pSlots[iSlot])
            iSlot = (iSlot + 1) & (nSlots - 1);
        pSlots[iSlot] = static_cast<uint32_t>(iValue) + 1;
    }
    pKey->pValueSlots = pSlots;
    pKey->nValueSlots = nSlots;
    return true;
}

} // namespace

char* CopyText(const char* pch, uint32_t cch)
{
    char* pchCopy = static_cast<char*>(g_pMemAlloc->Alloc(cch + 1));
    if (!pchCopy)
        return nullptr;
    memcpy(pchCopy, pch, cch);
    pchCopy[cch] = '\0';
    return pchCopy;
}

Key* NewKey(const char* pchName, uint32_t cchName)
{
    Key* pKey = static_cast<Key*>(g_pMemAlloc->Alloc(sizeof(Key)));
    if (!pKey)
        return nullptr;
    new (pKey) Key();
    pKey->pchName = CopyText(pchName, cchName);
    if (!pKey->pchName)
    {
        pKey->~Key();
        g_pMemAlloc->Free(pKey);
        return nullptr;
    }
    return pKey;
}

void FreeKey(Key* pKey)
{
    if (!pKey)
        return;
    for (int i = 0; i < pKey->children.Count(); ++i)
        FreeKey(pKey->children[i]);
    for (int i = 0; i < pKey->values.Count(); ++i)
        g_pMemAlloc->Free(pKey->values[i].pchName);
    g_pMemAlloc->Free(pKey->pValueSlots);
    g_pMemAlloc->Free(pKey->pchName);
    pKey->~Key();
    g_pMemAlloc->Free(pKey);
}

bool FindChild(Key* pKey, const char* pchName, uint32_t cchName, uint32_t* piAt)
{
    uint32_t iLow = 0, iHigh = static_cast<uint32_t>(pKey->children.Count());
    while (iLow < iHigh)
    {
        const uint32_t iMid = (iLow + iHigh) / 2;
        const int nCompare = CompareNames(pKey->children[static_cast<int>(iMid)]->pchName, pchName, cchName);
        if (nCompare == 0)
        {
            *piAt = iMid;
            return true;
        }
        if (nCompare < 0)
            iLow = iMid + 1;
        else
            iHigh = iMid;
    }
    *piAt = iLow;
    return false;
}

void RemoveChild(Key* pKey, uint32_t iAt)
{
    FreeKey(pKey->children[static_cast<int>(iAt)]);
    pKey->children.Remove(static_cast<int>(iAt));
}

Key* GetChild(Key* pKey, const char* pchName, uint32_t cchName, bool bCreate, bool* pbCreated)
{
    uint32_t iAt;
    if (FindChild(pKey, pchName, cchName, &iAt))
        return pKey->children[static_cast<int>(iAt)];
    if (!bCreate)
        return nullptr;
    Key* pChild = NewKey(pchName, cchName);
    if (!pChild)
        return nullptr;
    if (!pKey->children.InsertBefore(static_cast<int>(iAt), pChild))
    {
        FreeKey(pChild);
        return nullptr;
    }
    *pbCreated = true;
    return pChild;
}

int FindValue(Key* pKey, const char* pchName)
{
    if (!pKey->nValueSlots)
        return -1;
    const uint32_t nMask = pKey->nValueSlots - 1;
    for (uint32_t iSlot = HashName(pchName) & nMask; pKey->pValueSlots[iSlot]; iSlot = (iSlot + 1) & nMask)
    {
        const int iValue = static_cast<int>(pKey->pValueSlots[iSlot] - 1);
        if (CompareNames(pKey->values[iValue].pchName, pchName, UINT32_MAX) == 0)
            return iValue;
    }
    return -1;
}

void RemoveValue(Key* pKey, uint32_t iValue)
{
    g_pMemAlloc->Free(pKey->values[static_cast<int>(iValue)].pchName);
    pKey->values.Remove(static_cast<int>(iValue));
    // The indices after it have moved; a smaller index always fits.
    IndexValues(pKey, static_cast<uint32_t>(pKey->values.Count()));
}

bool SetValue(Key* pKey, const char* pchName, uint32_t dwType, const void* pData, uint32_t cbData)
{
    // A value that exists keeps its place and the spelling of its name.
    const int iValue = FindValue(pKey, pchName);
    const char* pchKeptName = iValue >= 0 ? pKey->values[iValue].pchName : pchName;
    char* pchBlock = NewValueBlock(pchKeptName, pData, cbData);
    if (!pchBlock)
        return false;
    const uint32_t cchName = static_cast<uint32_t>(strlen(pchBlock));
    Value value = {pchBlock, dwType, reinterpret_cast<uint8_t*>(pchBlock + cchName + 1), cbData};
    if (iValue >= 0)
    {
        g_pMemAlloc->Free(pKey->values[iValue].pchName);
        pKey->values[iValue] = value;
        return true;
    }

    const uint32_t nValues = static_cast<uint32_t>(pKey->values.Count());
    const bool bRoom = pKey->nValueSlots > 2 * (nValues + 1) || IndexValues(pKey, nValues + 1);
    if (!bRoom || !pKey->values.AddToTail(value))
    {
        g_pMemAlloc->Free(pchBlock);
        return false;
    }
    // Index the new value.
    const uint32_t nMask = pKey->nValueSlots - 1;
    uint32_t iSlot = HashName(value.pchName) & nMask;
    while (pKey->pValueSlots[iSlot])
        iSlot = (iSlot + 1) & nMask;
    pKey->pValueSlots[iSlot] = nValues + 1;
    return true;
}

bool IsControl(unsigned char ch)
{
    return ch < 0x20 || ch == 0x7F;
}

bool HasControl(const char* pch)
{
    for (; *pch; ++pch)
    {
        if (IsControl(static_cast<unsigned char>(*pch)))
            return true;
    }
    return false;
}

bool IsValidKeyPath(const char* pchPath)
{
    if (pchPath[0] == '\\')
        return false;
    const char* pch = pchPath;
    uint32_t nLevels = 0;
    while (*pch)
    {
        if (++nLevels > MAX_KEY_LEVELS)
            return false;
        const char* pchStart = pch;
        while (*pch && *pch != '\\')
        {
            if (IsControl(static_cast<unsigned char>(*pch)))
                return false;
            ++pch;
        }
        const uint32_t cch = static_cast<uint32_t>(pch - pchStart);
        if (cch > MAX_KEY_NAME_CHARS)
            return false;
        if (cch == 0 && *pch == '\\')
            return false;
        if (*pch == '\\')
            ++pch;
    }
    return true;
}

Key* WalkPath(Key* pKey, const char* pchPath, bool bCreate, bool* pbCreated)
{
    const char* pch = pchPath;
    while (pKey && *pch)
    {
        const char* pchStart = pch;
        while (*pch && *pch != '\\')
            ++pch;
        const uint32_t cch = static_cast<uint32_t>(pch - pchStart);
        if (cch)
            pKey = GetChild(pKey, pchStart, cch, bCreate, pbCreated);
        if (*pch == '\\')
            ++pch;
    }
    return pKey;
}

} // namespace regstore
} // namespace os
