// The operating-system layer on Windows: the system's version and the version
// resources of files, through the system's own calls. The front
// (os_machine.cpp) checks the arguments before these are called.
#include "platform/os/os.h"
#include "platform/os/os_sys.h"
#include "platform/os/os_win_version.h"

// <windows.h> defines macros under the layer's names; in this file those names
// mean the layer's own functions, and the Windows calls are spelled out with
// their A suffix.
#undef GetVersionEx
#undef GetSystemDirectory
#undef GetFileVersionInfo
#undef VerQueryValue

namespace os
{

bool sys::GetVersionEx(OSVersion* pVersion)
{
    return ReadReportedVersion(pVersion);
}

bool sys::GetSystemDirectory(char* pchOut, uint32_t cchOut)
{
    // The call answers the length without the terminator when the folder
    // fits, and the room it needs when it does not.
    const UINT cch = GetSystemDirectoryA(pchOut, cchOut);
    return cch != 0 && cch < cchOut;
}

bool sys::GetFileVersionInfo(const SystemPath& path, void* pData, uint32_t cubData)
{
    return GetFileVersionInfoA(path.sz, 0, cubData, pData) != 0;
}

bool sys::VerQueryValue(const void* pBlock, const char* pchSubBlock, void** ppValue, uint32_t* pcubValue)
{
    LPVOID pValue = nullptr;
    UINT cubValue = 0;
    if (!VerQueryValueA(pBlock, pchSubBlock, &pValue, &cubValue))
        return false;
    *ppValue = pValue;
    *pcubValue = cubValue;
    return true;
}

} // namespace os
