// The operating-system layer on Windows: environment variables and known
// folders, through the system's own calls. The front (os_environment.cpp)
// checks the arguments before these are called.
#include "platform/os/os.h"
#include "platform/os/os_sys.h"

#include <windows.h>

#include <shlobj.h>

// <windows.h> and <shlobj.h> define macros under the layer's names; in this
// file those names mean the layer's own functions, and the Windows calls are
// spelled out with their A suffix.
#undef SetEnvironmentVariable
#undef GetEnvironmentVariable
#undef ExpandEnvironmentStrings
#undef SHGetFolderPath

#include "platform/brendo/memalloc.h"

namespace os
{

bool sys::SetEnvironmentVariable(const char* pchName, const char* pchValue)
{
    return SetEnvironmentVariableA(pchName, pchValue) != 0;
}

// The system's calls that fill a buffer with text made from another text.
typedef DWORD(WINAPI* PFNTextCall)(LPCSTR pchIn, LPSTR pchOut, DWORD cchOut);

// A result that did not fit the caller's buffer, where the system leaves that
// buffer undefined: made again whole, in a buffer of the cchNeeded characters
// the first call asked for, and cut to fit. A second answer above
// cchLongestFit means the text grew in between and did not fit either; the
// caller's buffer is then left empty.
static void MakeWholeThenCut(PFNTextCall pfnCall, const char* pchIn, DWORD cchNeeded, DWORD cchLongestFit, char* pchOut,
                             uint32_t cchOut)
{
    char* pchWhole = static_cast<char*>(g_pMemAlloc->Alloc(cchNeeded));
    if (!pchWhole)
    {
        CopyTextCut(pchOut, cchOut, "");
        return;
    }
    const DWORD cchWhole = pfnCall(pchIn, pchWhole, cchNeeded);
    if (cchWhole == 0 || cchWhole > cchLongestFit)
        pchWhole[0] = '\0';
    CopyTextCut(pchOut, cchOut, pchWhole);
    g_pMemAlloc->Free(pchWhole);
}

bool sys::GetEnvironmentVariable(const char* pchName, char* pchOut, uint32_t cchOut)
{
    // An empty variable also answers 0; only the error code tells it from a
    // missing one.
    char chEmpty = '\0';
    char* pchRoom = (pchOut && cchOut > 0) ? pchOut : &chEmpty;
    const DWORD cchRoom = (pchOut && cchOut > 0) ? cchOut : 1;
    SetLastError(ERROR_SUCCESS);
    const DWORD cch = GetEnvironmentVariableA(pchName, pchRoom, cchRoom);
    if (cch == 0)
    {
        if (GetLastError() == ERROR_ENVVAR_NOT_FOUND)
            return false;
        pchRoom[0] = '\0';
        return true;
    }
    // Too long for the caller's buffer, the answer is the room the value
    // needs with its terminator; when it fits, its length without.
    if (cch >= cchRoom)
        MakeWholeThenCut(GetEnvironmentVariableA, pchName, cch, cch - 1, pchOut, cchOut);
    return true;
}

uint32_t sys::ExpandEnvironmentStrings(const char* pchSrc, char* pchDest, uint32_t cchDest)
{
    char chEmpty = '\0';
    const bool bHaveDest = pchDest && cchDest > 0;
    const DWORD cchNeeded = ExpandEnvironmentStringsA(pchSrc, bHaveDest ? pchDest : &chEmpty, bHaveDest ? cchDest : 0);
    if (cchNeeded == 0)
        CopyTextCut(pchDest, cchDest, "");
    else if (bHaveDest && cchNeeded > cchDest)
        MakeWholeThenCut(ExpandEnvironmentStringsA, pchSrc, cchNeeded, cchNeeded, pchDest, cchDest);
    return cchNeeded;
}

long sys::GetKnownFolder(int nFolder, char* pchPath)
{
    return static_cast<long>(SHGetFolderPathA(nullptr, nFolder, nullptr, SHGFP_TYPE_CURRENT, pchPath));
}

} // namespace os
