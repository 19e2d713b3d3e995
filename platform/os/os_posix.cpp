// The operating-system layer on POSIX systems: a stand-in for the Windows
// calls the library makes, with the behaviour the library can observe on
// Windows (see os.h).
#include "platform/os/os.h"
#include "platform/os/os_fault.h"
#include "platform/os/os_sys.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/brendo/memalloc.h"
#include "platform/mortaz/strtools.h"

namespace os
{

// ----------------------------------------------------------------- paths ---

bool ToSystemPath(const char* pchPath, char* pchOut, int cchOut)
{
    if (!pchPath || !pchOut || cchOut <= 0)
        return false;

    int i = 0;
    for (; pchPath[i]; ++i)
    {
        if (i >= cchOut - 1)
        {
            pchOut[0] = '\0';
            return false;
        }
        pchOut[i] = (pchPath[i] == '\\') ? '/' : pchPath[i];
    }
    pchOut[i] = '\0';
    return true;
}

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

bool GetFullPathName(const char* pchPath, char* pchOut, int cchOut)
{
    if (!pchPath || !pchOut || cchOut < 2)
        return false;
    pchOut[0] = '\0';

    char szPath[MAX_PATH_CHARS + 1];
    if (!ToSystemPath(pchPath, szPath, sizeof(szPath)) || !szPath[0])
        return false;

    int nLen = 0;
    AppendChar(pchOut, cchOut, &nLen, '/');
    if (szPath[0] != '/')
    {
        char szCurrent[PATH_MAX];
        if (!getcwd(szCurrent, sizeof(szCurrent)) || !AppendComponents(szCurrent, pchOut, cchOut, &nLen))
        {
            pchOut[0] = '\0';
            return false;
        }
    }
    if (!AppendComponents(szPath, pchOut, cchOut, &nLen))
    {
        pchOut[0] = '\0';
        return false;
    }

    // A trailing separator stays, as Windows keeps it.
    const int cchPath = Q_strlen(szPath);
    if (cchPath > 1 && szPath[cchPath - 1] == '/' && nLen > 1 && !AppendChar(pchOut, cchOut, &nLen, '/'))
    {
        pchOut[0] = '\0';
        return false;
    }
    return true;
}

bool sys::FileExists(const char* pchPath)
{
    if (KORVA_OS_FAULT("FileExists"))
        return false;
    char szPath[MAX_PATH_CHARS + 1];
    if (!ToSystemPath(pchPath, szPath, sizeof(szPath)))
        return false;

    struct stat st;
    return stat(szPath, &st) == 0 && S_ISREG(st.st_mode);
}

bool SetCurrentFolder(const char* pchPath)
{
    char szPath[MAX_PATH_CHARS + 1];
    return pchPath && ToSystemPath(pchPath, szPath, sizeof(szPath)) && szPath[0] && chdir(szPath) == 0;
}

bool IsTerminal(FILE* pFile)
{
    return pFile && isatty(fileno(pFile)) != 0;
}

// ----------------------------------------------------------------- files ---

struct File
{
    int fd;
    char szPath[MAX_PATH_CHARS + 1]; // as the caller gave it, for reports
};

const char* FilePath(File* pFile)
{
    return pFile->szPath;
}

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

// Opens, then takes the exclusive lock that stands in for share mode 0. The
// lock comes before any change to the file, so an opener that is refused
// leaves it intact.
static File* OpenLocked(const char* pchPath, int nFlags)
{
    const int fd = OpenRegularFile(pchPath, nFlags, nullptr);
    if (fd < 0)
        return nullptr;

    int nResult;
    do
    {
        nResult = flock(fd, LOCK_EX | LOCK_NB);
    } while (nResult != 0 && errno == EINTR);
    if (nResult != 0)
    {
        const int nError = errno;
        close(fd);
        errno = nError;
        return nullptr;
    }

    File* pFile = static_cast<File*>(g_pMemAlloc->Alloc(sizeof(File)));
    if (!pFile)
    {
        close(fd);
        errno = ENOMEM;
        return nullptr;
    }
    pFile->fd = fd;
    Q_strncpy(pFile->szPath, pchPath, sizeof(pFile->szPath));
    return pFile;
}

File* sys::OpenFileForReading(const char* pchPath)
{
    if (KORVA_OS_FAULT("OpenFileForReading"))
        return nullptr;
    return OpenLocked(pchPath, O_RDONLY);
}

File* sys::CreateFileForWriting(const char* pchPath)
{
    if (KORVA_OS_FAULT("CreateFileForWriting"))
        return nullptr;
    // No O_TRUNC: the file is cut only once the lock is held.
    File* pFile = OpenLocked(pchPath, O_WRONLY | O_CREAT);
    if (!pFile)
        return nullptr;

    int nResult;
    do
    {
        nResult = ftruncate(pFile->fd, 0);
    } while (nResult != 0 && errno == EINTR);
    if (nResult != 0)
    {
        CloseFile(pFile);
        return nullptr;
    }
    return pFile;
}

uint32_t GetFileSize(File* pFile)
{
    if (KORVA_OS_FAULT("GetFileSize"))
        return 0xFFFFFFFFu;
    struct stat st;
    if (!pFile || fstat(pFile->fd, &st) != 0)
        return 0xFFFFFFFFu;
    return static_cast<uint32_t>(static_cast<uint64_t>(st.st_size) & 0xFFFFFFFFu);
}

bool sys::ReadFile(File* pFile, void* pDest, uint32_t cubToRead, uint32_t* pcubRead)
{
    if (KORVA_OS_FAULT("ReadFile"))
    {
        if (pcubRead)
            *pcubRead = 0;
        return false;
    }
    uint32_t cubRead = 0;
    bool bOk = (pFile != nullptr) && (pDest != nullptr || cubToRead == 0);
    while (bOk && cubRead < cubToRead)
    {
        const ssize_t n = read(pFile->fd, static_cast<char*>(pDest) + cubRead, cubToRead - cubRead);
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
    if (pcubRead)
        *pcubRead = cubRead;
    return bOk;
}

bool sys::WriteFile(File* pFile, const void* pSrc, uint32_t cubToWrite, uint32_t* pcubWritten)
{
    if (KORVA_OS_FAULT("WriteFile"))
    {
        if (pcubWritten)
            *pcubWritten = 0;
        return false;
    }
    uint32_t cubWritten = 0;
    bool bOk = (pFile != nullptr) && (pSrc != nullptr || cubToWrite == 0);
    while (bOk && cubWritten < cubToWrite)
    {
        const ssize_t n = write(pFile->fd, static_cast<const char*>(pSrc) + cubWritten, cubToWrite - cubWritten);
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
    if (pcubWritten)
        *pcubWritten = cubWritten;
    return bOk;
}

bool FlushFileBuffers(File* pFile)
{
    if (KORVA_OS_FAULT("FlushFileBuffers"))
        return false;
    if (!pFile)
        return false;
    int nResult;
    do
    {
        nResult = fsync(pFile->fd);
    } while (nResult != 0 && errno == EINTR);
    return nResult == 0;
}

void CloseFile(File* pFile)
{
    if (!pFile)
        return;
    // close() releases the lock; it is not retried on EINTR, since the
    // descriptor is gone either way.
    close(pFile->fd);
    g_pMemAlloc->Free(pFile);
}

FILE* sys::OpenStream(const char* pchPath, const char* pchMode)
{
    if (KORVA_OS_FAULT("OpenStream"))
        return nullptr;
    if (!pchMode)
    {
        errno = EINVAL;
        return nullptr;
    }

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

    const int fd = OpenRegularFile(pchPath, nFlags, nullptr);
    if (fd < 0)
        return nullptr;
    FILE* pStream = nullptr;
    if (pchMode[0] != 'w' || ftruncate(fd, 0) == 0)
        pStream = fdopen(fd, pchMode);
    if (!pStream)
    {
        const int nError = errno;
        close(fd);
        errno = nError;
    }
    return pStream;
}

// One flock tried without waiting; false when another open holds a lock that
// stands in its way.
static bool TryLock(int fd, int nOperation)
{
    int nResult;
    do
    {
        nResult = flock(fd, nOperation | LOCK_NB);
    } while (nResult != 0 && errno == EINTR);
    return nResult == 0;
}

File* sys::OpenFileForHolding(const char* pchPath)
{
    if (KORVA_OS_FAULT("OpenFileForHolding"))
        return nullptr;
    const int fd = OpenRegularFile(pchPath, O_RDONLY, nullptr);
    if (fd < 0)
        return nullptr;
    // A regular file reads the same with or without O_NONBLOCK; the flag only
    // kept the open from waiting.
    if (!TryLock(fd, LOCK_SH))
    {
        close(fd);
        return nullptr;
    }

    File* pFile = static_cast<File*>(g_pMemAlloc->Alloc(sizeof(File)));
    if (!pFile)
    {
        close(fd);
        return nullptr;
    }
    pFile->fd = fd;
    Q_strncpy(pFile->szPath, pchPath, sizeof(pFile->szPath));
    return pFile;
}

bool IsFileHeld(const char* pchPath)
{
    if (KORVA_OS_FAULT("IsFileHeld"))
        return false;
    const int fd = OpenRegularFile(pchPath, O_RDONLY, nullptr);
    if (fd < 0)
        return false;
    // The exclusive lock is had only when no other open holds any; closing
    // the descriptor lets go of it at once.
    const bool bHeld = !TryLock(fd, LOCK_EX) && errno == EWOULDBLOCK;
    close(fd);
    return bHeld;
}

bool IsFileAtPath(File* pFile, const char* pchPath)
{
    if (KORVA_OS_FAULT("IsFileAtPath"))
        return false;
    char szPath[MAX_PATH_CHARS + 1];
    struct stat stOpen;
    struct stat stNamed;
    return pFile && pchPath && ToSystemPath(pchPath, szPath, sizeof(szPath)) && fstat(pFile->fd, &stOpen) == 0 &&
           stat(szPath, &stNamed) == 0 && stOpen.st_dev == stNamed.st_dev && stOpen.st_ino == stNamed.st_ino;
}

// --------------------------------------------------------------- modules ---

static char s_szModuleError[512];

// Keeps the loader's text of the last failure, or a fallback when it has none.
static void RecordModuleError(const char* pchFallback)
{
    const char* pchError = dlerror();
    Q_strncpy(s_szModuleError, pchError ? pchError : pchFallback, sizeof(s_szModuleError));
}

Module* sys::LoadModule(const char* pchPath)
{
    if (KORVA_OS_FAULT("LoadModule"))
        return nullptr;
    char szPath[MAX_PATH_CHARS + 1];
    if (!pchPath || !ToSystemPath(pchPath, szPath, sizeof(szPath)))
    {
        Q_strncpy(s_szModuleError, pchPath ? "path too long" : "no path", sizeof(s_szModuleError));
        return nullptr;
    }

    void* pHandle = dlopen(szPath, RTLD_NOW | RTLD_LOCAL);
    if (!pHandle)
    {
        RecordModuleError("cannot load the library");
        // The loader's text usually begins with the path itself; callers name
        // the path already, so keep only the reason.
        const int cchPath = Q_strlen(szPath);
        if (Q_strncmp(s_szModuleError, szPath, cchPath) == 0 && s_szModuleError[cchPath] == ':' &&
            s_szModuleError[cchPath + 1] == ' ')
        {
            char szReason[sizeof(s_szModuleError)];
            Q_strncpy(szReason, s_szModuleError + cchPath + 2, sizeof(szReason));
            Q_strncpy(s_szModuleError, szReason, sizeof(s_szModuleError));
        }
        return nullptr;
    }
    return reinterpret_cast<Module*>(pHandle);
}

void* GetModuleSymbol(Module* pModule, const char* pchName)
{
    if (KORVA_OS_FAULT("GetModuleSymbol"))
        return nullptr;
    if (!pModule || !pchName)
    {
        Q_strncpy(s_szModuleError, "no library or no name", sizeof(s_szModuleError));
        return nullptr;
    }
    dlerror();
    void* pSymbol = dlsym(reinterpret_cast<void*>(pModule), pchName);
    if (!pSymbol)
        RecordModuleError("symbol not found");
    return pSymbol;
}

void FreeModule(Module* pModule)
{
    if (pModule)
        dlclose(reinterpret_cast<void*>(pModule));
}

const char* GetModuleError()
{
    return s_szModuleError;
}

void FormatModuleFileName(const char* pchBaseName, char* pchOut, int cchOut)
{
    Q_snprintf(pchOut, cchOut, "lib%s.so", pchBaseName ? pchBaseName : "");
}

bool GetExecutableFolder(char* pchOut, int cchOut)
{
    if (!pchOut || cchOut <= 0)
        return false;
    pchOut[0] = '\0';

    char szExe[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", szExe, sizeof(szExe));
    if (n <= 0 || n >= static_cast<ssize_t>(sizeof(szExe)))
        return false;
    szExe[n] = '\0';

    // Cut at the last separator; the root folder keeps its '/'.
    ssize_t iSlash = n - 1;
    while (iSlash > 0 && szExe[iSlash] != '/')
        --iSlash;
    szExe[iSlash > 0 ? iSlash : 1] = '\0';

    if (Q_strlen(szExe) >= cchOut)
        return false;
    Q_strncpy(pchOut, szExe, cchOut);
    return true;
}

} // namespace os
