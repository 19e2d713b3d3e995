// The operating-system layer on Windows: environment variables and known
// folders, through the system's own calls.
#include "platform/os/os.h"
#include "platform/os/os_fault.h"
#include "platform/os/os_sys.h"

#include <windows.h>

#include <string.h>

#include <shlobj.h>

// <windows.h> and <shlobj.h> define macros under the layer's names; in this
// file those names mean the layer's own functions, and the Windows calls are
// spelled out with their A suffix.
#undef SetEnvironmentVariable
#undef GetEnvironmentVariable
#undef ExpandEnvironmentStrings
#undef SHGetFolderPath

#include "platform/brendo/memalloc.h"
#include "platform/mortaz/strtools.h"

namespace os
{

bool sys::SetEnvironmentVariable(const char* pchName, const char* pchValue)
{
    if (KORVA_OS_FAULT("SetEnvironmentVariable"))
        return false;
    if (!pchName)
        return false;
    return SetEnvironmentVariableA(pchName, pchValue) != 0;
}

bool GetEnvironmentVariable(const char* pchName, char* pchOut, uint32_t cchOut)
{
    if (KORVA_OS_FAULT("GetEnvironmentVariable"))
        return false;
    if (!pchName || !pchName[0])
        return false;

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
    if (cch < cchRoom)
        return true;

    // Too long for the caller's buffer: read it whole, then cut it to fit.
    char* pchWhole = static_cast<char*>(g_pMemAlloc->Alloc(cch));
    if (!pchWhole)
    {
        pchRoom[0] = '\0';
        return true;
    }
    const DWORD cchWhole = GetEnvironmentVariableA(pchName, pchWhole, cch);
    if (cchWhole == 0 || cchWhole >= cch)
        pchWhole[0] = '\0';
    if (pchOut && cchOut > 0)
        Q_strncpy(pchOut, pchWhole, cchOut > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int>(cchOut));
    g_pMemAlloc->Free(pchWhole);
    return true;
}

uint32_t ExpandEnvironmentStrings(const char* pchSrc, char* pchDest, uint32_t cchDest)
{
    if (KORVA_OS_FAULT("ExpandEnvironmentStrings"))
        return 0;
    if (!pchSrc)
        pchSrc = "";
    if (strnlen(pchSrc, EXPAND_SOURCE_LIMIT_CHARS) >= EXPAND_SOURCE_LIMIT_CHARS)
    {
        if (pchDest && cchDest > 0)
            pchDest[0] = '\0';
        return 0;
    }

    char chEmpty = '\0';
    const bool bHaveDest = pchDest && cchDest > 0;
    const DWORD cchNeeded = ExpandEnvironmentStringsA(pchSrc, bHaveDest ? pchDest : &chEmpty, bHaveDest ? cchDest : 0);
    if (cchNeeded == 0)
    {
        if (bHaveDest)
            pchDest[0] = '\0';
        return 0;
    }
    if (!bHaveDest || cchNeeded <= cchDest)
        return cchNeeded;

    // The whole result did not fit: the system leaves the buffer undefined,
    // so expand into a buffer of the needed size and cut that to fit.
    char* pchWhole = static_cast<char*>(g_pMemAlloc->Alloc(cchNeeded));
    if (!pchWhole)
    {
        pchDest[0] = '\0';
        return cchNeeded;
    }
    const DWORD cchWhole = ExpandEnvironmentStringsA(pchSrc, pchWhole, cchNeeded);
    if (cchWhole == 0 || cchWhole > cchNeeded)
        pchWhole[0] = '\0';
    Q_strncpy(pchDest, pchWhole, cchDest > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int>(cchDest));
    g_pMemAlloc->Free(pchWhole);
    return cchNeeded;
}

long SHGetFolderPath(int nFolder, char* pchPath)
{
    if (KORVA_OS_FAULT("SHGetFolderPath"))
        return static_cast<long>(0x80004005); // E_FAIL
    return static_cast<long>(SHGetFolderPathA(nullptr, nFolder, nullptr, SHGFP_TYPE_CURRENT, pchPath));
}

} // namespace os
