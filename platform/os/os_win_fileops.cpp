// File and folder work on Windows: the Windows calls themselves (see os.h).
// The front (os_fileops.cpp) checks the arguments before these are called.
#include "platform/os/os.h"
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
// without a tag, which no reparse point of Windows is: a link too. Listing
// records are zeroed before the system fills them, since a system that has no
// tag to give may leave the field as it was.
static bool IsNameSurrogate(const WIN32_FIND_DATAA& found)
{
    return (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
           (IsReparseTagNameSurrogate(found.dwReserved0) || found.dwReserved0 == 0);
}

bool sys::CopyFile(const SystemPath& from, const SystemPath& to)
{
    // The system's copy writes through a link at the destination; the layer's
    // never does.
    if (os::IsLink(to.sz))
    {
        SetLastError(static_cast<DWORD>(RESULT_STOPPED_ON_SYMLINK));
        return false;
    }
    return CopyFileA(from.sz, to.sz, FALSE) != 0;
}

long sys::CreateDirectory(const SystemPath& path)
{
    if (CreateDirectoryA(path.sz, nullptr))
        return RESULT_SUCCESS;
    return static_cast<long>(GetLastError());
}

bool sys::DeleteFile(const SystemPath& path)
{
    return DeleteFileA(path.sz) != 0;
}

bool sys::MoveFileReplacing(const SystemPath& from, const SystemPath& to)
{
    return MoveFileExA(from.sz, to.sz, MOVEFILE_REPLACE_EXISTING) != 0;
}

uint32_t sys::GetFileAttributes(const SystemPath& path)
{
    return GetFileAttributesA(path.sz);
}

bool sys::SetFileAttributes(const SystemPath& path, uint32_t dwAttributes)
{
    return SetFileAttributesA(path.sz, dwAttributes) != 0;
}

bool sys::IsLink(const SystemPath& path)
{
    const char* pchPath = path.sz;
    const DWORD dwAttributes = GetFileAttributesA(pchPath);
    if (dwAttributes == INVALID_FILE_ATTRIBUTES || (dwAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
        return false;
    // The attributes do not tell a link from a file kept in the cloud; the
    // tag that a listing of the name gives does.
    WIN32_FIND_DATAA found = {};
    const HANDLE hFound = FindFirstFileA(pchPath, &found);
    if (hFound == INVALID_HANDLE_VALUE)
        return false;
    ::FindClose(hFound);
    return IsNameSurrogate(found);
}

bool sys::GetFileIdentity(const SystemPath& path, FileIdentity* pIdentity)
{
    // No access is asked for and every kind of sharing is granted, so no
    // holder refuses the open; FILE_FLAG_BACKUP_SEMANTICS lets folders open.
    const HANDLE hFile = CreateFileA(path.sz, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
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
    FindState state; // first: the front's part
    HANDLE hFind;
};

static void FillFindData(const WIN32_FIND_DATAA& found, FindData* pData)
{
    pData->dwFileAttributes = found.dwFileAttributes;
    pData->bLink = IsNameSurrogate(found);
    Q_strncpy(pData->szFileName, found.cFileName, sizeof(pData->szFileName));
}

long sys::FindFirstFile(const SystemPath& pattern, Find** phFind, FindData* pData)
{
    WIN32_FIND_DATAA found = {};
    const HANDLE hFound = FindFirstFileA(pattern.sz, &found);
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
    FillFindData(found, pData);
    *phFind = hFind;
    return RESULT_SUCCESS;
}

long sys::FindNextFile(Find* hFind, FindData* pData)
{
    WIN32_FIND_DATAA found = {};
    if (!FindNextFileA(hFind->hFind, &found))
    {
        const long nResult = static_cast<long>(GetLastError());
        return nResult != RESULT_SUCCESS ? nResult : RESULT_NO_MORE_FILES;
    }
    FillFindData(found, pData);
    return RESULT_SUCCESS;
}

void sys::FindClose(Find* hFind)
{
    ::FindClose(hFind->hFind);
    g_pMemAlloc->Free(hFind);
}

} // namespace os
