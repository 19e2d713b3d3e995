// The operating-system layer on POSIX systems: a stand-in for the Windows
// calls the library makes, with the behaviour the library can observe on
// Windows (see os.h). The front (os.cpp) checks the arguments and converts
// the paths before these are called.
#include "platform/os/os.h"
#include "platform/os/os_sys.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/mortaz/strtools.h"

namespace os
{

// ----------------------------------------------------------------- paths ---

// Appends one character to a path being built; false when it does not fit.
static bool AppendChar(char* pchOut, int cchOut, int* pnLen, char ch)
{
    if (*pnLen >= cchOut - 1)
        return false;
    pchOut[(*pnLen)++] = ch;
    pchOut[*pnLen] = '\0';
    return true;
}

// Appends the components of pchPath ('/'-separated) to the absolute path in
// pchOut: empty components and "." are dropped, ".." removes the last
// component (never the root).
static bool AppendComponents(const char* pchPath, char* pchOut, int cchOut, int* pnLen)
{
    const char* pch = pchPath;
    while (*pch)
    {
        while (*pch == '/')
            ++pch;
        const char* pchStart = pch;
        while (*pch && *pch != '/')
            ++pch;
        const int cch = static_cast<int>(pch - pchStart);
        if (cch == 0 || (cch == 1 && pchStart[0] == '.'))
            continue;
        if (cch == 2 && pchStart[0] == '.' && pchStart[1] == '.')
        {
            while (*pnLen > 1 && pchOut[*pnLen - 1] != '/')
                --*pnLen;
            if (*pnLen > 1)
                --*pnLen;
            pchOut[*pnLen] = '\0';
            continue;
        }
        if (*pnLen > 1 && !AppendChar(pchOut, cchOut, pnLen, '/'))
            return false;
        for (int i = 0; i < cch; ++i)
        {
            if (!AppendChar(pchOut, cchOut, pnLen, pchStart[i]))
                return false;
        }
    }
    return true;
}

bool sys::GetFullPathName(const SystemPath& path, char* pchOut, int cchOut)
{
    if (cchOut < 2)
        return false;
    const char* szPath = path.sz;

    int nLen = 0;
    AppendChar(pchOut, cchOut, &nLen, '/');
    if (szPath[0] != '/')
    {
        char szCurrent[PATH_MAX];
        if (!getcwd(szCurrent, sizeof(szCurrent)) || !AppendComponents(szCurrent, pchOut, cchOut, &nLen))
            return false;
    }
    if (!AppendComponents(szPath, pchOut, cchOut, &nLen))
        return false;

    // A trailing separator stays, as Windows keeps it.
    const int cchPath = Q_strlen(szPath);
    return !(cchPath > 1 && szPath[cchPath - 1] == '/' && nLen > 1 && !AppendChar(pchOut, cchOut, &nLen, '/'));
}

bool sys::FileExists(const SystemPath& path)
{
    struct stat st;
    return stat(path.sz, &st) == 0 && S_ISREG(st.st_mode);
}

bool sys::SetCurrentFolder(const SystemPath& path)
{
    return chdir(path.sz) == 0;
}

bool sys::IsTerminal(FILE* pFile)
{
    return isatty(fileno(pFile)) != 0;
}

// ----------------------------------------------------------------- files ---

int OpenRegularFile(const char* pchPath, int nFlags, struct stat* pst)
{
    char szPath[MAX_PATH_CHARS + 1];
    if (!pchPath || !ToSystemPath(pchPath, szPath, sizeof(szPath)))
    {
        errno = pchPath ? ENAMETOOLONG : EINVAL;
        return -1;
    }

    int fd;
    do
    {
        fd = open(szPath, nFlags | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return -1;

    struct stat st;
    bool bRegular = fstat(fd, &st) == 0;
    if (bRegular && !S_ISREG(st.st_mode))
    {
        errno = S_ISDIR(st.st_mode) ? EISDIR : EACCES;
        bRegular = false;
    }
    if (!bRegular)
    {
        const int nError = errno;
        close(fd);
        errno = nError;
        return -1;
    }
    if (pst)
        *pst = st;
    return fd;
}

bool TryLock(int fd, int nOperation)
{
    int nResult;
    do
    {
        nResult = flock(fd, nOperation | LOCK_NB);
    } while (nResult != 0 && errno == EINTR);
    return nResult == 0;
}

bool CloseKeepingError(int fd)
{
    const int nError = errno;
    close(fd);
    errno = nError;
    return false;
}

// Reading and writing take the exclusive lock that stands in for share mode
// 0; holding takes a shared one. The lock comes before any change to the
// file, so an opener that is refused leaves it intact: a file created for
// writing has no O_TRUNC and is cut only once the lock is held. A regular
// file reads the same with or without O_NONBLOCK; the flag only kept the open
// from waiting.
bool sys::OpenFile(const SystemPath& path, FileOpening eOpening, SystemFile* phFile)
{
    static const int s_rgFlags[] = {O_RDONLY, O_WRONLY | O_CREAT, O_RDONLY};
    const int fd = OpenRegularFile(path.sz, s_rgFlags[eOpening], nullptr);
    if (fd < 0)
        return false;
    if (!TryLock(fd, eOpening == OPEN_FOR_HOLDING ? LOCK_SH : LOCK_EX))
        return CloseKeepingError(fd);
    if (eOpening == CREATE_FOR_WRITING)
    {
        int nResult;
        do
        {
            nResult = ftruncate(fd, 0);
        } while (nResult != 0 && errno == EINTR);
        if (nResult != 0)
            return CloseKeepingError(fd);
    }
    *phFile = fd;
    return true;
}

void sys::CloseFile(SystemFile hFile)
{
    // close() releases the lock; it is not retried on EINTR, since the
    // descriptor is gone either way.
    close(hFile);
}

uint32_t sys::GetFileSize(SystemFile hFile)
{
    struct stat st;
    if (fstat(hFile, &st) != 0)
        return 0xFFFFFFFFu;
    return static_cast<uint32_t>(static_cast<uint64_t>(st.st_size) & 0xFFFFFFFFu);
}

bool sys::ReadFile(SystemFile hFile, void* pDest, uint32_t cubToRead, uint32_t* pcubRead)
{
    uint32_t cubRead = 0;
    bool bOk = true;
    while (bOk && cubRead < cubToRead)
    {
        const ssize_t n = read(hFile, static_cast<char*>(pDest) + cubRead, cubToRead - cubRead);
        if (n < 0)
        {
            if (errno != EINTR)
                bOk = false;
            continue;
        }
        if (n == 0)
            break;
        cubRead += static_cast<uint32_t>(n);
    }
    *pcubRead = cubRead;
    return bOk;
}

bool sys::WriteFile(SystemFile hFile, const void* pSrc, uint32_t cubToWrite, uint32_t* pcubWritten)
{
    uint32_t cubWritten = 0;
    bool bOk = true;
    while (bOk && cubWritten < cubToWrite)
    {
        const ssize_t n = write(hFile, static_cast<const char*>(pSrc) + cubWritten, cubToWrite - cubWritten);
        if (n < 0)
        {
            if (errno != EINTR)
                bOk = false;
            continue;
        }
        if (n == 0)
            bOk = false;
        cubWritten += static_cast<uint32_t>(n);
    }
    *pcubWritten = cubWritten;
    return bOk;
}

bool sys::FlushFileBuffers(SystemFile hFile)
{
    int nResult;
    do
    {
        nResult = fsync(hFile);
    } while (nResult != 0 && errno == EINTR);
    return nResult == 0;
}

FILE* sys::OpenStream(const SystemPath& path, const char* pchMode)
{
    // The open(2) flags of an fopen mode: its letter, and '+' for both ways.
    // A file opened for writing is cut only once it is known to be a regular
    // file.
    const bool bBothWays = strchr(pchMode, '+') != nullptr;
    const int nAccess = bBothWays ? O_RDWR : (pchMode[0] == 'r' ? O_RDONLY : O_WRONLY);
    int nFlags;
    switch (pchMode[0])
    {
        case 'r':
            nFlags = nAccess;
            break;
        case 'w':
            nFlags = nAccess | O_CREAT;
            break;
        case 'a':
            nFlags = nAccess | O_CREAT | O_APPEND;
            break;
        default:
            errno = EINVAL;
            return nullptr;
    }

    const int fd = OpenRegularFile(path.sz, nFlags, nullptr);
    if (fd < 0)
        return nullptr;
    FILE* pStream = nullptr;
    if (pchMode[0] != 'w' || ftruncate(fd, 0) == 0)
        pStream = fdopen(fd, pchMode);
    if (!pStream)
        CloseKeepingError(fd);
    return pStream;
}

bool sys::IsFileHeld(const SystemPath& path)
{
    const int fd = OpenRegularFile(path.sz, O_RDONLY, nullptr);
    if (fd < 0)
        return false;
    // The exclusive lock is had only when no other open holds any; closing
    // the descriptor lets go of it at once.
    const bool bHeld = !TryLock(fd, LOCK_EX) && errno == EWOULDBLOCK;
    close(fd);
    return bHeld;
}

bool sys::IsFileAtPath(SystemFile hFile, const SystemPath& path)
{
    struct stat stOpen;
    struct stat stNamed;
    return fstat(hFile, &stOpen) == 0 && stat(path.sz, &stNamed) == 0 && stOpen.st_dev == stNamed.st_dev &&
           stOpen.st_ino == stNamed.st_ino;
}

// --------------------------------------------------------------- modules ---

// Keeps the loader's text of the last failure, or a fallback when it has none.
static void RecordModuleError(const char* pchFallback, char* pchError, int cchError)
{
    const char* pchLoaderError = dlerror();
    Q_strncpy(pchError, pchLoaderError ? pchLoaderError : pchFallback, cchError);
}

Module* sys::LoadModule(const SystemPath& path, char* pchError, int cchError)
{
    void* pHandle = dlopen(path.sz, RTLD_NOW | RTLD_LOCAL);
    if (!pHandle)
    {
        RecordModuleError("cannot load the library", pchError, cchError);
        // The loader's text usually begins with the path itself; callers name
        // the path already, so keep only the reason.
        const int cchPath = Q_strlen(path.sz);
        if (Q_strncmp(pchError, path.sz, cchPath) == 0 && pchError[cchPath] == ':' && pchError[cchPath + 1] == ' ')
            memmove(pchError, pchError + cchPath + 2, strlen(pchError + cchPath + 2) + 1);
        return nullptr;
    }
    return reinterpret_cast<Module*>(pHandle);
}

void* sys::GetModuleSymbol(Module* pModule, const char* pchName, char* pchError, int cchError)
{
    dlerror();
    void* pSymbol = dlsym(reinterpret_cast<void*>(pModule), pchName);
    if (!pSymbol)
        RecordModuleError("symbol not found", pchError, cchError);
    return pSymbol;
}

void sys::FreeModule(Module* pModule)
{
    dlclose(reinterpret_cast<void*>(pModule));
}

bool sys::GetExecutablePath(char* pchOut, int cchOut)
{
    const ssize_t n = readlink("/proc/self/exe", pchOut, static_cast<size_t>(cchOut));
    if (n <= 0 || n >= static_cast<ssize_t>(cchOut))
        return false;
    pchOut[n] = '\0';
    return true;
}

} // namespace os
