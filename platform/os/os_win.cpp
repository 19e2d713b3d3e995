// The operating-system layer on Windows: the Windows calls themselves, with
// the flags, access masks and share modes named in os.h. The front (os.cpp)
// checks the arguments before these are called.
#include "platform/os/os.h"
#include "platform/os/os_sys.h"

#include <io.h>
#include <windows.h>

// <windows.h> defines macros under some of the layer's names; in this file
// those names mean the layer's own functions, and the Windows calls are
// spelled out (GetFullPathNameA, FreeLibrary).
#undef FreeModule
#undef GetFullPathName

#include "platform/mortaz/strtools.h"

namespace os
{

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

// ----------------------------------------------------------------- paths ---

bool sys::GetFullPathName(const SystemPath& path, char* pchOut, int cchOut)
{
    const DWORD cch = GetFullPathNameA(path.sz, static_cast<DWORD>(cchOut), pchOut, nullptr);
    return cch != 0 && cch < static_cast<DWORD>(cchOut);
}

bool sys::FileExists(const SystemPath& path)
{
    const DWORD dwAttributes = GetFileAttributesA(path.sz);
    return dwAttributes != INVALID_FILE_ATTRIBUTES &&
           (dwAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
}

bool sys::SetCurrentFolder(const SystemPath& path)
{
    return SetCurrentDirectoryA(path.sz) != 0;
}

// The system's handle beneath a C stream.
static HANDLE StreamHandle(FILE* pFile)
{
    return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(pFile)));
}

bool sys::IsTerminal(FILE* pFile)
{
    const HANDLE hFile = StreamHandle(pFile);
    DWORD dwMode = 0;
    return hFile != INVALID_HANDLE_VALUE && GetFileType(hFile) == FILE_TYPE_CHAR && GetConsoleMode(hFile, &dwMode) != 0;
}

// ----------------------------------------------------------------- files ---

bool sys::OpenFile(const SystemPath& path, FileOpening eOpening, SystemFile* phFile)
{
    static const struct
    {
        DWORD dwAccess;
        DWORD dwShareMode;
        DWORD dwDisposition;
    } s_rgOpenings[] = {
        {GENERIC_READ, 0, OPEN_EXISTING},
        {GENERIC_WRITE, 0, CREATE_ALWAYS},
        {GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, OPEN_EXISTING},
    };
    const auto& opening = s_rgOpenings[eOpening];
    const HANDLE hFile = CreateFileA(path.sz, opening.dwAccess, opening.dwShareMode, nullptr, opening.dwDisposition,
                                     FILE_ATTRIBUTE_NORMAL, nullptr);
    if (hFile == INVALID_HANDLE_VALUE)
        return false;
    // A pipe, a console or another device is no file: a read could wait on
    // it without end.
    if (GetFileType(hFile) != FILE_TYPE_DISK)
    {
        CloseHandle(hFile);
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    *phFile = hFile;
    return true;
}

void sys::CloseFile(SystemFile hFile)
{
    CloseHandle(hFile);
}

uint32_t sys::GetFileSize(SystemFile hFile)
{
    return ::GetFileSize(hFile, nullptr);
}

bool sys::ReadFile(SystemFile hFile, void* pDest, uint32_t cubToRead, uint32_t* pcubRead)
{
    DWORD cubRead = 0;
    const bool bOk = ::ReadFile(hFile, pDest, cubToRead, &cubRead, nullptr) != 0;
    *pcubRead = cubRead;
    return bOk;
}

bool sys::WriteFile(SystemFile hFile, const void* pSrc, uint32_t cubToWrite, uint32_t* pcubWritten)
{
    DWORD cubWritten = 0;
    const bool bOk = ::WriteFile(hFile, pSrc, cubToWrite, &cubWritten, nullptr) != 0;
    *pcubWritten = cubWritten;
    return bOk;
}

bool sys::FlushFileBuffers(SystemFile hFile)
{
    return ::FlushFileBuffers(hFile) != 0;
}

FILE* sys::OpenStream(const SystemPath& path, const char* pchMode)
{
    FILE* pStream = fopen(path.sz, pchMode);
    if (!pStream)
        return nullptr;
    // A pipe, a console or another device is no file.
    if (GetFileType(StreamHandle(pStream)) != FILE_TYPE_DISK)
    {
        fclose(pStream);
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    return pStream;
}

bool sys::IsFileHeld(const SystemPath& path)
{
    const HANDLE hFile = CreateFileA(path.sz, GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (hFile == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_SHARING_VIOLATION;
    CloseHandle(hFile);
    return false;
}

bool sys::IsFileAtPath(SystemFile hFile, const SystemPath& path)
{
    // No access is asked for and every kind of sharing is granted, so the
    // open is refused by no holder.
    const HANDLE hNamed = CreateFileA(path.sz, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (hNamed == INVALID_HANDLE_VALUE)
        return false;
    // A volume serial of 0 counts as unknown: Wine reports 0 for a handle
    // whose file has been moved to another name since it was opened.
    BY_HANDLE_FILE_INFORMATION open = {};
    BY_HANDLE_FILE_INFORMATION named = {};
    const bool bSame = GetFileInformationByHandle(hFile, &open) && GetFileInformationByHandle(hNamed, &named) &&
                       (open.dwVolumeSerialNumber == named.dwVolumeSerialNumber || open.dwVolumeSerialNumber == 0 ||
                        named.dwVolumeSerialNumber == 0) &&
                       open.nFileIndexHigh == named.nFileIndexHigh && open.nFileIndexLow == named.nFileIndexLow;
    CloseHandle(hNamed);
    return bSame;
}

// --------------------------------------------------------------- modules ---

// Keeps the system's text for the calling thread's last error, as one line.
static void RecordModuleError(char* pchError, int cchError)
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
        Q_snprintf(pchError, cchError, "%s (error %u)", szText, static_cast<unsigned>(dwError));
    else
        Q_snprintf(pchError, cchError, "error %u", static_cast<unsigned>(dwError));
}

Module* sys::LoadModule(const SystemPath& path, char* pchError, int cchError)
{
    const HMODULE hModule = LoadLibraryA(path.sz);
    if (!hModule)
        RecordModuleError(pchError, cchError);
    return reinterpret_cast<Module*>(hModule);
}

void* sys::GetModuleSymbol(Module* pModule, const char* pchName, char* pchError, int cchError)
{
    const FARPROC pfn = GetProcAddress(reinterpret_cast<HMODULE>(pModule), pchName);
    if (!pfn)
        RecordModuleError(pchError, cchError);
    return reinterpret_cast<void*>(pfn);
}

void sys::FreeModule(Module* pModule)
{
    FreeLibrary(reinterpret_cast<HMODULE>(pModule));
}

bool sys::GetExecutablePath(char* pchOut, int cchOut)
{
    const DWORD cch = GetModuleFileNameA(nullptr, pchOut, static_cast<DWORD>(cchOut));
    // A name that fills the buffer was cut (and may lack its terminator).
    if (cch == 0 || cch >= static_cast<DWORD>(cchOut))
        return false;
    pchOut[cch] = '\0';
    return true;
}

} // namespace os
