// The running operating system as a code and a name.

#include "platform/mortaz/ostype.h"

#if defined(_WIN32)

#include "platform/os/os_win_version.h"

// Maps the major and minor numbers of the true version to a code. A failed read, and any major and
// minor pair not listed below, give k_eOSUnknown.
static EOSType DetectOSType()
{
    // The true version: a script asks for the system the machine runs, not
    // the one the system tells programs that were not declared for it.
    os::OSVersion version = {};
    if (!os::sys::ReadTrueVersion(&version))
        return k_eOSUnknown;
    const uint32_t nMajor = version.dwMajorVersion;
    const uint32_t nMinor = version.dwMinorVersion;
    const uint32_t nBuild = version.dwBuildNumber;
    if (nMajor == 5)
    {
        // Major version 5 covers Windows 2000, XP and Server 2003 by minor number 0 to 2.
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
    // Every build that is not Windows reports Linux, without asking the system.
    return k_eOSLinux;
}

#endif

EOSType GetOSType()
{
    // A function-local static, so detection runs once, on the first call. The language makes that
    // first initialization safe between threads.
    static const EOSType s_eOSType = DetectOSType();
    return s_eOSType;
}

const char* GetNameFromOSType(EOSType eOSType)
{
    // The texts match the names the header lists. k_eOSUnknown, and any value outside the enum,
    // fall through to "Unknown".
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
