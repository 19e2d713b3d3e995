// File and folder work on Windows: the Windows calls themselves (see os.h).
#include "platform/os/os.h"
#include "platform/os/os_sys.h"
#include "platform/os/os_fault.h"

#include <windows.h>

// <windows.h> defines macros under these names; in this file they mean the
// layer's own functions, and the Windows calls are spelled out.
#undef CopyFile
#undef CreateDirectory
#undef DeleteFile
#undef GetFileAttributes
#undef SetFileAttributes
#undef FindFirstFile
#undef FindNextFile

#include "platform/brendo/memalloc.h"
#include "platform/mortaz/strtools.h"

namespace os
{

bool sys::CopyFile(const char* pchExistingPath, const char* pchNewPath)
{
    if (KORVA_OS_FAULT("CopyFile"))
        return false;
    if (!pchExistingPath || !pchNewPath)
        return false;
    return CopyFileA(pchExistingPath, pchNewPath, FALSE) != 0;
}

long sys::CreateDirectory(const char* pchPath)
{
    if (KORVA_OS_FAULT("CreateDirectory"))
        return RESULT_ACCESS_DENIED;
    if (!pchPath)
        return RESULT_INVALID_PARAMETER;
    if (CreateDirectoryA(pchPath, nullptr))
        return RESULT_SUCCESS;
    return static_cast<long>(GetLastError());
}

bool sys::DeleteFile(const char* pchPath)
{
    if (KORVA_OS_FAULT("DeleteFile"))
        return false;
    return pchPath && DeleteFileA(pchPath) != 0;
}

bool sys::MoveFileReplacing(const char* pchFrom, const char* pchTo)
{
    if (KORVA_OS_FAULT("MoveFileReplacing"))
        return false;
    return pchFrom && pchTo && MoveFileExA(pchFrom, pchTo, MOVEFILE_REPLACE_EXISTING) != 0;
}

uint32_t sys::GetFileAttributes(const char* pchPath)
{
    if (KORVA_OS_FAULT("GetFileAttributes"))
        return INVALID_ATTRIBUTES;
    if (!pchPath)
        return INVALID_ATTRIBUTES;
    return GetFileAttributesA(pchPath);
}

bool sys::SetFileAttributes(const char* pchPath, uint32_t dwAttributes)
{
    if (KORVA_OS_FAULT("SetFileAttributes"))
        return false;
    return pchPath && SetFileAttributesA(pchPath, dwAttributes) != 0;
}

struct Find
{
    HANDLE hFind;
    long lNextResult; // why FindNextFile last answered false
};

static void FillFindData(const WIN32_FIND_DATAA& found, FindData* pData)
{
    pData->dwFileAttributes = found.dwFileAttributes;
    Q_strncpy(pData->szFileName, found.cFileName, sizeof(pData->szFileName));
}

long sys::FindFirstFile(const char* pchPattern, Find** phFind, FindData* pData)
{
    if (KORVA_OS_FAULT("FindFirstFile"))
    {
        *phFind = nullptr;
        return RESULT_ACCESS_DENIED;
    }
    if (!pchPattern || !phFind || !pData)
        return RESULT_INVALID_PARAMETER;
    *phFind = nullptr;

    WIN32_FIND_DATAA found;
    const HANDLE hFound = FindFirstFileA(pchPattern, &found);
    if (hFound == INVALID_HANDLE_VALUE)
    {
        // Nothing matched: the system says so in either of two ways.
        const long nResult = static_cast<long>(GetLastError());
        if (nResult == RESULT_SUCCESS || nResult == RESULT_NO_MORE_FILES)
            return RESULT_FILE_NOT_FOUND;
        return nResult;
    }

    Find* hFind = static_cast<Find*>(g_pMemAlloc->Alloc(sizeof(Find)));
    if (!hFind)
    {
        ::FindClose(hFound);
        return RESULT_NOT_ENOUGH_MEMORY;
    }
    hFind->hFind = hFound;
    hFind->lNextResult = RESULT_SUCCESS;
    FillFindData(found, pData);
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
    WIN32_FIND_DATAA found;
    if (!FindNextFileA(hFind->hFind, &found))
    {
        hFind->lNextResult = static_cast<long>(GetLastError());
        return false;
    }
    FillFindData(found, pData);
    return true;
}

long GetFindNextResult(Find* hFind)
{
    return hFind ? hFind->lNextResult : RESULT_INVALID_PARAMETER;
}

void FindClose(Find* hFind)
{
    if (!hFind)
        return;
    ::FindClose(hFind->hFind);
    g_pMemAlloc->Free(hFind);
}

} // namespace os
