// Facts about the machine: the processor record and whether the system is
// 64-bit Windows. Requirement blocks of a script compare against these.
#pragma once

#include <stdint.h>

#include "platform/platform.h"

struct CPUInformation
{
    int m_Size;                    // size of this record
    uint8_t m_nLogicalProcessors;  // hardware threads
    uint8_t m_nPhysicalProcessors; // processor cores
    bool m_bRDTSC, m_bCMOV, m_bSSE, m_bSSE2;
    const char* m_szProcessorID; // identification text, e.g. GenuineIntel
};

// The record is filled once, on first use, and lives for the process.
BRENDO_API const CPUInformation& GetCPUInformation();

// True on 64-bit Windows, also for a 32-bit process running on it; false on
// every other system.
BRENDO_API bool Is64BitWindows();
