// Facts about the machine: the processor record, filled once on first use,
// and whether the system is 64-bit Windows.

#include "platform/brendo/cpu.h"

#include <string.h>

#include "platform/brendo/memalloc.h"

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#define CPU_HAS_CPUID 1
#else
#define CPU_HAS_CPUID 0
#endif

#if defined(_WIN32)
#include <windows.h>
#else
#include <stdio.h>
#include <unistd.h>

#include <charconv>
#endif

// Counts are kept in a byte; bigger machines report 255.
static uint8_t SaturateCount(long nCount)
{
    if (nCount < 1)
        return 1;
    return nCount > 255 ? 255 : static_cast<uint8_t>(nCount);
}

// The hardware threads the system runs.
static long CountLogicalProcessors()
{
#if defined(_WIN32)
    const DWORD nCount = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
    if (nCount)
        return static_cast<long>(nCount);
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return static_cast<long>(info.dwNumberOfProcessors);
#else
    return sysconf(_SC_NPROCESSORS_ONLN);
#endif
}

#if defined(_WIN32)

// One entry of RelationProcessorCore per core.
static long CountPhysicalProcessors()
{
    DWORD cubInfo = 0;
    GetLogicalProcessorInformation(nullptr, &cubInfo);
    if (cubInfo == 0)
        return CountLogicalProcessors();
    SYSTEM_LOGICAL_PROCESSOR_INFORMATION* pInfo =
        static_cast<SYSTEM_LOGICAL_PROCESSOR_INFORMATION*>(g_pMemAlloc->Alloc(cubInfo));
    if (!pInfo)
        return CountLogicalProcessors();
    long nCores = 0;
    if (GetLogicalProcessorInformation(pInfo, &cubInfo))
    {
        const DWORD nEntries = cubInfo / sizeof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION);
        for (DWORD i = 0; i < nEntries; ++i)
        {
            if (pInfo[i].Relationship == RelationProcessorCore)
                ++nCores;
        }
    }
    g_pMemAlloc->Free(pInfo);
    return nCores ? nCores : CountLogicalProcessors();
}

#else

// The number after the colon of a /proc/cpuinfo line ("core id\t: 3"): blanks,
// then decimal digits, 0 when there are none. Read without the C library's
// conversions, which may follow the locale the host has set.
static long ReadCpuInfoNumber(const char* pch)
{
    while (*pch == ' ' || *pch == '\t')
        ++pch;
    long nValue = 0;
    std::from_chars(pch, pch + strlen(pch), nValue);
    return nValue;
}

// Distinct (physical id, core id) pairs of /proc/cpuinfo; the number of online
// processors when the file does not name them.
static long CountPhysicalProcessors()
{
    FILE* pFile = fopen("/proc/cpuinfo", "r");
    if (!pFile)
        return CountLogicalProcessors();

    // More distinct cores than this saturate the count anyway.
    struct Core_t
    {
        long m_nPackage;
        long m_nCore;
    };
    static const int k_nMaxCores = 256;
    Core_t cores[k_nMaxCores];
    int nCores = 0;
    bool bComplete = true; // every processor named both ids
    int nProcessors = 0;

    long nPackage = -1;
    long nCore = -1;
    auto recordProcessor = [&]()
    {
        if (nPackage < 0 || nCore < 0)
        {
            bComplete = false;
            return;
        }
        for (int i = 0; i < nCores; ++i)
        {
            if (cores[i].m_nPackage == nPackage && cores[i].m_nCore == nCore)
                return;
        }
        if (nCores < k_nMaxCores)
            cores[nCores++] = Core_t{nPackage, nCore};
    };

    char szLine[512];
    while (fgets(szLine, sizeof(szLine), pFile))
    {
        const char* pchColon = strchr(szLine, ':');
        if (strncmp(szLine, "processor", 9) == 0 && pchColon)
        {
            if (nProcessors++ > 0)
                recordProcessor();
            nPackage = -1;
            nCore = -1;
        }
        else if (strncmp(szLine, "physical id", 11) == 0 && pchColon)
        {
            nPackage = ReadCpuInfoNumber(pchColon + 1);
        }
        else if (strncmp(szLine, "core id", 7) == 0 && pchColon)
        {
            nCore = ReadCpuInfoNumber(pchColon + 1);
        }
    }
    if (nProcessors > 0)
        recordProcessor();
    fclose(pFile);

    if (nProcessors == 0 || !bComplete || nCores == 0)
        return CountLogicalProcessors();
    return nCores;
}

#endif

static void FillCPUInformation(CPUInformation& info, char* pchVendor, size_t cubVendor)
{
    memset(&info, 0, sizeof(info));
    info.m_Size = static_cast<int>(sizeof(info));
    strncpy(pchVendor, "Unknown", cubVendor - 1);
    pchVendor[cubVendor - 1] = '\0';

#if CPU_HAS_CPUID
    unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(0, &eax, &ebx, &ecx, &edx))
    {
        // The vendor text is twelve characters in EBX, EDX, ECX.
        char szVendor[13];
        memcpy(szVendor + 0, &ebx, 4);
        memcpy(szVendor + 4, &edx, 4);
        memcpy(szVendor + 8, &ecx, 4);
        szVendor[12] = '\0';
        if (szVendor[0])
        {
            strncpy(pchVendor, szVendor, cubVendor - 1);
            pchVendor[cubVendor - 1] = '\0';
        }
        if (eax >= 1 && __get_cpuid(1, &eax, &ebx, &ecx, &edx))
        {
            // Feature bits of EDX: time-stamp counter, conditional move, SSE, SSE2.
            info.m_bRDTSC = (edx & (1u << 4)) != 0;
            info.m_bCMOV = (edx & (1u << 15)) != 0;
            info.m_bSSE = (edx & (1u << 25)) != 0;
            info.m_bSSE2 = (edx & (1u << 26)) != 0;
        }
    }
#endif

    info.m_szProcessorID = pchVendor;
    info.m_nLogicalProcessors = SaturateCount(CountLogicalProcessors());
    info.m_nPhysicalProcessors = SaturateCount(CountPhysicalProcessors());
    if (info.m_nPhysicalProcessors > info.m_nLogicalProcessors)
        info.m_nLogicalProcessors = info.m_nPhysicalProcessors;
}

const CPUInformation& GetCPUInformation()
{
    static char s_szVendor[16];
    static const CPUInformation& s_info = []() -> const CPUInformation&
    {
        static CPUInformation info;
        FillCPUInformation(info, s_szVendor, sizeof(s_szVendor));
        return info;
    }();
    return s_info;
}

bool Is64BitWindows()
{
#if defined(_WIN64)
    return true;
#elif defined(_WIN32)
    // A 32-bit process asks whether it runs under the 64-bit system's WOW64
    // layer; systems without IsWow64Process are 32-bit.
    static const bool s_bIs64Bit = []
    {
        typedef BOOL(WINAPI * IsWow64Process_t)(HANDLE, PBOOL);
        HMODULE hKernel32 = GetModuleHandleA("kernel32.dll");
        if (!hKernel32)
            return false;
        IsWow64Process_t pfnIsWow64Process =
            reinterpret_cast<IsWow64Process_t>(reinterpret_cast<void*>(GetProcAddress(hKernel32, "IsWow64Process")));
        BOOL bWow64 = FALSE;
        return pfnIsWow64Process && pfnIsWow64Process(GetCurrentProcess(), &bWow64) && bWow64;
    }();
    return s_bIs64Bit;
#else
    return false;
#endif
}
