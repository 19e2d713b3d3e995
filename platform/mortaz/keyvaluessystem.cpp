// The key-name system: one process-wide table that turns key names into small
// numbers, and the pool that key nodes are carved from.
//
// Every distinct spelling of a name is entered once and gets a symbol of its
// own, whose text is that spelling. Spellings that differ only in ASCII letter
// case form a group, named by the symbol of the group's first spelling; a
// lookup gives that symbol, so names still match without regard to case. Two
// hash tables find the symbols: one by the exact spelling (for entering), one
// by the case-folded name holding only each group's first spelling (for
// lookups).
//
// The record of a symbol (its text and its group) is written once, before the
// symbol is counted, and never moves: records sit in segments that are never
// reallocated, each twice the size of the one before. So a symbol's text and
// group are read without the lock, which matters to lookups that ask for the
// group of every key they pass. Texts live in a string pool whose blocks never
// move or go away, so a symbol's text stays valid for the life of the process.
// The tables and the pools are changed under one lock, so trees on different
// threads may share the system. A spelling entered before is found without
// the lock: the table of spellings is published whole, its buckets are
// single words stored after the symbol's record, and a table replaced by a
// larger one is kept, since a probe may still be reading it.

#include "platform/mortaz/keyvaluessystem.h"

#include <stdint.h>
#include <string.h>

#include <atomic>
#include <new>

#include "platform/brendo/memalloc.h"
#include "platform/brendo/threadtools.h"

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
// The first segment of symbol records holds 2^9 of them; segment i holds
// 2^(9+i), so 23 segments cover every non-negative 32-bit symbol.
const int k_nFirstSegmentBits = 9;
const int k_nSymbolSegments = 32 - k_nFirstSegmentBits;
const bool k_bNodesFromAllocator = KEYVALUES_NODES_ARE_BLOCKS != 0;

inline unsigned char FoldCase(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + ('a' - 'A')) : c;
}

// A word of up to eight bytes of a spelling, the first byte lowest, read with
// at most two loads that stay inside the spelling.
inline uint64_t LoadPartialWord(const char* pch, size_t cch)
{
    if (cch >= 4)
    {
        uint32_t nLow, nHigh;
        memcpy(&nLow, pch, sizeof(nLow));
        memcpy(&nHigh, pch + cch - 4, sizeof(nHigh));
        return (static_cast<uint64_t>(nHigh) << (8 * (cch - 4))) | nLow;
    }
    if (cch >= 2)
    {
        uint16_t nLow, nHigh;
        memcpy(&nLow, pch, sizeof(nLow));
        memcpy(&nHigh, pch + cch - 2, sizeof(nHigh));
        return (static_cast<uint64_t>(nHigh) << (8 * (cch - 2))) | nLow;
    }
    return cch ? static_cast<unsigned char>(pch[0]) : 0;
}

// The hash of a spelling of cchName bytes, eight bytes at a time.
inline uint32_t HashSpelling(const char* pchName, size_t cchName)
{
    uint64_t nHash = 0x9E3779B97F4A7C15ull ^ cchName;
    const char* pch = pchName;
    size_t cchLeft = cchName;
    while (cchLeft >= 8)
    {
        uint64_t nWord;
        memcpy(&nWord, pch, sizeof(nWord));
        nHash = (nHash ^ nWord) * 0xFF51AFD7ED558CCDull;
        nHash ^= nHash >> 29;
        pch += 8;
        cchLeft -= 8;
    }
    if (cchLeft > 0)
    {
        // The last bytes: after whole words, the last eight bytes of the
        // spelling shifted down to the ones not hashed yet.
        uint64_t nWord;
        if (cchName >= 8)
        {
            memcpy(&nWord, pchName + cchName - 8, sizeof(nWord));
            nWord >>= 8 * (8 - cchLeft);
        }
        else
        {
            nWord = LoadPartialWord(pch, cchLeft);
        }
        nHash = (nHash ^ nWord) * 0xFF51AFD7ED558CCDull;
    }
    // The low bits pick the bucket: every bit of the words reaches them.
    nHash ^= nHash >> 32;
    nHash *= 0xC4CEB9FE1A85EC53ull;
    nHash ^= nHash >> 29;
    return static_cast<uint32_t>(nHash);
}

// FNV-1a over the case-folded bytes of a name of cchName bytes, the same for
// every spelling of the name.
inline uint32_t HashFolded(const char* pchName, size_t cchName)
{
    uint32_t nFoldedHash = 2166136261u;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(pchName);
    for (const unsigned char* pEnd = p + cchName; p != pEnd; ++p)
        nFoldedHash = (nFoldedHash ^ FoldCase(*p)) * 16777619u;
    return nFoldedHash;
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
    // A bucket holds the hash of its name beside the symbol, so a probe reads
    // a name's text only when the hashes match.
    struct Bucket_t
    {
        uint32_t m_nHash;
        int32_t m_symbol; // -1: empty
    };

    // An open-addressed table, kept at most half full so probes stay short.
    struct NameTable_t
    {
        Bucket_t* m_pBuckets;
        uint32_t m_nBuckets; // a power of two
        uint32_t m_nUsed;
    };

    // The table of spellings, probed without the lock: each bucket is one
    // 64-bit word (the symbol in the high half, -1 when empty; the hash in the
    // low half), stored after the symbol's record is written. A table that
    // grows is replaced by a new one and stays, since a probe may still be
    // reading it; each table links to the one it replaced.
    struct SpellingTable_t
    {
        std::atomic<uint64_t>* m_pBuckets;
        uint32_t m_nBuckets; // a power of two
        uint32_t m_nUsed;
        SpellingTable_t* m_pPrevious;
    };

    // The text and the group of a counted symbol; no lock needed.
    const char* Text(HKeySymbol symbol) const;
    HKeySymbol Group(HKeySymbol symbol) const;
    // Makes room for the record of a new symbol. Holds the lock.
    bool AddRecordRoom(HKeySymbol symbol);

    // The bucket where the name's symbol sits, or the empty bucket where it
    // would go, by the case-folded name in m_groups. Hold the lock.
    // The symbol of a spelling in a table, or INVALID_KEY_SYMBOL with the
    // empty bucket where it would go in *piEmpty (when not null). Needs no lock.
    HKeySymbol FindSpelling(const SpellingTable_t* pTable, const char* pchName, size_t cchName, uint32_t nHash,
                            uint32_t* piEmpty) const;
    // Replaces the table of spellings by one twice its size. Holds the lock.
    bool GrowSpellings();
    uint32_t FindGroup(const char* pchName, size_t cchName, uint32_t nFoldedHash) const;
    static bool GrowTable(NameTable_t& table);
    static bool TableIsFull(const NameTable_t& table) { return table.m_nUsed + 1 > table.m_nBuckets / 2; }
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
    NameTable_t m_groups = {nullptr, 0, 0};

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

const uint64_t k_nEmptyBucket = ~0ull;

inline uint64_t PackBucket(uint32_t nHash, HKeySymbol symbol)
{
    return (static_cast<uint64_t>(static_cast<uint32_t>(symbol)) << 32) | nHash;
}

inline HKeySymbol BucketSymbol(uint64_t nBucket)
{
    return static_cast<HKeySymbol>(static_cast<int32_t>(static_cast<uint32_t>(nBucket >> 32)));
}

HKeySymbol CKeyValuesSystem::FindSpelling(const SpellingTable_t* pTable, const char* pchName, size_t cchName,
                                          uint32_t nHash, uint32_t* piEmpty) const
{
    const uint32_t nMask = pTable->m_nBuckets - 1;
    uint32_t iBucket = nHash & nMask;
    for (;;)
    {
        const uint64_t nBucket = pTable->m_pBuckets[iBucket].load(std::memory_order_acquire);
        const HKeySymbol symbol = BucketSymbol(nBucket);
        if (symbol < 0)
        {
            if (piEmpty)
                *piEmpty = iBucket;
            return INVALID_KEY_SYMBOL;
        }
        if (static_cast<uint32_t>(nBucket) == nHash && SpellingsMatch(Text(symbol), pchName, cchName))
            return symbol;
        iBucket = (iBucket + 1) & nMask;
    }
}

bool CKeyValuesSystem::GrowSpellings()
{
    SpellingTable_t* pOld = m_pSpellings.load(std::memory_order_relaxed);
    const uint32_t nNewBuckets = pOld ? pOld->m_nBuckets * 2 : k_nInitialBuckets;
    const size_t cubNewBuckets = sizeof(std::atomic<uint64_t>) * static_cast<size_t>(nNewBuckets);
    if ((pOld && nNewBuckets < pOld->m_nBuckets) || cubNewBuckets / sizeof(std::atomic<uint64_t>) != nNewBuckets)
        return false; // past what the address space can hold
    SpellingTable_t* pNew = static_cast<SpellingTable_t*>(AllocSystemMemory(sizeof(SpellingTable_t)));
    void* pBuckets = AllocSystemMemory(cubNewBuckets);
    if (!pNew || !pBuckets)
    {
        g_pMemAlloc->Free(pNew);
        g_pMemAlloc->Free(pBuckets);
        return false;
    }
    pNew->m_pBuckets = static_cast<std::atomic<uint64_t>*>(pBuckets);
    for (uint32_t i = 0; i < nNewBuckets; ++i)
        new (&pNew->m_pBuckets[i]) std::atomic<uint64_t>(k_nEmptyBucket);
    pNew->m_nBuckets = nNewBuckets;
    pNew->m_nUsed = pOld ? pOld->m_nUsed : 0;
    pNew->m_pPrevious = pOld;

    const uint32_t nMask = nNewBuckets - 1;
    for (uint32_t iOld = 0; pOld && iOld < pOld->m_nBuckets; ++iOld)
    {
        const uint64_t nBucket = pOld->m_pBuckets[iOld].load(std::memory_order_relaxed);
        if (BucketSymbol(nBucket) < 0)
            continue;
        uint32_t iBucket = static_cast<uint32_t>(nBucket) & nMask;
        while (BucketSymbol(pNew->m_pBuckets[iBucket].load(std::memory_order_relaxed)) >= 0)
            iBucket = (iBucket + 1) & nMask;
        pNew->m_pBuckets[iBucket].store(nBucket, std::memory_order_relaxed);
    }
    m_pSpellings.store(pNew, std::memory_order_release);
    return true;
}

uint32_t CKeyValuesSystem::FindGroup(const char* pchName, size_t cchName, uint32_t nFoldedHash) const
{
    const uint32_t nMask = m_groups.m_nBuckets - 1;
    uint32_t iBucket = nFoldedHash & nMask;
    for (;;)
    {
        const Bucket_t& bucket = m_groups.m_pBuckets[iBucket];
        if (bucket.m_symbol < 0)
            return iBucket;
        if (bucket.m_nHash == nFoldedHash && NamesMatchIgnoringCase(Text(bucket.m_symbol), pchName, cchName))
            return iBucket;
        iBucket = (iBucket + 1) & nMask;
    }
}

bool CKeyValuesSystem::GrowTable(NameTable_t& table)
{
    const uint32_t nNewBuckets = table.m_nBuckets ? table.m_nBuckets * 2 : k_nInitialBuckets;
    const size_t cubNewBuckets = sizeof(Bucket_t) * static_cast<size_t>(nNewBuckets);
    if (nNewBuckets < table.m_nBuckets || cubNewBuckets / sizeof(Bucket_t) != nNewBuckets)
        return false; // past what the address space can hold
    Bucket_t* pNewBuckets = static_cast<Bucket_t*>(AllocSystemMemory(cubNewBuckets));
    if (!pNewBuckets)
        return false;
    for (uint32_t i = 0; i < nNewBuckets; ++i)
        pNewBuckets[i] = Bucket_t{0, INVALID_KEY_SYMBOL};

    const uint32_t nMask = nNewBuckets - 1;
    for (uint32_t iOld = 0; iOld < table.m_nBuckets; ++iOld)
    {
        const Bucket_t& bucket = table.m_pBuckets[iOld];
        if (bucket.m_symbol < 0)
            continue;
        uint32_t iBucket = bucket.m_nHash & nMask;
        while (pNewBuckets[iBucket].m_symbol >= 0)
            iBucket = (iBucket + 1) & nMask;
        pNewBuckets[iBucket] = bucket;
    }
    g_pMemAlloc->Free(table.m_pBuckets);
    table.m_pBuckets = pNewBuckets;
    table.m_nBuckets = nNewBuckets;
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
    const uint32_t nFoldedHash = HashFolded(pchName, cchName);

    CAutoLockT<CThreadSpinLock> lock(m_lock);
    if (!m_groups.m_nBuckets)
        return INVALID_KEY_SYMBOL;
    return m_groups.m_pBuckets[FindGroup(pchName, cchName, nFoldedHash)].m_symbol;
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
    const uint32_t nHash = HashSpelling(pchName, cchName);

    // A spelling entered before is found without the lock.
    if (const SpellingTable_t* pTable = m_pSpellings.load(std::memory_order_acquire))
    {
        const HKeySymbol symbol = FindSpelling(pTable, pchName, cchName, nHash, nullptr);
        if (symbol >= 0)
            return symbol;
    }
    return EnterNewSpelling(pchName, cchName, nHash, pnEntered);
}

HKeySymbol CKeyValuesSystem::EnterNewSpelling(const char* pchName, size_t cchName, uint32_t nHash, int* pnEntered)
{
    CAutoLockT<CThreadSpinLock> lock(m_lock);
    if (!m_pSpellings.load(std::memory_order_relaxed) && !GrowSpellings())
        return INVALID_KEY_SYMBOL;
    if (!m_groups.m_nBuckets && !GrowTable(m_groups))
        return INVALID_KEY_SYMBOL;
    SpellingTable_t* pSpellings = m_pSpellings.load(std::memory_order_relaxed);
    uint32_t iSpelling = 0;
    const HKeySymbol existing = FindSpelling(pSpellings, pchName, cchName, nHash, &iSpelling);
    if (existing >= 0)
        return existing;

    // A new spelling. Room is made first, so a failure leaves the tables as
    // they were.
    const HKeySymbol symbol = m_nSymbols.load(std::memory_order_relaxed);
    if (symbol == INT32_MAX)
        return INVALID_KEY_SYMBOL;
    if (!AddRecordRoom(symbol))
        return INVALID_KEY_SYMBOL;
    if (pSpellings->m_nUsed + 1 > pSpellings->m_nBuckets / 2)
    {
        if (!GrowSpellings())
            return INVALID_KEY_SYMBOL;
        pSpellings = m_pSpellings.load(std::memory_order_relaxed);
        FindSpelling(pSpellings, pchName, cchName, nHash, &iSpelling);
    }
    // The spelling joins the group of the name in any case, or starts one.
    const uint32_t nFoldedHash = HashFolded(pchName, cchName);
    uint32_t iGroup = FindGroup(pchName, cchName, nFoldedHash);
    const bool bNewGroup = m_groups.m_pBuckets[iGroup].m_symbol < 0;
    if (bNewGroup && TableIsFull(m_groups))
    {
        if (!GrowTable(m_groups))
            return INVALID_KEY_SYMBOL;
        iGroup = FindGroup(pchName, cchName, nFoldedHash);
    }
    const char* pchText = StoreText(pchName, cchName);
    if (!pchText)
        return INVALID_KEY_SYMBOL;

    uint32_t nIndex;
    const int iSegment = SymbolSegment(symbol, &nIndex);
    m_ppchTextSegments[iSegment][nIndex] = pchText;
    m_pGroupSegments[iSegment][nIndex] = bNewGroup ? symbol : m_groups.m_pBuckets[iGroup].m_symbol;
    m_nSymbols.store(symbol + 1, std::memory_order_release);
    pSpellings->m_pBuckets[iSpelling].store(PackBucket(nHash, symbol), std::memory_order_release);
    ++pSpellings->m_nUsed;
    if (bNewGroup)
    {
        m_groups.m_pBuckets[iGroup] = Bucket_t{nFoldedHash, symbol};
        ++m_groups.m_nUsed;
    }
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
