// The running operating system as a code and a name.

#include "platform/mortaz/ostype.h"

#if defined(_WIN32)
#include <windows.h>
#endif

#if defined(_WIN32)

// The true version of the system. RtlGetVersion answers for every system;
// GetVersionExA reports an older version to programs not manifested for the
// newer ones, so it is only the fallback.
static bool GetWindowsVersion(DWORD* pnMajor, DWORD* pnMinor, DWORD* pnBuild)
{
    typedef LONG(WINAPI * RtlGetVersion_t)(OSVERSIONINFOW*);
    HMODULE hNtdll = GetModuleHandleA("ntdll.dll");
    RtlGetVersion_t pfnRtlGetVersion =
        hNtdll ? reinterpret_cast<RtlGetVersion_t>(reinterpret_cast<void*>(GetProcAddress(hNtdll, "RtlGetVersion")))
               : nullptr;
    if (pfnRtlGetVersion)
    {
        OSVERSIONINFOW info = {};
        info.dwOSVersionInfoSize = sizeof(info);
        if (pfnRtlGetVersion(&info) == 0)
        {
            *pnMajor = info.dwMajorVersion;
            *pnMinor = info.dwMinorVersion;
            *pnBuild = info.dwBuildNumber;
            return true;
        }
    }

    OSVERSIONINFOA info = {};
    info.dwOSVersionInfoSize = sizeof(info);
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#endif
    const BOOL bOk = GetVersionExA(&info);
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
    if (!bOk)
        return false;
    *pnMajor = info.dwMajorVersion;
    *pnMinor = info.dwMinorVersion;
    *pnBuild = info.dwBuildNumber;
    return true;
}

static EOSType DetectOSType()
{
    DWORD nMajor = 0, nMinor = 0, nBuild = 0;
    if (!GetWindowsVersion(&nMajor, &nMinor, &nBuild))
        return k_eOSUnknown;
    if (nMajor == 5)
    {
        switch (nMinor)
        {
            case 0:
                return k_eOSWin2000;
            case 1:
                return k_eOSWinXP;
            case 2:
                return k_eOSWin2003;
            default:
                return k_eOSUnknown;
        }
    }
    if (nMajor == 6)
    {
        switch (nMinor)
        {
            case 0:
                return k_eOSWinVista;
            case 1:
                return k_eOSWin7;
            case 2:
                return k_eOSWin8;
            case 3:
                return k_eOSWin81;
            default:
                return k_eOSUnknown;
        }
    }
    if (nMajor == 10 && nMinor == 0)
        return nBuild >= 22000 ? k_eOSWin11 : k_eOSWin10;
    return k_eOSUnknown;
}

#else

static EOSType DetectOSType()
{
    return k_eOSLinux;
}

#endif

EOSType GetOSType()
{
    static const EOSType s_eOSType = DetectOSType();
    return s_eOSType;
}

const char* GetNameFromOSType(EOSType eOSType)
{
    switch (eOSType)
    {
        case k_eOSWin2000:
            return "Windows 2000";
        case k_eOSWinXP:
            return "Windows XP";
        case k_eOSWin2003:
            return "Windows Server 2003";
        case k_eOSWinVista:
            return "Windows Vista";
        case k_eOSWin7:
            return "Windows 7";
        case k_eOSWin8:
            return "Windows 8";
        case k_eOSWin81:
            return "Windows 8.1";
        case k_eOSWin10:
            return "Windows 10";
        case k_eOSWin11:
            return "Windows 11";
        case k_eOSLinux:
            return "Linux";
        case k_eOSUnknown:
            break;
    }
    return "Unknown";
}
