// The front of the machine facts: each call of os.h defined once, with its
// fault point and its argument checks; os_posix_machine.cpp and
// os_win_machine.cpp answer (see os_sys.h).
#include "platform/os/os.h"

#include "platform/os/os_fault.h"
#include "platform/os/os_sys.h"

namespace os
{

bool GetVersionEx(OSVersion* pVersion)
{
    if (!pVersion)
        return false;
    pVersion->dwMajorVersion = 0;
    pVersion->dwMinorVersion = 0;
    pVersion->dwBuildNumber = 0;
    return !KORVA_OS_FAULT("GetVersionEx") && sys::GetVersionEx(pVersion);
}

bool GetSystemDirectory(char* pchOut, uint32_t cchOut)
{
    if (KORVA_OS_FAULT("GetSystemDirectory") || !pchOut || cchOut == 0)
        return false;
    pchOut[0] = '\0';
    if (sys::GetSystemDirectory(pchOut, cchOut))
        return true;
    pchOut[0] = '\0';
    return false;
}

bool GetFileVersionInfo(const char* pchPath, void* pData, uint32_t cubData)
{
    SystemPath path;
    return !KORVA_OS_FAULT("GetFileVersionInfo") && pData && cubData != 0 && MakeSystemPath(pchPath, &path) &&
           sys::GetFileVersionInfo(path, pData, cubData);
}

bool VerQueryValue(const void* pBlock, const char* pchSubBlock, void** ppValue, uint32_t* pcubValue)
{
    if (KORVA_OS_FAULT("VerQueryValue") || !pBlock || !pchSubBlock || !ppValue || !pcubValue)
        return false;
    *ppValue = nullptr;
    *pcubValue = 0;
    return sys::VerQueryValue(pBlock, pchSubBlock, ppValue, pcubValue);
}

} // namespace os
