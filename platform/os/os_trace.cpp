// The words of the layer's reports to the operation trace: the front of each
// traced call (os.cpp, os_fileops.cpp, os_launch.cpp, os_environment.cpp)
// reports through these, so a report reads the same for both systems.

#include "platform/os/os_trace.h"

#include "platform/mortaz/strtools.h"
#include "platform/os/os_sys.h"

namespace os
{

// Declaring a keeper before a report matters: the constructor reads the thread's error before the
// report's own calls can change it, and the destructor puts it back only when the scope ends,
// after TraceOperation has run.
CLastErrorKeeper::CLastErrorKeeper() : m_nError(GetThreadError()) {}

CLastErrorKeeper::~CLastErrorKeeper()
{
    SetThreadError(m_nError);
}

// The words for the errors a script's operations meet most.
static const char* ResultName(long nResult)
{
    // Any code not listed gives nullptr, and TellResult then prints the number alone.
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

// A success is told with no extra words; a failure as "failed: error N (access denied)" when
// ResultName knows the code, else just "failed: error N".
static void TellResult(TraceKind_t eKind, const char* pchOperation, const char* pchSubject, const char* pchDetail,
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

void TraceResult(TraceKind_t eKind, const char* pchOperation, const char* pchSubject, const char* pchDetail,
                 long nResult)
{
    // The hook is checked first, so a call made with no trace does no work and saves no error.
    if (!IsTraceOn())
        return;
    CLastErrorKeeper keeper;
    TellResult(eKind, pchOperation, pchSubject, pchDetail, nResult);
}

void TraceOutcome(TraceKind_t eKind, const char* pchOperation, const char* pchSubject, const char* pchDetail,
                  bool bSucceeded)
{
    if (!IsTraceOn())
        return;
    CLastErrorKeeper keeper;
    // A failed call may leave no system error behind; that case is told as a bare failure, because
    // TellResult would report RESULT_SUCCESS as a success.
    const long nResult = bSucceeded ? RESULT_SUCCESS : LastSystemResult();
    if (!bSucceeded && nResult == RESULT_SUCCESS)
        TraceOperation(eKind, pchOperation, pchSubject, pchDetail, false, nullptr);
    else
        TellResult(eKind, pchOperation, pchSubject, pchDetail, nResult);
}

void TraceTransfer(const char* pchOperation, File* pFile, uint32_t cubAsked, uint32_t cubMoved, bool bSucceeded)
{
    if (!IsTraceOn())
        return;
    CLastErrorKeeper keeper;
    char szAsked[32];
    // 32 characters hold any 32-bit count: ten digits, " bytes" and the terminator.
    Q_snprintf(szAsked, sizeof(szAsked), "%u bytes", cubAsked);
    // A null file still gets a report, under "(no file)"; a failure tells how many bytes moved
    // before it stopped.
    const char* pchPath = pFile ? FilePath(pFile) : "(no file)";
    if (bSucceeded)
        TraceOperation(TRACE_FILE, pchOperation, pchPath, szAsked, true, "%u bytes", cubMoved);
    else
        TraceOperation(TRACE_FILE, pchOperation, pchPath, szAsked, false, "failed after %u bytes", cubMoved);
}

} // namespace os
