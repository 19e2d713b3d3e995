// The operating-system layer on Windows: the system's version and the version
// resources of files, through the system's own calls.
#include "platform/os/os.h"
#include "platform/os/os_fault.h"

#include <windows.h>

// <windows.h> defines macros under the layer's names; in this file those names
// mean the layer's own functions, and the Windows calls are spelled out with
// their A suffix.
#undef GetVersionEx
#undef GetSystemDirectory
#undef GetFileVersionInfo
#undef VerQueryValue

namespace os
{

static_assert(sizeof(OSVERSIONINFOA) == 148, "the version record has the size the system expects");

bool GetVersionEx(OSVersion* pVersion)
{
    if (!pVersion)
        return false;
    pVersion->dwMajorVersion = 0;
    pVersion->dwMinorVersion = 0;
    pVersion->dwBuildNumber = 0;
    if (KORVA_OS_FAULT("GetVersionEx"))
        return false;

    OSVERSIONINFOA info;
    ZeroMemory(&info, sizeof(info));
    info.dwOSVersionInfoSize = sizeof(info);
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#endif
    const BOOL bOk = GetVersionExA(&info);
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
    pVersion->dwMajorVersion = info.dwMajorVersion;
    pVersion->dwMinorVersion = info.dwMinorVersion;
    pVersion->dwBuildNumber = info.dwBuildNumber;
    return bOk != 0;
}

bool GetSystemDirectory(char* pchOut, uint32_t cchOut)
{
    if (KORVA_OS_FAULT("GetSystemDirectory"))
        return false;
    if (!pchOut || cchOut == 0)
        return false;
    // The call answers the length without the terminator when the folder
    // fits, and the room it needs when it does not.
    const UINT cch = GetSystemDirectoryA(pchOut, cchOut);
    if (cch == 0 || cch >= cchOut)
    {
        pchOut[0] = '\0';
        return false;
    }
    return true;
}

bool GetFileVersionInfo(const char* pchPath, void* pData, uint32_t cubData)
{
    if (KORVA_OS_FAULT("GetFileVersionInfo"))
        return false;
    if (!pchPath || !pData || cubData == 0)
        return false;
    return GetFileVersionInfoA(pchPath, 0, cubData, pData) != 0;
}

bool VerQueryValue(const void* pBlock, const char* pchSubBlock, void** ppValue, uint32_t* pcubValue)
{
    if (KORVA_OS_FAULT("VerQueryValue"))
        return false;
    if (!pBlock || !pchSubBlock || !ppValue || !pcubValue)
        return false;
    *ppValue = nullptr;
    *pcubValue = 0;
    LPVOID pValue = nullptr;
    UINT cubValue = 0;
    if (!VerQueryValueA(pBlock, pchSubBlock, &pValue, &cubValue))
        return false;
    *ppValue = pValue;
    *pcubValue = cubValue;
    return true;
}

} // namespace os
