// The version of the running Windows, in the two ways it can be asked: as the
// system reports it to this program (GetVersionExA, which reports an older
// version to programs not declared for the newer ones) and as it truly is
// (RtlGetVersion, with GetVersionExA as the fallback). The layer answers
// GetVersionEx with the first; the runtime library's operating-system type,
// which lies beneath the layer, takes the second from here.
#pragma once

#include "platform/os/os.h"

#include <windows.h>

namespace os
{
namespace sys
{

static_assert(sizeof(OSVERSIONINFOA) == 148, "the version record has the size the system expects");

// GetVersionExA with a zeroed record whose size field is 148. A failed call
// leaves the zeroes of the record.
inline bool ReadReportedVersion(OSVersion* pVersion)
{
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

// RtlGetVersion, looked up at run time in the already loaded "ntdll.dll",
// answers for every system and program; where it cannot be had, the
// reported version serves.
inline bool ReadTrueVersion(OSVersion* pVersion)
{
    typedef LONG(WINAPI * RtlGetVersion_t)(OSVERSIONINFOW*);
    const HMODULE hNtdll = GetModuleHandleA("ntdll.dll");
    const RtlGetVersion_t pfnRtlGetVersion =
        hNtdll ? reinterpret_cast<RtlGetVersion_t>(reinterpret_cast<void*>(GetProcAddress(hNtdll, "RtlGetVersion")))
               : nullptr;
    OSVERSIONINFOW info = {};
    info.dwOSVersionInfoSize = sizeof(info);
    if (!pfnRtlGetVersion || pfnRtlGetVersion(&info) != 0)
        return ReadReportedVersion(pVersion);
    pVersion->dwMajorVersion = info.dwMajorVersion;
    pVersion->dwMinorVersion = info.dwMinorVersion;
    pVersion->dwBuildNumber = info.dwBuildNumber;
    return true;
}

} // namespace sys
} // namespace os
