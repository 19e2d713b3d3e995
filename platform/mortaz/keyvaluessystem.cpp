// The key-name system: one process-wide table that turns key names into small
// numbers, and the pool that key nodes are carved from.
//
// Every distinct spelling of a name is entered once and gets a symbol of its
// own, whose text is that spelling. Spellings that differ only in ASCII letter
// case form a group, named by the symbol of the group's first spelling; a
// lookup gives that symbol, so names still match without regard to case. One
// hash table finds the symbols: every spelling is placed by the hash of its
// case-folded bytes, so all spellings of a name lie on one probe sequence. The
// probe that looks for an exact spelling passes the other spellings of its
// name on the way, and so learns the group a new spelling joins; a lookup in
// any case walks the same sequence and takes the group of the first spelling
// that matches it ignoring case.
//
// The record of a symbol (its text and its group) is written once, before the
// symbol is counted, and never moves: records sit in segments that are never
// reallocated, each twice the size of the one before. So a symbol's text and
// group are read without the lock, which matters to lookups that ask for the
// group of every key they pass. Texts live in a string pool whose blocks never
// move or go away, so a symbol's text stays valid for the life of the process.
// The table and the pools are changed under one lock, so trees on different
// threads may share the system. A name entered before is found without the
// lock: buckets are single words stored after the symbol's record, and filled
// buckets never change or move.
//
// The table grows without stopping any one entry for long. Before it is half
// full, the next table, twice its size, is cleared a little at every entry;
// when the table is half full that one takes its place, and the spellings of
// the old one are carried over a few buckets at every entry. Until the last is
// carried, a probe looks in the old table after the new one. A replaced table
// stays allocated, since a probe without the lock may still be reading it, but
// once it is carried over its pages go back to the system where the system
// allows: they read as zeros, which a probe takes for empty buckets, and a
// probe that finds nothing without the lock asks again under it.

#include "platform/mortaz/keyvaluessystem.h"

#include <stdint.h>
#include <string.h>

#include <atomic>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "platform/brendo/memalloc.h"
#include "platform/brendo/threadtools.h"
#include "platform/mortaz/keynamehash.h"

namespace
{

// Nodes are packed at the key's size, which keeps the pointers' alignment.
const size_t k_cubNode = KEYVALUES_NODE_SIZE;
// Nodes are carved out of chunks of this size. Behind a chunk's nodes lies
// one bit per node, set while the node is free: free nodes are found by
// scanning these words in address order, so taking many nodes reads a few
// words instead of chasing a link through every free node, and a parse's
// nodes lie together in memory in the order it takes them.
const size_t k_cubNodeChunk = 256 * 1024;
const size_t k_nChunkNodes = k_cubNodeChunk / k_cubNode;
const size_t k_nChunkFreeWords = (k_nChunkNodes + 63) / 64;
// Chunks whose nodes are all free are given back by ReleaseFreeMemory, all
// but this many, which stay for the next reader.
const int k_nRestingNodeChunks = 4;
// Name texts are packed into blocks of this size; a name longer than a
// quarter of it gets a block of its own.
const size_t k_cubStringBlock = 64 * 1024;
const uint32_t k_nInitialBuckets = 1024;
// Buckets of the old table carried over at each entry while a table is new:
// a table of 2N buckets takes the place of one of N holding N/2 spellings,
// and is full again after N/2 entries, by when the N old buckets must be
// carried, so at least two a time. Eight, one cache line, end the carrying
// after N/8 entries, which keeps the time a probe reads two tables short.
const uint32_t k_nCarriedPerEntry = 8;
// Buckets of the next table cleared at each entry once the table is this
// full (3/8): a table of N buckets is half full N/8 entries later, by when
// the 2N buckets of the next must be clear.
const uint32_t k_nClearedPerEntry = 16;
// The first segment of symbol records holds 2^9 of them; segment i holds
// 2^(9+i), so 23 segments cover every non-negative 32-bit symbol.
const int k_nFirstSegmentBits = 9;
const int k_nSymbolSegments = 32 - k_nFirstSegmentBits;
const bool k_bNodesFromAllocator = KEYVALUES_NODES_ARE_BLOCKS != 0;

inline unsigned char FoldCase(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + ('a' - 'A')) : c;
}

// Whether a symbol's text is, ignoring case, the name of cchName bytes (which
// need not be terminated).
inline bool NamesMatchIgnoringCase(const char* pchText, const char* pchName, size_t cchName)
{
    const unsigned char* pa = reinterpret_cast<const unsigned char*>(pchText);
    const unsigned char* pb = reinterpret_cast<const unsigned char*>(pchName);
    for (size_t i = 0; i < cchName; ++i)
    {
        if (pa[i] == 0 || FoldCase(pa[i]) != FoldCase(pb[i]))
            return false;
    }
    return pa[cchName] == 0;
}

// Whether a symbol's text is exactly the spelling of cchName bytes (which need
// not be terminated).
inline bool SpellingsMatch(const char* pchText, const char* pchName, size_t cchName)
{
    return memcmp(pchText, pchName, cchName) == 0 && pchText[cchName] == 0;
}

void* AllocSystemMemory(size_t nSize)
{
    return g_pMemAlloc->Alloc(nSize, __FILE__, __LINE__, MEMALLOC_KIND_PLAIN);
}

// A bucket is one 64-bit word: the symbol plus one in the high half, so an
// empty bucket is zero, and the folded hash of its name in the low half, so a
// probe reads a name's text only when the hashes match.
inline uint64_t PackBucket(uint32_t nHash, HKeySymbol symbol)
{
    return (static_cast<uint64_t>(static_cast<uint32_t>(symbol) + 1) << 32) | nHash;
}

inline HKeySymbol BucketSymbol(uint64_t nBucket)
{
    return static_cast<HKeySymbol>(static_cast<uint32_t>(nBucket >> 32)) - 1;
}

inline uint32_t BucketHash(uint64_t nBucket)
{
    return static_cast<uint32_t>(nBucket);
}

class CKeyValuesSystem : public IKeyValuesSystem
{
public:
    void* AllocKeyValuesMemory(int nSize) override;
    void FreeKeyValuesMemory(void* pMem) override;
    HKeySymbol GetSymbolForString(const char* pchName) override;
    const char* GetStringForSymbol(HKeySymbol symbol) override;
    HKeySymbol GetSymbolForNewKey(const char* pchName, int* pnEntered) override;
    HKeySymbol GetSymbolForNewKey(const char* pchName, int cchName, int* pnEntered) override;
    int GetSymbolCount() override;
    HKeySymbol GetGroupForSymbol(HKeySymbol symbol) override;
    int AllocKeyValuesMemoryBlock(int nSize, void** ppNodes, int nCount) override;
    void ReleaseFreeMemory() override;

private:
    // The symbol of a spelling of cchName bytes, entered when it is new.
    HKeySymbol EnterSpelling(const char* pchName, size_t cchName, int* pnEntered);
    // The rest of EnterSpelling for a spelling the lock-free probe did not
    // find: under the lock, found or entered. Kept out of the probe's way.
    __attribute__((noinline)) HKeySymbol EnterNewSpelling(const char* pchName, size_t cchName, uint32_t nHash,
                                                          int* pnEntered);
    // Up to nCount nodes from the pool, the lowest free first; the number
    // taken. Holds the lock.
    int TakePoolNodes(void** ppNodes, int nCount);

    // An open-addressed table of spellings, probed without the lock, kept at
    // most half full so probes stay short. A table that took the place of
    // another reads that one too until every spelling of it is carried over.
    struct SpellingTable_t
    {
        std::atomic<uint64_t>* m_pBuckets;
        uint32_t m_nBuckets; // a power of two
        uint32_t m_nUsed;    // under the lock
        // The table this one replaced, or null for the first; read only until
        // its spellings are carried over. Set before the table is published
        // and never changed, so the replaced tables stay linked.
        const SpellingTable_t* m_pFrom;
        // Set once every spelling of m_pFrom is in this table; read before
        // this table's buckets, so a probe that sees it set finds them here.
        std::atomic<bool> m_bCarried;
        uint32_t m_iCarried; // buckets of m_pFrom carried so far; under the lock
    };

    // What a probe under the lock found for a spelling.
    struct Probe_t
    {
        HKeySymbol m_spelling; // the spelling's own symbol, or -1
        HKeySymbol m_group;    // the group of a spelling of the name in another case, or -1
        uint32_t m_iEmpty;     // when the spelling is new: the bucket of the current table to fill
    };

    // The text and the group of a counted symbol; no lock needed.
    const char* Text(HKeySymbol symbol) const;
    HKeySymbol Group(HKeySymbol symbol) const;
    // Makes room for the record of a new symbol. Holds the lock.
    bool AddRecordRoom(HKeySymbol symbol);

    // The symbol of the first spelling on nHash's probe sequence, in a table
    // and the one it replaced, whose text matches accepts; INVALID_KEY_SYMBOL
    // when none does. Needs no lock.
    template <typename Matches>
    HKeySymbol FindInTables(const SpellingTable_t* pTable, uint32_t nHash, Matches matches) const;
    // The symbol of a spelling in a table and the one it replaced, or
    // INVALID_KEY_SYMBOL. Needs no lock.
    HKeySymbol FindSpelling(const SpellingTable_t* pTable, const char* pchName, size_t cchName, uint32_t nHash) const;
    // The group of a name in any case in a table and the one it replaced, or
    // INVALID_KEY_SYMBOL. Needs no lock.
    HKeySymbol FindGroup(const SpellingTable_t* pTable, const char* pchName, size_t cchName, uint32_t nHash) const;
    // The spelling, its group and where it would go in the current table, in
    // one walk of the probe sequence. Holds the lock.
    void ProbeLocked(const char* pchName, size_t cchName, uint32_t nHash, Probe_t* pProbe) const;
    // A table of nBuckets empty buckets, or null; clears only the first
    // nCleared buckets.
    static SpellingTable_t* NewTable(uint32_t nBuckets, uint32_t nCleared);
    // Clears up to nCount more buckets of the next table. Holds the lock.
    void ClearNextTable(uint32_t nCount);
    // Carries up to nCount more buckets of the table the current one
    // replaced. Holds the lock.
    void CarryBuckets(SpellingTable_t* pTable, uint32_t nCount);
    // Gives the memory of a replaced table's buckets back to the system
    // where it can, once its spellings are all carried over. A probe without
    // the lock that still reads it finds nothing there and asks again under
    // the lock. Holds the lock.
    static void ReleaseBuckets(const SpellingTable_t* pTable);
    // The work of growth done at each entry, after it. Holds the lock.
    void AdvanceGrowth();
    // Puts the next table, twice the current one's size, in its place; false
    // when no memory is to be had. Holds the lock.
    bool ReplaceTable();
    const char* StoreText(const char* pchName, size_t cchName);
    // The index of the chunk a node of the pool lies in, or -1.
    int PoolChunkOf(const void* pMem) const;
    static uint64_t* FreeBits(char* pChunk) { return reinterpret_cast<uint64_t*>(pChunk + k_cubNodeChunk); }
    // The free bits of a word of a chunk whose nodes are all free.
    static uint64_t AllFreeWord(size_t iWord)
    {
        const size_t nNodesInWord = k_nChunkNodes - iWord * 64 < 64 ? k_nChunkNodes - iWord * 64 : 64;
        return nNodesInWord == 64 ? ~0ull : (1ull << nNodesInWord) - 1;
    }
    bool AddNodeChunk();

    // The lock of the tables and pools; its holders never call back into the
    // key-name system.
    CThreadSpinLock m_lock;

    // Symbols below this count have their records written; stored after the
    // record, so a reader that sees the count sees the record. A symbol's
    // text and group sit in two arrays, so a probe for a spelling and a
    // question for a group each read only what they need.
    std::atomic<int> m_nSymbols{0};
    const char** m_ppchTextSegments[k_nSymbolSegments] = {};
    HKeySymbol* m_pGroupSegments[k_nSymbolSegments] = {};
    std::atomic<SpellingTable_t*> m_pSpellings{nullptr};
    // The table that takes the current one's place when that is half full,
    // being cleared; not yet seen by any probe. m_nNextCleared of its
    // buckets are clear.
    SpellingTable_t* m_pNextTable = nullptr;
    uint32_t m_nNextCleared = 0;

    char* m_pchStringCursor = nullptr;
    size_t m_cubStringLeft = 0;

    char** m_ppNodeChunks = nullptr; // sorted by address
    size_t m_nFreePoolNodes = 0;
    // No free node lies before this word of free bits.
    int m_iFreeChunk = 0;
    size_t m_iFreeWord = 0;
    int m_nNodeChunks = 0;
    int m_nNodeChunksAllocated = 0;
};

// Segment i holds the symbols from 2^9 * (2^i - 1) on: adding 2^9 to a symbol
// puts its segment in the position of the top bit.
inline int SymbolSegment(HKeySymbol symbol, uint32_t* pnIndex)
{
    const uint32_t nBiased = static_cast<uint32_t>(symbol) + (1u << k_nFirstSegmentBits);
    const int iSegment = (31 - __builtin_clz(nBiased)) - k_nFirstSegmentBits;
    *pnIndex = nBiased - (1u << (iSegment + k_nFirstSegmentBits));
    return iSegment;
}

const char* CKeyValuesSystem::Text(HKeySymbol symbol) const
{
    uint32_t nIndex;
    const int iSegment = SymbolSegment(symbol, &nIndex);
    return m_ppchTextSegments[iSegment][nIndex];
}

HKeySymbol CKeyValuesSystem::Group(HKeySymbol symbol) const
{
    uint32_t nIndex;
    const int iSegment = SymbolSegment(symbol, &nIndex);
    return m_pGroupSegments[iSegment][nIndex];
}

bool CKeyValuesSystem::AddRecordRoom(HKeySymbol symbol)
{
    uint32_t nIndex;
    const int iSegment = SymbolSegment(symbol, &nIndex);
    if (m_ppchTextSegments[iSegment] && m_pGroupSegments[iSegment])
        return true;
    const size_t nRecords = static_cast<size_t>(1) << (iSegment + k_nFirstSegmentBits);
    if (nRecords > SIZE_MAX / sizeof(const char*))
        return false; // past what the address space can hold
    if (!m_ppchTextSegments[iSegment])
        m_ppchTextSegments[iSegment] = static_cast<const char**>(AllocSystemMemory(nRecords * sizeof(const char*)));
    if (!m_pGroupSegments[iSegment])
        m_pGroupSegments[iSegment] = static_cast<HKeySymbol*>(AllocSystemMemory(nRecords * sizeof(HKeySymbol)));
    return m_ppchTextSegments[iSegment] && m_pGroupSegments[iSegment];
}

template <typename Matches>
HKeySymbol CKeyValuesSystem::FindInTables(const SpellingTable_t* pTable, uint32_t nHash, Matches matches) const
{
    // Read before the buckets: when set, this table holds every spelling of
    // the one it replaced.
    const SpellingTable_t* pFrom =
        pTable->m_pFrom && !pTable->m_bCarried.load(std::memory_order_acquire) ? pTable->m_pFrom : nullptr;
    for (;;)
    {
        const uint32_t nMask = pTable->m_nBuckets - 1;
        for (uint32_t iBucket = nHash & nMask;; iBucket = (iBucket + 1) & nMask)
        {
            const uint64_t nBucket = pTable->m_pBuckets[iBucket].load(std::memory_order_acquire);
            if (!nBucket)
                break;
            if (BucketHash(nBucket) == nHash && matches(Text(BucketSymbol(nBucket))))
                return BucketSymbol(nBucket);
        }
        if (!pFrom)
            return INVALID_KEY_SYMBOL;
        pTable = pFrom;
        pFrom = nullptr;
    }
}

HKeySymbol CKeyValuesSystem::FindSpelling(const SpellingTable_t* pTable, const char* pchName, size_t cchName,
                                          uint32_t nHash) const
{
    return FindInTables(pTable, nHash,
                        [pchName, cchName](const char* pchText) { return SpellingsMatch(pchText, pchName, cchName); });
}

HKeySymbol CKeyValuesSystem::FindGroup(const SpellingTable_t* pTable, const char* pchName, size_t cchName,
                                       uint32_t nHash) const
{
    const HKeySymbol symbol = FindInTables(pTable, nHash,
                                           [pchName, cchName](const char* pchText)
                                           { return NamesMatchIgnoringCase(pchText, pchName, cchName); });
    return symbol == INVALID_KEY_SYMBOL ? INVALID_KEY_SYMBOL : Group(symbol);
}

void CKeyValuesSystem::ProbeLocked(const char* pchName, size_t cchName, uint32_t nHash, Probe_t* pProbe) const
{
    pProbe->m_spelling = INVALID_KEY_SYMBOL;
    pProbe->m_group = INVALID_KEY_SYMBOL;
    const SpellingTable_t* pTable = m_pSpellings.load(std::memory_order_relaxed);
    const SpellingTable_t* pFrom =
        pTable->m_pFrom && !pTable->m_bCarried.load(std::memory_order_relaxed) ? pTable->m_pFrom : nullptr;
    bool bCurrent = true;
    for (;;)
    {
        const uint32_t nMask = pTable->m_nBuckets - 1;
        uint32_t iBucket = nHash & nMask;
        for (;; iBucket = (iBucket + 1) & nMask)
        {
            const uint64_t nBucket = pTable->m_pBuckets[iBucket].load(std::memory_order_relaxed);
            if (!nBucket)
                break;
            if (BucketHash(nBucket) != nHash)
                continue;
            // Every spelling of the name has this hash: the exact one is the
            // answer, any other gives the group.
            const HKeySymbol symbol = BucketSymbol(nBucket);
            const char* pchText = Text(symbol);
            if (SpellingsMatch(pchText, pchName, cchName))
            {
                pProbe->m_spelling = symbol;
                return;
            }
            if (pProbe->m_group < 0 && NamesMatchIgnoringCase(pchText, pchName, cchName))
                pProbe->m_group = Group(symbol);
        }
        if (bCurrent)
            pProbe->m_iEmpty = iBucket;
        if (!pFrom)
            return;
        pTable = pFrom;
        pFrom = nullptr;
        bCurrent = false;
    }
}

CKeyValuesSystem::SpellingTable_t* CKeyValuesSystem::NewTable(uint32_t nBuckets, uint32_t nCleared)
{
    const size_t cubBuckets = sizeof(std::atomic<uint64_t>) * static_cast<size_t>(nBuckets);
    if (!nBuckets || cubBuckets / sizeof(std::atomic<uint64_t>) != nBuckets)
        return nullptr; // past what the address space can hold
    SpellingTable_t* pTable = static_cast<SpellingTable_t*>(AllocSystemMemory(sizeof(SpellingTable_t)));
    void* pBuckets = AllocSystemMemory(cubBuckets);
    if (!pTable || !pBuckets)
    {
        g_pMemAlloc->Free(pTable);
        g_pMemAlloc->Free(pBuckets);
        return nullptr;
    }
    pTable->m_pBuckets = static_cast<std::atomic<uint64_t>*>(pBuckets);
    for (uint32_t i = 0; i < nCleared; ++i)
        new (&pTable->m_pBuckets[i]) std::atomic<uint64_t>(0);
    pTable->m_nBuckets = nBuckets;
    pTable->m_nUsed = 0;
    pTable->m_pFrom = nullptr;
    new (&pTable->m_bCarried) std::atomic<bool>(true);
    pTable->m_iCarried = 0;
    return pTable;
}

void CKeyValuesSystem::ClearNextTable(uint32_t nCount)
{
    const uint32_t nBuckets = m_pNextTable->m_nBuckets;
    const uint32_t iEnd = nBuckets - m_nNextCleared > nCount ? m_nNextCleared + nCount : nBuckets;
    for (uint32_t i = m_nNextCleared; i < iEnd; ++i)
        new (&m_pNextTable->m_pBuckets[i]) std::atomic<uint64_t>(0);
    m_nNextCleared = iEnd;
}

void CKeyValuesSystem::CarryBuckets(SpellingTable_t* pTable, uint32_t nCount)
{
    const SpellingTable_t* pFrom = pTable->m_pFrom;
    const uint32_t iEnd =
        pFrom->m_nBuckets - pTable->m_iCarried > nCount ? pTable->m_iCarried + nCount : pFrom->m_nBuckets;
    const uint32_t nMask = pTable->m_nBuckets - 1;
    for (uint32_t iFrom = pTable->m_iCarried; iFrom < iEnd; ++iFrom)
    {
        const uint64_t nBucket = pFrom->m_pBuckets[iFrom].load(std::memory_order_relaxed);
        if (!nBucket)
            continue;
        // No spelling is in both tables: one entered since the replacement
        // was looked for in the old table first.
        uint32_t iBucket = BucketHash(nBucket) & nMask;
        while (pTable->m_pBuckets[iBucket].load(std::memory_order_relaxed))
            iBucket = (iBucket + 1) & nMask;
        pTable->m_pBuckets[iBucket].store(nBucket, std::memory_order_release);
        ++pTable->m_nUsed;
    }
    pTable->m_iCarried = iEnd;
    if (iEnd == pFrom->m_nBuckets)
    {
        pTable->m_bCarried.store(true, std::memory_order_release);
        ReleaseBuckets(pFrom);
    }
}

void CKeyValuesSystem::ReleaseBuckets(const SpellingTable_t* pTable)
{
#if defined(__linux__)
    // The whole pages inside the buckets go back to the system and read as
    // zeros from now on, as empty buckets; the block itself stays allocated,
    // so nothing else is ever placed there.
    const uintptr_t cubPage = 4096;
    const uintptr_t nStart = (reinterpret_cast<uintptr_t>(pTable->m_pBuckets) + cubPage - 1) & ~(cubPage - 1);
    const uintptr_t nEnd = (reinterpret_cast<uintptr_t>(pTable->m_pBuckets + pTable->m_nBuckets)) & ~(cubPage - 1);
    if (nEnd > nStart)
        madvise(reinterpret_cast<void*>(nStart), nEnd - nStart, MADV_DONTNEED);
#else
    (void)pTable;
#endif
}

void CKeyValuesSystem::AdvanceGrowth()
{
    SpellingTable_t* pTable = m_pSpellings.load(std::memory_order_relaxed);
    if (!pTable->m_bCarried.load(std::memory_order_relaxed))
    {
        CarryBuckets(pTable, k_nCarriedPerEntry);
        return;
    }
    if (pTable->m_nUsed < pTable->m_nBuckets / 8 * 3 || pTable->m_nBuckets > UINT32_MAX / 2)
        return;
    if (!m_pNextTable)
    {
        // Not cleared yet; a failure is tried again at the next entry.
        m_pNextTable = NewTable(pTable->m_nBuckets * 2, 0);
        m_nNextCleared = 0;
    }
    if (m_pNextTable)
        ClearNextTable(k_nClearedPerEntry);
}

bool CKeyValuesSystem::ReplaceTable()
{
    SpellingTable_t* pOld = m_pSpellings.load(std::memory_order_relaxed);
    if (pOld->m_nBuckets > UINT32_MAX / 2)
        return false; // past what 32-bit symbols need
    if (!m_pNextTable)
    {
        m_pNextTable = NewTable(pOld->m_nBuckets * 2, 0);
        m_nNextCleared = 0;
        if (!m_pNextTable)
            return false;
    }
    // Clearing and carrying are spread so that both end before this point;
    // what is left (when memory for the next table could not be had at
    // first) is done here.
    if (!pOld->m_bCarried.load(std::memory_order_relaxed))
        CarryBuckets(pOld, UINT32_MAX);
    ClearNextTable(UINT32_MAX);

    SpellingTable_t* pNew = m_pNextTable;
    m_pNextTable = nullptr;
    m_nNextCleared = 0;
    pNew->m_pFrom = pOld;
    pNew->m_bCarried.store(false, std::memory_order_relaxed);
    m_pSpellings.store(pNew, std::memory_order_release);
    return true;
}

const char* CKeyValuesSystem::StoreText(const char* pchName, size_t cchName)
{
    const size_t cubText = cchName + 1;
    char* pchText;
    if (cubText > k_cubStringBlock / 4)
    {
        pchText = static_cast<char*>(AllocSystemMemory(cubText));
    }
    else
    {
        if (cubText > m_cubStringLeft)
        {
            // The rest of the old block is given up; blocks are never freed.
            char* pBlock = static_cast<char*>(AllocSystemMemory(k_cubStringBlock));
            if (!pBlock)
                return nullptr;
            m_pchStringCursor = pBlock;
            m_cubStringLeft = k_cubStringBlock;
        }
        pchText = m_pchStringCursor;
        m_pchStringCursor += cubText;
        m_cubStringLeft -= cubText;
    }
    if (pchText)
    {
        memcpy(pchText, pchName, cchName);
        pchText[cchName] = '\0';
    }
    return pchText;
}

HKeySymbol CKeyValuesSystem::GetSymbolForString(const char* pchName)
{
    if (!pchName)
        return INVALID_KEY_SYMBOL;
    const size_t cchName = strlen(pchName);
    const uint32_t nHash = keynames::HashFolded(pchName, cchName);
    const SpellingTable_t* pTable = m_pSpellings.load(std::memory_order_acquire);
    if (!pTable)
        return INVALID_KEY_SYMBOL;
    const HKeySymbol group = FindGroup(pTable, pchName, cchName, nHash);
    if (group >= 0)
        return group;
    // The table read may have been replaced and its memory given back since:
    // under the lock, the current table and the one it is carried from hold
    // every name.
    CAutoLockT<CThreadSpinLock> lock(m_lock);
    return FindGroup(m_pSpellings.load(std::memory_order_relaxed), pchName, cchName, nHash);
}

const char* CKeyValuesSystem::GetStringForSymbol(HKeySymbol symbol)
{
    if (symbol < 0 || symbol >= m_nSymbols.load(std::memory_order_acquire))
        return "";
    return Text(symbol);
}

HKeySymbol CKeyValuesSystem::GetGroupForSymbol(HKeySymbol symbol)
{
    if (symbol < 0 || symbol >= m_nSymbols.load(std::memory_order_acquire))
        return INVALID_KEY_SYMBOL;
    return Group(symbol);
}

HKeySymbol CKeyValuesSystem::GetSymbolForNewKey(const char* pchName, int* pnEntered)
{
    if (!pchName)
        pchName = "";
    return EnterSpelling(pchName, strlen(pchName), pnEntered);
}

HKeySymbol CKeyValuesSystem::GetSymbolForNewKey(const char* pchName, int cchName, int* pnEntered)
{
    if (!pchName)
        return EnterSpelling("", 0, pnEntered);
    if (cchName < 0)
        return EnterSpelling(pchName, strlen(pchName), pnEntered);
    return EnterSpelling(pchName, static_cast<size_t>(cchName), pnEntered);
}

HKeySymbol CKeyValuesSystem::EnterSpelling(const char* pchName, size_t cchName, int* pnEntered)
{
    if (pnEntered)
        *pnEntered = 0;
    const uint32_t nHash = keynames::HashFolded(pchName, cchName);

    // A spelling entered before is found without the lock.
    if (const SpellingTable_t* pTable = m_pSpellings.load(std::memory_order_acquire))
    {
        const HKeySymbol symbol = FindSpelling(pTable, pchName, cchName, nHash);
        if (symbol >= 0)
            return symbol;
    }
    return EnterNewSpelling(pchName, cchName, nHash, pnEntered);
}

HKeySymbol CKeyValuesSystem::EnterNewSpelling(const char* pchName, size_t cchName, uint32_t nHash, int* pnEntered)
{
    CAutoLockT<CThreadSpinLock> lock(m_lock);
    if (!m_pSpellings.load(std::memory_order_relaxed))
    {
        SpellingTable_t* pFirst = NewTable(k_nInitialBuckets, k_nInitialBuckets);
        if (!pFirst)
            return INVALID_KEY_SYMBOL;
        m_pSpellings.store(pFirst, std::memory_order_release);
    }
    Probe_t probe;
    ProbeLocked(pchName, cchName, nHash, &probe);
    if (probe.m_spelling >= 0)
        return probe.m_spelling;

    // A new spelling. Room is made first, so a failure leaves the table as
    // it was.
    const HKeySymbol symbol = m_nSymbols.load(std::memory_order_relaxed);
    if (symbol == INT32_MAX)
        return INVALID_KEY_SYMBOL;
    if (!AddRecordRoom(symbol))
        return INVALID_KEY_SYMBOL;
    SpellingTable_t* pSpellings = m_pSpellings.load(std::memory_order_relaxed);
    if (pSpellings->m_nUsed + 1 > pSpellings->m_nBuckets / 2)
    {
        if (!ReplaceTable())
            return INVALID_KEY_SYMBOL;
        pSpellings = m_pSpellings.load(std::memory_order_relaxed);
        ProbeLocked(pchName, cchName, nHash, &probe);
    }
    const char* pchText = StoreText(pchName, cchName);
    if (!pchText)
        return INVALID_KEY_SYMBOL;

    // The spelling joins the group of the name in any case, or starts one.
    uint32_t nIndex;
    const int iSegment = SymbolSegment(symbol, &nIndex);
    m_ppchTextSegments[iSegment][nIndex] = pchText;
    m_pGroupSegments[iSegment][nIndex] = probe.m_group >= 0 ? probe.m_group : symbol;
    m_nSymbols.store(symbol + 1, std::memory_order_release);
    pSpellings->m_pBuckets[probe.m_iEmpty].store(PackBucket(nHash, symbol), std::memory_order_release);
    ++pSpellings->m_nUsed;
    AdvanceGrowth();
    if (pnEntered)
        *pnEntered = 1;
    return symbol;
}

int CKeyValuesSystem::GetSymbolCount()
{
    return m_nSymbols.load(std::memory_order_acquire);
}

int CKeyValuesSystem::PoolChunkOf(const void* pMem) const
{
    // The last chunk that starts at or before the block.
    const char* pch = static_cast<const char*>(pMem);
    int iLow = 0;
    int iHigh = m_nNodeChunks;
    while (iLow < iHigh)
    {
        const int iMid = iLow + (iHigh - iLow) / 2;
        if (m_ppNodeChunks[iMid] <= pch)
            iLow = iMid + 1;
        else
            iHigh = iMid;
    }
    if (iLow == 0)
        return -1;
    const char* pchChunk = m_ppNodeChunks[iLow - 1];
    return pch < pchChunk + k_cubNodeChunk ? iLow - 1 : -1;
}

bool CKeyValuesSystem::AddNodeChunk()
{
    if (m_nNodeChunks == m_nNodeChunksAllocated)
    {
        const int nNewAllocated = m_nNodeChunksAllocated ? m_nNodeChunksAllocated * 2 : 64;
        char** ppNew = static_cast<char**>(g_pMemAlloc->Realloc(
            m_ppNodeChunks, sizeof(char*) * static_cast<size_t>(nNewAllocated), __FILE__, __LINE__));
        if (!ppNew)
            return false;
        m_ppNodeChunks = ppNew;
        m_nNodeChunksAllocated = nNewAllocated;
    }
    char* pChunk = static_cast<char*>(AllocSystemMemory(k_cubNodeChunk + k_nChunkFreeWords * sizeof(uint64_t)));
    if (!pChunk)
        return false;

    // Every node of the new chunk is free.
    uint64_t* pFreeBits = FreeBits(pChunk);
    for (size_t iWord = 0; iWord < k_nChunkFreeWords; ++iWord)
        pFreeBits[iWord] = AllFreeWord(iWord);

    int iInsert = m_nNodeChunks;
    while (iInsert > 0 && m_ppNodeChunks[iInsert - 1] > pChunk)
        --iInsert;
    memmove(m_ppNodeChunks + iInsert + 1, m_ppNodeChunks + iInsert,
            sizeof(char*) * static_cast<size_t>(m_nNodeChunks - iInsert));
    m_ppNodeChunks[iInsert] = pChunk;
    ++m_nNodeChunks;

    // A chunk is added only when no other node is free.
    m_nFreePoolNodes += k_nChunkNodes;
    m_iFreeChunk = iInsert;
    m_iFreeWord = 0;
    return true;
}

int CKeyValuesSystem::TakePoolNodes(void** ppNodes, int nCount)
{
    // The lowest free nodes: the words before the cursor hold none, and while
    // any node is free one lies at or after it.
    int nTaken = 0;
    while (nTaken < nCount)
    {
        if (m_nFreePoolNodes == 0 && !AddNodeChunk())
            break;
        char* pChunk = m_ppNodeChunks[m_iFreeChunk];
        uint64_t& nFree = FreeBits(pChunk)[m_iFreeWord];
        char* pWordNodes = pChunk + m_iFreeWord * 64 * k_cubNode;
        while (nFree && nTaken < nCount)
        {
            ppNodes[nTaken++] = pWordNodes + static_cast<size_t>(__builtin_ctzll(nFree)) * k_cubNode;
            nFree &= nFree - 1;
            --m_nFreePoolNodes;
        }
        if (!nFree && m_nFreePoolNodes > 0 && ++m_iFreeWord == k_nChunkFreeWords)
        {
            m_iFreeWord = 0;
            ++m_iFreeChunk;
        }
    }
    return nTaken;
}

void* CKeyValuesSystem::AllocKeyValuesMemory(int nSize)
{
    const size_t cubSize = nSize > 0 ? static_cast<size_t>(nSize) : 1;
    if (k_bNodesFromAllocator || cubSize > k_cubNode)
        return AllocSystemMemory(cubSize);

    CAutoLockT<CThreadSpinLock> lock(m_lock);
    void* pNode = nullptr;
    return TakePoolNodes(&pNode, 1) ? pNode : nullptr;
}

int CKeyValuesSystem::AllocKeyValuesMemoryBlock(int nSize, void** ppNodes, int nCount)
{
    const size_t cubSize = nSize > 0 ? static_cast<size_t>(nSize) : 1;
    int nTaken = 0;
    if (k_bNodesFromAllocator || cubSize > k_cubNode)
    {
        while (nTaken < nCount && (ppNodes[nTaken] = AllocSystemMemory(cubSize)) != nullptr)
            ++nTaken;
        return nTaken;
    }

    CAutoLockT<CThreadSpinLock> lock(m_lock);
    return TakePoolNodes(ppNodes, nCount);
}

void CKeyValuesSystem::FreeKeyValuesMemory(void* pMem)
{
    if (!pMem)
        return;
    if (!k_bNodesFromAllocator)
    {
        CAutoLockT<CThreadSpinLock> lock(m_lock);
        const int iChunk = PoolChunkOf(pMem);
        if (iChunk >= 0)
        {
            // Only the start of a node taken and not yet given back is
            // freed; anything else in a chunk is left alone.
            const size_t cubOffset = static_cast<size_t>(static_cast<char*>(pMem) - m_ppNodeChunks[iChunk]);
            const size_t iNode = cubOffset / k_cubNode;
            uint64_t& nFree = FreeBits(m_ppNodeChunks[iChunk])[iNode / 64];
            const uint64_t nBit = 1ull << (iNode % 64);
            if (cubOffset % k_cubNode == 0 && iNode < k_nChunkNodes && !(nFree & nBit))
            {
                nFree |= nBit;
                ++m_nFreePoolNodes;
                if (iChunk < m_iFreeChunk || (iChunk == m_iFreeChunk && iNode / 64 < m_iFreeWord))
                {
                    m_iFreeChunk = iChunk;
                    m_iFreeWord = iNode / 64;
                }
            }
            return;
        }
    }
    g_pMemAlloc->Free(pMem);
}

void CKeyValuesSystem::ReleaseFreeMemory()
{
    // Chunks whose nodes are all free go back, but for the first few. They
    // are collected under the lock, linked through their first word, and
    // freed after it. The list of chunks stays sorted, and the cursor moves
    // to the first free node left.
    char* pReleasedChunks = nullptr;
    {
        CAutoLockT<CThreadSpinLock> lock(m_lock);
        int nRestingChunks = 0;
        int nChunks = 0;
        bool bCursorSet = false;
        for (int iChunk = 0; iChunk < m_nNodeChunks; ++iChunk)
        {
            char* pChunk = m_ppNodeChunks[iChunk];
            const uint64_t* pFreeBits = FreeBits(pChunk);
            size_t iFirstFreeWord = k_nChunkFreeWords;
            bool bAllFree = true;
            for (size_t iWord = 0; iWord < k_nChunkFreeWords; ++iWord)
            {
                if (pFreeBits[iWord] && iFirstFreeWord == k_nChunkFreeWords)
                    iFirstFreeWord = iWord;
                bAllFree = bAllFree && pFreeBits[iWord] == AllFreeWord(iWord);
            }
            if (bAllFree && nRestingChunks == k_nRestingNodeChunks)
            {
                *reinterpret_cast<char**>(pChunk) = pReleasedChunks;
                pReleasedChunks = pChunk;
                m_nFreePoolNodes -= k_nChunkNodes;
                continue;
            }
            if (bAllFree)
                ++nRestingChunks;
            if (!bCursorSet && iFirstFreeWord < k_nChunkFreeWords)
            {
                m_iFreeChunk = nChunks;
                m_iFreeWord = iFirstFreeWord;
                bCursorSet = true;
            }
            m_ppNodeChunks[nChunks++] = pChunk;
        }
        m_nNodeChunks = nChunks;
        if (!bCursorSet)
        {
            // No node is free: the next chunk added sets the cursor.
            m_iFreeChunk = 0;
            m_iFreeWord = 0;
        }
    }
    while (pReleasedChunks)
    {
        char* pNext = *reinterpret_cast<char**>(pReleasedChunks);
        g_pMemAlloc->Free(pReleasedChunks);
        pReleasedChunks = pNext;
    }
}

} // namespace

IKeyValuesSystem* KeyValuesSystem()
{
    // Built on first use, from whichever static constructor or thread asks
    // first, and never destroyed: keys may be released during the process's
    // own shutdown.
    alignas(CKeyValuesSystem) static unsigned char s_storage[sizeof(CKeyValuesSystem)];
    static CKeyValuesSystem* const s_pSystem = new (s_storage) CKeyValuesSystem();
    return s_pSystem;
}
