// The operating-system layer on POSIX: the system is no Windows version and
// its files carry no Windows version resources, so every question here is
// answered "no". The requirement blocks of scripts then find the machine to be
// Linux, without any Windows update.
#include "platform/os/os.h"

namespace os
{

bool GetVersionEx(OSVersion* pVersion)
{
    if (!pVersion)
        return false;
    pVersion->dwMajorVersion = 0;
    pVersion->dwMinorVersion = 0;
    pVersion->dwBuildNumber = 0;
    return false;
}

bool GetSystemDirectory(char* pchOut, uint32_t cchOut)
{
    if (pchOut && cchOut > 0)
        pchOut[0] = '\0';
    return false;
}

bool GetFileVersionInfo(const char*, void*, uint32_t)
{
    return false;
}

bool VerQueryValue(const void*, const char*, void** ppValue, uint32_t* pcubValue)
{
    if (ppValue)
        *ppValue = nullptr;
    if (pcubValue)
        *pcubValue = 0;
    return false;
}

} // namespace os
