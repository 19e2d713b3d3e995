// The registry store on POSIX systems: the files that hold the registry, the
// lock that keeps processes from losing each other's writes, and the hold
// that the registry calls (os_posix_registry.cpp) take on the store. The text
// of the files, and the tree they are read into, are the format's
// (os_posix_registry_format.h).
//
// The store is one REGEDIT4 text file, the format registry editors export and
// import, and beside it a journal of the changes made since the store file
// was last written. Its path comes from the environment; a store path that
// is a symbolic link leads to the file it names, and everything beside the
// store lives beside that file.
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
// waiting on the old store's file.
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

#include "platform/brendo/dbg.h"
#include "platform/brendo/memalloc.h"
#include "platform/mortaz/strtools.h"
#include "platform/os/os.h"
#include "platform/os/os_fault.h"
#include "platform/os/os_posix_registry_format.h"
#include "platform/os/os_posix_registry_hold.h"
#include "platform/os/os_sys.h"

namespace os
{

using namespace regstore;

namespace
{

// ---------------------------------------------- the store and its lock ---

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

    // The changes made under this hold: the journal's next record.
    Change change;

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
bool IsSameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// The same for files that may be missing.
bool IsSameLook(bool bExistsA, const struct stat& a, bool bExistsB, const struct stat& b)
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
    s_store.change.Forget();
}

void ForgetTree()
{
    FreeKey(s_store.pTop);
    s_store.pTop = nullptr;
    s_store.bCached = false;
    ForgetChange();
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

// Reads or writes (pfnMove) cub bytes at an offset, going on after a short
// read or write; false when a call fails or the file ends first.
template <class Byte, class Move> bool MoveAt(Move pfnMove, int fd, uint64_t nOffset, Byte* pch, size_t cub)
{
    while (cub)
    {
        const ssize_t n = pfnMove(fd, pch, cub, static_cast<off_t>(nOffset));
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

bool ReadAt(int fd, uint64_t nOffset, char* pch, size_t cub)
{
    return MoveAt(s_pFiles->pfnRead, fd, nOffset, pch, cub);
}

bool WriteAt(int fd, uint64_t nOffset, const char* pch, size_t cub)
{
    return MoveAt(s_pFiles->pfnWrite, fd, nOffset, pch, cub);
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
    for (const char* pchHive : HIVE_NAMES)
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
        bOk = bOk && WriteAt(fd, cubAt, out.Text(), out.Count()) && s_pFiles->pfnSync(fd) == 0 && fstat(fd, &st) == 0;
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
        s_store.cubJournalEnd = cubAt + out.Count();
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
    const uint64_t cubStore = out.Count();
    const uint64_t nStoreHash = HashStoreText(out.Text(), out.Count());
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
        bOk = fd >= 0 && WriteAt(fd, 0, out.Text(), out.Count()) && s_pFiles->pfnSync(fd) == 0;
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
        AppendFoldedLines(&folded, cubStore, nStoreHash);
        const RecordKind eKind = RECORD_FOLDED;
        bOk = !folded.bFailed && WriteJournal(false, &eKind, folded.Text(), folded.Count());
        bNoted = bOk;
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
    TextOut& change = s_store.change.lines;
    if (change.Count())
        change.Append(REGSTORE_LINE_END);
    if (change.bFailed)
        return false;
    RemoveLeftoverStores();
    const uint64_t cubJournal =
        (s_store.eJournal == JOURNAL_CURRENT ? s_store.cubJournalChanges : 0) + RECORD_LINE_SIZE + change.Count();
    bool bOk = true;
    if (s_store.bFold || !s_store.bCachedExists || cubJournal > s_store.cubStore)
        bOk = FoldStore();
    else if (change.Count())
    {
        const RecordKind eKind = RECORD_CHANGE;
        bOk = CountWrite() && WriteJournal(s_store.eJournal != JOURNAL_CURRENT, &eKind, change.Text(), change.Count());
    }
    if (bOk)
        s_store.nCachedGeneration = s_store.nGeneration;
    return bOk;
}

} // namespace

// ------------------------------------------------ holding the store ---

namespace regstore
{

bool ReleaseStore()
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

long AcquireStore()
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
        ReleaseStore();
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
        ReleaseStore();
        return lResult;
    }
    return RESULT_SUCCESS;
}

long MakeStoreWritable()
{
    if (s_store.bLockIsWriters)
        return RESULT_SUCCESS;
    DropLock();
    if (!EnsureFolderOf(s_store.szFile, true) || !TakeLock(true))
        return RESULT_ACCESS_DENIED;
    return LoadStore();
}

Key* HeldTree()
{
    return s_store.pTop;
}

Change* ChangeHeldStore()
{
    s_store.bDirty = true;
    return &s_store.change;
}

} // namespace regstore

// ---------------------------------------------------- the store's own ---

bool sys::GetRegistryStorePath(char* pchOut, int cchOut)
{
    if (!FindStorePath(pchOut, cchOut))
    {
        pchOut[0] = '\0';
        return false;
    }
    return true;
}

void SetRegistryStoreFileCalls(const RegistryStoreFileCalls* pCalls)
{
    pthread_once(&s_mutexOnce, InitMutex);
    pthread_mutex_lock(&s_mutex);
    s_pFiles = pCalls ? pCalls : &s_systemFileCalls;
    pthread_mutex_unlock(&s_mutex);
}

long FoldRegistryStore()
{
    long lResult = AcquireStore();
    if (lResult != RESULT_SUCCESS)
        return lResult;
    if (s_store.eJournal == JOURNAL_CURRENT && s_store.nJournalChanges)
        lResult = MakeStoreWritable();
    if (lResult == RESULT_SUCCESS && s_store.eJournal == JOURNAL_CURRENT && s_store.nJournalChanges)
    {
        s_store.bFold = true;
        s_store.bDirty = true;
    }
    return ReleaseStore() ? lResult : RESULT_WRITE_FAULT;
}

} // namespace os
