// The memory of one parsed document: its chunks, the count of its pieces and
// the table that finds the document a root made outside every document holds.
#include "cobrel/keyvalues_document.h"

#include <string.h>

#include <new>

#include "platform/brendo/memalloc.h"
#include "platform/brendo/threadtools.h"

namespace
{

// A document's first chunk is small, as most documents are; each further one
// is twice the size of the one before, up to the largest.
const size_t k_cubFirstChunk = 8 * 1024;
const size_t k_cubLargestChunk = 256 * 1024;
const int k_nChunkSizes = 6; // 8 KB to 256 KB

// Chunks of destroyed documents kept for the next parse, one list for each
// size, up to k_cubMostResting bytes; ReleaseRestingChunks leaves
// k_nRestingChunks of them. None under AddressSanitizer.
const bool k_bKeepChunks = !KEYVALUES_NODES_ARE_BLOCKS;
const size_t k_cubMostResting = 64u << 20;
const int k_nRestingChunks = 4;
CThreadFastMutex s_restingLock;
void* s_pResting[k_nChunkSizes]; // each chunk's first word links the next
size_t s_cubResting = 0;

inline int SizeIndex(size_t cubChunk)
{
    for (int i = 0; i < k_nChunkSizes; ++i)
    {
        if (cubChunk == k_cubFirstChunk << i)
            return i;
    }
    return -1;
}

// A block for a chunk of cubChunk bytes: a kept one of that size, or a new one.
char* AllocChunk(size_t cubChunk)
{
    const int iSize = SizeIndex(cubChunk);
    if (k_bKeepChunks && iSize >= 0)
    {
        CAutoLockT<CThreadFastMutex> lock(s_restingLock);
        if (void* pChunk = s_pResting[iSize])
        {
            memcpy(&s_pResting[iSize], pChunk, sizeof(void*));
            s_cubResting -= cubChunk;
            return static_cast<char*>(pChunk);
        }
    }
    return static_cast<char*>(g_pMemAlloc->Alloc(cubChunk, __FILE__, __LINE__, MEMALLOC_KIND_PLAIN));
}

void FreeChunk(void* pChunk, size_t cubChunk)
{
    const int iSize = SizeIndex(cubChunk);
    if (k_bKeepChunks && iSize >= 0)
    {
        CAutoLockT<CThreadFastMutex> lock(s_restingLock);
        if (s_cubResting + cubChunk <= k_cubMostResting)
        {
            memcpy(pChunk, &s_pResting[iSize], sizeof(void*));
            s_pResting[iSize] = pChunk;
            s_cubResting += cubChunk;
            return;
        }
    }
    g_pMemAlloc->Free(pChunk, MEMALLOC_KIND_PLAIN);
}

// The roots made outside every document that hold one, each with its
// document: an open-addressed table kept at most half full, whose entries
// go with no trace left (the entries after a removed one move back), so a
// probe ends at the first empty slot.
struct RootEntry_t
{
    const KeyValues* m_pRoot; // null: empty
    CKeyValuesDocument* m_pDocument;
};
CThreadFastMutex s_rootsLock;
RootEntry_t* s_pRoots = nullptr;
size_t s_nRootSlots = 0; // a power of two
size_t s_nRoots = 0;

inline size_t RootSlot(const KeyValues* pRoot, size_t nSlots)
{
    uint64_t nHash = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(pRoot)) * 0x9E3779B97F4A7C15ull;
    return static_cast<size_t>(nHash >> 32) & (nSlots - 1);
}

// The slot of a root in the table, or of the empty slot where it would go.
size_t FindRootSlot(const KeyValues* pRoot)
{
    size_t iSlot = RootSlot(pRoot, s_nRootSlots);
    while (s_pRoots[iSlot].m_pRoot && s_pRoots[iSlot].m_pRoot != pRoot)
        iSlot = (iSlot + 1) & (s_nRootSlots - 1);
    return iSlot;
}

// Enters a root; false when memory for a larger table runs out. Holds the lock.
bool EnterRoot(const KeyValues* pRoot, CKeyValuesDocument* pDocument)
{
    if ((s_nRoots + 1) * 2 > s_nRootSlots)
    {
        const size_t nSlots = s_nRootSlots ? s_nRootSlots * 2 : 64;
        RootEntry_t* pNew = static_cast<RootEntry_t*>(
            g_pMemAlloc->Alloc(nSlots * sizeof(RootEntry_t), __FILE__, __LINE__, MEMALLOC_KIND_PLAIN));
        if (!pNew)
            return false;
        for (size_t i = 0; i < nSlots; ++i)
            pNew[i] = RootEntry_t{nullptr, nullptr};
        RootEntry_t* pOld = s_pRoots;
        const size_t nOldSlots = s_nRootSlots;
        s_pRoots = pNew;
        s_nRootSlots = nSlots;
        for (size_t i = 0; i < nOldSlots; ++i)
        {
            if (pOld[i].m_pRoot)
                s_pRoots[FindRootSlot(pOld[i].m_pRoot)] = pOld[i];
        }
        g_pMemAlloc->Free(pOld, MEMALLOC_KIND_PLAIN);
    }
    s_pRoots[FindRootSlot(pRoot)] = RootEntry_t{pRoot, pDocument};
    ++s_nRoots;
    return true;
}

// Takes a root out of the table, moving back the entries after it that probe
// past its slot. Holds the lock.
void RemoveRootSlot(size_t iSlot)
{
    const size_t nMask = s_nRootSlots - 1;
    size_t iHole = iSlot;
    for (size_t iNext = (iHole + 1) & nMask; s_pRoots[iNext].m_pRoot; iNext = (iNext + 1) & nMask)
    {
        // An entry moves into the hole when its home slot does not lie
        // between the hole and it (cyclically).
        const size_t iHome = RootSlot(s_pRoots[iNext].m_pRoot, s_nRootSlots);
        const bool bHomeAfterHole = ((iNext - iHome) & nMask) < ((iNext - iHole) & nMask);
        if (!bHomeAfterHole)
        {
            s_pRoots[iHole] = s_pRoots[iNext];
            iHole = iNext;
        }
    }
    s_pRoots[iHole] = RootEntry_t{nullptr, nullptr};
    --s_nRoots;
    // The table goes with its last root, so nothing of it stays behind.
    if (s_nRoots == 0)
    {
        g_pMemAlloc->Free(s_pRoots, MEMALLOC_KIND_PLAIN);
        s_pRoots = nullptr;
        s_nRootSlots = 0;
    }
}

inline char* AlignUp(char* p, size_t cubAlign)
{
    return reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(p) + cubAlign - 1) &
                                   ~static_cast<uintptr_t>(cubAlign - 1));
}

inline char* AlignDown(char* p, size_t cubAlign)
{
    return reinterpret_cast<char*>(reinterpret_cast<uintptr_t>(p) & ~static_cast<uintptr_t>(cubAlign - 1));
}

} // namespace

CKeyValuesDocument* CKeyValuesDocument::Create(const KeyValues* pRoot)
{
    char* pBlock = AllocChunk(k_cubFirstChunk);
    if (!pBlock)
        return nullptr;
    Chunk_t* pChunk = new (pBlock) Chunk_t{nullptr, k_cubFirstChunk};
    CKeyValuesDocument* pDocument = new (pBlock + sizeof(Chunk_t)) CKeyValuesDocument;
    pDocument->m_pChunks = pChunk;
    pDocument->m_pCursor = AlignUp(pBlock + sizeof(Chunk_t) + sizeof(CKeyValuesDocument), k_cubPage);
    pDocument->m_pLimit = pDocument->m_pCursor;
    pDocument->m_pPagesEnd = AlignDown(pBlock + k_cubFirstChunk, k_cubPage);
    pDocument->m_cubNextChunk = k_cubFirstChunk * 2;
#if KEYVALUES_DOCUMENT_POISON
    ASAN_POISON_MEMORY_REGION(pDocument->m_pCursor, static_cast<size_t>(pDocument->m_pPagesEnd - pDocument->m_pCursor));
#endif
    if (pRoot)
    {
        bool bEntered;
        {
            CAutoLockT<CThreadFastMutex> lock(s_rootsLock);
            bEntered = EnterRoot(pRoot, pDocument);
        }
        if (!bEntered)
        {
            pDocument->Release();
            return nullptr;
        }
    }
    return pDocument;
}

CKeyValuesDocument* CKeyValuesDocument::OfRoot(const KeyValues* pRoot)
{
    CAutoLockT<CThreadFastMutex> lock(s_rootsLock);
    if (!s_nRoots)
        return nullptr;
    return s_pRoots[FindRootSlot(pRoot)].m_pDocument;
}

CKeyValuesDocument* CKeyValuesDocument::ForgetRoot(const KeyValues* pRoot)
{
    CAutoLockT<CThreadFastMutex> lock(s_rootsLock);
    if (!s_nRoots)
        return nullptr;
    const size_t iSlot = FindRootSlot(pRoot);
    CKeyValuesDocument* pDocument = s_pRoots[iSlot].m_pDocument;
    if (pDocument)
        RemoveRootSlot(iSlot);
    return pDocument;
}

void CKeyValuesDocument::Release()
{
    if (m_nPieces.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return;
    // The first chunk, which holds this document, is the last in the list.
    Chunk_t* pChunk = m_pChunks;
    while (pChunk)
    {
        Chunk_t* pNext = pChunk->m_pNext;
#if KEYVALUES_DOCUMENT_POISON
        ASAN_UNPOISON_MEMORY_REGION(pChunk, pChunk->m_cubChunk);
#endif
        FreeChunk(pChunk, pChunk->m_cubChunk);
        pChunk = pNext;
    }
}

void CKeyValuesDocument::OpenPage(char* pPage)
{
#if KEYVALUES_DOCUMENT_POISON
    ASAN_UNPOISON_MEMORY_REGION(pPage, sizeof(CKeyValuesDocument*));
#endif
    CKeyValuesDocument* pThis = this;
    memcpy(pPage, &pThis, sizeof(pThis));
    m_pCursor = pPage + sizeof(CKeyValuesDocument*);
    m_pLimit = pPage + k_cubPage;
}

bool CKeyValuesDocument::AddChunk()
{
    // The pages lie wherever the block starts: up to a page's worth before
    // the first, where the head lies, and after the last is cut off.
    const size_t cubChunk = m_cubNextChunk;
    char* pBlock = AllocChunk(cubChunk);
    if (!pBlock)
        return false;
    m_pChunks = new (pBlock) Chunk_t{m_pChunks, cubChunk};
    if (m_cubNextChunk < k_cubLargestChunk)
        m_cubNextChunk *= 2;
    m_pCursor = AlignUp(pBlock + sizeof(Chunk_t), k_cubPage);
    m_pLimit = m_pCursor;
    m_pPagesEnd = AlignDown(pBlock + cubChunk, k_cubPage);
#if KEYVALUES_DOCUMENT_POISON
    ASAN_POISON_MEMORY_REGION(m_pCursor, static_cast<size_t>(m_pPagesEnd - m_pCursor));
#endif
    return true;
}

void* CKeyValuesDocument::TakeOnNewPage(size_t cub, size_t cubStep, bool bText)
{
    // A piece that fits a page with its head goes on the next page, of this
    // chunk or of a new one. What the current page has left stays unused.
    if (cubStep <= k_cubPage - sizeof(CKeyValuesDocument*))
    {
        if (static_cast<size_t>(m_pPagesEnd - m_pLimit) < k_cubPage && !AddChunk())
            return nullptr;
        OpenPage(m_pLimit);
        char* p = m_pCursor;
        m_pCursor = p + cubStep;
#if KEYVALUES_DOCUMENT_POISON
        ASAN_UNPOISON_MEMORY_REGION(p, cub);
#endif
        return p;
    }

    // A longer text takes whole pages of its own; the next key opens the
    // page after them. When the current chunk has not that many pages left,
    // the text gets a chunk of its own of its size, and the keys go on in the
    // current one.
    if (!bText)
        return nullptr;
    const size_t nPages = (cubStep + k_cubPage - 1) / k_cubPage;
    if (static_cast<size_t>(m_pPagesEnd - m_pLimit) < nPages * k_cubPage)
    {
        char* pBlock =
            static_cast<char*>(g_pMemAlloc->Alloc(sizeof(Chunk_t) + cub, __FILE__, __LINE__, MEMALLOC_KIND_PLAIN));
        if (!pBlock)
            return nullptr;
        // At the head of the list as any new chunk: the first stays last.
        m_pChunks = new (pBlock) Chunk_t{m_pChunks, sizeof(Chunk_t) + cub};
        return pBlock + sizeof(Chunk_t);
    }
    char* p = m_pLimit;
    m_pCursor = p + nPages * k_cubPage;
    m_pLimit = m_pCursor;
#if KEYVALUES_DOCUMENT_POISON
    ASAN_UNPOISON_MEMORY_REGION(p, cub);
#endif
    return p;
}

void CKeyValuesDocument::ReleaseRestingChunks()
{
    // The smallest stay: they serve the first chunks of the next documents.
    void* pReleased = nullptr;
    {
        CAutoLockT<CThreadFastMutex> lock(s_restingLock);
        int nKept = 0;
        for (int iSize = 0; iSize < k_nChunkSizes; ++iSize)
        {
            void** ppLink = &s_pResting[iSize];
            while (*ppLink && nKept < k_nRestingChunks)
            {
                ppLink = static_cast<void**>(*ppLink);
                ++nKept;
            }
            // The rest of this list goes.
            void* pRest = *ppLink;
            *ppLink = nullptr;
            while (pRest)
            {
                void* pNext;
                memcpy(&pNext, pRest, sizeof(pNext));
                s_cubResting -= k_cubFirstChunk << iSize;
                memcpy(pRest, &pReleased, sizeof(pReleased));
                pReleased = pRest;
                pRest = pNext;
            }
        }
    }
    // Given back outside the lock.
    while (pReleased)
    {
        void* pNext;
        memcpy(&pNext, pReleased, sizeof(pNext));
        g_pMemAlloc->Free(pReleased, MEMALLOC_KIND_PLAIN);
        pReleased = pNext;
    }
}
