// The front of file and folder work: copying, creating and deleting files and
// folders, attributes, links and folder listings. Each call of os.h is
// defined here once, with its fault point, its argument checks and its report
// to the operation trace; os_posix_fileops.cpp and os_win_fileops.cpp do the
// work (see os_sys.h).
#include "platform/os/os.h"

#include "platform/mortaz/strtools.h"
#include "platform/os/os_fault.h"
#include "platform/os/os_sys.h"
#include "platform/os/os_trace.h"

namespace os
{

// A call on two paths, made when both convert into the system's form.
static bool OnTwoPaths(const char* pchFrom, const char* pchTo, bool (*pfnCall)(const SystemPath&, const SystemPath&))
{
    // Conversion runs left to right and stops at the first failure, so pfnCall runs only when both
    // paths converted, and a failed first path leaves the second unconverted.
    SystemPath from;
    SystemPath to;
    return MakeSystemPath(pchFrom, &from) && MakeSystemPath(pchTo, &to) && pfnCall(from, to);
}

bool CopyFile(const char* pchExistingPath, const char* pchNewPath)
{
    // The fault point comes first, so an injected fault makes no system call. The outcome is
    // traced on every path, success or not.
    const bool bCopied = !KORVA_OS_FAULT("CopyFile") && OnTwoPaths(pchExistingPath, pchNewPath, sys::CopyFile);
    TraceOutcome(TRACE_FILE, "CopyFile", pchExistingPath, pchNewPath, bCopied);
    return bCopied;
}

long CreateDirectory(const char* pchPath)
{
    SystemPath path;
    long nResult;
    // Each failure cause gets its own code: an injected fault gives access denied, a null path
    // gives invalid parameter, and a path that will not convert gives the file-name-too-long code.
    // Every one of these is traced.
    if (KORVA_OS_FAULT("CreateDirectory"))
        nResult = RESULT_ACCESS_DENIED;
    else if (!pchPath)
        nResult = RESULT_INVALID_PARAMETER;
    else if (!MakeSystemPath(pchPath, &path))
        nResult = RESULT_FILENAME_EXCED_RANGE;
    else
        nResult = sys::CreateDirectory(path);
    TraceResult(TRACE_FILE, "CreateDirectory", pchPath, nullptr, nResult);
    return nResult;
}

bool DeleteFile(const char* pchPath)
{
    SystemPath path;
    const bool bDeleted = !KORVA_OS_FAULT("DeleteFile") && MakeSystemPath(pchPath, &path) && sys::DeleteFile(path);
    TraceOutcome(TRACE_FILE, "DeleteFile", pchPath, nullptr, bDeleted);
    return bDeleted;
}

bool MoveFileReplacing(const char* pchFrom, const char* pchTo)
{
    const bool bMoved = !KORVA_OS_FAULT("MoveFileReplacing") && OnTwoPaths(pchFrom, pchTo, sys::MoveFileReplacing);
    TraceOutcome(TRACE_FILE, "MoveFileReplacing", pchFrom, pchTo, bMoved);
    return bMoved;
}

// Attributes in words: "folder", "file", "read-only file".
static const char* DescribeAttributes(uint32_t dwAttributes)
{
    // The folder bit is tested first, so a read-only folder is described only as "folder".
    if (dwAttributes & ATTRIBUTE_DIRECTORY)
        return "folder";
    return (dwAttributes & ATTRIBUTE_READONLY) ? "read-only file" : "file";
}

uint32_t GetFileAttributes(const char* pchPath)
{
    SystemPath path;
    // Starting at INVALID_ATTRIBUTES makes a fault or a failed conversion report and trace exactly
    // like a failure of the system call.
    uint32_t dwAttributes = INVALID_ATTRIBUTES;
    if (!KORVA_OS_FAULT("GetFileAttributes") && MakeSystemPath(pchPath, &path))
        dwAttributes = sys::GetFileAttributes(path);
    if (dwAttributes == INVALID_ATTRIBUTES)
    {
        TraceOutcome(TRACE_FILE, "GetFileAttributes", pchPath, nullptr, false);
    }
    else if (IsTraceOn())
    {
        // The keeper lives until the end of this block, so it spans the formatted trace call.
        CLastErrorKeeper keeper;
        TraceOperation(TRACE_FILE, "GetFileAttributes", pchPath, nullptr, true, "%s (0x%x)",
                       DescribeAttributes(dwAttributes), dwAttributes);
    }
    return dwAttributes;
}

bool SetFileAttributes(const char* pchPath, uint32_t dwAttributes)
{
    SystemPath path;
    const bool bSet = !KORVA_OS_FAULT("SetFileAttributes") && MakeSystemPath(pchPath, &path) &&
                      sys::SetFileAttributes(path, dwAttributes);
    // The hex text is built only when tracing is on, so an untraced call skips the formatting.
    // That also means no outcome is reported while tracing is off.
    if (IsTraceOn())
    {
        // "0x", at most eight hex digits of a 32-bit value and the terminator need 11 bytes.
        char szAttributes[32];
        Q_snprintf(szAttributes, sizeof(szAttributes), "0x%x", dwAttributes);
        TraceOutcome(TRACE_FILE, "SetFileAttributes", pchPath, szAttributes, bSet);
    }
    return bSet;
}

bool IsLink(const char* pchPath)
{
    SystemPath path;
    return !KORVA_OS_FAULT("IsLink") && MakeSystemPath(pchPath, &path) && sys::IsLink(path);
}

bool GetFileIdentity(const char* pchPath, FileIdentity* pIdentity)
{
    SystemPath path;
    return !KORVA_OS_FAULT("GetFileIdentity") && pIdentity && MakeSystemPath(pchPath, &path) &&
           sys::GetFileIdentity(path, pIdentity);
}

// ------------------------------------------------------------- listings ---

long FindFirstFile(const char* pchPattern, Find** phFind, FindData* pData)
{
    SystemPath pattern;
    long nResult;
    // The handle is cleared before any check, so the caller sees null on every failure, including
    // an injected fault.
    if (phFind)
        *phFind = nullptr;
    if (KORVA_OS_FAULT("FindFirstFile"))
        nResult = RESULT_ACCESS_DENIED;
    else if (!pchPattern || !phFind || !pData)
        nResult = RESULT_INVALID_PARAMETER;
    else if (!MakeSystemPath(pchPattern, &pattern))
        nResult = RESULT_FILENAME_EXCED_RANGE;
    else
        nResult = sys::FindFirstFile(pattern, phFind, pData);
    // On success, sys has stored a handle. Its stored result starts at success, so
    // GetFindNextResult reports success until a FindNextFile call fails.
    if (nResult == RESULT_SUCCESS)
        StateOf(*phFind)->lNextResult = RESULT_SUCCESS;
    TraceResult(TRACE_FILE, "FindFirstFile", pchPattern, nullptr, nResult);
    return nResult;
}

bool FindNextFile(Find* hFind, FindData* pData)
{
    if (KORVA_OS_FAULT("FindNextFile"))
    {
        // The fault is recorded in the handle, so GetFindNextResult reports it as it would a real
        // failure.
        if (hFind)
            StateOf(hFind)->lNextResult = RESULT_ACCESS_DENIED;
        return false;
    }
    if (!hFind || !pData)
        return false;
    const long nResult = sys::FindNextFile(hFind, pData);
    if (nResult == RESULT_SUCCESS)
        return true;
    // FindNextFile gives only a bool, so the system's code is kept here for GetFindNextResult to
    // tell the caller why the listing stopped.
    StateOf(hFind)->lNextResult = nResult;
    return false;
}

long GetFindNextResult(Find* hFind)
{
    // A null handle gives invalid parameter rather than being looked into.
    return hFind ? StateOf(hFind)->lNextResult : RESULT_INVALID_PARAMETER;
}

void FindClose(Find* hFind)
{
    // Closing a null handle does nothing, so a failed FindFirstFile may still be followed by
    // FindClose.
    if (hFind)
        sys::FindClose(hFind);
}

} // namespace os
