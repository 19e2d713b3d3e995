// The operations of the layer that a host can follow in the operation trace
// (platform/brendo/trace.h): each makes the system's call of its platform's
// implementation (os_sys.h) and reports it, with its arguments and what came
// back, when a trace hook is installed. Without one a report costs one load.

#include "platform/brendo/trace.h"
#include "platform/mortaz/strtools.h"
#include "platform/os/os.h"
#include "platform/os/os_sys.h"

namespace os
{

// Keeps the thread's last error across a report, so a caller that reads it
// after a traced call sees the call's own error.
class CLastErrorKeeper
{
public:
    CLastErrorKeeper() : m_nError(GetThreadError()) {}
    ~CLastErrorKeeper() { SetThreadError(m_nError); }

private:
    int m_nError;
};

// The words for the errors a script's operations meet most.
static const char* ResultName(long nResult)
{
    switch (nResult)
    {
        case RESULT_FILE_NOT_FOUND:
            return "file not found";
        case RESULT_PATH_NOT_FOUND:
            return "path not found";
        case RESULT_ACCESS_DENIED:
            return "access denied";
        case RESULT_NOT_ENOUGH_MEMORY:
            return "not enough memory";
        case RESULT_NO_MORE_FILES:
            return "no more files";
        case RESULT_WRITE_FAULT:
            return "write fault";
        case RESULT_SHARING_VIOLATION:
            return "in use by another opener";
        case RESULT_ALREADY_EXISTS:
            return "already exists";
        case RESULT_FILENAME_EXCED_RANGE:
            return "name too long";
        case RESULT_STOPPED_ON_SYMLINK:
            return "a link stands there";
        default:
            return nullptr;
    }
}

// Reports an operation whose outcome is a system error code (RESULT_SUCCESS:
// it succeeded).
static void TraceResult(TraceKind_t eKind, const char* pchOperation, const char* pchSubject, const char* pchDetail,
                        long nResult)
{
    if (nResult == RESULT_SUCCESS)
    {
        TraceOperation(eKind, pchOperation, pchSubject, pchDetail, true, nullptr);
        return;
    }
    const char* pchName = ResultName(nResult);
    if (pchName)
        TraceOperation(eKind, pchOperation, pchSubject, pchDetail, false, "failed: error %ld (%s)", nResult, pchName);
    else
        TraceOperation(eKind, pchOperation, pchSubject, pchDetail, false, "failed: error %ld", nResult);
}

// Reports an operation that succeeded or failed; a failure is told with the
// system's last error when the call left one.
static void TraceOutcome(TraceKind_t eKind, const char* pchOperation, const char* pchSubject, const char* pchDetail,
                         bool bSucceeded)
{
    const long nResult = bSucceeded ? RESULT_SUCCESS : LastSystemResult();
    if (!bSucceeded && nResult == RESULT_SUCCESS)
        TraceOperation(eKind, pchOperation, pchSubject, pchDetail, false, nullptr);
    else
        TraceResult(eKind, pchOperation, pchSubject, pchDetail, nResult);
}

// ----------------------------------------------------------------- files ---

bool FileExists(const char* pchPath)
{
    const bool bExists = sys::FileExists(pchPath);
    if (IsTraceOn())
    {
        CLastErrorKeeper keeper;
        TraceOperation(TRACE_FILE, "FileExists", pchPath, nullptr, true, bExists ? "yes" : "no");
    }
    return bExists;
}

File* OpenFileForReading(const char* pchPath)
{
    File* pFile = sys::OpenFileForReading(pchPath);
    if (IsTraceOn())
    {
        CLastErrorKeeper keeper;
        TraceOutcome(TRACE_FILE, "OpenFileForReading", pchPath, nullptr, pFile != nullptr);
    }
    return pFile;
}

File* CreateFileForWriting(const char* pchPath)
{
    File* pFile = sys::CreateFileForWriting(pchPath);
    if (IsTraceOn())
    {
        CLastErrorKeeper keeper;
        TraceOutcome(TRACE_FILE, "CreateFileForWriting", pchPath, nullptr, pFile != nullptr);
    }
    return pFile;
}

File* OpenFileForHolding(const char* pchPath)
{
    File* pFile = sys::OpenFileForHolding(pchPath);
    if (IsTraceOn())
    {
        CLastErrorKeeper keeper;
        TraceOutcome(TRACE_FILE, "OpenFileForHolding", pchPath, nullptr, pFile != nullptr);
    }
    return pFile;
}

FILE* OpenStream(const char* pchPath, const char* pchMode)
{
    FILE* pStream = sys::OpenStream(pchPath, pchMode);
    if (IsTraceOn())
    {
        CLastErrorKeeper keeper;
        TraceOutcome(TRACE_FILE, "OpenStream", pchPath, pchMode, pStream != nullptr);
    }
    return pStream;
}

// A read or a write: the count asked for and the count moved.
static void TraceTransfer(const char* pchOperation, File* pFile, uint32_t cubAsked, uint32_t cubMoved, bool bSucceeded)
{
    CLastErrorKeeper keeper;
    char szAsked[32];
    Q_snprintf(szAsked, sizeof(szAsked), "%u bytes", cubAsked);
    const char* pchPath = pFile ? FilePath(pFile) : "(no file)";
    if (bSucceeded)
        TraceOperation(TRACE_FILE, pchOperation, pchPath, szAsked, true, "%u bytes", cubMoved);
    else
        TraceOperation(TRACE_FILE, pchOperation, pchPath, szAsked, false, "failed after %u bytes", cubMoved);
}

bool ReadFile(File* pFile, void* pDest, uint32_t cubToRead, uint32_t* pcubRead)
{
    uint32_t cubRead = 0;
    const bool bRead = sys::ReadFile(pFile, pDest, cubToRead, &cubRead);
    if (pcubRead)
        *pcubRead = cubRead;
    if (IsTraceOn())
        TraceTransfer("ReadFile", pFile, cubToRead, cubRead, bRead);
    return bRead;
}

bool WriteFile(File* pFile, const void* pSrc, uint32_t cubToWrite, uint32_t* pcubWritten)
{
    uint32_t cubWritten = 0;
    const bool bWritten = sys::WriteFile(pFile, pSrc, cubToWrite, &cubWritten);
    if (pcubWritten)
        *pcubWritten = cubWritten;
    if (IsTraceOn())
        TraceTransfer("WriteFile", pFile, cubToWrite, cubWritten, bWritten);
    return bWritten;
}

// --------------------------------------------------------------- modules ---

Module* LoadModule(const char* pchPath)
{
    Module* pModule = sys::LoadModule(pchPath);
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

// ------------------------------------------------- file and folder work ---

bool CopyFile(const char* pchExistingPath, const char* pchNewPath)
{
    const bool bCopied = sys::CopyFile(pchExistingPath, pchNewPath);
    if (IsTraceOn())
    {
        CLastErrorKeeper keeper;
        TraceOutcome(TRACE_FILE, "CopyFile", pchExistingPath, pchNewPath, bCopied);
    }
    return bCopied;
}

long CreateDirectory(const char* pchPath)
{
    const long nResult = sys::CreateDirectory(pchPath);
    if (IsTraceOn())
    {
        CLastErrorKeeper keeper;
        TraceResult(TRACE_FILE, "CreateDirectory", pchPath, nullptr, nResult);
    }
    return nResult;
}

bool DeleteFile(const char* pchPath)
{
    const bool bDeleted = sys::DeleteFile(pchPath);
    if (IsTraceOn())
    {
        CLastErrorKeeper keeper;
        TraceOutcome(TRACE_FILE, "DeleteFile", pchPath, nullptr, bDeleted);
    }
    return bDeleted;
}

bool MoveFileReplacing(const char* pchFrom, const char* pchTo)
{
    const bool bMoved = sys::MoveFileReplacing(pchFrom, pchTo);
    if (IsTraceOn())
    {
        CLastErrorKeeper keeper;
        TraceOutcome(TRACE_FILE, "MoveFileReplacing", pchFrom, pchTo, bMoved);
    }
    return bMoved;
}

// Attributes in words: "folder", "file", "read-only file".
static const char* DescribeAttributes(uint32_t dwAttributes)
{
    if (dwAttributes & ATTRIBUTE_DIRECTORY)
        return "folder";
    return (dwAttributes & ATTRIBUTE_READONLY) ? "read-only file" : "file";
}

uint32_t GetFileAttributes(const char* pchPath)
{
    const uint32_t dwAttributes = sys::GetFileAttributes(pchPath);
    if (IsTraceOn())
    {
        CLastErrorKeeper keeper;
        if (dwAttributes == INVALID_ATTRIBUTES)
            TraceOutcome(TRACE_FILE, "GetFileAttributes", pchPath, nullptr, false);
        else
            TraceOperation(TRACE_FILE, "GetFileAttributes", pchPath, nullptr, true, "%s (0x%x)",
                           DescribeAttributes(dwAttributes), dwAttributes);
    }
    return dwAttributes;
}

bool SetFileAttributes(const char* pchPath, uint32_t dwAttributes)
{
    const bool bSet = sys::SetFileAttributes(pchPath, dwAttributes);
    if (IsTraceOn())
    {
        CLastErrorKeeper keeper;
        char szAttributes[32];
        Q_snprintf(szAttributes, sizeof(szAttributes), "0x%x", dwAttributes);
        TraceOutcome(TRACE_FILE, "SetFileAttributes", pchPath, szAttributes, bSet);
    }
    return bSet;
}

long FindFirstFile(const char* pchPattern, Find** phFind, FindData* pData)
{
    const long nResult = sys::FindFirstFile(pchPattern, phFind, pData);
    if (IsTraceOn())
    {
        CLastErrorKeeper keeper;
        TraceResult(TRACE_FILE, "FindFirstFile", pchPattern, nullptr, nResult);
    }
    return nResult;
}

// ------------------------------------------------------------ processes ---

Process* LaunchService(const char* pchFile, const char* pchParameters)
{
    Process* pProcess = sys::LaunchService(pchFile, pchParameters);
    if (IsTraceOn())
    {
        CLastErrorKeeper keeper;
        if (pProcess)
            TraceOperation(TRACE_PROCESS, "LaunchService", pchFile, pchParameters, true, "process %u",
                           GetProcessID(pProcess));
        else
            TraceOutcome(TRACE_PROCESS, "LaunchService", pchFile, pchParameters, false);
    }
    return pProcess;
}

bool RunProcessAndWait(const char* pchProgram, const char* pchCommandLine, uint32_t* pdwExitCode)
{
    uint32_t dwExitCode = 0;
    const bool bRan = sys::RunProcessAndWait(pchProgram, pchCommandLine, &dwExitCode);
    if (pdwExitCode)
        *pdwExitCode = dwExitCode;
    if (IsTraceOn())
    {
        CLastErrorKeeper keeper;
        if (bRan)
            TraceOperation(TRACE_PROCESS, "RunProcessAndWait", pchProgram, pchCommandLine, true, "exit code %u",
                           dwExitCode);
        else
            TraceOutcome(TRACE_PROCESS, "RunProcessAndWait", pchProgram, pchCommandLine, false);
    }
    return bRan;
}

bool SetEnvironmentVariable(const char* pchName, const char* pchValue)
{
    const bool bSet = sys::SetEnvironmentVariable(pchName, pchValue);
    if (IsTraceOn())
    {
        CLastErrorKeeper keeper;
        TraceOutcome(TRACE_PROCESS, "SetEnvironmentVariable", pchName, pchValue ? pchValue : "(removed)", bSet);
    }
    return bSet;
}

} // namespace os
