// File and folder work on POSIX systems: copying, creating, deleting, the
// read-only attribute and folder listings, imitating the Windows calls the
// file and folder actions make (see os.h). The front (os_fileops.cpp) checks
// the arguments and converts the paths before these are called.
#include "platform/os/os.h"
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

bool sys::CopyFile(const SystemPath& from, const SystemPath& to)
{
    const char* szSource = from.sz;
    const char* szDest = to.sz;

    // The source is opened for reading with others allowed to read: a file
    // that an opener of this layer holds (share mode 0) cannot be copied.
    // Both ends must be regular files (a FIFO or a device has no end), and
    // neither open waits.
    struct stat stSource;
    const int fdSource = OpenRegularFile(szSource, O_RDONLY, &stSource);
    if (fdSource < 0)
        return false;
    if (!TryLock(fdSource, LOCK_SH))
        return CloseKeepingError(fdSource);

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
        return CloseKeepingError(fdSource);
    bool bOk = !(stDest.st_dev == stSource.st_dev && stDest.st_ino == stSource.st_ino) &&
               (bCreated || !IsReadOnly(stDest)) && TryLock(fdDest, LOCK_EX);
    if (!bOk)
    {
        CloseKeepingError(fdDest);
        return CloseKeepingError(fdSource);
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

long sys::CreateDirectory(const SystemPath& path)
{
    if (!path.sz[0])
        return RESULT_PATH_NOT_FOUND;
    if (mkdir(path.sz, 0777) == 0)
        return RESULT_SUCCESS;
    if (errno == ENOENT)
        return RESULT_PATH_NOT_FOUND;
    return ResultFromErrno(errno);
}

bool sys::DeleteFile(const SystemPath& path)
{
    struct stat st;
    if (lstat(path.sz, &st) != 0 || S_ISDIR(st.st_mode))
        return false;
    // Windows refuses to delete a read-only file, whoever asks.
    if (!S_ISLNK(st.st_mode) && IsReadOnly(st))
        return false;
    return unlink(path.sz) == 0;
}

bool sys::MoveFileReplacing(const SystemPath& from, const SystemPath& to)
{
    struct stat st;
    if (lstat(from.sz, &st) != 0 || S_ISDIR(st.st_mode))
        return false;
    // Windows refuses to replace a read-only file, whoever asks.
    if (lstat(to.sz, &st) == 0 && !S_ISLNK(st.st_mode) && IsReadOnly(st))
        return false;
    return rename(from.sz, to.sz) == 0;
}

static uint32_t AttributesFromStat(const struct stat& st)
{
    if (S_ISDIR(st.st_mode))
        return ATTRIBUTE_DIRECTORY | (((st.st_mode & S_IWUSR) == 0) ? static_cast<uint32_t>(ATTRIBUTE_READONLY) : 0u);
    return IsReadOnly(st) ? ATTRIBUTE_READONLY : ATTRIBUTE_NORMAL;
}

uint32_t sys::GetFileAttributes(const SystemPath& path)
{
    struct stat st;
    if (stat(path.sz, &st) != 0)
        return INVALID_ATTRIBUTES;
    return AttributesFromStat(st);
}

bool sys::SetFileAttributes(const SystemPath& path, uint32_t dwAttributes)
{
    struct stat st;
    if (stat(path.sz, &st) != 0)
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
    return mode == (st.st_mode & 07777) || chmod(path.sz, mode) == 0;
}

bool sys::IsLink(const SystemPath& path)
{
    struct stat st;
    return lstat(path.sz, &st) == 0 && S_ISLNK(st.st_mode);
}

bool sys::GetFileIdentity(const SystemPath& path, FileIdentity* pIdentity)
{
    struct stat st;
    if (stat(path.sz, &st) != 0)
        return false;
    pIdentity->nVolume = static_cast<uint64_t>(st.st_dev);
    pIdentity->nIndex = static_cast<uint64_t>(st.st_ino);
    return true;
}

// ------------------------------------------------------------- listings ---

struct Find
{
    FindState state; // first: the front's part
    DIR* pDir;
    char szFolder[MAX_PATH_CHARS + 1];
    char szPattern[MAX_PATH_CHARS + 1];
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

long sys::FindFirstFile(const SystemPath& pattern, Find** phFind, FindData* pData)
{
    const char* szPath = pattern.sz;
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
        sys::FindClose(hFind);
        return nResult;
    }
    *phFind = hFind;
    return RESULT_SUCCESS;
}

long sys::FindNextFile(Find* hFind, FindData* pData)
{
    if (ReadMatching(hFind, pData))
        return RESULT_SUCCESS;
    // readdir leaves errno as it was at the end of the folder, and sets it
    // when the listing breaks off.
    return errno ? ResultFromErrno(errno) : RESULT_NO_MORE_FILES;
}

void sys::FindClose(Find* hFind)
{
    closedir(hFind->pDir);
    g_pMemAlloc->Free(hFind);
}

} // namespace os
