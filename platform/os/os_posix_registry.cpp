// The registry on POSIX systems: a store in one REGEDIT4 text file, the format
// registry editors export and import (see os.h for the contract).
//
// The first key the process opens takes an exclusive lock on "<store>.lock"
// beside the store and reads the store into a tree of keys (unless the tree
// already holds what the file holds: the lock file counts the writes); the
// calls made with open keys change the tree; the close of the last open key
// writes the tree to "<store>.tmp.<pid>", flushes it, renames it over the
// store and releases the lock. The lock lives in a file of its own so that
// the rename never strands a process waiting on the old store's file.
//
// An open key holds its path, not a node of the tree, so a key deleted or a
// store read again while the key is open is seen as such by the next call.
#include "platform/os/os.h"
#include "platform/os/os_fault.h"
#include "platform/os/os_posix_registry_reader.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <new>

#include "platform/brendo/dbg.h"
#include "platform/brendo/memalloc.h"
#include "platform/mortaz/strtools.h"

namespace os
{

namespace
{

// Longest key name component, as on Windows.
const uint32_t MAX_KEY_NAME_CHARS = 255;
// Deepest key below a root, as on Windows.
const uint32_t MAX_KEY_LEVELS = 512;
// Longest value name, as on Windows.
const uint32_t MAX_VALUE_NAME_CHARS = 16383;

// Write access of a key (KEY_SET_VALUE).
const uint32_t ACCESS_KEY_SET_VALUE = 0x0002;

// The names of the root keys, by RegistryHive.
const char* const s_HiveNames[] = {"HKEY_LOCAL_MACHINE", "HKEY_CURRENT_USER", "HKEY_CLASSES_ROOT"};

// ------------------------------------------------------------- helpers ---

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

char* CopyText(const char* pch, uint32_t cch)
{
    char* pchCopy = static_cast<char*>(g_pMemAlloc->Alloc(cch + 1));
    if (!pchCopy)
        return nullptr;
    memcpy(pchCopy, pch, cch);
    pchCopy[cch] = '\0';
    return pchCopy;
}

// A growable array in memory from g_pMemAlloc, for plain items.
template <class T> struct Array
{
    T* pItems = nullptr;
    uint32_t nCount = 0;
    uint32_t nCapacity = 0;

    bool Append(const T& item)
    {
        if (nCount < nCapacity)
        {
            pItems[nCount++] = item;
            return true;
        }
        return InsertAt(nCount, item);
    }
    bool InsertAt(uint32_t iAt, const T& item)
    {
        if (nCount == nCapacity)
        {
            const uint32_t nNew = nCapacity ? nCapacity * 2 : 4;
            T* pNew = static_cast<T*>(g_pMemAlloc->Realloc(pItems, sizeof(T) * nNew));
            if (!pNew)
                return false;
            pItems = pNew;
            nCapacity = nNew;
        }
        memmove(pItems + iAt + 1, pItems + iAt, sizeof(T) * (nCount - iAt));
        pItems[iAt] = item;
        ++nCount;
        return true;
    }
    void RemoveAt(uint32_t iAt)
    {
        memmove(pItems + iAt, pItems + iAt + 1, sizeof(T) * (nCount - iAt - 1));
        --nCount;
    }
    void Purge()
    {
        g_pMemAlloc->Free(pItems);
        pItems = nullptr;
        nCount = nCapacity = 0;
    }
};

// A growing block of text, for the store being written.
struct TextOut
{
    Array<char> chars;
    bool bFailed = false;

    void Append(const char* pch, uint32_t cch)
    {
        if (bFailed || !cch)
            return;
        if (chars.nCapacity - chars.nCount < cch)
        {
            uint32_t nNew = chars.nCapacity ? chars.nCapacity : 4096;
            while (nNew - chars.nCount < cch)
            {
                if (nNew > UINT32_MAX / 2)
                {
                    bFailed = true;
                    return;
                }
                nNew *= 2;
            }
            char* pNew = static_cast<char*>(g_pMemAlloc->Realloc(chars.pItems, nNew));
            if (!pNew)
            {
                bFailed = true;
                return;
            }
            chars.pItems = pNew;
            chars.nCapacity = nNew;
        }
        memcpy(chars.pItems + chars.nCount, pch, cch);
        chars.nCount += cch;
    }
    void Append(const char* pch) { Append(pch, static_cast<uint32_t>(strlen(pch))); }
    void AppendChar(char ch) { Append(&ch, 1); }
};

// ---------------------------------------------------------- the tree ---

// A value lives in one block: its name with a terminator, then its data.
// The block is pchName; pData points into it.
struct Value
{
    char* pchName; // "" for the unnamed value
    uint32_t dwType;
    uint8_t* pData;
    uint32_t cbData;
};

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

struct Key
{
    char* pchName;
    Array<Value> values;  // in the order they were first set
    Array<Key*> children; // sorted by name, without regard to case
    // The values by name, open-addressed: a slot holds a value's index + 1,
    // or 0 when empty. A power of two, more than twice the value count; 0
    // while the key has no values.
    uint32_t* pValueSlots = nullptr;
    uint32_t nValueSlots = 0;
};

Key* NewKey(const char* pchName, uint32_t cchName)
{
    Key* pKey = static_cast<Key*>(g_pMemAlloc->Alloc(sizeof(Key)));
    if (!pKey)
        return nullptr;
    new (pKey) Key();
    pKey->pchName = CopyText(pchName, cchName);
    if (!pKey->pchName)
    {
        g_pMemAlloc->Free(pKey);
        return nullptr;
    }
    return pKey;
}

void FreeKey(Key* pKey)
{
    if (!pKey)
        return;
    for (uint32_t i = 0; i < pKey->children.nCount; ++i)
        FreeKey(pKey->children.pItems[i]);
    for (uint32_t i = 0; i < pKey->values.nCount; ++i)
    {
        g_pMemAlloc->Free(pKey->values.pItems[i].pchName);
    }
    pKey->children.Purge();
    pKey->values.Purge();
    g_pMemAlloc->Free(pKey->pValueSlots);
    g_pMemAlloc->Free(pKey->pchName);
    g_pMemAlloc->Free(pKey);
}

// The index of the child with this name, or where it would be inserted.
bool FindChild(Key* pKey, const char* pchName, uint32_t cchName, uint32_t* piAt)
{
    uint32_t iLow = 0, iHigh = pKey->children.nCount;
    while (iLow < iHigh)
    {
        const uint32_t iMid = (iLow + iHigh) / 2;
        const int nCompare = CompareNames(pKey->children.pItems[iMid]->pchName, pchName, cchName);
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

Key* GetChild(Key* pKey, const char* pchName, uint32_t cchName, bool bCreate, bool* pbCreated)
{
    uint32_t iAt;
    if (FindChild(pKey, pchName, cchName, &iAt))
        return pKey->children.pItems[iAt];
    if (!bCreate)
        return nullptr;
    Key* pChild = NewKey(pchName, cchName);
    if (!pChild)
        return nullptr;
    if (!pKey->children.InsertAt(iAt, pChild))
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
        const uint32_t iValue = pKey->pValueSlots[iSlot] - 1;
        if (CompareNames(pKey->values.pItems[iValue].pchName, pchName, UINT32_MAX) == 0)
            return static_cast<int>(iValue);
    }
    return -1;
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
    for (uint32_t iValue = 0; iValue < pKey->values.nCount; ++iValue)
    {
        uint32_t iSlot = HashName(pKey->values.pItems[iValue].pchName) & (nSlots - 1);
        while (pSlots[iSlot])
            iSlot = (iSlot + 1) & (nSlots - 1);
        pSlots[iSlot] = iValue + 1;
    }
    pKey->pValueSlots = pSlots;
    pKey->nValueSlots = nSlots;
    return true;
}

void RemoveValue(Key* pKey, uint32_t iValue)
{
    g_pMemAlloc->Free(pKey->values.pItems[iValue].pchName);
    pKey->values.RemoveAt(iValue);
    // The indices after it have moved; a smaller index always fits.
    IndexValues(pKey, pKey->values.nCount);
}

// Sets a value, keeping the place and spelling of one that exists.
bool SetValue(Key* pKey, const char* pchName, uint32_t dwType, const void* pData, uint32_t cbData)
{
    // A value that exists keeps its place and the spelling of its name.
    const int iValue = FindValue(pKey, pchName);
    const char* pchKeptName = iValue >= 0 ? pKey->values.pItems[iValue].pchName : pchName;
    char* pchBlock = NewValueBlock(pchKeptName, pData, cbData);
    if (!pchBlock)
        return false;
    const uint32_t cchName = static_cast<uint32_t>(strlen(pchBlock));
    Value value = {pchBlock, dwType, reinterpret_cast<uint8_t*>(pchBlock + cchName + 1), cbData};
    if (iValue >= 0)
    {
        g_pMemAlloc->Free(pKey->values.pItems[iValue].pchName);
        pKey->values.pItems[iValue] = value;
        return true;
    }

    const bool bRoom = pKey->nValueSlots > 2 * (pKey->values.nCount + 1) || IndexValues(pKey, pKey->values.nCount + 1);
    if (!bRoom || !pKey->values.InsertAt(pKey->values.nCount, value))
    {
        g_pMemAlloc->Free(pchBlock);
        return false;
    }
    // Index the new value.
    const uint32_t nMask = pKey->nValueSlots - 1;
    uint32_t iSlot = HashName(value.pchName) & nMask;
    while (pKey->pValueSlots[iSlot])
        iSlot = (iSlot + 1) & nMask;
    pKey->pValueSlots[iSlot] = pKey->values.nCount;
    return true;
}

// A byte that cannot stand in a quoted line of the store.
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

// Checks a key path below a root: components separated by '\', none empty
// (a single trailing '\' is allowed), none longer than a key name may be,
// none holding a control character.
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

// Walks a '\'-separated path below pKey; creates what is missing when asked.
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

// ---------------------------------------------------------- the store ---

// The store of this process. The mutex is taken by every open key and given
// back by its close, so keys of one thread nest and other threads wait.
struct Store
{
    Key* pTop = nullptr; // its children are the root keys, by full name
    int nOpenKeys = 0;
    int fdLock = -1;
    bool bDirty = false;
    char szPath[PATH_MAX] = "";

    // What the tree was read from (or last written to), so that a store that
    // no other process changed in between is not read again. Besides the
    // file's identity, every write counts up a generation number kept in the
    // lock file, so that a store rewritten by another process is never taken
    // for the one read before, whatever the file system's timestamps.
    uint64_t nGeneration = 0;
    uint64_t nCachedGeneration = 0;
    bool bCached = false;
    bool bCachedExists = false;
    struct stat stCached;

    // The store file last found unreadable, and reported: the same file is
    // refused again without being read or reported again, so that a run
    // that makes many registry calls reports it once. A changed file (one
    // mended by hand) is read anew.
    bool bRefused = false;
    struct stat stRefused;
};

// Whether two looks at the store file saw the same file, unchanged.
static bool IsSameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

Store s_store;
pthread_mutex_t s_mutex;
pthread_once_t s_mutexOnce = PTHREAD_ONCE_INIT;

void InitMutex()
{
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&s_mutex, &attr);
    pthread_mutexattr_destroy(&attr);
}

bool FindStorePath(char* pchOut, int cchOut)
{
    const char* pchFile = getenv("KORVA_REGISTRY_FILE");
    if (pchFile && pchFile[0])
        return ToSystemPath(pchFile, pchOut, cchOut);

    const char* pchData = getenv("XDG_DATA_HOME");
    int cch;
    if (pchData && pchData[0] == '/')
        cch = Q_snprintf(pchOut, cchOut, "%s/korva/registry.reg", pchData);
    else
    {
        const char* pchHome = getenv("HOME");
        if (!pchHome || !pchHome[0])
            return false;
        cch = Q_snprintf(pchOut, cchOut, "%s/.local/share/korva/registry.reg", pchHome);
    }
    return cch > 0 && cch < cchOut;
}

// Whether the folder of a path exists; creates it and its parents when asked.
bool EnsureFolderOf(const char* pchPath, bool bCreate)
{
    char szFolder[PATH_MAX];
    Q_strncpy(szFolder, pchPath, sizeof(szFolder));
    char* pchSlash = strrchr(szFolder, '/');
    if (!pchSlash || pchSlash == szFolder)
        return true;
    *pchSlash = '\0';

    struct stat st;
    if (stat(szFolder, &st) == 0)
        return S_ISDIR(st.st_mode);
    if (!bCreate)
        return false;
    for (char* pch = szFolder + 1;; ++pch)
    {
        if (*pch == '/' || *pch == '\0')
        {
            const char chWas = *pch;
            *pch = '\0';
            if (mkdir(szFolder, 0777) != 0 && errno != EEXIST)
                return false;
            *pch = chWas;
            if (!chWas)
                break;
        }
    }
    return true;
}

bool TakeLock()
{
    char szLock[PATH_MAX + 8];
    Q_snprintf(szLock, sizeof(szLock), "%s.lock", s_store.szPath);
    int fd;
    do
    {
        fd = open(szLock, O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return false;
    int nResult;
    do
    {
        nResult = flock(fd, LOCK_EX);
    } while (nResult != 0 && errno == EINTR);
    if (nResult != 0)
    {
        close(fd);
        return false;
    }
    s_store.fdLock = fd;
    uint64_t nGeneration = 0;
    if (pread(fd, &nGeneration, sizeof(nGeneration), 0) != static_cast<ssize_t>(sizeof(nGeneration)))
        nGeneration = 0;
    s_store.nGeneration = nGeneration;
    return true;
}

void DropLock()
{
    if (s_store.fdLock >= 0)
    {
        close(s_store.fdLock);
        s_store.fdLock = -1;
    }
}

void ForgetTree()
{
    FreeKey(s_store.pTop);
    s_store.pTop = nullptr;
    s_store.bCached = false;
}

// ------------------------------------------------- reading the store ---

// The lines of the store text, one at a time, without their line ends.
struct LineReader
{
    const char* pch;
    const char* pchEnd;
    int nLine = 0;

    bool Next(const char** ppchLine, uint32_t* pcchLine)
    {
        if (pch >= pchEnd)
            return false;
        const char* pchStart = pch;
        while (pch < pchEnd && *pch != '\n')
            ++pch;
        const char* pchStop = pch;
        if (pch < pchEnd)
            ++pch;
        if (pchStop > pchStart && pchStop[-1] == '\r')
            --pchStop;
        *ppchLine = pchStart;
        *pcchLine = static_cast<uint32_t>(pchStop - pchStart);
        ++nLine;
        return true;
    }
};

bool IsBlank(char ch)
{
    return ch == ' ' || ch == '\t';
}

void TrimRight(const char* pch, uint32_t* pcch)
{
    while (*pcch && IsBlank(pch[*pcch - 1]))
        --*pcch;
}

int HexDigit(char ch)
{
    if (ch >= '0' && ch <= '9')
        return ch - '0';
    ch = ToLowerAscii(ch);
    if (ch >= 'a' && ch <= 'f')
        return ch - 'a' + 10;
    return -1;
}

// Reads a quoted text starting after its opening quote: '\' takes the next
// byte as it is. Returns the position after the closing quote, or null.
const char* ReadQuoted(const char* pch, const char* pchEnd, Array<char>* pText)
{
    while (pch < pchEnd && *pch != '"')
    {
        if (*pch == '\\' && pch + 1 < pchEnd)
            ++pch;
        if (!pText->Append(*pch))
            return nullptr;
        ++pch;
    }
    if (pch >= pchEnd)
        return nullptr;
    return pch + 1;
}

// Reads comma-separated hex bytes; a line ending in '\' goes on in the next one.
bool ReadHexBytes(const char* pch, const char* pchEnd, LineReader* pLines, Array<uint8_t>* pBytes)
{
    for (;;)
    {
        uint32_t cchRest = static_cast<uint32_t>(pchEnd - pch);
        TrimRight(pch, &cchRest);
        pchEnd = pch + cchRest;
        bool bContinues = false;
        if (pchEnd > pch && pchEnd[-1] == '\\')
        {
            bContinues = true;
            --pchEnd;
        }
        while (pch < pchEnd)
        {
            while (pch < pchEnd && (IsBlank(*pch) || *pch == ','))
                ++pch;
            if (pch >= pchEnd)
                break;
            const int nHigh = HexDigit(pch[0]);
            const int nLow = (pch + 1 < pchEnd) ? HexDigit(pch[1]) : -1;
            if (nHigh < 0 || nLow < 0)
                return false;
            if (!pBytes->Append(static_cast<uint8_t>(nHigh * 16 + nLow)))
                return false;
            pch += 2;
        }
        if (!bContinues)
            return true;
        uint32_t cchLine;
        if (!pLines->Next(&pch, &cchLine))
            return true;
        pchEnd = pch + cchLine;
    }
}

// Whether only blanks stand between pch and pchEnd.
bool OnlyBlanks(const char* pch, const char* pchEnd)
{
    while (pch < pchEnd && IsBlank(*pch))
        ++pch;
    return pch >= pchEnd;
}

// Buffers the lines of one parse share, so that reading a value allocates
// nothing but the value itself.
struct ParseScratch
{
    Array<char> name;
    Array<char> text;
    Array<uint8_t> data;
    ~ParseScratch()
    {
        name.Purge();
        text.Purge();
        data.Purge();
    }
};

// Reads one value line ("name"=data or @=data) into the key. "name"=- deletes
// the value, as in files that registry editors import. False when the line
// is not a value line.
bool ReadValueLine(Key* pKey, const char* pch, const char* pchEnd, LineReader* pLines, ParseScratch* pScratch)
{
    Array<char>& name = pScratch->name;
    Array<uint8_t>& data = pScratch->data;
    name.nCount = 0;
    data.nCount = 0;
    bool bOk = false;
    uint32_t dwType = REGTYPE_NONE;
    bool bDelete = false;

    do
    {
        if (*pch == '@')
            ++pch;
        else
        {
            pch = ReadQuoted(pch + 1, pchEnd, &name);
            if (!pch || (name.nCount && memchr(name.pItems, '\0', name.nCount)))
                break;
        }
        while (pch < pchEnd && IsBlank(*pch))
            ++pch;
        if (pch >= pchEnd || *pch != '=')
            break;
        ++pch;
        while (pch < pchEnd && IsBlank(*pch))
            ++pch;

        const uint32_t cchRest = static_cast<uint32_t>(pchEnd - pch);
        if (cchRest >= 1 && *pch == '"')
        {
            Array<char>& text = pScratch->text;
            text.nCount = 0;
            const char* pchAfter = ReadQuoted(pch + 1, pchEnd, &text);
            bOk = pchAfter && OnlyBlanks(pchAfter, pchEnd) && text.Append('\0');
            // The text with its terminator is the value's data.
            for (uint32_t i = 0; bOk && i < text.nCount; ++i)
                bOk = data.Append(static_cast<uint8_t>(text.pItems[i]));
            dwType = REGTYPE_SZ;
        }
        else if (cchRest >= 6 && strncmp(pch, "dword:", 6) == 0)
        {
            uint32_t dw = 0;
            int nDigits = 0;
            for (pch += 6; pch < pchEnd && HexDigit(*pch) >= 0 && nDigits <= 8; ++pch, ++nDigits)
                dw = dw * 16 + static_cast<uint32_t>(HexDigit(*pch));
            bOk = nDigits > 0 && nDigits <= 8 && OnlyBlanks(pch, pchEnd);
            for (int i = 0; bOk && i < 4; ++i)
                bOk = data.Append(static_cast<uint8_t>(dw >> (8 * i)));
            dwType = REGTYPE_DWORD;
        }
        else if (cchRest >= 4 && strncmp(pch, "hex", 3) == 0)
        {
            pch += 3;
            dwType = REGTYPE_BINARY;
            if (*pch == '(')
            {
                dwType = 0;
                int nDigits = 0;
                for (++pch; pch < pchEnd && HexDigit(*pch) >= 0 && nDigits <= 8; ++pch, ++nDigits)
                    dwType = dwType * 16 + static_cast<uint32_t>(HexDigit(*pch));
                if (pch >= pchEnd || *pch != ')' || nDigits == 0 || nDigits > 8)
                    break;
                ++pch;
            }
            if (pch >= pchEnd || *pch != ':')
                break;
            bOk = ReadHexBytes(pch + 1, pchEnd, pLines, &data);
        }
        else if (cchRest >= 1 && *pch == '-' && OnlyBlanks(pch + 1, pchEnd))
        {
            bDelete = true;
            bOk = true;
        }
    } while (false);

    if (bOk)
        bOk = name.Append('\0');
    if (bOk && bDelete)
    {
        const int iValue = FindValue(pKey, name.pItems);
        if (iValue >= 0)
            RemoveValue(pKey, static_cast<uint32_t>(iValue));
    }
    else if (bOk)
        bOk = SetValue(pKey, name.pItems, dwType, data.pItems, data.nCount);
    return bOk;
}

// Parses the store text into the tree below pTop. A line that is not
// understood makes the whole text count as no store: the store is then
// neither used nor written over, since writing would drop what that line
// holds. The line is reported.
bool ParseStore(const char* pchText, uint32_t cchText, Key* pTop)
{
    LineReader lines{pchText, pchText + cchText};
    const char* pchLine;
    uint32_t cchLine;

    // The first line names the format.
    if (!lines.Next(&pchLine, &cchLine))
        return true;
    if (cchLine >= 3 && static_cast<unsigned char>(pchLine[0]) == 0xEF &&
        static_cast<unsigned char>(pchLine[1]) == 0xBB && static_cast<unsigned char>(pchLine[2]) == 0xBF)
    {
        pchLine += 3;
        cchLine -= 3;
    }
    TrimRight(pchLine, &cchLine);
    if (cchLine != 8 || strncmp(pchLine, "REGEDIT4", 8) != 0)
    {
        Warning("Registry store %s: the first line is not REGEDIT4\n", s_store.szPath);
        return false;
    }

    Key* pKey = nullptr;
    ParseScratch scratch;
    while (lines.Next(&pchLine, &cchLine))
    {
        TrimRight(pchLine, &cchLine);
        const char* pch = pchLine;
        const char* pchEnd = pchLine + cchLine;
        while (pch < pchEnd && IsBlank(*pch))
            ++pch;
        if (pch >= pchEnd || *pch == ';')
            continue;
        const int nLine = lines.nLine;

        if (*pch == '[')
        {
            // A section names a key by its full path; the name ends at the
            // line's last ']', since key names may hold brackets. [-path]
            // deletes the key, as in files that registry editors import.
            pKey = nullptr;
            bool bUsable = pchEnd[-1] == ']' && pchEnd - pch > 2;
            const bool bDelete = bUsable && pch[1] == '-';
            char* pchPath = nullptr;
            if (bUsable)
            {
                pchPath = CopyText(pch + 1 + bDelete, static_cast<uint32_t>(pchEnd - pch - 2 - bDelete));
                if (!pchPath)
                    return false;
                bUsable = pchPath[0] && !memchr(pch, '\0', pchEnd - pch) && IsValidKeyPath(pchPath);
            }
            if (bUsable && bDelete)
            {
                char* pchSlash = strrchr(pchPath, '\\');
                bool bCreated = false;
                Key* pParent = pchSlash ? (*pchSlash = '\0', WalkPath(pTop, pchPath, false, &bCreated)) : pTop;
                const char* pchName = pchSlash ? pchSlash + 1 : pchPath;
                uint32_t iAt;
                if (pParent && FindChild(pParent, pchName, static_cast<uint32_t>(strlen(pchName)), &iAt))
                {
                    FreeKey(pParent->children.pItems[iAt]);
                    pParent->children.RemoveAt(iAt);
                }
            }
            else if (bUsable)
            {
                bool bCreated = false;
                pKey = WalkPath(pTop, pchPath, true, &bCreated);
                bUsable = pKey != nullptr;
            }
            g_pMemAlloc->Free(pchPath);
            if (bUsable)
                continue;
        }
        else if (pKey && (*pch == '"' || *pch == '@'))
        {
            if (ReadValueLine(pKey, pch, pchEnd, &lines, &scratch))
                continue;
        }
        Warning("Registry store %s: line %d is not understood: %.*s\n", s_store.szPath, nLine,
                static_cast<int>(pchEnd - pch < 80 ? pchEnd - pch : 80), pch);
        return false;
    }
    return true;
}

// Reads the store into the tree, unless the tree already holds what the file
// holds. Called with the lock held (or with no store folder at all).
long LoadStore()
{
    struct stat st;
    const bool bExists = stat(s_store.szPath, &st) == 0;
    if (!bExists && errno != ENOENT)
        return RESULT_ACCESS_DENIED;
    if (s_store.pTop && s_store.bCached && bExists == s_store.bCachedExists &&
        s_store.nGeneration == s_store.nCachedGeneration && (!bExists || IsSameFile(st, s_store.stCached)))
        return RESULT_SUCCESS;
    if (bExists && s_store.bRefused && IsSameFile(st, s_store.stRefused))
        return RESULT_ACCESS_DENIED;

    ForgetTree();
    Key* pTop = NewKey("", 0);
    if (!pTop)
        return RESULT_ACCESS_DENIED;

    if (bExists)
    {
        const int fd = open(s_store.szPath, O_RDONLY | O_CLOEXEC);
        if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        {
            if (fd >= 0)
                close(fd);
            FreeKey(pTop);
            return RESULT_ACCESS_DENIED;
        }
        const size_t cubFile = static_cast<size_t>(st.st_size);
        char* pchText = static_cast<char*>(g_pMemAlloc->Alloc(cubFile + 1));
        size_t cubRead = 0;
        while (pchText && cubRead < cubFile)
        {
            const ssize_t n = read(fd, pchText + cubRead, cubFile - cubRead);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            cubRead += static_cast<size_t>(n);
        }
        close(fd);
        // A file that is not a store is never taken for an empty one: writing
        // over it would destroy what it holds.
        const bool bParsed = pchText && cubRead == cubFile && cubFile <= UINT32_MAX &&
                             ParseStore(pchText, static_cast<uint32_t>(cubFile), pTop);
        g_pMemAlloc->Free(pchText);
        if (!bParsed)
        {
            Warning("Registry store %s cannot be read; it is not used and not written over\n", s_store.szPath);
            FreeKey(pTop);
            s_store.bRefused = true;
            s_store.stRefused = st;
            return RESULT_ACCESS_DENIED;
        }
    }

    // The root keys are always there, as on Windows.
    for (const char* pchHive : s_HiveNames)
    {
        bool bCreated = false;
        if (!GetChild(pTop, pchHive, static_cast<uint32_t>(strlen(pchHive)), true, &bCreated))
        {
            FreeKey(pTop);
            return RESULT_ACCESS_DENIED;
        }
    }

    s_store.pTop = pTop;
    s_store.bCached = true;
    s_store.bCachedExists = bExists;
    s_store.stCached = st;
    s_store.nCachedGeneration = s_store.nGeneration;
    return RESULT_SUCCESS;
}

// ------------------------------------------------- writing the store ---

// Lines end as registry editors write and expect them; the reader takes
// either end.
#define LINE_END "\r\n"

// Writes text in quotes, a backslash before each quote and backslash; the
// runs between them are copied whole.
void WriteQuoted(TextOut* pOut, const char* pch, uint32_t cch)
{
    pOut->AppendChar('"');
    uint32_t iRun = 0;
    for (uint32_t i = 0; i < cch; ++i)
    {
        if (pch[i] == '\\' || pch[i] == '"')
        {
            pOut->Append(pch + iRun, i - iRun);
            pOut->AppendChar('\\');
            iRun = i;
        }
    }
    pOut->Append(pch + iRun, cch - iRun);
    pOut->AppendChar('"');
}

// A REG_SZ that a quoted text keeps whole: one terminator at its end and no
// other zero or control byte.
bool FitsQuoted(const Value& value)
{
    if (value.cbData == 0 || value.pData[value.cbData - 1] != 0)
        return false;
    for (uint32_t i = 0; i + 1 < value.cbData; ++i)
    {
        if (value.pData[i] == 0 || IsControl(value.pData[i]))
            return false;
    }
    return true;
}

void WriteValue(TextOut* pOut, const Value& value)
{
    uint32_t cchLine;
    if (value.pchName[0])
    {
        const uint32_t cchName = static_cast<uint32_t>(strlen(value.pchName));
        WriteQuoted(pOut, value.pchName, cchName);
        cchLine = cchName + 2;
    }
    else
    {
        pOut->AppendChar('@');
        cchLine = 1;
    }
    pOut->AppendChar('=');
    ++cchLine;

    char szBuf[32];
    if (value.dwType == REGTYPE_SZ && FitsQuoted(value))
    {
        WriteQuoted(pOut, reinterpret_cast<const char*>(value.pData), value.cbData - 1);
    }
    else if (value.dwType == REGTYPE_DWORD && value.cbData == 4)
    {
        const uint32_t dw = value.pData[0] | (value.pData[1] << 8) | (value.pData[2] << 16) |
                            (static_cast<uint32_t>(value.pData[3]) << 24);
        static const char s_HexDigits[] = "0123456789abcdef";
        char szDword[] = "dword:00000000";
        for (int i = 0; i < 8; ++i)
            szDword[6 + i] = s_HexDigits[(dw >> (28 - 4 * i)) & 15];
        pOut->Append(szDword, 14);
    }
    else
    {
        // Bytes as registry editors write them: lines of at most 80
        // characters, each but the last ending in ",\".
        if (value.dwType == REGTYPE_BINARY)
            Q_snprintf(szBuf, sizeof(szBuf), "hex:");
        else
            Q_snprintf(szBuf, sizeof(szBuf), "hex(%x):", value.dwType);
        pOut->Append(szBuf);
        cchLine += static_cast<uint32_t>(strlen(szBuf));
        static const char s_HexDigits[] = "0123456789abcdef";
        for (uint32_t i = 0; i < value.cbData; ++i)
        {
            const char rgchByte[2] = {s_HexDigits[value.pData[i] >> 4], s_HexDigits[value.pData[i] & 15]};
            pOut->Append(rgchByte, 2);
            cchLine += 2;
            if (i + 1 < value.cbData)
            {
                pOut->AppendChar(',');
                ++cchLine;
                if (cchLine >= 76)
                {
                    pOut->Append("\\" LINE_END "  ");
                    cchLine = 2;
                }
            }
        }
    }
    pOut->Append(LINE_END);
}

// Writes a key's section, then its sub-keys'. Every key gets a section, so an
// empty key survives; the root keys only when they hold values.
void WriteKey(TextOut* pOut, Key* pKey, Array<char>* pPath, bool bIsRoot)
{
    const uint32_t cchPathWas = pPath->nCount;
    if (pPath->nCount && !pPath->InsertAt(pPath->nCount, '\\'))
        pOut->bFailed = true;
    for (const char* pch = pKey->pchName; *pch; ++pch)
    {
        if (!pPath->InsertAt(pPath->nCount, *pch))
            pOut->bFailed = true;
    }

    if (!bIsRoot || pKey->values.nCount)
    {
        pOut->AppendChar('[');
        pOut->Append(pPath->pItems, pPath->nCount);
        pOut->Append("]" LINE_END);
        for (uint32_t i = 0; i < pKey->values.nCount; ++i)
            WriteValue(pOut, pKey->values.pItems[i]);
        pOut->Append(LINE_END);
    }
    for (uint32_t i = 0; i < pKey->children.nCount; ++i)
        WriteKey(pOut, pKey->children.pItems[i], pPath, false);
    pPath->nCount = cchPathWas;
}

bool WriteAll(int fd, const char* pch, size_t cub)
{
    while (cub)
    {
        const ssize_t n = write(fd, pch, cub);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        pch += n;
        cub -= static_cast<size_t>(n);
    }
    return true;
}

// Writes the tree to a new file beside the store and renames it over the
// store, so the store is always either the old or the new one.
bool SaveStore()
{
    // The write of the store fails as a full disk would make it fail.
    if (KORVA_OS_FAULT("SaveStore"))
        return false;
    TextOut out;
    out.Append("REGEDIT4" LINE_END LINE_END);
    Array<char> path;
    for (uint32_t i = 0; i < s_store.pTop->children.nCount; ++i)
        WriteKey(&out, s_store.pTop->children.pItems[i], &path, true);
    const bool bBuilt = !out.bFailed;
    path.Purge();

    char szTemp[PATH_MAX + 32];
    Q_snprintf(szTemp, sizeof(szTemp), "%s.tmp.%u", s_store.szPath, static_cast<unsigned>(getpid()));
    bool bOk = bBuilt;
    if (bOk)
    {
        const int fd = open(szTemp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666);
        bOk = fd >= 0;
        if (bOk)
        {
            bOk = WriteAll(fd, out.chars.pItems, out.chars.nCount) && fsync(fd) == 0;
            bOk = (close(fd) == 0) && bOk;
            // The generation goes up before the store changes: a writer
            // killed in between only makes others read the store again.
            const uint64_t nGeneration = s_store.nGeneration + 1;
            bOk = bOk && pwrite(s_store.fdLock, &nGeneration, sizeof(nGeneration), 0) ==
                             static_cast<ssize_t>(sizeof(nGeneration));
            if (bOk)
                s_store.nGeneration = nGeneration;
            bOk = bOk && rename(szTemp, s_store.szPath) == 0;
            if (!bOk)
                unlink(szTemp);
        }
    }
    out.chars.Purge();
    if (!bOk)
        return false;

    // New stores of writers that were killed before their rename are left
    // over; none is being written while the lock is held, so they go. Then
    // the rename is made lasting by flushing the folder.
    char szFolder[PATH_MAX];
    Q_strncpy(szFolder, s_store.szPath, sizeof(szFolder));
    char* pchSlash = strrchr(szFolder, '/');
    const char* pchBase = s_store.szPath;
    if (!pchSlash)
        Q_strncpy(szFolder, ".", sizeof(szFolder));
    else
    {
        pchBase = s_store.szPath + (pchSlash - szFolder) + 1;
        pchSlash == szFolder ? (void)(pchSlash[1] = '\0') : (void)(*pchSlash = '\0');
    }
    const int fdFolder = open(szFolder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fdFolder >= 0)
    {
        char szPrefix[PATH_MAX + 8];
        Q_snprintf(szPrefix, sizeof(szPrefix), "%s.tmp.", pchBase);
        const size_t cchPrefix = strlen(szPrefix);
        const int fdList = dup(fdFolder);
        DIR* pDir = fdList >= 0 ? fdopendir(fdList) : nullptr;
        if (!pDir && fdList >= 0)
            close(fdList);
        for (struct dirent* pEntry = pDir ? readdir(pDir) : nullptr; pEntry; pEntry = readdir(pDir))
        {
            if (strncmp(pEntry->d_name, szPrefix, cchPrefix) == 0)
                unlinkat(fdFolder, pEntry->d_name, 0);
        }
        if (pDir)
            closedir(pDir);
        fsync(fdFolder);
        close(fdFolder);
    }

    struct stat st;
    s_store.bCached = stat(s_store.szPath, &st) == 0;
    s_store.bCachedExists = true;
    s_store.stCached = st;
    s_store.nCachedGeneration = s_store.nGeneration;
    return true;
}

// ------------------------------------------------ holding the store ---

// Gives back one hold on the store; the last one writes what changed and
// releases the lock. False when that write failed.
bool Release()
{
    bool bWritten = true;
    if (--s_store.nOpenKeys == 0)
    {
        if (s_store.bDirty && !SaveStore())
        {
            Warning("Registry store %s could not be written; its changes are lost\n", s_store.szPath);
            bWritten = false;
            ForgetTree();
        }
        s_store.bDirty = false;
        DropLock();
    }
    pthread_mutex_unlock(&s_mutex);
    return bWritten;
}

// Takes one hold on the store: the first reads it under the lock. When the
// store's folder does not exist, there is nothing to lock or read, and the
// store is empty until something is written (see MakeWritable).
long Acquire()
{
    pthread_once(&s_mutexOnce, InitMutex);
    pthread_mutex_lock(&s_mutex);
    if (s_store.nOpenKeys++ > 0)
        return RESULT_SUCCESS;

    char szPath[PATH_MAX];
    if (!FindStorePath(szPath, sizeof(szPath)) || szPath[0] == '\0')
    {
        Release();
        return RESULT_ACCESS_DENIED;
    }
    if (strcmp(szPath, s_store.szPath) != 0)
    {
        ForgetTree();
        Q_strncpy(s_store.szPath, szPath, sizeof(s_store.szPath));
    }

    long lResult = RESULT_SUCCESS;
    if (EnsureFolderOf(s_store.szPath, false) && !TakeLock())
        lResult = RESULT_ACCESS_DENIED;
    if (lResult == RESULT_SUCCESS)
        lResult = LoadStore();
    if (lResult != RESULT_SUCCESS)
    {
        Release();
        return lResult;
    }
    return RESULT_SUCCESS;
}

// Before the first change: a store read without its lock (its folder did not
// exist) takes the lock now, creating the folder, and is read again.
long MakeWritable()
{
    if (s_store.fdLock >= 0)
        return RESULT_SUCCESS;
    if (!EnsureFolderOf(s_store.szPath, true) || !TakeLock())
        return RESULT_ACCESS_DENIED;
    return LoadStore();
}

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
    return s_store.pTop ? WalkPath(s_store.pTop, hKey->pchPath, false, &bCreated) : nullptr;
}

static long OpenOrCreate(RegistryHive eHive, const char* pchSubKey, uint32_t samDesired, bool bCreate,
                         RegKey** phKey)
{
    if (!phKey)
        return RESULT_INVALID_PARAMETER;
    *phKey = nullptr;
    if (eHive < HIVE_LOCAL_MACHINE || eHive > HIVE_CLASSES_ROOT)
        return RESULT_INVALID_PARAMETER;
    if (!pchSubKey)
        pchSubKey = "";
    if (!IsValidKeyPath(pchSubKey))
        return bCreate ? RESULT_INVALID_PARAMETER : RESULT_FILE_NOT_FOUND;

    long lResult = Acquire();
    if (lResult != RESULT_SUCCESS)
        return lResult;

    // The key's full path, without a trailing separator.
    const char* pchHive = s_HiveNames[eHive];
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
        Release();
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
    Key* pKey = WalkPath(s_store.pTop, pchPath, false, &bCreated);
    if (!pKey && bCreate)
    {
        lResult = MakeWritable();
        if (lResult == RESULT_SUCCESS)
        {
            pKey = WalkPath(s_store.pTop, pchPath, true, &bCreated);
            if (!pKey)
                lResult = RESULT_ACCESS_DENIED;
        }
    }
    else if (!pKey)
        lResult = RESULT_FILE_NOT_FOUND;
    if (bCreated)
        s_store.bDirty = true;

    if (lResult != RESULT_SUCCESS)
    {
        g_pMemAlloc->Free(pchPath);
        g_pMemAlloc->Free(pRegKey);
        Release();
        return lResult;
    }
    *phKey = pRegKey;
    return RESULT_SUCCESS;
}

long RegOpenKeyEx(RegistryHive eHive, const char* pchSubKey, uint32_t samDesired, RegKey** phKey)
{
    if (KORVA_OS_FAULT("RegOpenKeyEx"))
    {
        *phKey = nullptr;
        return RESULT_ACCESS_DENIED;
    }
    return OpenOrCreate(eHive, pchSubKey, samDesired, false, phKey);
}

long RegCreateKeyEx(RegistryHive eHive, const char* pchSubKey, uint32_t samDesired, RegKey** phKey)
{
    if (KORVA_OS_FAULT("RegCreateKeyEx"))
    {
        *phKey = nullptr;
        return RESULT_ACCESS_DENIED;
    }
    return OpenOrCreate(eHive, pchSubKey, samDesired, true, phKey);
}

long RegOpenKey(RegistryHive eHive, const char* pchSubKey, RegKey** phKey)
{
    if (KORVA_OS_FAULT("RegOpenKey"))
    {
        *phKey = nullptr;
        return RESULT_ACCESS_DENIED;
    }
    return OpenOrCreate(eHive, pchSubKey, ACCESS_KEY_ALL_ACCESS, false, phKey);
}

long RegCloseKey(RegKey* hKey)
{
    if (!hKey)
        return RESULT_INVALID_PARAMETER;
    g_pMemAlloc->Free(hKey->pchPath);
    g_pMemAlloc->Free(hKey);
    return Release() ? RESULT_SUCCESS : RESULT_WRITE_FAULT;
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
    if (KORVA_OS_FAULT("RegQueryValueEx"))
        return RESULT_ACCESS_DENIED;
    long lResult;
    Key* pKey = KeyFor(hKey, ACCESS_KEY_QUERY_VALUE, &lResult);
    if (!pKey)
        return lResult;
    const int iValue = FindValue(pKey, pchValueName ? pchValueName : "");
    if (iValue < 0)
        return RESULT_FILE_NOT_FOUND;
    return CopyData(pKey->values.pItems[iValue], pdwType, pData, pcbData);
}

long RegSetValueEx(RegKey* hKey, const char* pchValueName, uint32_t dwType, const void* pData, uint32_t cbData)
{
    if (KORVA_OS_FAULT("RegSetValueEx"))
        return RESULT_ACCESS_DENIED;
    if (!pchValueName)
        pchValueName = "";
    if ((!pData && cbData) || strlen(pchValueName) > MAX_VALUE_NAME_CHARS || HasControl(pchValueName))
        return RESULT_INVALID_PARAMETER;
    long lResult;
    if (!KeyFor(hKey, ACCESS_KEY_SET_VALUE, &lResult))
        return lResult;
    lResult = MakeWritable();
    if (lResult != RESULT_SUCCESS)
        return lResult;
    Key* pKey = KeyFor(hKey, ACCESS_KEY_SET_VALUE, &lResult);
    if (!pKey)
        return lResult;
    if (!SetValue(pKey, pchValueName, dwType, pData, cbData))
        return RESULT_ACCESS_DENIED;
    s_store.bDirty = true;
    return RESULT_SUCCESS;
}

long RegDeleteValue(RegKey* hKey, const char* pchValueName)
{
    if (KORVA_OS_FAULT("RegDeleteValue"))
        return RESULT_ACCESS_DENIED;
    if (!pchValueName)
        pchValueName = "";
    long lResult;
    Key* pKey = KeyFor(hKey, ACCESS_KEY_SET_VALUE, &lResult);
    if (!pKey)
        return lResult;
    if (FindValue(pKey, pchValueName) < 0)
        return RESULT_FILE_NOT_FOUND;
    lResult = MakeWritable();
    if (lResult != RESULT_SUCCESS)
        return lResult;
    pKey = KeyFor(hKey, ACCESS_KEY_SET_VALUE, &lResult);
    if (!pKey)
        return lResult;
    const int iValue = FindValue(pKey, pchValueName);
    if (iValue < 0)
        return RESULT_FILE_NOT_FOUND;
    RemoveValue(pKey, static_cast<uint32_t>(iValue));
    s_store.bDirty = true;
    return RESULT_SUCCESS;
}

long SHDeleteKey(RegKey* hKey, const char* pchSubKey)
{
    if (KORVA_OS_FAULT("SHDeleteKey"))
        return RESULT_ACCESS_DENIED;
    if (!pchSubKey)
        pchSubKey = "";
    long lResult;
    if (!KeyFor(hKey, 0, &lResult))
        return lResult;
    if (!IsValidKeyPath(pchSubKey))
        return RESULT_FILE_NOT_FOUND;
    lResult = MakeWritable();
    if (lResult != RESULT_SUCCESS)
        return lResult;
    Key* pKey = KeyFor(hKey, 0, &lResult);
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
        pParent = WalkPath(s_store.pTop, pchParentPath, false, &bCreated);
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
    FreeKey(pParent->children.pItems[iAt]);
    pParent->children.RemoveAt(iAt);
    s_store.bDirty = true;
    return RESULT_SUCCESS;
}

long RegQueryInfoKey(RegKey* hKey, uint32_t* pcSubKeys, uint32_t* pcchMaxSubKeyLen, uint32_t* pcValues,
                     uint32_t* pcchMaxValueNameLen, uint32_t* pcbMaxValueLen)
{
    if (KORVA_OS_FAULT("RegQueryInfoKey"))
        return RESULT_ACCESS_DENIED;
    long lResult;
    Key* pKey = KeyFor(hKey, ACCESS_KEY_QUERY_VALUE, &lResult);
    if (!pKey)
        return lResult;
    uint32_t cchMaxSubKey = 0, cchMaxValueName = 0, cbMaxValue = 0;
    for (uint32_t i = 0; i < pKey->children.nCount; ++i)
    {
        const uint32_t cch = static_cast<uint32_t>(strlen(pKey->children.pItems[i]->pchName));
        cchMaxSubKey = cch > cchMaxSubKey ? cch : cchMaxSubKey;
    }
    for (uint32_t i = 0; i < pKey->values.nCount; ++i)
    {
        const Value& value = pKey->values.pItems[i];
        const uint32_t cch = static_cast<uint32_t>(strlen(value.pchName));
        cchMaxValueName = cch > cchMaxValueName ? cch : cchMaxValueName;
        cbMaxValue = value.cbData > cbMaxValue ? value.cbData : cbMaxValue;
    }
    if (pcSubKeys)
        *pcSubKeys = pKey->children.nCount;
    if (pcchMaxSubKeyLen)
        *pcchMaxSubKeyLen = cchMaxSubKey;
    if (pcValues)
        *pcValues = pKey->values.nCount;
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
    if (KORVA_OS_FAULT("RegEnumKeyEx"))
        return RESULT_ACCESS_DENIED;
    long lResult;
    Key* pKey = KeyFor(hKey, ACCESS_KEY_ENUMERATE_SUB_KEYS, &lResult);
    if (!pKey)
        return lResult;
    if (dwIndex >= pKey->children.nCount)
        return RESULT_NO_MORE_ITEMS;
    return CopyName(pKey->children.pItems[dwIndex]->pchName, pchName, pcchName);
}

long RegEnumValue(RegKey* hKey, uint32_t dwIndex, char* pchName, uint32_t* pcchName, uint32_t* pdwType, void* pData,
                  uint32_t* pcbData)
{
    if (KORVA_OS_FAULT("RegEnumValue"))
        return RESULT_ACCESS_DENIED;
    long lResult;
    Key* pKey = KeyFor(hKey, ACCESS_KEY_QUERY_VALUE, &lResult);
    if (!pKey)
        return lResult;
    if (dwIndex >= pKey->values.nCount)
        return RESULT_NO_MORE_ITEMS;
    const Value& value = pKey->values.pItems[dwIndex];
    lResult = CopyName(value.pchName, pchName, pcchName);
    if (lResult != RESULT_SUCCESS)
        return lResult;
    return CopyData(value, pdwType, pData, pcbData);
}

bool GetRegistryStorePath(char* pchOut, int cchOut)
{
    if (!pchOut || cchOut <= 0)
        return false;
    if (!FindStorePath(pchOut, cchOut))
    {
        pchOut[0] = '\0';
        return false;
    }
    return true;
}

// ------------------------------------------ the reader on its own ---

namespace
{

// The whole tree below pTop as the store writes it; false when the writing
// fails. The caller purges the text.
bool WriteTree(Key* pTop, TextOut* pOut)
{
    pOut->Append("REGEDIT4" LINE_END LINE_END);
    Array<char> path;
    for (uint32_t i = 0; i < pTop->children.nCount; ++i)
        WriteKey(pOut, pTop->children.pItems[i], &path, true);
    path.Purge();
    return !pOut->bFailed;
}

} // namespace

bool ParseRegistryStoreText(const char* pchText, uint32_t cchText, bool* pbStable)
{
    *pbStable = false;
    Key* pFirst = NewKey("", 0);
    if (!pFirst)
        return false;
    const bool bParsed = ParseStore(pchText, cchText, pFirst);
    if (bParsed)
    {
        TextOut first;
        TextOut second;
        Key* pSecond = nullptr;
        if (WriteTree(pFirst, &first) && (pSecond = NewKey("", 0)) != nullptr &&
            ParseStore(first.chars.pItems, first.chars.nCount, pSecond) && WriteTree(pSecond, &second))
        {
            *pbStable = first.chars.nCount == second.chars.nCount &&
                        memcmp(first.chars.pItems, second.chars.pItems, first.chars.nCount) == 0;
        }
        FreeKey(pSecond);
        first.chars.Purge();
        second.chars.Purge();
    }
    FreeKey(pFirst);
    return bParsed;
}

} // namespace os
