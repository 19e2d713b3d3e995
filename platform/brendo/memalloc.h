// The process allocator. Every heap block of the library and its runtime comes
// from g_pMemAlloc, so a host can free what the library handed it (the
// language list, for example) through the same object.
#pragma once

#include <stddef.h>

#include "platform/platform.h"

// What a block holds: plain memory, or a C++ object (new/delete).
enum
{
    MEMALLOC_KIND_PLAIN = 0,
    MEMALLOC_KIND_OBJECT = 1,
};

// The value heapchk answers for a sound heap, and for a heap with a damaged
// block (a guard word overwritten).
#define MEMALLOC_HEAP_OK (-2)
#define MEMALLOC_HEAP_BADNODE (-4)

struct MemAllocStats_t
{
    size_t nLiveBlocks;       // blocks allocated and not yet freed
    size_t nLiveBytes;        // bytes in those blocks
    size_t nTotalAllocations; // allocations since start-up
    size_t nKeptBytes;        // freed small blocks kept for reuse, not given back yet
};

class IMemAlloc
{
public:
    // Allocation with a tag naming the caller's source file and line, and the kind.
    virtual void* Alloc(size_t nSize, const char* pchFileName, int nLine, int nKind) = 0;
    virtual void* Alloc(size_t nSize) = 0;

    virtual void* Realloc(void* pMem, size_t nSize, const char* pchFileName, int nLine) = 0;
    virtual void* Realloc(void* pMem, size_t nSize) = 0;

    // Statistics for hosts and tests.
    virtual void GetStats(MemAllocStats_t* pStats) = 0;

    // Frees a block of the given kind; a null block is ignored. A block whose
    // guards are damaged (or that was already freed) is reported as a warning
    // and left alone, as is a block freed as the wrong kind reported.
    virtual void Free(void* pMem, int nKind) = 0;
    virtual void Free(void* pMem) = 0;

    // The usable size of a block.
    virtual size_t GetSize(void* pMem) = 0;

    // Checks every live block's guards; MEMALLOC_HEAP_OK when all are intact,
    // else MEMALLOC_HEAP_BADNODE, with a warning naming the first bad block.
    virtual int heapchk() = 0;

    // Whether callers should pass file and line tags with their allocations.
    virtual bool ShouldTagAllocations() = 0;

    // Gives the freed small blocks kept for reuse back to the C library until
    // at most cubKeep bytes of them are kept. The library calls it when an
    // export returns, so that what one call freed does not stay with the
    // process.
    virtual void ReleaseKeptBlocks(size_t cubKeep) = 0;
};

extern "C" BRENDO_API IMemAlloc* g_pMemAlloc;

// Scratch memory: a stack of short-lived blocks, one stack per thread.
// MemFreeScratch releases the calling thread's most recent block, which must
// happen before the next one is taken; with none taken it reports and does
// nothing. A negative size gives null.
BRENDO_API void* MemAllocScratch(int nSize);
BRENDO_API void MemFreeScratch();
