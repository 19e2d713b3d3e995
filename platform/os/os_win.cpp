// The operating-system layer on Windows: the Windows calls themselves, with
// the flags, access masks and share modes named in os.h.
#include "platform/os/os.h"
#include "platform/os/os_fault.h"
#include "platform/os/os_sys.h"

#include <io.h>
#include <windows.h>

// <windows.h> defines macros under some of the layer's names; in this file
// those names mean the layer's own functions, and the Windows calls are
// spelled out (GetFullPathNameA, FreeLibrary).
#undef FreeModule
#undef GetFullPathName

#include "platform/brendo/memalloc.h"
#include "platform/mortaz/strtools.h"

namespace os
{

// ----------------------------------------------------------------- paths ---

bool ToSystemPath(const char* pchPath, char* pchOut, int cchOut)
{
    if (!pchPath || !pchOut || cchOut <= 0)
        return false;
    if (Q_strlen(pchPath) >= cchOut)
    {
        pchOut[0] = '\0';
        return false;
    }
    Q_strncpy(pchOut, pchPath, cchOut);
    return true;
}

bool GetFullPathName(const char* pchPath, char* pchOut, int cchOut)
{
    if (!pchPath || !pchOut || cchOut <= 0)
        return false;
    pchOut[0] = '\0';
    const DWORD cch = GetFullPathNameA(pchPath, static_cast<DWORD>(cchOut), pchOut, nullptr);
    if (cch == 0 || cch >= static_cast<DWORD>(cchOut))
    {
        pchOut[0] = '\0';
        return false;
    }
    return true;
}

bool SetCurrentFolder(const char* pchPath)
{
    return pchPath && pchPath[0] && SetCurrentDirectoryA(pchPath) != 0;
}

bool IsTerminal(FILE* pFile)
{
    if (!pFile)
        return false;
    const HANDLE hFile = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(pFile)));
    DWORD dwMode = 0;
    return hFile != INVALID_HANDLE_VALUE && GetFileType(hFile) == FILE_TYPE_CHAR && GetConsoleMode(hFile, &dwMode) != 0;
}

bool sys::FileExists(const char* pchPath)
{
    if (KORVA_OS_FAULT("FileExists"))
        return false;
    if (!pchPath)
        return false;
    const DWORD dwAttributes = GetFileAttributesA(pchPath);
    return dwAttributes != INVALID_FILE_ATTRIBUTES &&
           (dwAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
}

// ----------------------------------------------------------------- files ---

struct File
{
    HANDLE hFile;
    char szPath[MAX_PATH_CHARS + 1]; // as the caller gave it, for reports
};

const char* FilePath(File* pFile)
{
    return pFile->szPath;
}

long LastSystemResult()
{
    return static_cast<long>(GetLastError());
}

int GetThreadError()
{
    return static_cast<int>(GetLastError());
}

void SetThreadError(int nError)
{
    SetLastError(static_cast<DWORD>(nError));
}

static File* OpenHandle(const char* pchPath, DWORD dwAccess, DWORD dwDisposition)
{
    if (!pchPath)
        return nullptr;
    const HANDLE hFile = CreateFileA(pchPath, dwAccess, 0, nullptr, dwDisposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (hFile == INVALID_HANDLE_VALUE)
        return nullptr;
    // A pipe, a console or another device is no file: a read could wait on
    // it without end.
    if (GetFileType(hFile) != FILE_TYPE_DISK)
    {
        CloseHandle(hFile);
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }

    File* pFile = static_cast<File*>(g_pMemAlloc->Alloc(sizeof(File)));
    if (!pFile)
    {
        CloseHandle(hFile);
        return nullptr;
    }
    pFile->hFile = hFile;
    Q_strncpy(pFile->szPath, pchPath, sizeof(pFile->szPath));
    return pFile;
}

File* sys::OpenFileForReading(const char* pchPath)
{
    if (KORVA_OS_FAULT("OpenFileForReading"))
        return nullptr;
    return OpenHandle(pchPath, GENERIC_READ, OPEN_EXISTING);
}

File* sys::CreateFileForWriting(const char* pchPath)
{
    if (KORVA_OS_FAULT("CreateFileForWriting"))
        return nullptr;
    return OpenHandle(pchPath, GENERIC_WRITE, CREATE_ALWAYS);
}

uint32_t GetFileSize(File* pFile)
{
    if (KORVA_OS_FAULT("GetFileSize"))
        return 0xFFFFFFFFu;
    if (!pFile)
        return INVALID_FILE_SIZE;
    return ::GetFileSize(pFile->hFile, nullptr);
}

bool sys::ReadFile(File* pFile, void* pDest, uint32_t cubToRead, uint32_t* pcubRead)
{
    if (KORVA_OS_FAULT("ReadFile"))
    {
        if (pcubRead)
            *pcubRead = 0;
        return false;
    }
    DWORD cubRead = 0;
    const bool bOk = pFile && ::ReadFile(pFile->hFile, pDest, cubToRead, &cubRead, nullptr);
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
    DWORD cubWritten = 0;
    const bool bOk = pFile && ::WriteFile(pFile->hFile, pSrc, cubToWrite, &cubWritten, nullptr);
    if (pcubWritten)
        *pcubWritten = cubWritten;
    return bOk;
}

bool FlushFileBuffers(File* pFile)
{
    if (KORVA_OS_FAULT("FlushFileBuffers"))
        return false;
    return pFile && ::FlushFileBuffers(pFile->hFile);
}

void CloseFile(File* pFile)
{
    if (!pFile)
        return;
    CloseHandle(pFile->hFile);
    g_pMemAlloc->Free(pFile);
}

File* sys::OpenFileForHolding(const char* pchPath)
{
    if (KORVA_OS_FAULT("OpenFileForHolding"))
        return nullptr;
    if (!pchPath)
        return nullptr;
    const HANDLE hFile = CreateFileA(pchPath, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL, nullptr);
    if (hFile == INVALID_HANDLE_VALUE)
        return nullptr;
    // A pipe, a console or another device is no file to hold.
    if (GetFileType(hFile) != FILE_TYPE_DISK)
    {
        CloseHandle(hFile);
        return nullptr;
    }

    File* pFile = static_cast<File*>(g_pMemAlloc->Alloc(sizeof(File)));
    if (!pFile)
    {
        CloseHandle(hFile);
        return nullptr;
    }
    pFile->hFile = hFile;
    Q_strncpy(pFile->szPath, pchPath, sizeof(pFile->szPath));
    return pFile;
}

FILE* sys::OpenStream(const char* pchPath, const char* pchMode)
{
    if (KORVA_OS_FAULT("OpenStream"))
        return nullptr;
    if (!pchPath || !pchMode)
        return nullptr;
    FILE* pStream = fopen(pchPath, pchMode);
    if (!pStream)
        return nullptr;
    // A pipe, a console or another device is no file.
    const HANDLE hFile = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(pStream)));
    if (GetFileType(hFile) != FILE_TYPE_DISK)
    {
        fclose(pStream);
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    return pStream;
}

bool IsFileHeld(const char* pchPath)
{
    if (KORVA_OS_FAULT("IsFileHeld"))
        return false;
    if (!pchPath)
        return false;
    const HANDLE hFile = CreateFileA(pchPath, GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (hFile == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_SHARING_VIOLATION;
    CloseHandle(hFile);
    return false;
}

bool IsFileAtPath(File* pFile, const char* pchPath)
{
    if (KORVA_OS_FAULT("IsFileAtPath"))
        return false;
    if (!pFile || !pchPath)
        return false;
    // No access is asked for and every kind of sharing is granted, so the
    // open is refused by no holder.
    const HANDLE hNamed = CreateFileA(pchPath, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (hNamed == INVALID_HANDLE_VALUE)
        return false;
    // A volume serial of 0 counts as unknown: Wine reports 0 for a handle
    // whose file has been moved to another name since it was opened.
    BY_HANDLE_FILE_INFORMATION open = {};
    BY_HANDLE_FILE_INFORMATION named = {};
    const bool bSame = GetFileInformationByHandle(pFile->hFile, &open) && GetFileInformationByHandle(hNamed, &named) &&
                       (open.dwVolumeSerialNumber == named.dwVolumeSerialNumber || open.dwVolumeSerialNumber == 0 ||
                        named.dwVolumeSerialNumber == 0) &&
                       open.nFileIndexHigh == named.nFileIndexHigh && open.nFileIndexLow == named.nFileIndexLow;
    CloseHandle(hNamed);
    return bSame;
}

// --------------------------------------------------------------- modules ---

static char s_szModuleError[512];

// Keeps the system's text for the calling thread's last error, as one line.
static void RecordModuleError()
{
    const DWORD dwError = GetLastError();
    char szText[400];
    const DWORD cch = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, dwError, 0,
                                     szText, sizeof(szText), nullptr);
    int nLen = static_cast<int>(cch);
    // The system's text ends in a full stop and a line break.
    while (nLen > 0 &&
           (szText[nLen - 1] == '\r' || szText[nLen - 1] == '\n' || szText[nLen - 1] == ' ' || szText[nLen - 1] == '.'))
        --nLen;
    szText[nLen] = '\0';
    if (nLen > 0)
        Q_snprintf(s_szModuleError, sizeof(s_szModuleError), "%s (error %u)", szText, static_cast<unsigned>(dwError));
    else
        Q_snprintf(s_szModuleError, sizeof(s_szModuleError), "error %u", static_cast<unsigned>(dwError));
}

Module* sys::LoadModule(const char* pchPath)
{
    if (KORVA_OS_FAULT("LoadModule"))
        return nullptr;
    if (!pchPath)
    {
        Q_strncpy(s_szModuleError, "no path", sizeof(s_szModuleError));
        return nullptr;
    }
    const HMODULE hModule = LoadLibraryA(pchPath);
    if (!hModule)
    {
        RecordModuleError();
        return nullptr;
    }
    return reinterpret_cast<Module*>(hModule);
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
    const FARPROC pfn = GetProcAddress(reinterpret_cast<HMODULE>(pModule), pchName);
    if (!pfn)
    {
        RecordModuleError();
        return nullptr;
    }
    return reinterpret_cast<void*>(pfn);
}

void FreeModule(Module* pModule)
{
    if (pModule)
        FreeLibrary(reinterpret_cast<HMODULE>(pModule));
}

const char* GetModuleError()
{
    return s_szModuleError;
}

void FormatModuleFileName(const char* pchBaseName, char* pchOut, int cchOut)
{
    Q_snprintf(pchOut, cchOut, "%s.dll", pchBaseName ? pchBaseName : "");
}

bool GetExecutableFolder(char* pchOut, int cchOut)
{
    if (!pchOut || cchOut <= 0)
        return false;
    pchOut[0] = '\0';

    char szExe[MAX_PATH_CHARS + 1];
    const DWORD cch = GetModuleFileNameA(nullptr, szExe, sizeof(szExe));
    // A name that fills the buffer was cut (and may lack its terminator).
    if (cch == 0 || cch >= sizeof(szExe))
        return false;
    szExe[cch] = '\0';

    int iSeparator = static_cast<int>(cch) - 1;
    while (iSeparator >= 0 && szExe[iSeparator] != '\\' && szExe[iSeparator] != '/')
        --iSeparator;
    if (iSeparator < 0)
        return false;
    szExe[iSeparator] = '\0';

    if (Q_strlen(szExe) >= cchOut)
        return false;
    Q_strncpy(pchOut, szExe, cchOut);
    return true;
}

} // namespace os
