// The process allocator: blocks over the C library's malloc, each with a small
// header (links of the live-block list, size, kind, guard word) and, outside
// sanitizer builds, a guard word just past its end. Small freed blocks are
// kept for reuse by size class (see k_cubLargestKept). The guards are checked
// when a block is freed, resized or measured, and for every live block by
// heapchk. The object is constant-initialised, so it works from the first
// static constructor of any module and is never destroyed.

#include "platform/brendo/memalloc.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "platform/brendo/dbg.h"
#include "platform/brendo/threadtools.h"

#if defined(__SANITIZE_ADDRESS__)
#define MEMALLOC_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MEMALLOC_SANITIZED 1
#endif
#endif
#ifndef MEMALLOC_SANITIZED
#define MEMALLOC_SANITIZED 0
#endif

// Under valgrind every block goes back to the C library when it is freed, so
// the memory checker sees each use of a freed block.
#if defined(__has_include)
#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#define MEMALLOC_UNDER_VALGRIND() (RUNNING_ON_VALGRIND != 0)
#endif
#endif
#ifndef MEMALLOC_UNDER_VALGRIND
#define MEMALLOC_UNDER_VALGRIND() false
#endif

namespace
{

const uint32_t k_nHeadGuard = 0x4b6f7276;  // a live block
const uint32_t k_nFreedGuard = 0x46726565; // a block already given back
const uint32_t k_nTailGuard = 0x7a61746b;

// AddressSanitizer watches the exact end of each block itself, so the tail
// guard would only hide overruns from it.
const size_t k_cubTailGuard = MEMALLOC_SANITIZED ? 0 : sizeof(uint32_t);

struct BlockHeader_t
{
    BlockHeader_t* m_pPrev;
    BlockHeader_t* m_pNext;
    size_t m_nSize;
    int32_t m_nKind;
    uint32_t m_nGuard;
};

// The header is padded so the caller's block keeps malloc's alignment.
const size_t k_cubHeader = (sizeof(BlockHeader_t) + 15) & ~static_cast<size_t>(15);

// Small blocks that are freed are kept for reuse, one list per size class of
// 16 bytes (header, data and guard together), instead of going back to the C
// library at once: key-value text is allocated and freed by the hundred
// thousand. A freed block is off the live list and marked freed while it is
// kept, as before. The kept bytes are bounded; beyond that, and for larger
// blocks, free() takes them. AddressSanitizer needs every block freed.
// ReleaseKeptBlocks hands them back down to a smaller size when the library's
// caller is done with them, so the bound is reached only while a call runs.
const size_t k_cubLargestKept = 256;
const size_t k_cubKeptLimit = 32u << 20;
const int k_nKeptClasses = static_cast<int>(k_cubLargestKept / 16) + 1;

// What malloc is asked for a block of nSize bytes: small blocks are rounded up
// to their class, so a kept block serves any request of its class.
inline size_t BlockBytes(size_t nSize)
{
    const size_t cubBlock = k_cubHeader + nSize + k_cubTailGuard;
    return cubBlock <= k_cubLargestKept ? (cubBlock + 15) & ~static_cast<size_t>(15) : cubBlock;
}

// The class of a block of nSize bytes, or -1 for a block too large to keep.
inline int KeptClass(size_t nSize)
{
    const size_t cubBlock = k_cubHeader + nSize + k_cubTailGuard;
    return cubBlock <= k_cubLargestKept ? static_cast<int>((cubBlock + 15) / 16) : -1;
}

class CMemAlloc : public IMemAlloc
{
public:
    constexpr CMemAlloc()
        : m_lock(), m_pFirstLive(nullptr), m_nLiveBlocks(0), m_nLiveBytes(0), m_nTotalAllocations(0), m_nTagsWanted(-1),
          m_pKept(), m_cubKept(0), m_nKeepBlocks(-1)
    {
    }

    void* Alloc(size_t nSize, const char* pchFileName, int nLine, int nKind) override;
    void* Alloc(size_t nSize) override { return Alloc(nSize, nullptr, 0, MEMALLOC_KIND_PLAIN); }
    void* Realloc(void* pMem, size_t nSize, const char* pchFileName, int nLine) override;
    void* Realloc(void* pMem, size_t nSize) override { return Realloc(pMem, nSize, nullptr, 0); }
    void GetStats(MemAllocStats_t* pStats) override;
    void Free(void* pMem, int nKind) override;
    void Free(void* pMem) override;
    size_t GetSize(void* pMem) override;
    int heapchk() override;
    bool ShouldTagAllocations() override;
    void ReleaseKeptBlocks(size_t cubKeep) override;

private:
    static BlockHeader_t* HeaderOf(void* pMem)
    {
        return reinterpret_cast<BlockHeader_t*>(static_cast<unsigned char*>(pMem) - k_cubHeader);
    }
    static void* MemOf(BlockHeader_t* pHeader) { return reinterpret_cast<unsigned char*>(pHeader) + k_cubHeader; }

    static bool SizeFits(size_t nSize) { return nSize <= SIZE_MAX - k_cubHeader - k_cubTailGuard; }
    static void WriteTailGuard(BlockHeader_t* pHeader);
    static bool TailGuardIntact(const BlockHeader_t* pHeader);
    static bool BlockIntact(const BlockHeader_t* pHeader)
    {
        return pHeader->m_nGuard == k_nHeadGuard && TailGuardIntact(pHeader);
    }
    // Reports a block that cannot be handled safely; the block is left alone.
    static void ReportBadBlock(const char* pchOperation, const BlockHeader_t* pHeader);

    void Link(BlockHeader_t* pHeader);
    void Unlink(BlockHeader_t* pHeader);
    // Link of a block that comes into use, counted in the statistics while
    // the lock is held anyway.
    void LinkNew(BlockHeader_t* pHeader);
    // Puts a block first in the live list; the caller holds the lock.
    void InsertLiveLocked(BlockHeader_t* pHeader);
    // The same, counting the block as a new allocation.
    void PushLiveLocked(BlockHeader_t* pHeader);
    // Takes a block out of the live list; the caller holds the lock.
    void RemoveLiveLocked(BlockHeader_t* pHeader);
    bool Release(void* pMem, int nKind, bool bCheckKind);

    // Constant-initialised: the allocator may be called before any
    // constructor of this module has run. Holders never call out.
    CThreadSpinLock m_lock;
    BlockHeader_t* m_pFirstLive;
    std::atomic<size_t> m_nLiveBlocks;
    std::atomic<size_t> m_nLiveBytes;
    std::atomic<size_t> m_nTotalAllocations;
    std::atomic<int> m_nTagsWanted; // -1 until the environment was read

    // Whether freed small blocks are kept: not under a sanitizer or valgrind.
    bool KeepBlocks();
    // Freed small blocks by class, linked through m_pNext; under the lock.
    // Their bytes change only under the lock too (atomic for GetStats).
    BlockHeader_t* m_pKept[k_nKeptClasses];
    std::atomic<size_t> m_cubKept;
    std::atomic<int> m_nKeepBlocks; // -1 until asked
};

bool CMemAlloc::KeepBlocks()
{
    int nKeep = m_nKeepBlocks.load(std::memory_order_relaxed);
    if (nKeep < 0)
    {
        nKeep = (!MEMALLOC_SANITIZED && !MEMALLOC_UNDER_VALGRIND()) ? 1 : 0;
        m_nKeepBlocks.store(nKeep, std::memory_order_relaxed);
    }
    return nKeep != 0;
}

void CMemAlloc::WriteTailGuard(BlockHeader_t* pHeader)
{
    if (k_cubTailGuard)
        memcpy(static_cast<unsigned char*>(MemOf(pHeader)) + pHeader->m_nSize, &k_nTailGuard, k_cubTailGuard);
}

bool CMemAlloc::TailGuardIntact(const BlockHeader_t* pHeader)
{
    if (!k_cubTailGuard)
        return true;
    uint32_t nGuard;
    memcpy(&nGuard, reinterpret_cast<const unsigned char*>(pHeader) + k_cubHeader + pHeader->m_nSize, sizeof(nGuard));
    return nGuard == k_nTailGuard;
}

void CMemAlloc::ReportBadBlock(const char* pchOperation, const BlockHeader_t* pHeader)
{
    const char* pchWhat = pHeader->m_nGuard == k_nFreedGuard  ? "block already freed"
                          : pHeader->m_nGuard != k_nHeadGuard ? "block header damaged or not from this allocator"
                                                              : "write past the end of the block";
    Warning("MemAlloc: %s: %s at %p\n", pchOperation, pchWhat, MemOf(const_cast<BlockHeader_t*>(pHeader)));
}

void CMemAlloc::InsertLiveLocked(BlockHeader_t* pHeader)
{
    pHeader->m_pPrev = nullptr;
    pHeader->m_pNext = m_pFirstLive;
    if (m_pFirstLive)
        m_pFirstLive->m_pPrev = pHeader;
    m_pFirstLive = pHeader;
}

void CMemAlloc::Link(BlockHeader_t* pHeader)
{
    m_lock.Lock();
    InsertLiveLocked(pHeader);
    m_lock.Unlock();
}

// The counters change only under the lock; they are atomic so that GetStats
// may read them without it.
static void AddRelaxed(std::atomic<size_t>& counter, size_t nAdd)
{
    counter.store(counter.load(std::memory_order_relaxed) + nAdd, std::memory_order_relaxed);
}

void CMemAlloc::PushLiveLocked(BlockHeader_t* pHeader)
{
    InsertLiveLocked(pHeader);
    AddRelaxed(m_nLiveBlocks, 1);
    AddRelaxed(m_nLiveBytes, pHeader->m_nSize);
    AddRelaxed(m_nTotalAllocations, 1);
}

void CMemAlloc::LinkNew(BlockHeader_t* pHeader)
{
    m_lock.Lock();
    PushLiveLocked(pHeader);
    m_lock.Unlock();
}

void CMemAlloc::RemoveLiveLocked(BlockHeader_t* pHeader)
{
    if (pHeader->m_pPrev)
        pHeader->m_pPrev->m_pNext = pHeader->m_pNext;
    else
        m_pFirstLive = pHeader->m_pNext;
    if (pHeader->m_pNext)
        pHeader->m_pNext->m_pPrev = pHeader->m_pPrev;
}

void CMemAlloc::Unlink(BlockHeader_t* pHeader)
{
    m_lock.Lock();
    RemoveLiveLocked(pHeader);
    m_lock.Unlock();
}

void* CMemAlloc::Alloc(size_t nSize, const char* pchFileName, int nLine, int nKind)
{
    // Tags name the caller for whoever reads a heap dump; blocks do not keep them.
    (void)pchFileName;
    (void)nLine;

    if (!SizeFits(nSize))
        return nullptr;

    // A kept block of the same class, taken and linked under one lock.
    const int iClass = KeepBlocks() ? KeptClass(nSize) : -1;
    if (iClass >= 0)
    {
        m_lock.Lock();
        BlockHeader_t* pHeader = m_pKept[iClass];
        if (pHeader)
        {
            // The next kept block of the class is fetched ahead of its turn:
            // kept blocks have mostly left the caches, and each is found
            // only through the one before it.
            m_pKept[iClass] = pHeader->m_pNext;
            if (pHeader->m_pNext)
                __builtin_prefetch(pHeader->m_pNext, 1);
            AddRelaxed(m_cubKept, 0 - static_cast<size_t>(iClass) * 16);
            pHeader->m_nSize = nSize;
            pHeader->m_nKind = nKind;
            pHeader->m_nGuard = k_nHeadGuard;
            WriteTailGuard(pHeader);
            PushLiveLocked(pHeader);
            m_lock.Unlock();
            return MemOf(pHeader);
        }
        m_lock.Unlock();
    }

    BlockHeader_t* pHeader = static_cast<BlockHeader_t*>(malloc(BlockBytes(nSize)));
    if (!pHeader)
        return nullptr;
    pHeader->m_nSize = nSize;
    pHeader->m_nKind = nKind;
    pHeader->m_nGuard = k_nHeadGuard;
    WriteTailGuard(pHeader);
    LinkNew(pHeader);
    return MemOf(pHeader);
}

void* CMemAlloc::Realloc(void* pMem, size_t nSize, const char* pchFileName, int nLine)
{
    if (!pMem)
        return Alloc(nSize, pchFileName, nLine, MEMALLOC_KIND_PLAIN);
    if (nSize == 0)
    {
        Free(pMem);
        return nullptr;
    }

    BlockHeader_t* pHeader = HeaderOf(pMem);
    if (!BlockIntact(pHeader))
    {
        ReportBadBlock("Realloc", pHeader);
        return nullptr;
    }
    if (!SizeFits(nSize))
        return nullptr;

    // The block leaves the live list while malloc may move it.
    const size_t nOldSize = pHeader->m_nSize;
    Unlink(pHeader);
    BlockHeader_t* pNew = static_cast<BlockHeader_t*>(realloc(pHeader, BlockBytes(nSize)));
    if (!pNew)
    {
        // The old block is still valid and stays the caller's.
        Link(pHeader);
        return nullptr;
    }
    pNew->m_nSize = nSize;
    WriteTailGuard(pNew);
    Link(pNew);

    m_lock.Lock();
    AddRelaxed(m_nLiveBytes, nSize - nOldSize);
    m_lock.Unlock();
    return MemOf(pNew);
}

void CMemAlloc::GetStats(MemAllocStats_t* pStats)
{
    if (!pStats)
        return;
    pStats->nLiveBlocks = m_nLiveBlocks.load(std::memory_order_relaxed);
    pStats->nLiveBytes = m_nLiveBytes.load(std::memory_order_relaxed);
    pStats->nTotalAllocations = m_nTotalAllocations.load(std::memory_order_relaxed);
    pStats->nKeptBytes = m_cubKept.load(std::memory_order_relaxed);
}

bool CMemAlloc::Release(void* pMem, int nKind, bool bCheckKind)
{
    if (!pMem)
        return true;
    BlockHeader_t* pHeader = HeaderOf(pMem);
    if (!BlockIntact(pHeader))
    {
        // Handing a damaged or foreign block to free() would spread the damage.
        ReportBadBlock("Free", pHeader);
        return false;
    }
    if (bCheckKind && pHeader->m_nKind != nKind)
        Warning("MemAlloc: Free: block of kind %d freed as kind %d at %p\n", pHeader->m_nKind, nKind, pMem);

    // A small block is kept for reuse while the kept bytes stay bounded.
    const int iClass = KeepBlocks() ? KeptClass(pHeader->m_nSize) : -1;
    m_lock.Lock();
    RemoveLiveLocked(pHeader);
    AddRelaxed(m_nLiveBlocks, static_cast<size_t>(-1));
    AddRelaxed(m_nLiveBytes, 0 - pHeader->m_nSize);
    pHeader->m_nGuard = k_nFreedGuard;
    if (iClass >= 0 && m_cubKept.load(std::memory_order_relaxed) + static_cast<size_t>(iClass) * 16 <= k_cubKeptLimit)
    {
        pHeader->m_pPrev = nullptr;
        pHeader->m_pNext = m_pKept[iClass];
        m_pKept[iClass] = pHeader;
        AddRelaxed(m_cubKept, static_cast<size_t>(iClass) * 16);
        m_lock.Unlock();
        return true;
    }
    m_lock.Unlock();
    free(pHeader);
    return true;
}

void CMemAlloc::Free(void* pMem, int nKind)
{
    Release(pMem, nKind, true);
}

void CMemAlloc::Free(void* pMem)
{
    Release(pMem, MEMALLOC_KIND_PLAIN, false);
}

size_t CMemAlloc::GetSize(void* pMem)
{
    if (!pMem)
        return 0;
    const BlockHeader_t* pHeader = HeaderOf(pMem);
    if (!BlockIntact(pHeader))
    {
        ReportBadBlock("GetSize", pHeader);
        return 0;
    }
    return pHeader->m_nSize;
}

int CMemAlloc::heapchk()
{
    const BlockHeader_t* pBad = nullptr;
    m_lock.Lock();
    for (const BlockHeader_t* pHeader = m_pFirstLive; pHeader; pHeader = pHeader->m_pNext)
    {
        if (!BlockIntact(pHeader))
        {
            pBad = pHeader;
            break;
        }
    }
    m_lock.Unlock();

    if (!pBad)
        return MEMALLOC_HEAP_OK;
    ReportBadBlock("heapchk", pBad);
    return MEMALLOC_HEAP_BADNODE;
}

bool CMemAlloc::ShouldTagAllocations()
{
    int nWanted = m_nTagsWanted.load(std::memory_order_relaxed);
    if (nWanted < 0)
    {
        const char* pchValue = getenv("KORVA_MEMALLOC_TAGS");
        nWanted = (pchValue && strcmp(pchValue, "1") == 0) ? 1 : 0;
        m_nTagsWanted.store(nWanted, std::memory_order_relaxed);
    }
    return nWanted != 0;
}

void CMemAlloc::ReleaseKeptBlocks(size_t cubKeep)
{
    // The lists are taken whole under the lock and walked outside it, so
    // other threads allocate and free meanwhile; a block they free in the
    // meantime is simply kept.
    BlockHeader_t* pLists[k_nKeptClasses];
    m_lock.Lock();
    if (m_cubKept.load(std::memory_order_relaxed) <= cubKeep)
    {
        m_lock.Unlock();
        return;
    }
    for (int iClass = 0; iClass < k_nKeptClasses; ++iClass)
    {
        pLists[iClass] = m_pKept[iClass];
        m_pKept[iClass] = nullptr;
    }
    m_cubKept.store(0, std::memory_order_relaxed);
    m_lock.Unlock();

    // Every class keeps an equal share of cubKeep: the blocks first in its
    // list, which were freed last and lie together.
    const size_t cubClassShare = cubKeep / k_nKeptClasses;
    for (int iClass = 0; iClass < k_nKeptClasses; ++iClass)
    {
        const size_t cubClass = static_cast<size_t>(iClass) * 16;
        BlockHeader_t* pKeepFirst = pLists[iClass];
        BlockHeader_t* pKeepLast = nullptr;
        size_t cubKept = 0;
        BlockHeader_t* pHeader = pLists[iClass];
        while (pHeader && cubKept + cubClass <= cubClassShare)
        {
            pKeepLast = pHeader;
            cubKept += cubClass;
            pHeader = pHeader->m_pNext;
        }
        while (pHeader)
        {
            BlockHeader_t* pNext = pHeader->m_pNext;
            free(pHeader);
            pHeader = pNext;
        }
        if (!pKeepLast)
            continue;
        m_lock.Lock();
        pKeepLast->m_pNext = m_pKept[iClass];
        m_pKept[iClass] = pKeepFirst;
        AddRelaxed(m_cubKept, cubKept);
        m_lock.Unlock();
    }
}

CMemAlloc s_MemAlloc;

// --------------------------------------------------------------- scratch ---
// Scratch blocks of one thread form a stack through a link in front of each.
struct ScratchHeader_t
{
    ScratchHeader_t* m_pPrevious;
};
const size_t k_cubScratchHeader = (sizeof(ScratchHeader_t) + 15) & ~static_cast<size_t>(15);

thread_local ScratchHeader_t* s_pScratchTop = nullptr;

} // namespace

IMemAlloc* g_pMemAlloc = &s_MemAlloc;

void* MemAllocScratch(int nSize)
{
    if (nSize < 0)
        return nullptr;
    ScratchHeader_t* pHeader = static_cast<ScratchHeader_t*>(
        g_pMemAlloc->Alloc(k_cubScratchHeader + static_cast<size_t>(nSize), __FILE__, __LINE__, MEMALLOC_KIND_PLAIN));
    if (!pHeader)
        return nullptr;
    pHeader->m_pPrevious = s_pScratchTop;
    s_pScratchTop = pHeader;
    return reinterpret_cast<unsigned char*>(pHeader) + k_cubScratchHeader;
}

void MemFreeScratch()
{
    ScratchHeader_t* pHeader = s_pScratchTop;
    if (!pHeader)
    {
        AssertMsgReport("MemFreeScratch: no scratch block to free");
        return;
    }
    s_pScratchTop = pHeader->m_pPrevious;
    g_pMemAlloc->Free(pHeader);
}
