// The registry on POSIX systems: a store in one REGEDIT4 text file, the format
// registry editors export and import (see os.h for the contract), and beside
// it a journal of the changes made since the store file was last written.
//
// The first key the process opens takes an exclusive lock on "<store>.lock"
// beside the store and reads the store and its journal "<store>.journal" into
// a tree of keys (unless the tree already holds what the files hold: the lock
// file counts the writes, and of a journal that only grew just the new
// records are read). The calls made with open keys change the tree and note
// each change as the REGEDIT4 lines that make it; the close of the last open
// key appends those lines to the journal as one record, flushes it and
// releases the lock. When the journal would grow past the size of the store,
// the close folds it instead: it writes the whole tree to "<store>.tmp.<pid>",
// flushes it, renames it over the store and flushes the folder. The lock
// lives in a file of its own so that the rename never strands a process
// waiting on the old store's file. A store path that is a symbolic link leads
// to the file it names, and everything beside the store lives beside that
// file.
//
// An open key holds its path, not a node of the tree, so a key deleted or a
// store read again while the key is open is seen as such by the next call.
#include "platform/os/os.h"
#include "platform/os/os_fault.h"
#include "platform/os/os_posix_registry_reader.h"
#include "platform/os/os_posix_registry_store.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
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

// The journal beside the store, as this process last found it.
enum JournalState
{
    JOURNAL_MISSING, // there is no journal file
    JOURNAL_CURRENT, // it was started on the store file now there: its changes are in the tree
    JOURNAL_DONE,    // it holds nothing the store lacks (no whole header, or its changes were folded into the
                     // store file now there); the next record starts it anew
    JOURNAL_FOREIGN, // it was started on another store than the file now there (one replaced or edited by
                     // hand since) and holds changes that are not applied; the next write sets it aside
};

// The store of this process. The mutex is taken by every open key and given
// back by its close, so keys of one thread nest and other threads wait.
struct Store
{
    Key* pTop = nullptr; // its children are the root keys, by full name
    int nOpenKeys = 0;
    int fdLock = -1;
    bool bLockIsWriters = false; // the lock held is the exclusive one of a writer
    bool bDirty = false;
    bool bFold = false;         // the close writes the store file whatever the journal's size
    char szPath[PATH_MAX] = ""; // the store's path as configured
    char szFile[PATH_MAX] = ""; // the file it leads to: lock, journal and new stores live beside it

    // The changes made under this hold, as the REGEDIT4 lines that make them
    // (the journal's next record), and the key of the last section line in
    // them (empty when a line that needs one must first name its key).
    TextOut change;
    Array<char> changeKey;

    // What the tree was read from (or last written to), so that a store that
    // no other process changed in between is not read again. Besides the
    // files' identities, every write counts up a generation number kept in
    // the lock file, so that a store rewritten by another process is never
    // taken for the one read before, whatever the file system's timestamps.
    uint64_t nGeneration = 0;
    uint64_t nCachedGeneration = 0;
    bool bCached = false;
    bool bCachedExists = false;
    struct stat stCached;
    // The store file's size and hash, by which a journal names its store.
    uint64_t cubStore = 0;
    uint64_t nStoreHash = 0;

    // The journal, as read or written along with the tree.
    JournalState eJournal = JOURNAL_MISSING;
    bool bJournalExists = false;
    struct stat stJournal;
    uint64_t nJournalId = 0;
    uint32_t nJournalRecords = 0;   // whole records; the next one is numbered one more
    uint64_t cubJournalEnd = 0;     // where the last whole record ends
    uint32_t nJournalChanges = 0;   // change records (those not applied, for a foreign journal)
    uint64_t cubJournalChanges = 0; // their bytes, which a fold weighs against the store's size

    // The store file last found unreadable, with its journal, and reported:
    // the same files are refused again without being read or reported
    // again, so that a run that makes many registry calls reports them once.
    // A changed file (one mended by hand) is read anew.
    bool bRefused = false;
    bool bRefusedExists = false;
    struct stat stRefused;
    bool bRefusedJournalExists = false;
    struct stat stRefusedJournal;

    // The journal last reported as not belonging to its store.
    bool bForeignReported = false;
    struct stat stForeignReported;
};

// Whether two looks at a file saw the same file, unchanged.
static bool IsSameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// The same for files that may be missing.
static bool IsSameLook(bool bExistsA, const struct stat& a, bool bExistsB, const struct stat& b)
{
    return bExistsA == bExistsB && (!bExistsA || IsSameFile(a, b));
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

// The file a store path leads to: a symbolic link is followed to the file it
// names (which need not exist yet), so that a store kept on another disk or
// in another folder is written there rather than replaced by a file in the
// link's place. False for a loop of links or a target too long.
bool ResolveStoreFile(const char* pchPath, char* pchOut, size_t cchOut)
{
    if (strlen(pchPath) >= cchOut)
        return false;
    Q_strncpy(pchOut, pchPath, static_cast<int>(cchOut));
    for (int nLinks = 0; nLinks < 40; ++nLinks)
    {
        struct stat st;
        if (lstat(pchOut, &st) != 0 || !S_ISLNK(st.st_mode))
            return true;
        char szTarget[PATH_MAX];
        const ssize_t cch = readlink(pchOut, szTarget, sizeof(szTarget));
        if (cch <= 0 || static_cast<size_t>(cch) >= sizeof(szTarget))
            return false;
        szTarget[cch] = '\0';
        // A relative target is relative to the link's folder.
        const char* pchSlash = strrchr(pchOut, '/');
        const size_t cchFolder = (szTarget[0] == '/' || !pchSlash) ? 0 : static_cast<size_t>(pchSlash - pchOut) + 1;
        if (cchFolder + static_cast<size_t>(cch) >= cchOut)
            return false;
        memcpy(pchOut + cchFolder, szTarget, static_cast<size_t>(cch) + 1);
    }
    return false;
}

// A file beside the store: its path with a suffix.
void BesideStore(char* pchOut, int cchOut, const char* pchSuffix)
{
    Q_snprintf(pchOut, cchOut, "%s%s", s_store.szFile, pchSuffix);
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

// Opens a file of the store without ever waiting: a FIFO in a file's place
// must not hang the registry. -1 with errno set when it fails.
int OpenWithoutWaiting(const char* pchPath, int nFlags)
{
    int fd;
    do
    {
        fd = open(pchPath, nFlags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Takes the store's lock. Writers take the exclusive lock of "<store>.lock",
// creating the file, and the lock file counts their writes. A reader that
// cannot create or write the lock file (a store in a folder the user may not
// write) takes a shared lock on the lock file, or on the store file itself
// when there is no lock file; its writes then fail when they take the
// writers' lock. True with no lock held when there is nothing to read.
bool TakeLock(bool bWriter)
{
    char szLock[PATH_MAX + 8];
    BesideStore(szLock, sizeof(szLock), ".lock");
    int fd = OpenWithoutWaiting(szLock, O_RDWR | O_CREAT);
    int nOperation = LOCK_EX;
    bool bCounts = true;
    if (fd < 0 && !bWriter && (errno == EACCES || errno == EPERM || errno == EROFS))
    {
        nOperation = LOCK_SH;
        fd = OpenWithoutWaiting(szLock, O_RDONLY);
        if (fd < 0 && errno == ENOENT)
        {
            bCounts = false;
            fd = OpenWithoutWaiting(s_store.szFile, O_RDONLY);
            if (fd < 0 && errno == ENOENT)
                return true;
        }
    }
    if (fd < 0)
        return false;
    struct stat st;
    bool bLocked = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (bLocked)
    {
        int nResult;
        do
        {
            nResult = flock(fd, nOperation);
        } while (nResult != 0 && errno == EINTR);
        bLocked = nResult == 0;
    }
    if (!bLocked)
    {
        close(fd);
        return false;
    }
    s_store.fdLock = fd;
    s_store.bLockIsWriters = nOperation == LOCK_EX;
    uint64_t nGeneration = 0;
    if (!bCounts || pread(fd, &nGeneration, sizeof(nGeneration), 0) != static_cast<ssize_t>(sizeof(nGeneration)))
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
    s_store.bLockIsWriters = false;
}

// Forgets the change being made under this hold.
void ForgetChange()
{
    s_store.change.chars.Purge();
    s_store.change.bFailed = false;
    s_store.changeKey.Purge();
}

void ForgetTree()
{
    FreeKey(s_store.pTop);
    s_store.pTop = nullptr;
    s_store.bCached = false;
    ForgetChange();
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

// Parses the store text into the tree below pTop; the text of a journal
// record (bRecord) has no first line of its own. A line that is not
// understood makes the whole text count as no store: the store is then
// neither used nor written over, since writing would drop what that line
// holds. The line is reported, in the file named.
bool ParseStore(const char* pchText, uint32_t cchText, Key* pTop, bool bRecord, const char* pchFile)
{
    LineReader lines{pchText, pchText + cchText};
    const char* pchLine;
    uint32_t cchLine;

    // The first line names the format.
    if (!bRecord)
    {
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
            Warning("Registry store %s: the first line is not REGEDIT4\n", pchFile);
            return false;
        }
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
        Warning("Registry store %s: line %d is not understood: %.*s\n", pchFile, nLine,
                static_cast<int>(pchEnd - pch < 80 ? pchEnd - pch : 80), pch);
        return false;
    }
    return true;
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

// ------------------------------------------------- the store's files ---

// The calls on the store's files go through a table, so that a test can
// record what a write does to the files; the product's table is the system.
int SystemOpen(const char* pchPath, int nFlags, mode_t nMode)
{
    return open(pchPath, nFlags, nMode);
}

const RegistryStoreFileCalls s_systemFileCalls = {SystemOpen, pread, pwrite, ftruncate, fsync, close, rename, unlink};
const RegistryStoreFileCalls* s_pFiles = &s_systemFileCalls;

// Opens a regular file of the store, never waiting (see
// OpenWithoutWaiting); anything else in its place fails with EINVAL.
int OpenStoreFile(const char* pchPath, int nFlags, struct stat* pst)
{
    int fd;
    do
    {
        fd = s_pFiles->pfnOpen(pchPath, nFlags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0 && (fstat(fd, pst) != 0 || !S_ISREG(pst->st_mode)))
    {
        s_pFiles->pfnClose(fd);
        errno = EINVAL;
        return -1;
    }
    return fd;
}

// Reads cub bytes from an offset; false when the file holds fewer.
bool ReadAt(int fd, uint64_t nOffset, char* pch, size_t cub)
{
    while (cub)
    {
        const ssize_t n = s_pFiles->pfnRead(fd, pch, cub, static_cast<off_t>(nOffset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        pch += n;
        nOffset += static_cast<uint64_t>(n);
        cub -= static_cast<size_t>(n);
    }
    return true;
}

bool WriteAt(int fd, uint64_t nOffset, const char* pch, size_t cub)
{
    while (cub)
    {
        const ssize_t n = s_pFiles->pfnWrite(fd, pch, cub, static_cast<off_t>(nOffset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        pch += n;
        nOffset += static_cast<uint64_t>(n);
        cub -= static_cast<size_t>(n);
    }
    return true;
}

enum WholeFile
{
    WHOLE_FILE_READ,
    WHOLE_FILE_NOT_OPENED, // it cannot be opened, or is no regular file
    WHOLE_FILE_NOT_READ,   // it is too large for memory, or a read failed
};

// Reads a whole file of the store into memory from g_pMemAlloc, with a
// terminator after it.
WholeFile ReadWholeFile(const char* pchPath, struct stat* pst, char** ppchText, size_t* pcubText)
{
    *ppchText = nullptr;
    *pcubText = 0;
    const int fd = OpenStoreFile(pchPath, O_RDONLY, pst);
    if (fd < 0)
        return WHOLE_FILE_NOT_OPENED;
    const size_t cub = static_cast<size_t>(pst->st_size);
    char* pch = cub <= UINT32_MAX ? static_cast<char*>(g_pMemAlloc->Alloc(cub + 1)) : nullptr;
    const bool bRead = pch && ReadAt(fd, 0, pch, cub);
    s_pFiles->pfnClose(fd);
    if (!bRead)
    {
        g_pMemAlloc->Free(pch);
        return WHOLE_FILE_NOT_READ;
    }
    pch[cub] = '\0';
    *ppchText = pch;
    *pcubText = cub;
    return WHOLE_FILE_READ;
}

// The folder of the store file, for its flush and its listing; *ppchBase
// points at the file's name in the store's path.
void StoreFolder(char* pchFolder, int cchFolder, const char** ppchBase)
{
    Q_strncpy(pchFolder, s_store.szFile, cchFolder);
    char* pchSlash = strrchr(pchFolder, '/');
    *ppchBase = s_store.szFile;
    if (!pchSlash)
        Q_strncpy(pchFolder, ".", cchFolder);
    else
    {
        *ppchBase = s_store.szFile + (pchSlash - pchFolder) + 1;
        pchSlash == pchFolder ? (void)(pchSlash[1] = '\0') : (void)(*pchSlash = '\0');
    }
}

// Flushes the store's folder, which makes lasting the files created in it and
// the renames made in it.
void SyncFolder()
{
    char szFolder[PATH_MAX];
    const char* pchBase;
    StoreFolder(szFolder, sizeof(szFolder), &pchBase);
    const int fdFolder = s_pFiles->pfnOpen(szFolder, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (fdFolder >= 0)
    {
        s_pFiles->pfnSync(fdFolder);
        s_pFiles->pfnClose(fdFolder);
    }
}

// A 64-bit hash of the store file's bytes, by which the journal names the
// store it was started on: eight bytes at a time, little-endian, each step
// a mix that cannot map two states to one.
uint64_t MixHash(uint64_t n)
{
    n *= 0xff51afd7ed558ccdull;
    return n ^ (n >> 32);
}

uint64_t HashStoreText(const char* pch, size_t cch)
{
    uint64_t nHash = 0x9e3779b97f4a7c15ull ^ cch;
    size_t i = 0;
    for (; i + 8 <= cch; i += 8)
    {
        uint64_t nWord;
        memcpy(&nWord, pch + i, 8);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
        nWord = __builtin_bswap64(nWord);
#endif
        nHash = MixHash(nHash ^ nWord);
    }
    uint64_t nLast = 0;
    for (size_t iByte = 0; i + iByte < cch; ++iByte)
        nLast |= static_cast<uint64_t>(static_cast<unsigned char>(pch[i + iByte])) << (8 * iByte);
    return MixHash(MixHash(nHash ^ nLast));
}

// CRC-32 (the reflected polynomial 0xedb88320), continued from nCrc: the
// check of a journal record.
uint32_t Crc32(uint32_t nCrc, const char* pch, size_t cch)
{
    static const struct Table
    {
        uint32_t rgn[256];
        Table()
        {
            for (uint32_t i = 0; i < 256; ++i)
            {
                uint32_t n = i;
                for (int iBit = 0; iBit < 8; ++iBit)
                    n = (n & 1) ? 0xedb88320u ^ (n >> 1) : n >> 1;
                rgn[i] = n;
            }
        }
    } s_table;
    nCrc = ~nCrc;
    for (size_t i = 0; i < cch; ++i)
        nCrc = s_table.rgn[(nCrc ^ static_cast<unsigned char>(pch[i])) & 0xff] ^ (nCrc >> 8);
    return ~nCrc;
}

// ---------------------------------------------------------- the journal ---
//
// "<store>.journal" holds the changes made since the store file was last
// written, as a REGEDIT4 file that a registry editor could import after the
// store. Its header names the store it was started on, by size and hash, and
// an id of its own:
//
//   REGEDIT4
//   ; Changes made after the store of 00000000000004d2 bytes with hash
//     0f3c...e1 was written; journal 8a41...07          (one line)
//   <blank line>
//
// Then one record per open-act-close that changed something: a line
// "; change <number> <length> <check>" and the REGEDIT4 lines that make the
// change, <length> bytes ending in a blank line; numbers count from 1, all in
// hexadecimal. <check> is the CRC-32 of the journal's id (as written in the
// header), of the record's line up to the check, and of its lines, so that a
// record cut short, or left in the file by an earlier journal, never passes
// for a whole one. A reader applies the records in order up to the first one
// that is not whole and ignores the rest; the next writer cuts the rest away
// before it appends.
//
// A fold writes the new store, then appends "; folded <number> <length>
// <check>" with the line "; into the store of <size> bytes with hash <hash>",
// then renames the new store into place: a journal with such a record for the
// store file there holds nothing the store lacks, whatever its header says.

const char JOURNAL_HEAD[] = "REGEDIT4" LINE_END "; Changes made after the store of ";
const char JOURNAL_BYTES[] = " bytes with hash ";
const char JOURNAL_ID[] = " was written; journal ";
const char JOURNAL_TAIL[] = LINE_END LINE_END;
const size_t JOURNAL_HEADER_SIZE = sizeof(JOURNAL_HEAD) - 1 + 16 + sizeof(JOURNAL_BYTES) - 1 + 16 + sizeof(JOURNAL_ID) -
                                   1 + 16 + sizeof(JOURNAL_TAIL) - 1;

const char RECORD_CHANGE_HEAD[] = "; change ";
const char RECORD_FOLDED_HEAD[] = "; folded ";
// The record's line: its head, three numbers of eight digits with a space
// after the first two, and the line end; the check covers all before it.
const size_t RECORD_CHECKED_SIZE = sizeof(RECORD_CHANGE_HEAD) - 1 + 2 * 9;
const size_t RECORD_LINE_SIZE = RECORD_CHECKED_SIZE + 8 + 2;

const char FOLDED_HEAD[] = "; into the store of ";
const char FOLDED_BYTES[] = " bytes with hash ";
const char FOLDED_TAIL[] = LINE_END LINE_END;
const size_t FOLDED_SIZE = sizeof(FOLDED_HEAD) - 1 + 16 + sizeof(FOLDED_BYTES) - 1 + 16 + sizeof(FOLDED_TAIL) - 1;

void FormatHex(char* pchOut, uint64_t n, int nDigits)
{
    static const char s_HexDigits[] = "0123456789abcdef";
    for (int i = nDigits - 1; i >= 0; --i, n >>= 4)
        pchOut[i] = s_HexDigits[n & 15];
}

void AppendHex(TextOut* pOut, uint64_t n, int nDigits)
{
    char szHex[16];
    FormatHex(szHex, n, nDigits);
    pOut->Append(szHex, static_cast<uint32_t>(nDigits));
}

// Reads text that must stand at *ppch, then nDigits lower-case hex digits
// (none when nDigits is 0), moving *ppch past them.
bool ReadField(const char** ppch, const char* pchText, int nDigits, uint64_t* pn)
{
    const size_t cchText = strlen(pchText);
    if (memcmp(*ppch, pchText, cchText) != 0)
        return false;
    const char* pch = *ppch + cchText;
    uint64_t n = 0;
    for (int i = 0; i < nDigits; ++i, ++pch)
    {
        if (!((*pch >= '0' && *pch <= '9') || (*pch >= 'a' && *pch <= 'f')))
            return false;
        n = n * 16 + static_cast<uint64_t>(HexDigit(*pch));
    }
    *ppch = pch;
    if (pn)
        *pn = n;
    return true;
}

struct JournalHeader
{
    uint64_t cubStore;
    uint64_t nStoreHash;
    uint64_t nId;
};

void AppendJournalHeader(TextOut* pOut, const JournalHeader& header)
{
    pOut->Append(JOURNAL_HEAD);
    AppendHex(pOut, header.cubStore, 16);
    pOut->Append(JOURNAL_BYTES);
    AppendHex(pOut, header.nStoreHash, 16);
    pOut->Append(JOURNAL_ID);
    AppendHex(pOut, header.nId, 16);
    pOut->Append(JOURNAL_TAIL);
}

bool ReadJournalHeader(const char* pch, size_t cch, JournalHeader* pHeader)
{
    return cch >= JOURNAL_HEADER_SIZE && ReadField(&pch, JOURNAL_HEAD, 16, &pHeader->cubStore) &&
           ReadField(&pch, JOURNAL_BYTES, 16, &pHeader->nStoreHash) && ReadField(&pch, JOURNAL_ID, 16, &pHeader->nId) &&
           ReadField(&pch, JOURNAL_TAIL, 0, nullptr);
}

enum RecordKind
{
    RECORD_CHANGE,
    RECORD_FOLDED,
};

struct Record
{
    RecordKind eKind;
    const char* pchText; // the lines after the record's own
    uint32_t cchText;
};

// The check of a record: of the journal's id, of its line up to the check,
// and of its lines.
uint32_t RecordCheck(uint64_t nId, const char* pchLine, const char* pchText, uint32_t cchText)
{
    char szId[16];
    FormatHex(szId, nId, 16);
    return Crc32(Crc32(Crc32(0, szId, 16), pchLine, RECORD_CHECKED_SIZE), pchText, cchText);
}

void AppendRecord(TextOut* pOut, RecordKind eKind, uint32_t nNumber, uint64_t nId, const char* pchText,
                  uint32_t cchText)
{
    char szLine[RECORD_LINE_SIZE];
    memcpy(szLine, eKind == RECORD_CHANGE ? RECORD_CHANGE_HEAD : RECORD_FOLDED_HEAD, sizeof(RECORD_CHANGE_HEAD) - 1);
    char* pch = szLine + sizeof(RECORD_CHANGE_HEAD) - 1;
    FormatHex(pch, nNumber, 8);
    pch[8] = ' ';
    FormatHex(pch + 9, cchText, 8);
    pch[17] = ' ';
    FormatHex(pch + 18, RecordCheck(nId, szLine, pchText, cchText), 8);
    memcpy(pch + 26, LINE_END, 2);
    pOut->Append(szLine, RECORD_LINE_SIZE);
    pOut->Append(pchText, cchText);
}

// The records of a journal, one at a time, from pch: the bytes after its
// header, or after the records already read, the first of them numbered
// nNumber. iAt is where the next record begins.
struct RecordWalk
{
    const char* pch;
    size_t cch;
    uint64_t nId;
    uint32_t nNumber;
    size_t iAt;
};

// The next whole record; false at the end of the records: the end of the
// text, or a record cut short, misnumbered or failing its check (bCheck; a
// walk over records already checked may skip the check).
bool NextRecord(RecordWalk* pWalk, Record* pRecord, bool bCheck)
{
    const size_t cchLeft = pWalk->cch - pWalk->iAt;
    if (cchLeft < RECORD_LINE_SIZE)
        return false;
    const char* pchLine = pWalk->pch + pWalk->iAt;
    const char* pch = pchLine;
    uint64_t nNumber, cchText, nCheck;
    RecordKind eKind = RECORD_CHANGE;
    if (!ReadField(&pch, RECORD_CHANGE_HEAD, 8, &nNumber))
    {
        eKind = RECORD_FOLDED;
        if (!ReadField(&pch, RECORD_FOLDED_HEAD, 8, &nNumber))
            return false;
    }
    if (!ReadField(&pch, " ", 8, &cchText) || !ReadField(&pch, " ", 8, &nCheck) ||
        !ReadField(&pch, LINE_END, 0, nullptr) || nNumber != pWalk->nNumber || cchText > cchLeft - RECORD_LINE_SIZE)
        return false;
    const char* pchText = pchLine + RECORD_LINE_SIZE;
    if (bCheck && RecordCheck(pWalk->nId, pchLine, pchText, static_cast<uint32_t>(cchText)) != nCheck)
        return false;
    pRecord->eKind = eKind;
    pRecord->pchText = pchText;
    pRecord->cchText = static_cast<uint32_t>(cchText);
    pWalk->iAt += RECORD_LINE_SIZE + static_cast<size_t>(cchText);
    ++pWalk->nNumber;
    return true;
}

// Whether a folded record names this store.
bool IsFoldedInto(const Record& record, uint64_t cubStore, uint64_t nStoreHash)
{
    const char* pch = record.pchText;
    uint64_t cub, nHash;
    return record.cchText == FOLDED_SIZE && ReadField(&pch, FOLDED_HEAD, 16, &cub) &&
           ReadField(&pch, FOLDED_BYTES, 16, &nHash) && ReadField(&pch, FOLDED_TAIL, 0, nullptr) && cub == cubStore &&
           nHash == nStoreHash;
}

// What a journal was found to hold.
struct JournalRead
{
    JournalState eState = JOURNAL_DONE;
    uint64_t nId = 0;
    uint32_t nRecords = 0;
    uint64_t cubEnd = 0;
    uint32_t nChanges = 0;
    uint64_t cubChanges = 0;
};

// Applies the change records of a walk to the tree below pTop, up to the
// record numbered nLast, and counts them. False when the lines of a whole
// record cannot be read: the tree then holds part of the record, and the
// caller discards it.
bool ApplyRecords(RecordWalk* pWalk, uint32_t nLast, bool bCheck, Key* pTop, JournalRead* pRead, const char* pchFile)
{
    Record record;
    while (pWalk->nNumber <= nLast && NextRecord(pWalk, &record, bCheck))
    {
        if (record.eKind != RECORD_CHANGE)
            continue;
        if (!ParseStore(record.pchText, record.cchText, pTop, true, pchFile))
            return false;
        ++pRead->nChanges;
        pRead->cubChanges += RECORD_LINE_SIZE + record.cchText;
    }
    return true;
}

// Reads a journal beside the store text of cubStore bytes with hash
// nStoreHash; when the journal belongs to that store, applies its changes to
// the tree below pTop. False as for ApplyRecords.
bool ReadJournal(const char* pch, size_t cch, uint64_t cubStore, uint64_t nStoreHash, Key* pTop, JournalRead* pRead,
                 const char* pchFile)
{
    *pRead = JournalRead();
    JournalHeader header;
    if (!ReadJournalHeader(pch, cch, &header))
        return true;
    RecordWalk walk = {pch + JOURNAL_HEADER_SIZE, cch - JOURNAL_HEADER_SIZE, header.nId, 1, 0};
    bool bFolded = false;
    uint32_t nChanges = 0;
    Record record;
    while (NextRecord(&walk, &record, true))
    {
        if (record.eKind == RECORD_CHANGE)
            ++nChanges;
        else
            bFolded = bFolded || IsFoldedInto(record, cubStore, nStoreHash);
    }
    pRead->nId = header.nId;
    pRead->nRecords = walk.nNumber - 1;
    pRead->cubEnd = JOURNAL_HEADER_SIZE + walk.iAt;
    if (bFolded)
        return true;
    if (header.cubStore != cubStore || header.nStoreHash != nStoreHash)
    {
        pRead->eState = nChanges ? JOURNAL_FOREIGN : JOURNAL_DONE;
        pRead->nChanges = nChanges;
        return true;
    }
    pRead->eState = JOURNAL_CURRENT;
    RecordWalk apply = {walk.pch, walk.cch, header.nId, 1, 0};
    return ApplyRecords(&apply, pRead->nRecords, false, pTop, pRead, pchFile);
}

// A new journal's id: random where the system gives randomness, else made of
// the clocks and the process.
uint64_t NewJournalId()
{
    uint64_t nId = 0;
    if (getrandom(&nId, sizeof(nId), GRND_NONBLOCK) == static_cast<ssize_t>(sizeof(nId)))
        return nId;
    static uint64_t s_nCount = 0;
    struct timespec now, since;
    clock_gettime(CLOCK_REALTIME, &now);
    clock_gettime(CLOCK_MONOTONIC, &since);
    nId = MixHash(static_cast<uint64_t>(now.tv_sec) * 1000000000ull + static_cast<uint64_t>(now.tv_nsec));
    nId = MixHash(nId ^ (static_cast<uint64_t>(since.tv_nsec) << 20) ^ static_cast<uint64_t>(getpid()));
    return MixHash(nId ^ ++s_nCount);
}

// ------------------------------------------------ reading the store ---

// Reports the store and journal just read as unreadable, once: they are
// refused without being read again until one of them changes.
long Refuse(bool bExists, const struct stat& st, bool bJournalExists, const struct stat& stJournal)
{
    s_store.bRefused = true;
    s_store.bRefusedExists = bExists;
    s_store.stRefused = st;
    s_store.bRefusedJournalExists = bJournalExists;
    s_store.stRefusedJournal = stJournal;
    return RESULT_ACCESS_DENIED;
}

// Reads the records another process added to the journal since this one
// last read it, into the tree: of the journal read before, those after its
// end; of a journal started since on the store file read before, all, when
// the tree holds that store file alone. False otherwise (a journal started
// anew after changes this process never read), or when a record cannot be
// read: the store is then read whole.
bool ReadJournalTail(const char* pchJournal)
{
    struct stat st;
    const int fd = OpenStoreFile(pchJournal, O_RDONLY, &st);
    if (fd < 0)
        return false;
    char rgchHeader[JOURNAL_HEADER_SIZE];
    JournalHeader header;
    bool bOk = ReadAt(fd, 0, rgchHeader, sizeof(rgchHeader)) &&
               ReadJournalHeader(rgchHeader, sizeof(rgchHeader), &header) && header.cubStore == s_store.cubStore &&
               header.nStoreHash == s_store.nStoreHash;
    // The same journal by its file and its id (one started anew in place
    // has another id, and may have grown past the end of the one read
    // before).
    const bool bGrown = bOk && s_store.eJournal == JOURNAL_CURRENT && st.st_dev == s_store.stJournal.st_dev &&
                        st.st_ino == s_store.stJournal.st_ino && header.nId == s_store.nJournalId;
    const bool bStoreAlone = s_store.eJournal != JOURNAL_CURRENT || !s_store.nJournalChanges;
    const uint64_t cubFrom = bGrown ? s_store.cubJournalEnd : JOURNAL_HEADER_SIZE;
    bOk = bOk && (bGrown || bStoreAlone) && static_cast<uint64_t>(st.st_size) >= cubFrom &&
          static_cast<uint64_t>(st.st_size) - cubFrom <= UINT32_MAX;
    const size_t cubTail = bOk ? static_cast<size_t>(static_cast<uint64_t>(st.st_size) - cubFrom) : 0;
    char* pchTail = bOk ? static_cast<char*>(g_pMemAlloc->Alloc(cubTail + 1)) : nullptr;
    bOk = pchTail && ReadAt(fd, cubFrom, pchTail, cubTail);
    s_pFiles->pfnClose(fd);

    if (bOk)
    {
        RecordWalk walk = {pchTail, cubTail, header.nId, bGrown ? s_store.nJournalRecords + 1 : 1, 0};
        JournalRead read;
        bOk = ApplyRecords(&walk, UINT32_MAX, true, s_store.pTop, &read, pchJournal);
        if (bOk)
        {
            if (!bGrown)
            {
                s_store.nJournalChanges = 0;
                s_store.cubJournalChanges = 0;
            }
            s_store.eJournal = JOURNAL_CURRENT;
            s_store.bJournalExists = true;
            s_store.stJournal = st;
            s_store.nJournalId = header.nId;
            s_store.nJournalRecords = walk.nNumber - 1;
            s_store.cubJournalEnd = cubFrom + walk.iAt;
            s_store.nJournalChanges += read.nChanges;
            s_store.cubJournalChanges += read.cubChanges;
        }
        else
            ForgetTree();
    }
    g_pMemAlloc->Free(pchTail);
    return bOk;
}

// Reads the store file and its journal into a new tree.
long ReadStore(bool bExists, bool bJournalExists, const char* pchJournal)
{
    ForgetTree();
    struct stat st, stJournal;
    memset(&st, 0, sizeof(st));
    memset(&stJournal, 0, sizeof(stJournal));
    char* pchStore = nullptr;
    size_t cubStore = 0;
    char* pchJournalText = nullptr;
    size_t cubJournal = 0;
    const WholeFile eStore = bExists ? ReadWholeFile(s_store.szFile, &st, &pchStore, &cubStore) : WHOLE_FILE_READ;
    const WholeFile eJournal =
        bJournalExists ? ReadWholeFile(pchJournal, &stJournal, &pchJournalText, &cubJournal) : WHOLE_FILE_READ;
    if (eStore == WHOLE_FILE_NOT_OPENED || eJournal == WHOLE_FILE_NOT_OPENED)
    {
        g_pMemAlloc->Free(pchStore);
        g_pMemAlloc->Free(pchJournalText);
        return RESULT_ACCESS_DENIED;
    }

    Key* pTop = NewKey("", 0);
    long lResult = pTop ? RESULT_SUCCESS : RESULT_ACCESS_DENIED;
    JournalRead journal;
    const uint64_t nStoreHash = HashStoreText(pchStore, cubStore);
    // A file that is not a store is never taken for an empty one: writing
    // over it would destroy what it holds. The same holds for a journal.
    if (lResult == RESULT_SUCCESS &&
        (eStore != WHOLE_FILE_READ ||
         (bExists && !ParseStore(pchStore, static_cast<uint32_t>(cubStore), pTop, false, s_store.szPath))))
    {
        Warning("Registry store %s cannot be read; it is not used and not written over\n", s_store.szPath);
        lResult = Refuse(bExists, st, bJournalExists, stJournal);
    }
    else if (lResult == RESULT_SUCCESS &&
             (eJournal != WHOLE_FILE_READ ||
              !ReadJournal(pchJournalText, cubJournal, cubStore, nStoreHash, pTop, &journal, pchJournal)))
    {
        Warning("Registry store journal %s cannot be read; the store is not used and not written over\n", pchJournal);
        lResult = Refuse(bExists, st, bJournalExists, stJournal);
    }
    g_pMemAlloc->Free(pchStore);
    g_pMemAlloc->Free(pchJournalText);

    if (lResult == RESULT_SUCCESS && journal.eState == JOURNAL_FOREIGN &&
        !(s_store.bForeignReported && IsSameFile(stJournal, s_store.stForeignReported)))
    {
        Warning("Registry store %s was replaced or changed by hand after its journal %s was started: the %u "
                "changes in the journal are not applied (the next write keeps them in %s.unapplied)\n",
                s_store.szPath, pchJournal, journal.nChanges, pchJournal);
        s_store.bForeignReported = true;
        s_store.stForeignReported = stJournal;
    }

    // The root keys are always there, as on Windows.
    for (const char* pchHive : s_HiveNames)
    {
        bool bCreated = false;
        if (lResult == RESULT_SUCCESS &&
            !GetChild(pTop, pchHive, static_cast<uint32_t>(strlen(pchHive)), true, &bCreated))
            lResult = RESULT_ACCESS_DENIED;
    }
    if (lResult != RESULT_SUCCESS)
    {
        FreeKey(pTop);
        return lResult;
    }

    s_store.pTop = pTop;
    s_store.bCached = true;
    s_store.bCachedExists = bExists;
    s_store.stCached = st;
    s_store.nCachedGeneration = s_store.nGeneration;
    s_store.cubStore = cubStore;
    s_store.nStoreHash = nStoreHash;
    s_store.eJournal = bJournalExists ? journal.eState : JOURNAL_MISSING;
    s_store.bJournalExists = bJournalExists;
    s_store.stJournal = stJournal;
    s_store.nJournalId = journal.nId;
    s_store.nJournalRecords = journal.nRecords;
    s_store.cubJournalEnd = journal.cubEnd;
    s_store.nJournalChanges = journal.nChanges;
    s_store.cubJournalChanges = journal.cubChanges;
    return RESULT_SUCCESS;
}

// Reads the store into the tree, unless the tree already holds what the
// files hold; when only the journal changed, just its new records are read.
// Called with the lock held (or with nothing to lock).
long LoadStore()
{
    char szJournal[PATH_MAX + 16];
    BesideStore(szJournal, sizeof(szJournal), ".journal");
    struct stat st, stJournal;
    const bool bExists = stat(s_store.szFile, &st) == 0;
    if (!bExists && errno != ENOENT)
        return RESULT_ACCESS_DENIED;
    const bool bJournalExists = stat(szJournal, &stJournal) == 0;
    if (!bJournalExists && errno != ENOENT)
        return RESULT_ACCESS_DENIED;

    const bool bSameStore =
        s_store.pTop && s_store.bCached && IsSameLook(bExists, st, s_store.bCachedExists, s_store.stCached);
    if (bSameStore && s_store.nGeneration == s_store.nCachedGeneration &&
        IsSameLook(bJournalExists, stJournal, s_store.bJournalExists, s_store.stJournal))
        return RESULT_SUCCESS;
    if (s_store.bRefused && IsSameLook(bExists, st, s_store.bRefusedExists, s_store.stRefused) &&
        IsSameLook(bJournalExists, stJournal, s_store.bRefusedJournalExists, s_store.stRefusedJournal))
        return RESULT_ACCESS_DENIED;
    if (bSameStore && bExists && bJournalExists && ReadJournalTail(szJournal))
    {
        s_store.nCachedGeneration = s_store.nGeneration;
        return RESULT_SUCCESS;
    }
    return ReadStore(bExists, bJournalExists, szJournal);
}

// -------------------------------------------------- saving the store ---

// Counts up the generation in the lock file before the files change: a
// writer killed in between only makes others read the store again.
bool CountWrite()
{
    const uint64_t nGeneration = s_store.nGeneration + 1;
    if (pwrite(s_store.fdLock, &nGeneration, sizeof(nGeneration), 0) != static_cast<ssize_t>(sizeof(nGeneration)))
        return false;
    s_store.nGeneration = nGeneration;
    return true;
}

// Moves a journal whose changes are not applied out of the way, to
// "<store>.journal.unapplied" (in place of an earlier one), for a person to
// look at; the move is flushed before a new journal takes the name.
bool SetAsideJournal(const char* pchJournal)
{
    char szAside[PATH_MAX + 32];
    BesideStore(szAside, sizeof(szAside), ".journal.unapplied");
    if (s_pFiles->pfnRename(pchJournal, szAside) != 0)
        return false;
    SyncFolder();
    s_store.eJournal = JOURNAL_MISSING;
    s_store.bJournalExists = false;
    return true;
}

// Writes to the journal and flushes it: a record after the last whole one,
// or (bStart) a new journal for the store file there, with the record when
// one is given. A journal whose changes are not applied is set aside first.
// After a failure the journal holds no more than before.
bool WriteJournal(bool bStart, const RecordKind* peKind, const char* pchText, uint32_t cchText)
{
    char szJournal[PATH_MAX + 16];
    BesideStore(szJournal, sizeof(szJournal), ".journal");
    const uint64_t nId = bStart ? NewJournalId() : s_store.nJournalId;
    const uint32_t nNumber = bStart ? 1 : s_store.nJournalRecords + 1;
    const uint64_t cubAt = bStart ? 0 : s_store.cubJournalEnd;
    TextOut out;
    if (bStart)
        AppendJournalHeader(&out, JournalHeader{s_store.cubStore, s_store.nStoreHash, nId});
    if (peKind)
        AppendRecord(&out, *peKind, nNumber, nId, pchText, cchText);

    bool bOk = !out.bFailed && (s_store.eJournal != JOURNAL_FOREIGN || SetAsideJournal(szJournal));
    struct stat st;
    const int fd = bOk ? OpenStoreFile(szJournal, O_WRONLY | (bStart ? O_CREAT | O_TRUNC : 0), &st) : -1;
    // A record goes on the journal read, right after its last whole record;
    // a journal replaced or cut short by hand since then fails the write,
    // and the next one reads it again.
    const bool bOnRecords =
        fd >= 0 && (bStart || (st.st_ino == s_store.stJournal.st_ino && static_cast<uint64_t>(st.st_size) >= cubAt));
    bOk = bOnRecords;
    if (fd >= 0)
    {
        // What follows the last whole record (a record a crash cut short) is
        // cut away, so that the new record follows a whole one.
        if (bOk && static_cast<uint64_t>(st.st_size) > cubAt)
            bOk = s_pFiles->pfnTruncate(fd, static_cast<off_t>(cubAt)) == 0;
        bOk = bOk && WriteAt(fd, cubAt, out.chars.pItems, out.chars.nCount) && s_pFiles->pfnSync(fd) == 0 &&
              fstat(fd, &st) == 0;
        // A record not written whole must not be found by a later reader.
        if (!bOk && bOnRecords && !bStart && s_pFiles->pfnTruncate(fd, static_cast<off_t>(cubAt)) == 0)
            s_pFiles->pfnSync(fd);
        s_pFiles->pfnClose(fd);
    }
    // The name of a journal that may be new must last as its records do.
    if (bOk && bStart)
        SyncFolder();
    if (bOk)
    {
        s_store.eJournal = JOURNAL_CURRENT;
        s_store.bJournalExists = true;
        s_store.stJournal = st;
        s_store.nJournalId = nId;
        s_store.nJournalRecords = peKind ? nNumber : nNumber - 1;
        s_store.cubJournalEnd = cubAt + out.chars.nCount;
        if (bStart)
        {
            s_store.nJournalChanges = 0;
            s_store.cubJournalChanges = 0;
        }
        if (peKind && *peKind == RECORD_CHANGE)
        {
            ++s_store.nJournalChanges;
            s_store.cubJournalChanges += RECORD_LINE_SIZE + cchText;
        }
    }
    out.chars.Purge();
    return bOk;
}

// Cuts the journal back to where its records ended before a record that
// turned out not to hold, flushed.
void CutJournal(uint64_t cubEnd)
{
    char szJournal[PATH_MAX + 16];
    BesideStore(szJournal, sizeof(szJournal), ".journal");
    struct stat st;
    const int fd = OpenStoreFile(szJournal, O_WRONLY, &st);
    if (fd < 0)
        return;
    if (s_pFiles->pfnTruncate(fd, static_cast<off_t>(cubEnd)) == 0)
        s_pFiles->pfnSync(fd);
    s_pFiles->pfnClose(fd);
}

// Removes the new stores that writers killed before their rename left over;
// none is being written while the writers' lock is held.
void RemoveLeftoverStores()
{
    char szFolder[PATH_MAX];
    const char* pchBase;
    StoreFolder(szFolder, sizeof(szFolder), &pchBase);
    char szPrefix[PATH_MAX + 8];
    Q_snprintf(szPrefix, sizeof(szPrefix), "%s.tmp.", pchBase);
    const size_t cchPrefix = strlen(szPrefix);
    DIR* pDir = opendir(szFolder);
    if (!pDir)
        return;
    for (struct dirent* pEntry = readdir(pDir); pEntry; pEntry = readdir(pDir))
    {
        char szLeftover[PATH_MAX];
        if (strncmp(pEntry->d_name, szPrefix, cchPrefix) == 0 &&
            Q_snprintf(szLeftover, sizeof(szLeftover), "%s/%s", szFolder, pEntry->d_name) < PATH_MAX)
            s_pFiles->pfnUnlink(szLeftover);
    }
    closedir(pDir);
}

// Writes the whole tree to a new file beside the store and renames it over
// the store, so the store is always either the old or the new one; the
// journal's changes are then in the store.
bool FoldStore()
{
    TextOut out;
    bool bOk = WriteTree(s_store.pTop, &out);
    const uint64_t cubStore = out.chars.nCount;
    const uint64_t nStoreHash = HashStoreText(out.chars.pItems, out.chars.nCount);
    if (bOk && s_store.bCachedExists && cubStore == s_store.cubStore && nStoreHash == s_store.nStoreHash)
    {
        // The store file holds the tree already (the journal's changes
        // undo each other): the journal starts anew, empty.
        out.chars.Purge();
        return s_store.eJournal != JOURNAL_CURRENT || !s_store.nJournalChanges ||
               (CountWrite() && WriteJournal(true, nullptr, nullptr, 0));
    }

    char szTemp[PATH_MAX + 32];
    Q_snprintf(szTemp, sizeof(szTemp), "%s.tmp.%u", s_store.szFile, static_cast<unsigned>(getpid()));
    if (bOk)
    {
        struct stat st;
        const int fd = OpenStoreFile(szTemp, O_WRONLY | O_CREAT | O_TRUNC, &st);
        bOk = fd >= 0 && WriteAt(fd, 0, out.chars.pItems, out.chars.nCount) && s_pFiles->pfnSync(fd) == 0;
        bOk = (fd < 0 || s_pFiles->pfnClose(fd) == 0) && bOk;
    }
    out.chars.Purge();
    bOk = bOk && CountWrite();
    // The journal says which store its changes went into before that store
    // takes the old one's place, so that it is known to be done once the
    // new store is there; a fold that fails after that takes it back.
    const uint64_t cubJournalWas = s_store.cubJournalEnd;
    bool bNoted = false;
    if (bOk && s_store.eJournal == JOURNAL_CURRENT && s_store.nJournalChanges)
    {
        TextOut folded;
        folded.Append(FOLDED_HEAD);
        AppendHex(&folded, cubStore, 16);
        folded.Append(FOLDED_BYTES);
        AppendHex(&folded, nStoreHash, 16);
        folded.Append(FOLDED_TAIL);
        const RecordKind eKind = RECORD_FOLDED;
        bOk = !folded.bFailed && WriteJournal(false, &eKind, folded.chars.pItems, folded.chars.nCount);
        bNoted = bOk;
        folded.chars.Purge();
    }
    if (bOk && s_store.eJournal == JOURNAL_FOREIGN)
    {
        char szJournal[PATH_MAX + 16];
        BesideStore(szJournal, sizeof(szJournal), ".journal");
        bOk = SetAsideJournal(szJournal);
    }
    bOk = bOk && s_pFiles->pfnRename(szTemp, s_store.szFile) == 0;
    if (!bOk)
    {
        s_pFiles->pfnUnlink(szTemp);
        if (bNoted)
            CutJournal(cubJournalWas);
        return false;
    }

    // The rename is made lasting by flushing the folder.
    SyncFolder();

    struct stat st;
    s_store.bCached = stat(s_store.szFile, &st) == 0;
    s_store.bCachedExists = true;
    s_store.stCached = st;
    s_store.cubStore = cubStore;
    s_store.nStoreHash = nStoreHash;
    if (s_store.eJournal == JOURNAL_CURRENT)
        s_store.eJournal = JOURNAL_DONE;
    s_store.nJournalChanges = 0;
    s_store.cubJournalChanges = 0;
    return true;
}

// Saves the change made under this hold: appended to the journal, or folded
// into the store file with the journal's changes when the journal would grow
// past the store's size, when there is no store file yet, or when asked.
bool SaveStore()
{
    // The write of the store fails as a full disk would make it fail.
    if (KORVA_OS_FAULT("SaveStore"))
        return false;
    TextOut& change = s_store.change;
    if (change.chars.nCount)
        change.Append(LINE_END);
    if (change.bFailed)
        return false;
    RemoveLeftoverStores();
    const uint64_t cubJournal =
        (s_store.eJournal == JOURNAL_CURRENT ? s_store.cubJournalChanges : 0) + RECORD_LINE_SIZE + change.chars.nCount;
    bool bOk = true;
    if (s_store.bFold || !s_store.bCachedExists || cubJournal > s_store.cubStore)
        bOk = FoldStore();
    else if (change.chars.nCount)
    {
        const RecordKind eKind = RECORD_CHANGE;
        bOk = CountWrite() &&
              WriteJournal(s_store.eJournal != JOURNAL_CURRENT, &eKind, change.chars.pItems, change.chars.nCount);
    }
    if (bOk)
        s_store.nCachedGeneration = s_store.nGeneration;
    return bOk;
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
        s_store.bFold = false;
        ForgetChange();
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
    char szFile[PATH_MAX];
    if (!FindStorePath(szPath, sizeof(szPath)) || szPath[0] == '\0' ||
        !ResolveStoreFile(szPath, szFile, sizeof(szFile)))
    {
        Release();
        return RESULT_ACCESS_DENIED;
    }
    if (strcmp(szPath, s_store.szPath) != 0 || strcmp(szFile, s_store.szFile) != 0)
    {
        ForgetTree();
        Q_strncpy(s_store.szPath, szPath, sizeof(s_store.szPath));
        Q_strncpy(s_store.szFile, szFile, sizeof(s_store.szFile));
    }

    long lResult = RESULT_SUCCESS;
    if (EnsureFolderOf(s_store.szFile, false) && !TakeLock(false))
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

// Before the first change: a store read without the writers' lock (its
// folder did not exist, or its lock file could not be written) takes that
// lock now, creating the folder, and is read again.
long MakeWritable()
{
    if (s_store.bLockIsWriters)
        return RESULT_SUCCESS;
    DropLock();
    if (!EnsureFolderOf(s_store.szFile, true) || !TakeLock(true))
        return RESULT_ACCESS_DENIED;
    return LoadStore();
}

// ------------------------------------------------ noting the changes ---

// Starts the section of a key in the change being made, unless the last
// section is that key's.
void NoteKey(const char* pchPath)
{
    TextOut& change = s_store.change;
    Array<char>& key = s_store.changeKey;
    if (key.nCount && strcmp(key.pItems, pchPath) == 0)
        return;
    if (change.chars.nCount)
        change.Append(LINE_END);
    change.AppendChar('[');
    change.Append(pchPath);
    change.Append("]" LINE_END);
    key.nCount = 0;
    for (const char* pch = pchPath;; ++pch)
    {
        if (!key.Append(*pch))
        {
            change.bFailed = true;
            key.nCount = 0;
            return;
        }
        if (!*pch)
            break;
    }
}

void NoteValue(const char* pchKeyPath, const char* pchName, uint32_t dwType, const void* pData, uint32_t cbData)
{
    NoteKey(pchKeyPath);
    const Value value = {const_cast<char*>(pchName), dwType, static_cast<uint8_t*>(const_cast<void*>(pData)), cbData};
    WriteValue(&s_store.change, value);
}

void NoteDeletedValue(const char* pchKeyPath, const char* pchName)
{
    NoteKey(pchKeyPath);
    TextOut& change = s_store.change;
    if (pchName[0])
        WriteQuoted(&change, pchName, static_cast<uint32_t>(strlen(pchName)));
    else
        change.AppendChar('@');
    change.Append("=-" LINE_END);
}

// Notes the deletion of the key at a path below an open key ("" for the open
// key itself).
void NoteDeletedKey(const char* pchKeyPath, const char* pchSubKey, uint32_t cchSubKey)
{
    TextOut& change = s_store.change;
    if (change.chars.nCount)
        change.Append(LINE_END);
    change.Append("[-");
    change.Append(pchKeyPath);
    if (cchSubKey)
    {
        change.AppendChar('\\');
        change.Append(pchSubKey, cchSubKey);
    }
    change.Append("]" LINE_END);
    s_store.changeKey.nCount = 0;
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

static long OpenOrCreate(RegistryHive eHive, const char* pchSubKey, uint32_t samDesired, bool bCreate, RegKey** phKey)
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
    {
        s_store.bDirty = true;
        NoteKey(pchPath);
    }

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
    NoteValue(hKey->pchPath, pchValueName, dwType, pData, cbData);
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
    NoteDeletedValue(hKey->pchPath, pchValueName);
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
    NoteDeletedKey(hKey->pchPath, pchSubKey, cchSubKey);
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

// Whether the tree below pTop, written as the store writes it, reads again
// into a tree that is written to the same text.
bool IsStable(Key* pTop)
{
    TextOut first;
    TextOut second;
    Key* pSecond = nullptr;
    bool bStable = false;
    if (WriteTree(pTop, &first) && (pSecond = NewKey("", 0)) != nullptr &&
        ParseStore(first.chars.pItems, first.chars.nCount, pSecond, false, "(text)") && WriteTree(pSecond, &second))
    {
        bStable = first.chars.nCount == second.chars.nCount &&
                  memcmp(first.chars.pItems, second.chars.pItems, first.chars.nCount) == 0;
    }
    FreeKey(pSecond);
    first.chars.Purge();
    second.chars.Purge();
    return bStable;
}

} // namespace

bool ParseRegistryStoreText(const char* pchText, uint32_t cchText, bool* pbStable)
{
    uint32_t nApplied;
    return ParseRegistryStoreWithJournal(pchText, cchText, nullptr, 0, &nApplied, pbStable);
}

bool ParseRegistryStoreWithJournal(const char* pchStore, uint32_t cchStore, const char* pchJournal, uint32_t cchJournal,
                                   uint32_t* pnApplied, bool* pbStable)
{
    *pbStable = false;
    *pnApplied = 0;
    Key* pTop = NewKey("", 0);
    if (!pTop)
        return false;
    JournalRead journal;
    const bool bParsed =
        ParseStore(pchStore, cchStore, pTop, false, "(text)") &&
        ReadJournal(pchJournal, cchJournal, cchStore, HashStoreText(pchStore, cchStore), pTop, &journal, "(journal)");
    if (bParsed)
    {
        *pnApplied = journal.eState == JOURNAL_CURRENT ? journal.nChanges : 0;
        *pbStable = IsStable(pTop);
    }
    FreeKey(pTop);
    return bParsed;
}

char* MakeRegistryJournalText(const char* pchStore, uint32_t cchStore, const char* const* ppchChanges,
                              const uint32_t* pcchChanges, uint32_t nChanges, uint32_t* pcchJournal,
                              uint32_t* pcchRecordEnds)
{
    TextOut out;
    const uint64_t nId = 0x6a6f75726e616c31ull;
    AppendJournalHeader(&out, JournalHeader{cchStore, HashStoreText(pchStore, cchStore), nId});
    for (uint32_t i = 0; i < nChanges; ++i)
    {
        AppendRecord(&out, RECORD_CHANGE, i + 1, nId, ppchChanges[i], pcchChanges[i]);
        if (pcchRecordEnds)
            pcchRecordEnds[i] = out.chars.nCount;
    }
    out.AppendChar('\0');
    if (out.bFailed)
    {
        out.chars.Purge();
        return nullptr;
    }
    *pcchJournal = out.chars.nCount - 1;
    return out.chars.pItems;
}

// ---------------------------------------------------- the store's own ---

void SetRegistryStoreFileCalls(const RegistryStoreFileCalls* pCalls)
{
    pthread_once(&s_mutexOnce, InitMutex);
    pthread_mutex_lock(&s_mutex);
    s_pFiles = pCalls ? pCalls : &s_systemFileCalls;
    pthread_mutex_unlock(&s_mutex);
}

long FoldRegistryStore()
{
    long lResult = Acquire();
    if (lResult != RESULT_SUCCESS)
        return lResult;
    if (s_store.eJournal == JOURNAL_CURRENT && s_store.nJournalChanges)
        lResult = MakeWritable();
    if (lResult == RESULT_SUCCESS && s_store.eJournal == JOURNAL_CURRENT && s_store.nJournalChanges)
    {
        s_store.bFold = true;
        s_store.bDirty = true;
    }
    return Release() ? lResult : RESULT_WRITE_FAULT;
}

} // namespace os
