// The operating-system layer's front for paths, files and modules: each call
// of os.h defined once, with its fault point, its argument checks, the work
// both systems share and its report to the operation trace. What differs
// between systems is in os_posix.cpp and os_win.cpp (see os_sys.h).
#include "platform/os/os.h"

#include "platform/brendo/memalloc.h"
#include "platform/mortaz/strtools.h"
#include "platform/os/os_fault.h"
#include "platform/os/os_sys.h"
#include "platform/os/os_trace.h"

namespace os
{

// ----------------------------------------------------------------- paths ---

bool ToSystemPath(const char* pchPath, char* pchOut, int cchOut)
{
    // Fails without writing anything when there is no path, no output buffer or no room at all.
    if (!pchPath || !pchOut || cchOut <= 0)
        return false;
    // The path is never cut to fit. With cchOut 260, a path of 259 characters fits with its
    // terminator, while one of 260 fails and leaves an empty output.
    if (Q_strlen(pchPath) >= cchOut)
    {
        pchOut[0] = '\0';
        return false;
    }
    int i = 0;
    for (; pchPath[i]; ++i)
        pchOut[i] = (!KORVA_PLATFORM_WINDOWS && pchPath[i] == '\\') ? '/' : pchPath[i];
    pchOut[i] = '\0';
    return true;
}

bool MakeSystemPath(const char* pchPath, SystemPath* pPath)
{
    // Uses the whole buffer of the SystemPath as its capacity, so a path too long for it fails
    // here, before any system call sees it.
    return ToSystemPath(pchPath, pPath->sz, sizeof(pPath->sz));
}

bool GetFullPathName(const char* pchPath, char* pchOut, int cchOut)
{
    if (!pchPath || !pchOut || cchOut <= 0)
        return false;
    // Emptied first so that every early return below leaves an empty result.
    pchOut[0] = '\0';
    SystemPath path;
    // An empty path is refused here rather than handed to the system.
    if (!MakeSystemPath(pchPath, &path) || !path.sz[0])
        return false;
    if (sys::GetFullPathName(path, pchOut, cchOut))
        return true;
    // Emptied again so a failed system call leaves an empty result, whatever it may have written.
    pchOut[0] = '\0';
    return false;
}

bool FileExists(const char* pchPath)
{
    SystemPath path;
    // Evaluated left to right: a tripped fault point or a path that does not convert answers "no"
    // without touching the file system.
    const bool bExists = !KORVA_OS_FAULT("FileExists") && MakeSystemPath(pchPath, &path) && sys::FileExists(path);
    if (IsTraceOn())
    {
        CLastErrorKeeper keeper;
        TraceOperation(TRACE_FILE, "FileExists", pchPath, nullptr, true, bExists ? "yes" : "no");
    }
    return bExists;
}

bool SetCurrentFolder(const char* pchPath)
{
    SystemPath path;
    // As in GetFullPathName, an empty path is refused before the system call.
    return MakeSystemPath(pchPath, &path) && path.sz[0] && sys::SetCurrentFolder(path);
}

bool IsTerminal(FILE* pFile)
{
    return pFile && sys::IsTerminal(pFile);
}

// ----------------------------------------------------------------- files ---

const char* FilePath(File* pFile)
{
    return pFile->szPath;
}

// Opens a file in one of the layer's three ways and wraps the system's handle.
static File* OpenFile(const char* pchPath, sys::FileOpening eOpening)
{
    SystemPath path;
    SystemFile hFile;
    if (!MakeSystemPath(pchPath, &path) || !sys::OpenFile(path, eOpening, &hFile))
        return nullptr;

    // The wrapper comes from g_pMemAlloc and is released only by CloseFile. When this allocation
    // fails, the handle just opened is closed so it does not leak.
    File* pFile = static_cast<File*>(g_pMemAlloc->Alloc(sizeof(File)));
    if (!pFile)
    {
        sys::CloseFile(hFile);
        return nullptr;
    }
    pFile->hFile = hFile;
    // Keeps the caller's path as given, not the system form, cut to fit szPath; FilePath returns
    // this copy.
    Q_strncpy(pFile->szPath, pchPath, sizeof(pFile->szPath));
    return pFile;
}

File* OpenFileForReading(const char* pchPath)
{
    // The fault point is checked before any work. Either way the outcome is reported to the trace.
    File* pFile = KORVA_OS_FAULT("OpenFileForReading") ? nullptr : OpenFile(pchPath, sys::OPEN_FOR_READING);
    TraceOutcome(TRACE_FILE, "OpenFileForReading", pchPath, nullptr, pFile != nullptr);
    return pFile;
}

File* CreateFileForWriting(const char* pchPath)
{
    File* pFile = KORVA_OS_FAULT("CreateFileForWriting") ? nullptr : OpenFile(pchPath, sys::CREATE_FOR_WRITING);
    TraceOutcome(TRACE_FILE, "CreateFileForWriting", pchPath, nullptr, pFile != nullptr);
    return pFile;
}

File* OpenFileForHolding(const char* pchPath)
{
    File* pFile = KORVA_OS_FAULT("OpenFileForHolding") ? nullptr : OpenFile(pchPath, sys::OPEN_FOR_HOLDING);
    TraceOutcome(TRACE_FILE, "OpenFileForHolding", pchPath, nullptr, pFile != nullptr);
    return pFile;
}

uint32_t GetFileSize(File* pFile)
{
    // The same 0xFFFFFFFF answer covers a tripped fault point and a null file.
    if (KORVA_OS_FAULT("GetFileSize") || !pFile)
        return 0xFFFFFFFFu;
    return sys::GetFileSize(pFile->hFile);
}

// Whether a read or a write can be asked of the system: a file, and a buffer
// unless nothing is to move.
static bool CanTransfer(File* pFile, const void* pBuffer, uint32_t cub)
{
    // A zero-byte transfer may pass a null buffer: a null buffer with a count of 0 passes, while a
    // null buffer with a count of 10 is refused.
    return pFile && (pBuffer || cub == 0);
}

// The end of a read or a write: the count moved goes to the caller (when it
// asks), also on failure, and to the trace.
static bool EndTransfer(const char* pchOperation, File* pFile, uint32_t cubAsked, uint32_t cubMoved, bool bSucceeded,
                        uint32_t* pcubMoved)
{
    // Since the callers start the count at 0, a refused or faulted transfer reports 0 bytes moved.
    if (pcubMoved)
        *pcubMoved = cubMoved;
    TraceTransfer(pchOperation, pFile, cubAsked, cubMoved, bSucceeded);
    return bSucceeded;
}

bool ReadFile(File* pFile, void* pDest, uint32_t cubToRead, uint32_t* pcubRead)
{
    // Stays 0 when the fault point or CanTransfer stops the call before sys::ReadFile runs.
    uint32_t cubRead = 0;
    const bool bRead = !KORVA_OS_FAULT("ReadFile") && CanTransfer(pFile, pDest, cubToRead) &&
                       sys::ReadFile(pFile->hFile, pDest, cubToRead, &cubRead);
    return EndTransfer("ReadFile", pFile, cubToRead, cubRead, bRead, pcubRead);
}

bool WriteFile(File* pFile, const void* pSrc, uint32_t cubToWrite, uint32_t* pcubWritten)
{
    uint32_t cubWritten = 0;
    const bool bWritten = !KORVA_OS_FAULT("WriteFile") && CanTransfer(pFile, pSrc, cubToWrite) &&
                          sys::WriteFile(pFile->hFile, pSrc, cubToWrite, &cubWritten);
    return EndTransfer("WriteFile", pFile, cubToWrite, cubWritten, bWritten, pcubWritten);
}

bool FlushFileBuffers(File* pFile)
{
    return !KORVA_OS_FAULT("FlushFileBuffers") && pFile && sys::FlushFileBuffers(pFile->hFile);
}

void CloseFile(File* pFile)
{
    if (!pFile)
        return;
    sys::CloseFile(pFile->hFile);
    // The wrapper is freed after its handle is closed, so pFile must not be used again.
    g_pMemAlloc->Free(pFile);
}

FILE* OpenStream(const char* pchPath, const char* pchMode)
{
    SystemPath path;
    FILE* pStream = nullptr;
    // A null mode is refused here and never reaches the system's open.
    if (!KORVA_OS_FAULT("OpenStream") && pchMode && MakeSystemPath(pchPath, &path))
        pStream = sys::OpenStream(path, pchMode);
    TraceOutcome(TRACE_FILE, "OpenStream", pchPath, pchMode, pStream != nullptr);
    return pStream;
}

bool IsFileHeld(const char* pchPath)
{
    SystemPath path;
    return !KORVA_OS_FAULT("IsFileHeld") && MakeSystemPath(pchPath, &path) && sys::IsFileHeld(path);
}

bool IsFileAtPath(File* pFile, const char* pchPath)
{
    SystemPath path;
    return !KORVA_OS_FAULT("IsFileAtPath") && pFile && MakeSystemPath(pchPath, &path) &&
           sys::IsFileAtPath(pFile->hFile, path);
}

// --------------------------------------------------------------- modules ---

// Why the last load or look-up failed.
static char s_szModuleError[512];

static Module* LoadModuleAtPath(const char* pchPath)
{
    SystemPath path;
    if (!pchPath || !MakeSystemPath(pchPath, &path))
    {
        // MakeSystemPath on a non-null path fails only when the path does not fit, hence the two
        // messages. Either way the reason replaces the previous one in the shared buffer.
        Q_strncpy(s_szModuleError, pchPath ? "path too long" : "no path", sizeof(s_szModuleError));
        return nullptr;
    }
    return sys::LoadModule(path, s_szModuleError, sizeof(s_szModuleError));
}

Module* LoadModule(const char* pchPath)
{
    // A tripped fault point leaves s_szModuleError as it was, so the trace shows whatever reason
    // was last stored.
    Module* pModule = KORVA_OS_FAULT("LoadModule") ? nullptr : LoadModuleAtPath(pchPath);
    if (IsTraceOn())
    {
        CLastErrorKeeper keeper;
        if (pModule)
            TraceOperation(TRACE_PROCESS, "LoadModule", pchPath, nullptr, true, nullptr);
        else
            TraceOperation(TRACE_PROCESS, "LoadModule", pchPath, nullptr, false, "failed: %s", GetModuleError());
    }
    return pModule;
}

void* GetModuleSymbol(Module* pModule, const char* pchName)
{
    if (KORVA_OS_FAULT("GetModuleSymbol"))
        return nullptr;
    if (!pModule || !pchName)
    {
        // Missing arguments are reported through the same buffer GetModuleError returns, not
        // through the system.
        Q_strncpy(s_szModuleError, "no library or no name", sizeof(s_szModuleError));
        return nullptr;
    }
    return sys::GetModuleSymbol(pModule, pchName, s_szModuleError, sizeof(s_szModuleError));
}

void FreeModule(Module* pModule)
{
    if (pModule)
        sys::FreeModule(pModule);
}

const char* GetModuleError()
{
    return s_szModuleError;
}

void FormatModuleFileName(const char* pchBaseName, char* pchOut, int cchOut)
{
    // "installscript" gives "installscript.dll" on Windows and "libinstallscript.so" elsewhere.
    const char* pchPrefix = KORVA_PLATFORM_WINDOWS ? "" : "lib";
    const char* pchSuffix = KORVA_PLATFORM_WINDOWS ? ".dll" : ".so";
    // A null base name still yields a name, ".dll" or "lib.so". Q_snprintf cuts the result to
    // cchOut.
    Q_snprintf(pchOut, cchOut, "%s%s%s", pchPrefix, pchBaseName ? pchBaseName : "", pchSuffix);
}

bool GetExecutableFolder(char* pchOut, int cchOut)
{
    if (!pchOut || cchOut <= 0)
        return false;
    // Emptied first so every false answer below leaves an empty result.
    pchOut[0] = '\0';

    // Room for the longest path either system gives.
    char szExe[4096];
    if (!sys::GetExecutablePath(szExe, sizeof(szExe)))
        return false;

    // Cut at the last separator; a folder at the root keeps its separator.
    int iSeparator = Q_strlen(szExe) - 1;
    // Scans back for either separator. For "/usr/bin/app" it stops at index 8, and the cut below
    // leaves "/usr/bin".
    while (iSeparator >= 0 && szExe[iSeparator] != PATH_SEPARATOR && szExe[iSeparator] != '/')
        --iSeparator;
    // A path with no separator at all has no folder to give.
    if (iSeparator < 0)
        return false;
    // For "/app" the separator is at index 0, so the cut goes at index 1 and leaves "/".
    szExe[iSeparator > 0 ? iSeparator : 1] = '\0';

    // A folder longer than the caller's buffer fails instead of being cut, leaving the output
    // empty.
    if (Q_strlen(szExe) >= cchOut)
        return false;
    Q_strncpy(pchOut, szExe, cchOut);
    return true;
}

} // namespace os
