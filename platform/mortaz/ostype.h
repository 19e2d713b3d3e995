// The running operating system as a code and a name. Scripts compare the name
// with their "OSType" requirement, ignoring letter case.
//
// Names: "Windows 2000", "Windows XP", "Windows Server 2003", "Windows Vista",
// "Windows 7", "Windows 8", "Windows 8.1", "Windows 10", "Windows 11",
// "Linux", and "Unknown" for anything else.
#pragma once

#include "platform/platform.h"

enum EOSType
{
    k_eOSUnknown = -1,
    k_eOSWin2000 = 0,
    k_eOSWinXP,
    k_eOSWin2003,
    k_eOSWinVista,
    k_eOSWin7,
    k_eOSWin8,
    k_eOSWin81,
    k_eOSWin10,
    k_eOSWin11,
    k_eOSLinux,
};

MORTAZ_API EOSType GetOSType();
MORTAZ_API const char* GetNameFromOSType(EOSType eOSType);
