// File and folder work on POSIX systems: copying, creating, deleting, the
// read-only attribute and folder listings, imitating the Windows calls the
// file and folder actions make (see os.h).
#include "platform/os/os.h"
#include "platform/os/os_fault.h"
#include "platform/os/os_sys.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/brendo/memalloc.h"
#include "platform/mortaz/strtools.h"

namespace os
{

// The system's error as the Windows error the same failure gives there.
static long ResultFromErrno(int nError)
{
    switch (nError)
    {
        case 0:
            return RESULT_SUCCESS;
        case ENOENT:
            return RESULT_FILE_NOT_FOUND;
        case ENOTDIR:
            return RESULT_PATH_NOT_FOUND;
        case EEXIST:
            return RESULT_ALREADY_EXISTS;
        case EACCES:
        case EPERM:
        case EROFS:
        case EISDIR:
            return RESULT_ACCESS_DENIED;
        case ENAMETOOLONG:
            return RESULT_FILENAME_EXCED_RANGE;
        case ENOMEM:
            return RESULT_NOT_ENOUGH_MEMORY;
        case EBUSY:
        case EWOULDBLOCK:
            return RESULT_SHARING_VIOLATION;
        case ELOOP:
            return RESULT_STOPPED_ON_SYMLINK;
        case ENXIO:
            return RESULT_ACCESS_DENIED;
        default:
            return RESULT_WRITE_FAULT;
    }
}

long LastSystemResult()
{
    return ResultFromErrno(errno);
}

int GetThreadError()
{
    return errno;
}

void SetThreadError(int nError)
{
    errno = nError;
}

static bool IsReadOnly(const struct stat& st)
{
    return !S_ISDIR(st.st_mode) && (st.st_mode & S_IWUSR) == 0;
}

static bool LockRetrying(int fd, int nOperation)
{
    int nResult;
    do
    {
        nResult = flock(fd, nOperation | LOCK_NB);
    } while (nResult != 0 && errno == EINTR);
    return nResult == 0;
}

// -------------------------------------------------------------- copying ---

// Moves the rest of the source into the destination with a buffer of the
// allocator, a large block at a time.
static bool CopyBuffered(int fdSource, int fdDest)
{
    const size_t cubBlock = 1024 * 1024;
    char* pBlock = static_cast<char*>(g_pMemAlloc->Alloc(cubBlock));
    if (!pBlock)
        return false;

    bool bOk = true;
    for (;;)
    {
        const ssize_t cubRead = read(fdSource, pBlock, cubBlock);
        if (cubRead < 0)
        {
            if (errno == EINTR)
                continue;
            bOk = false;
            break;
        }
        if (cubRead == 0)
            break;
        for (ssize_t cubDone = 0; cubDone < cubRead;)
        {
            const ssize_t cubWritten = write(fdDest, pBlock + cubDone, static_cast<size_t>(cubRead - cubDone));
            if (cubWritten < 0 && errno == EINTR)
                continue;
            if (cubWritten <= 0)
            {
                bOk = false;
                break;
            }
            cubDone += cubWritten;
        }
        if (!bOk)
            break;
    }
    g_pMemAlloc->Free(pBlock);
    return bOk;
}

// Copies the whole source, both descriptors at offset 0. The kernel moves the
// bytes itself where it can; where it cannot for this pair of files (another
// file system, a kernel without the call) the buffered loop takes over from
// where the kernel stopped. Files of some kernel file systems report nothing
// to copy to the kernel's copy while they can be read, so a copy that moved
// nothing at all is tried again with the buffered loop.
static bool CopyContents(int fdSource, int fdDest)
{
#if defined(__linux__)
    bool bCopiedAny = false;
    for (;;)
    {
        const ssize_t cubCopied = copy_file_range(fdSource, nullptr, fdDest, nullptr, 1u << 30, 0);
        if (cubCopied > 0)
        {
            bCopiedAny = true;
            continue;
        }
        if (cubCopied == 0 && bCopiedAny)
            return true;
        if (cubCopied == 0)
            break;
        if (errno == EINTR)
            continue;
        if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP && errno != EBADF &&
            errno != EPERM)
            return false;
        break;
    }
#endif
    return CopyBuffered(fdSource, fdDest);
}

bool sys::CopyFile(const char* pchExistingPath, const char* pchNewPath)
{
    if (KORVA_OS_FAULT("CopyFile"))
        return false;
    char szSource[MAX_PATH_CHARS + 1];
    char szDest[MAX_PATH_CHARS + 1];
    if (!ToSystemPath(pchExistingPath, szSource, sizeof(szSource)) || !ToSystemPath(pchNewPath, szDest, sizeof(szDest)))
        return false;

    // The source is opened for reading with others allowed to read: a file
    // that an opener of this layer holds (share mode 0) cannot be copied.
    // Both ends must be regular files (a FIFO or a device has no end), and
    // neither open waits.
    struct stat stSource;
    const int fdSource = OpenRegularFile(szSource, O_RDONLY, &stSource);
    if (fdSource < 0)
        return false;
    if (!LockRetrying(fdSource, LOCK_SH))
    {
        const int nError = errno;
        close(fdSource);
        errno = nError;
        return false;
    }

    // No O_TRUNC: the destination is cut only once it is known not to be the
    // source, not to be read-only, and its lock is held. A link at the
    // destination's name is never written through: O_EXCL does not create
    // through it, and O_NOFOLLOW does not open it.
    struct stat stDest;
    int fdDest = OpenRegularFile(szDest, O_WRONLY | O_CREAT | O_EXCL, &stDest);
    const bool bCreated = fdDest >= 0;
    if (!bCreated && errno == EEXIST)
        fdDest = OpenRegularFile(szDest, O_WRONLY | O_NOFOLLOW, &stDest);
    if (fdDest < 0)
    {
        const int nError = errno;
        close(fdSource);
        errno = nError;
        return false;
    }
    bool bOk = !(stDest.st_dev == stSource.st_dev && stDest.st_ino == stSource.st_ino) &&
               (bCreated || !IsReadOnly(stDest)) && LockRetrying(fdDest, LOCK_EX);
    if (!bOk)
    {
        const int nError = errno;
        close(fdDest);
        close(fdSource);
        errno = nError;
        return false;
    }

    // A new destination is empty already; cutting one needlessly would also
    // make some file systems write it out at once when it is closed.
    bOk = (stDest.st_size == 0 || ftruncate(fdDest, 0) == 0) && CopyContents(fdSource, fdDest);
    if (bOk)
    {
        // The copy keeps the source's permissions (its read-only attribute)
        // and its last-write time.
        const mode_t mode = stSource.st_mode & 07777;
        if ((stDest.st_mode & 07777) != mode)
            bOk = fchmod(fdDest, mode) == 0;
        const struct timespec times[2] = {stSource.st_atim, stSource.st_mtim};
        futimens(fdDest, times);
    }
    if (close(fdDest) != 0)
        bOk = false;
    close(fdSource);

    if (!bOk)
        unlink(szDest);
    return bOk;
}

// ---------------------------------------------------- folders and files ---

long sys::CreateDirectory(const char* pchPath)
{
    if (KORVA_OS_FAULT("CreateDirectory"))
        return RESULT_ACCESS_DENIED;
    char szPath[MAX_PATH_CHARS + 1];
    if (!ToSystemPath(pchPath, szPath, sizeof(szPath)))
        return RESULT_FILENAME_EXCED_RANGE;
    if (!szPath[0])
        return RESULT_PATH_NOT_FOUND;
    if (mkdir(szPath, 0777) == 0)
        return RESULT_SUCCESS;
    if (errno == ENOENT)
        return RESULT_PATH_NOT_FOUND;
    return ResultFromErrno(errno);
}

bool sys::DeleteFile(const char* pchPath)
{
    if (KORVA_OS_FAULT("DeleteFile"))
        return false;
    char szPath[MAX_PATH_CHARS + 1];
    if (!ToSystemPath(pchPath, szPath, sizeof(szPath)))
        return false;

    struct stat st;
    if (lstat(szPath, &st) != 0 || S_ISDIR(st.st_mode))
        return false;
    // Windows refuses to delete a read-only file, whoever asks.
    if (!S_ISLNK(st.st_mode) && IsReadOnly(st))
        return false;
    return unlink(szPath) == 0;
}

bool sys::MoveFileReplacing(const char* pchFrom, const char* pchTo)
{
    if (KORVA_OS_FAULT("MoveFileReplacing"))
        return false;
    char szFrom[MAX_PATH_CHARS + 1];
    char szTo[MAX_PATH_CHARS + 1];
    if (!ToSystemPath(pchFrom, szFrom, sizeof(szFrom)) || !ToSystemPath(pchTo, szTo, sizeof(szTo)))
        return false;

    struct stat st;
    if (lstat(szFrom, &st) != 0 || S_ISDIR(st.st_mode))
        return false;
    // Windows refuses to replace a read-only file, whoever asks.
    if (lstat(szTo, &st) == 0 && !S_ISLNK(st.st_mode) && IsReadOnly(st))
        return false;
    return rename(szFrom, szTo) == 0;
}

static uint32_t AttributesFromStat(const struct stat& st)
{
    if (S_ISDIR(st.st_mode))
        return ATTRIBUTE_DIRECTORY | (((st.st_mode & S_IWUSR) == 0) ? static_cast<uint32_t>(ATTRIBUTE_READONLY) : 0u);
    return IsReadOnly(st) ? ATTRIBUTE_READONLY : ATTRIBUTE_NORMAL;
}

uint32_t sys::GetFileAttributes(const char* pchPath)
{
    if (KORVA_OS_FAULT("GetFileAttributes"))
        return INVALID_ATTRIBUTES;
    char szPath[MAX_PATH_CHARS + 1];
    if (!ToSystemPath(pchPath, szPath, sizeof(szPath)))
        return INVALID_ATTRIBUTES;
    struct stat st;
    if (stat(szPath, &st) != 0)
        return INVALID_ATTRIBUTES;
    return AttributesFromStat(st);
}

bool sys::SetFileAttributes(const char* pchPath, uint32_t dwAttributes)
{
    if (KORVA_OS_FAULT("SetFileAttributes"))
        return false;
    char szPath[MAX_PATH_CHARS + 1];
    if (!ToSystemPath(pchPath, szPath, sizeof(szPath)))
        return false;
    struct stat st;
    if (stat(szPath, &st) != 0)
        return false;

    // Folders keep their permissions: on Windows their read-only bit does not
    // keep anything out of them.
    if (S_ISDIR(st.st_mode))
        return true;
    mode_t mode = st.st_mode & 07777;
    if (dwAttributes & ATTRIBUTE_READONLY)
        mode &= ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH);
    else
        mode |= S_IWUSR;
    return mode == (st.st_mode & 07777) || chmod(szPath, mode) == 0;
}

bool IsLink(const char* pchPath)
{
    if (KORVA_OS_FAULT("IsLink"))
        return false;
    char szPath[MAX_PATH_CHARS + 1];
    if (!ToSystemPath(pchPath, szPath, sizeof(szPath)))
        return false;
    struct stat st;
    return lstat(szPath, &st) == 0 && S_ISLNK(st.st_mode);
}

bool GetFileIdentity(const char* pchPath, FileIdentity* pIdentity)
{
    if (KORVA_OS_FAULT("GetFileIdentity"))
        return false;
    char szPath[MAX_PATH_CHARS + 1];
    if (!pIdentity || !ToSystemPath(pchPath, szPath, sizeof(szPath)))
        return false;
    struct stat st;
    if (stat(szPath, &st) != 0)
        return false;
    pIdentity->nVolume = static_cast<uint64_t>(st.st_dev);
    pIdentity->nIndex = static_cast<uint64_t>(st.st_ino);
    return true;
}

// ------------------------------------------------------------- listings ---

struct Find
{
    DIR* pDir;
    char szFolder[MAX_PATH_CHARS + 1];
    char szPattern[MAX_PATH_CHARS + 1];
    long lNextResult; // why FindNextFile last answered false
};

static bool MatchesPattern(const char* pchPattern, const char* pchName)
{
    // "*.*" is every name, as on Windows.
    if (!strcmp(pchPattern, "*.*") || !strcmp(pchPattern, "*"))
        return true;
#ifdef FNM_CASEFOLD
    return fnmatch(pchPattern, pchName, FNM_CASEFOLD) == 0;
#else
    return fnmatch(pchPattern, pchName, 0) == 0;
#endif
}

// The next name that matches, with its attributes; false at the end.
static bool ReadMatching(Find* hFind, FindData* pData)
{
    for (;;)
    {
        errno = 0;
        const struct dirent* pEntry = readdir(hFind->pDir);
        if (!pEntry)
            return false;
        if (!MatchesPattern(hFind->szPattern, pEntry->d_name))
            continue;
        if (strlen(pEntry->d_name) > MAX_PATH_CHARS)
            continue;

        Q_strncpy(pData->szFileName, pEntry->d_name, sizeof(pData->szFileName));
        // A name whose target cannot be reached (a dangling link) is listed
        // as a file; copying it then fails.
        struct stat st;
        pData->dwFileAttributes = ATTRIBUTE_NORMAL;
        if (fstatat(dirfd(hFind->pDir), pEntry->d_name, &st, 0) == 0)
            pData->dwFileAttributes = AttributesFromStat(st);
        // The listing says what the name itself is on most file systems; the
        // others are asked.
        pData->bLink = pEntry->d_type == DT_LNK;
        if (pEntry->d_type == DT_UNKNOWN)
            pData->bLink =
                fstatat(dirfd(hFind->pDir), pEntry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
        return true;
    }
}

long sys::FindFirstFile(const char* pchPattern, Find** phFind, FindData* pData)
{
    if (KORVA_OS_FAULT("FindFirstFile"))
    {
        *phFind = nullptr;
        return RESULT_ACCESS_DENIED;
    }
    if (!phFind || !pData)
        return RESULT_INVALID_PARAMETER;
    *phFind = nullptr;

    char szPath[MAX_PATH_CHARS + 1];
    if (!ToSystemPath(pchPattern, szPath, sizeof(szPath)))
        return RESULT_FILENAME_EXCED_RANGE;

    Find* hFind = static_cast<Find*>(g_pMemAlloc->Alloc(sizeof(Find)));
    if (!hFind)
        return RESULT_NOT_ENOUGH_MEMORY;

    // The folder is everything before the last separator ("/" when the
    // pattern lies in the root, "." when it has no folder).
    const char* pchSlash = strrchr(szPath, '/');
    if (pchSlash)
    {
        const int cchFolder = static_cast<int>(pchSlash - szPath);
        Q_strncpy(hFind->szFolder, cchFolder ? szPath : "/", cchFolder ? cchFolder + 1 : 2);
        Q_strncpy(hFind->szPattern, pchSlash + 1, sizeof(hFind->szPattern));
    }
    else
    {
        Q_strncpy(hFind->szFolder, ".", sizeof(hFind->szFolder));
        Q_strncpy(hFind->szPattern, szPath, sizeof(hFind->szPattern));
    }

    hFind->lNextResult = RESULT_SUCCESS;
    hFind->pDir = opendir(hFind->szFolder);
    if (!hFind->pDir)
    {
        const long nResult = (errno == ENOENT) ? RESULT_PATH_NOT_FOUND : ResultFromErrno(errno);
        g_pMemAlloc->Free(hFind);
        return nResult;
    }
    if (!ReadMatching(hFind, pData))
    {
        const long nResult = errno ? ResultFromErrno(errno) : RESULT_FILE_NOT_FOUND;
        FindClose(hFind);
        return nResult;
    }
    *phFind = hFind;
    return RESULT_SUCCESS;
}

bool FindNextFile(Find* hFind, FindData* pData)
{
    if (KORVA_OS_FAULT("FindNextFile"))
    {
        if (hFind)
            hFind->lNextResult = RESULT_ACCESS_DENIED;
        return false;
    }
    if (!hFind || !pData)
        return false;
    if (ReadMatching(hFind, pData))
        return true;
    // readdir leaves errno as it was at the end of the folder, and sets it
    // when the listing breaks off.
    hFind->lNextResult = errno ? ResultFromErrno(errno) : RESULT_NO_MORE_FILES;
    return false;
}

long GetFindNextResult(Find* hFind)
{
    return hFind ? hFind->lNextResult : RESULT_INVALID_PARAMETER;
}

void FindClose(Find* hFind)
{
    if (!hFind)
        return;
    closedir(hFind->pDir);
    g_pMemAlloc->Free(hFind);
}

} // namespace os
