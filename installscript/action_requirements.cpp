// Requirement blocks of a "Run Process" entry: "Requirement_OS" (operating
// system name, 64-bit Windows, the Vista update) and "Requirement_CPU"
// (processor identification, physical processors). The entry's executables are
// put aside only when every block matches the machine; a key a block leaves
// out matches every machine, and blocks of other names are not requirements.

#include <stdint.h>
#include <string.h>

#include "cobrel/keyvalues.h"
#include "installscript/actions.h"
#include "platform/brendo/cpu.h"
#include "platform/brendo/dbg.h"
#include "platform/mortaz/ostype.h"
#include "platform/mortaz/strtools.h"
#include "platform/os/os.h"

// The fixed part of a file's version resource, as the root block "\" holds it.
struct FixedFileInfo_t
{
    uint32_t dwSignature;
    uint32_t dwStrucVersion;
    uint32_t dwFileVersionMS;
    uint32_t dwFileVersionLS;
    uint32_t dwProductVersionMS;
    uint32_t dwProductVersionLS;
    uint32_t dwFileFlagsMask;
    uint32_t dwFileFlags;
    uint32_t dwFileOS;
    uint32_t dwFileType;
    uint32_t dwFileSubtype;
    uint32_t dwFileDateMS;
    uint32_t dwFileDateLS;
};
static_assert(sizeof(FixedFileInfo_t) == 52, "the root block of a version resource is 52 bytes");

enum : uint32_t
{
    FIXED_FILE_INFO_SIGNATURE = 0xFEEF04BD,
    // The display driver of the update: 6.0.6000.20648.
    KB940105_VERSION_MS = 0x00060000,
    KB940105_VERSION_LS = 0x177050A8,
};

// True on the first release of Windows Vista (6.0, build 6000 or lower) when
// its display driver is older than the one the update brings.
bool NeedsVistaKB940105()
{
    os::OSVersion version;
    os::GetVersionEx(&version);
    if (version.dwMajorVersion != 6 || version.dwMinorVersion != 0 || version.dwBuildNumber > 6000)
        return false;

    char szSystemDir[260];
    if (!os::GetSystemDirectory(szSystemDir, sizeof(szSystemDir)))
        return false;
    // A path cut to fit would name another file.
    static const char s_szDriver[] = "drivers\\dxgkrnl.sys";
    if (Q_strlen(szSystemDir) + 1 + Q_strlen(s_szDriver) >= 260)
        return false;
    char szDriverPath[260];
    Q_ComposeFileName(szSystemDir, s_szDriver, szDriverPath, sizeof(szDriverPath));

    unsigned char versionInfo[2048];
    if (!os::GetFileVersionInfo(szDriverPath, versionInfo, sizeof(versionInfo)))
        return false;

    void* pRoot = nullptr;
    uint32_t cubRoot = 0;
    if (!os::VerQueryValue(versionInfo, "\\", &pRoot, &cubRoot) || !pRoot || cubRoot != sizeof(FixedFileInfo_t))
        return false;
    FixedFileInfo_t fixed;
    memcpy(&fixed, pRoot, sizeof(fixed));
    if (fixed.dwSignature != FIXED_FILE_INFO_SIGNATURE)
        return false;

    if (fixed.dwFileVersionMS != KB940105_VERSION_MS)
        return fixed.dwFileVersionMS < KB940105_VERSION_MS;
    return fixed.dwFileVersionLS < KB940105_VERSION_LS;
}

// "ProcessorID" and "PhysicalProcessors" against the processor record; one
// failure at most.
static bool MatchesCPU(KeyValues* pBlock)
{
    const CPUInformation& cpu = GetCPUInformation();
    const char* pchMachineID = cpu.m_szProcessorID ? cpu.m_szProcessorID : "";
    if (Q_stricmp(pBlock->GetStringValue("ProcessorID", pchMachineID), pchMachineID) != 0)
        return false;
    const int nMachineCount = cpu.m_nPhysicalProcessors;
    return pBlock->GetIntValue("PhysicalProcessors", nMachineCount) == nMachineCount;
}

// "OSType", "Is64BitWindows" and "VistaKB940105" against the system, checked
// in that order; one failure at most.
static bool MatchesOS(KeyValues* pBlock)
{
    char szOSName[255];
    Q_strncpy(szOSName, GetNameFromOSType(GetOSType()), sizeof(szOSName));
    const int n64Bit = Is64BitWindows() ? 1 : 0;
    const int nVistaKB940105 = NeedsVistaKB940105() ? 1 : 0;

    if (Q_stricmp(pBlock->GetStringValue("OSType", szOSName), szOSName) != 0)
        return false;
    if (pBlock->GetIntValue("Is64BitWindows", n64Bit) != n64Bit)
        return false;
    return pBlock->GetIntValue("VistaKB940105", nVistaKB940105) == nVistaKB940105;
}

// The keys of the two blocks.
const ScriptKey_t g_RequirementOSKeys[] = {
    {"OSType", KEY_MATCH_NAME, KEY_TEXT, nullptr},
    {"Is64BitWindows", KEY_MATCH_NAME, KEY_NUMBER, nullptr},
    {"VistaKB940105", KEY_MATCH_NAME, KEY_NUMBER, nullptr},
    {},
};
const ScriptKey_t g_RequirementCPUKeys[] = {
    {"ProcessorID", KEY_MATCH_NAME, KEY_TEXT, nullptr},
    {"PhysicalProcessors", KEY_MATCH_NAME, KEY_NUMBER, nullptr},
    {},
};

bool MeetsRequirements(KeyValues* pRunExeKey)
{
    Assert(pRunExeKey);
    if (!pRunExeKey)
        return false;

    int nFailures = 0;
    for (KeyValues* pBlock = pRunExeKey->FirstBlockKey(); pBlock; pBlock = pBlock->NextBlockKey())
    {
        const char* pchName = pBlock->GetKeyName();
        if (Q_stricmp(pchName, "Requirement_CPU") == 0)
        {
            if (!MatchesCPU(pBlock))
                ++nFailures;
        }
        else if (Q_stricmp(pchName, "Requirement_OS") == 0)
        {
            if (!MatchesOS(pBlock))
                ++nFailures;
        }
    }
    return nFailures == 0;
}
