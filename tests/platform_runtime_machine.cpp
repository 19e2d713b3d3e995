// Processor facts, the Windows word size and the operating-system type.

#include <gtest/gtest.h>
#include <string.h>

#include "platform/brendo/cpu.h"
#include "platform/mortaz/ostype.h"

TEST(RuntimeMachine, ProcessorFactsAreSane)
{
    const CPUInformation& info = GetCPUInformation();
    EXPECT_EQ(&GetCPUInformation(), &info); // filled once
    EXPECT_EQ(info.m_Size, static_cast<int>(sizeof(CPUInformation)));
    EXPECT_GE(info.m_nPhysicalProcessors, 1);
    EXPECT_GE(info.m_nLogicalProcessors, info.m_nPhysicalProcessors);
    ASSERT_NE(info.m_szProcessorID, nullptr);
    EXPECT_GT(strlen(info.m_szProcessorID), 0u);
#if defined(__x86_64__)
    // Every x86-64 processor names its vendor in twelve characters and has SSE2.
    EXPECT_EQ(strlen(info.m_szProcessorID), 12u);
    EXPECT_TRUE(info.m_bSSE && info.m_bSSE2 && info.m_bCMOV && info.m_bRDTSC);
#endif
}

// A 32-bit Windows process gets its answer from the machine it runs on.
#if defined(_WIN64) || !defined(_WIN32)
TEST(RuntimeMachine, WindowsWordSize)
{
#if defined(_WIN64)
    EXPECT_TRUE(Is64BitWindows());
#else
    EXPECT_FALSE(Is64BitWindows());
#endif
}
#endif

TEST(RuntimeMachine, OperatingSystemNames)
{
    struct Case
    {
        EOSType eOSType;
        const char* pchName;
    };
    const Case cases[] = {
        {k_eOSWin2000, "Windows 2000"},
        {k_eOSWinXP, "Windows XP"},
        {k_eOSWin2003, "Windows Server 2003"},
        {k_eOSWinVista, "Windows Vista"},
        {k_eOSWin7, "Windows 7"},
        {k_eOSWin8, "Windows 8"},
        {k_eOSWin81, "Windows 8.1"},
        {k_eOSWin10, "Windows 10"},
        {k_eOSWin11, "Windows 11"},
        {k_eOSLinux, "Linux"},
        {k_eOSUnknown, "Unknown"},
        {static_cast<EOSType>(k_eOSLinux + 1), "Unknown"},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(GetNameFromOSType(c.eOSType), c.pchName) << c.eOSType;

#if defined(_WIN32)
    // Whatever Windows this is, it is one of the Windows codes.
    EXPECT_GE(GetOSType(), k_eOSWin2000);
    EXPECT_LE(GetOSType(), k_eOSWin11);
#else
    EXPECT_EQ(GetOSType(), k_eOSLinux);
    EXPECT_STREQ(GetNameFromOSType(GetOSType()), "Linux");
#endif
}
