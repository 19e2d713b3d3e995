// The front of environment variables and known folders: each call of os.h
// defined once, with its fault point, its argument checks and its report to
// the operation trace; os_posix_environment.cpp and os_win_environment.cpp
// do the work (see os_sys.h).
#include "platform/os/os.h"

#include <string.h>

#include "platform/mortaz/strtools.h"
#include "platform/os/os_fault.h"
#include "platform/os/os_sys.h"
#include "platform/os/os_trace.h"

namespace os
{

void CopyTextCut(char* pchOut, uint32_t cchOut, const char* pchText)
{
    if (pchOut && cchOut > 0)
        Q_strncpy(pchOut, pchText, cchOut > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int>(cchOut));
}

bool SetEnvironmentVariable(const char* pchName, const char* pchValue)
{
    const bool bSet = !KORVA_OS_FAULT("SetEnvironmentVariable") && pchName && pchName[0] &&
                      sys::SetEnvironmentVariable(pchName, pchValue);
    TraceOutcome(TRACE_PROCESS, "SetEnvironmentVariable", pchName, pchValue ? pchValue : "(removed)", bSet);
    return bSet;
}

bool GetEnvironmentVariable(const char* pchName, char* pchOut, uint32_t cchOut)
{
    return !KORVA_OS_FAULT("GetEnvironmentVariable") && pchName && pchName[0] &&
           sys::GetEnvironmentVariable(pchName, pchOut, cchOut);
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
    return sys::ExpandEnvironmentStrings(pchSrc, pchDest, cchDest);
}

long SHGetFolderPath(int nFolder, char* pchPath)
{
    if (KORVA_OS_FAULT("SHGetFolderPath"))
        return RESULT_E_FAIL;
    if (!pchPath)
        return RESULT_E_INVALIDARG;
    pchPath[0] = '\0';
    return sys::GetKnownFolder(nFolder, pchPath);
}

} // namespace os
