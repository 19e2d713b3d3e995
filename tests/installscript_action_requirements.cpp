// Requirement blocks: each block matches when every key it names equals the
// machine's own fact, blocks combine by AND, and the facts come from the
// running system (expectations here are computed from the same facts, so the
// tests hold on any machine).

#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "cobrel/keyvalues.h"
#include "installscript/actions.h"
#include "platform/brendo/cpu.h"
#include "platform/mortaz/ostype.h"
#include "platform/os/os.h"
#include "tests/support/rootkey.h"
#include "tests/support/scripttext.h"
#include "tests/support/spewcapture.h"

namespace
{

std::string Lower(std::string text)
{
    for (char& ch : text)
        ch = static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch + 32 : ch);
    return text;
}

std::string Number(int n)
{
    return Quoted(std::to_string(n));
}

TEST(RequirementsTest, BlocksMatchTheMachinesOwnFacts)
{
    const std::string osName = GetNameFromOSType(GetOSType());
    const int n64Bit = Is64BitWindows() ? 1 : 0;
    const int nVista = NeedsVistaKB940105() ? 1 : 0;
    const std::string cpuID = GetCPUInformation().m_szProcessorID;
    const int nCores = GetCPUInformation().m_nPhysicalProcessors;

    struct Case
    {
        const char* what;
        std::string blocks; // the entry's content
        bool bExpected;
    } cases[] = {
        {"no requirement blocks", "\"process 1\" \"setup.exe\"", true},
        {"empty blocks", "\"Requirement_OS\" {} \"Requirement_CPU\" {}", true},
        {"every fact the machine's own",
         "\"Requirement_OS\" { \"OSType\" " + Quoted(osName) + " \"Is64BitWindows\" " + Number(n64Bit) +
             " \"VistaKB940105\" " + Number(nVista) + " } \"Requirement_CPU\" { \"ProcessorID\" " + Quoted(cpuID) +
             " \"PhysicalProcessors\" " + Number(nCores) + " }",
         true},
        {"names and block names ignore case",
         "\"requirement_os\" { \"OSType\" " + Quoted(Lower(osName)) + " } \"REQUIREMENT_CPU\" { \"ProcessorID\" " +
             Quoted(Lower(cpuID)) + " }",
         true},
        {"another system", "\"Requirement_OS\" { \"OSType\" \"Windows 95\" }", false},
        {"two systems never both match",
         "\"Requirement_OS\" { \"OSType\" " + Quoted(osName) + " } \"Requirement_OS\" { \"OSType\" \"Windows 95\" }",
         false},
        {"the other bitness", "\"Requirement_OS\" { \"Is64BitWindows\" " + Number(1 - n64Bit) + " }", false},
        {"64-bit flag 2", "\"Requirement_OS\" { \"Is64BitWindows\" \"2\" }", false},
        {"the other update state", "\"Requirement_OS\" { \"VistaKB940105\" " + Number(1 - nVista) + " }", false},
        {"a later key fails after earlier ones match",
         "\"Requirement_OS\" { \"OSType\" " + Quoted(osName) + " \"VistaKB940105\" " + Number(1 - nVista) + " }",
         false},
        {"another processor", "\"Requirement_CPU\" { \"ProcessorID\" \"NoSuchVendorID\" }", false},
        {"another processor count", "\"Requirement_CPU\" { \"PhysicalProcessors\" " + Number(nCores + 1) + " }", false},
        {"a matching block does not make up for a failing one",
         "\"Requirement_OS\" {} \"Requirement_CPU\" { \"PhysicalProcessors\" " + Number(nCores + 1) + " }", false},
        {"other blocks and values are no requirements",
         "\"Requirement_GPU\" { \"OSType\" \"Windows 95\" } \"Requirement_OS\" \"Windows 95\"", true},
    };
    for (const Case& c : cases)
    {
        RootKey entry("entry");
        entry->LoadFromBuffer("test", ("\"Setup\" { " + c.blocks + " }").c_str());
        EXPECT_EQ(MeetsRequirements(entry.p), c.bExpected) << c.what;
    }
}

TEST(RequirementsTest, NullEntryIsReportedAndMeetsNothing)
{
    CSpewCapture spew;
    EXPECT_FALSE(MeetsRequirements(nullptr));
    EXPECT_EQ(spew.Count("Assertion Failed: pRunExeKey"), 1);
}

// The update is wanted only on the first release of Vista (6.0, build 6000 or
// lower); on any other version the flag is 0 without a look at the driver.
TEST(RequirementsTest, VistaUpdateOnlyOnTheFirstVistaRelease)
{
    os::OSVersion version;
    os::GetVersionEx(&version);
    const bool bFirstVista =
        version.dwMajorVersion == 6 && version.dwMinorVersion == 0 && version.dwBuildNumber <= 6000;
    if (!bFirstVista)
    {
        EXPECT_FALSE(NeedsVistaKB940105());
    }
    if (!KORVA_PLATFORM_WINDOWS)
    {
        EXPECT_FALSE(bFirstVista);
    }
}

// POSIX is Linux, no Windows: the requirement blocks see these facts.
TEST(RequirementsTest, PosixMachineIsLinuxWithoutWindowsFacts)
{
    if (KORVA_PLATFORM_WINDOWS)
        GTEST_SKIP() << "the system's own facts";
    EXPECT_STREQ(GetNameFromOSType(GetOSType()), "Linux");
    EXPECT_FALSE(Is64BitWindows());
    EXPECT_FALSE(NeedsVistaKB940105());
    os::OSVersion version = {7, 7, 7};
    EXPECT_FALSE(os::GetVersionEx(&version));
    EXPECT_EQ(version.dwMajorVersion + version.dwMinorVersion + version.dwBuildNumber, 0u);
    char szDir[260] = "x";
    EXPECT_FALSE(os::GetSystemDirectory(szDir, sizeof(szDir)));
    EXPECT_STREQ(szDir, "");
}

// The version calls of the system: the system folder exists and its own
// libraries carry a version resource whose root block is the fixed record;
// a missing file has none.
TEST(RequirementsTest, SystemFilesCarryVersionResources)
{
    if (!KORVA_PLATFORM_WINDOWS)
        GTEST_SKIP() << "no version resources outside Windows";
    os::OSVersion version;
    EXPECT_TRUE(os::GetVersionEx(&version));
    EXPECT_GE(version.dwMajorVersion, 5u);

    char szDir[260];
    ASSERT_TRUE(os::GetSystemDirectory(szDir, sizeof(szDir)));
    EXPECT_NE(os::GetFileAttributes(szDir) & os::ATTRIBUTE_DIRECTORY, 0u);
    char szTiny[3];
    EXPECT_FALSE(os::GetSystemDirectory(szTiny, sizeof(szTiny)));

    static unsigned char s_block[8192];
    const std::string kernel = std::string(szDir) + "\\kernel32.dll";
    ASSERT_TRUE(os::GetFileVersionInfo(kernel.c_str(), s_block, sizeof(s_block)));
    void* pRoot = nullptr;
    uint32_t cubRoot = 0;
    ASSERT_TRUE(os::VerQueryValue(s_block, "\\", &pRoot, &cubRoot));
    ASSERT_EQ(cubRoot, 52u);
    uint32_t dwSignature;
    memcpy(&dwSignature, pRoot, sizeof(dwSignature));
    EXPECT_EQ(dwSignature, 0xFEEF04BDu);

    const std::string missing = std::string(szDir) + "\\drivers\\no-such-driver.sys";
    EXPECT_FALSE(os::GetFileVersionInfo(missing.c_str(), s_block, sizeof(s_block)));
}

} // namespace
