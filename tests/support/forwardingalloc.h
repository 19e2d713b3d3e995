// An allocator that hands every call on to another (the process allocator),
// for tests that take its place to refuse some allocations and see how the
// code under test copes.
#pragma once

#include "platform/brendo/memalloc.h"

class CForwardingAlloc : public IMemAlloc
{
public:
    explicit CForwardingAlloc(IMemAlloc* pReal) : m_pReal(pReal) {}

    void* Alloc(size_t nSize, const char* pchFileName, int nLine, int nKind) override
    {
        return m_pReal->Alloc(nSize, pchFileName, nLine, nKind);
    }
    void* Alloc(size_t nSize) override { return m_pReal->Alloc(nSize); }
    void* Realloc(void* pMem, size_t nSize, const char* pchFileName, int nLine) override
    {
        return m_pReal->Realloc(pMem, nSize, pchFileName, nLine);
    }
    void* Realloc(void* pMem, size_t nSize) override { return m_pReal->Realloc(pMem, nSize); }
    void GetStats(MemAllocStats_t* pStats) override { m_pReal->GetStats(pStats); }
    void Free(void* pMem, int nKind) override { m_pReal->Free(pMem, nKind); }
    void Free(void* pMem) override { m_pReal->Free(pMem); }
    size_t GetSize(void* pMem) override { return m_pReal->GetSize(pMem); }
    int heapchk() override { return m_pReal->heapchk(); }
    bool ShouldTagAllocations() override { return m_pReal->ShouldTagAllocations(); }
    void ReleaseKeptBlocks(size_t cubKeep) override { m_pReal->ReleaseKeptBlocks(cubKeep); }

protected:
    IMemAlloc* m_pReal;
};
