// File and folder work on Windows: the Windows calls themselves (see os.h).
#include "platform/os/os.h"
#include "platform/os/os_fault.h"
#include "platform/os/os_sys.h"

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

// A link, as the layer counts them: a reparse point whose tag is a name
// surrogate (a symbolic link, a junction). The tag of a listed name is in
// dwReserved0. Wine shows a link of the system beneath it as a reparse point
// without a tag, which no reparse point of Windows is: a link too.
static bool IsNameSurrogate(const WIN32_FIND_DATAA& found)
{
    return (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
           (IsReparseTagNameSurrogate(found.dwReserved0) || found.dwReserved0 == 0);
}

bool sys::CopyFile(const char* pchExistingPath, const char* pchNewPath)
{
    if (KORVA_OS_FAULT("CopyFile"))
        return false;
    if (!pchExistingPath || !pchNewPath)
        return false;
    // The system's copy writes through a link at the destination; the layer's
    // never does.
    if (IsLink(pchNewPath))
    {
        SetLastError(static_cast<DWORD>(RESULT_STOPPED_ON_SYMLINK));
        return false;
    }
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

bool IsLink(const char* pchPath)
{
    if (KORVA_OS_FAULT("IsLink"))
        return false;
    if (!pchPath)
        return false;
    const DWORD dwAttributes = GetFileAttributesA(pchPath);
    if (dwAttributes == INVALID_FILE_ATTRIBUTES || (dwAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
        return false;
    // The attributes do not tell a link from a file kept in the cloud; the
    // tag that a listing of the name gives does.
    WIN32_FIND_DATAA found;
    const HANDLE hFound = FindFirstFileA(pchPath, &found);
    if (hFound == INVALID_HANDLE_VALUE)
        return false;
    ::FindClose(hFound);
    return IsNameSurrogate(found);
}

bool GetFileIdentity(const char* pchPath, FileIdentity* pIdentity)
{
    if (KORVA_OS_FAULT("GetFileIdentity"))
        return false;
    if (!pchPath || !pIdentity)
        return false;
    // No access is asked for and every kind of sharing is granted, so no
    // holder refuses the open; FILE_FLAG_BACKUP_SEMANTICS lets folders open.
    const HANDLE hFile = CreateFileA(pchPath, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                     OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (hFile == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION info = {};
    const bool bKnown = GetFileInformationByHandle(hFile, &info) != 0;
    CloseHandle(hFile);
    if (!bKnown)
        return false;
    pIdentity->nVolume = info.dwVolumeSerialNumber;
    pIdentity->nIndex = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return true;
}

struct Find
{
    HANDLE hFind;
    long lNextResult; // why FindNextFile last answered false
};

static void FillFindData(const WIN32_FIND_DATAA& found, FindData* pData)
{
    pData->dwFileAttributes = found.dwFileAttributes;
    pData->bLink = IsNameSurrogate(found);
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
