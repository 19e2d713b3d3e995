// The key-name system: one process-wide table that turns key names into small
// numbers, and the pool that key nodes are carved from.
//
// Names are folded to lower case (ASCII letters only) for hashing and
// comparing, so "Name" and "NAME" are one symbol, whose text is the spelling
// first entered. Texts live in a string pool whose blocks never move or go
// away, so a symbol's text stays valid for the life of the process. All state
// is guarded by one lock, so trees on different threads may share the system.

#include "platform/mortaz/keyvaluessystem.h"

#include <stdint.h>
#include <string.h>

#include <new>

#include "platform/brendo/memalloc.h"
#include "platform/brendo/threadtools.h"

#if defined(__SANITIZE_ADDRESS__)
#define KEYVALUES_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KEYVALUES_SANITIZED 1
#endif
#endif
#ifndef KEYVALUES_SANITIZED
#define KEYVALUES_SANITIZED 0
#endif

namespace
{

// Key nodes up to this size come from the pool; a key is a few pointers.
const size_t k_cubNode = 8 * sizeof(void*);
// Nodes are carved out of chunks of this size.
const size_t k_cubNodeChunk = 256 * 1024;
// Name texts are packed into blocks of this size; a name longer than a
// quarter of it gets a block of its own.
const size_t k_cubStringBlock = 64 * 1024;
const int k_nInitialBuckets = 1024;
// Under AddressSanitizer every node is a block of its own, so a key used after
// it was released is caught.
const bool k_bNodesFromAllocator = KEYVALUES_SANITIZED != 0;

inline unsigned char FoldCase(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + ('a' - 'A')) : c;
}

// FNV-1a over the case-folded bytes; also measures the name.
inline uint32_t HashName(const char* pchName, size_t* pcchName)
{
    uint32_t nHash = 2166136261u;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(pchName);
    for (; *p; ++p)
    {
        nHash ^= FoldCase(*p);
        nHash *= 16777619u;
    }
    *pcchName = static_cast<size_t>(p - reinterpret_cast<const unsigned char*>(pchName));
    return nHash;
}

inline bool NamesMatch(const char* a, const char* b)
{
    const unsigned char* pa = reinterpret_cast<const unsigned char*>(a);
    const unsigned char* pb = reinterpret_cast<const unsigned char*>(b);
    for (;; ++pa, ++pb)
    {
        if (FoldCase(*pa) != FoldCase(*pb))
            return false;
        if (!*pa)
            return true;
    }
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
    int GetSymbolCount() override;

private:
    // A bucket holds the hash of its name beside the symbol, so a probe reads
    // a name's text only when the hashes match.
    struct Bucket_t
    {
        uint32_t m_nHash;
        int32_t m_symbol; // -1: empty
    };

    // The bucket where the name's symbol sits, or the empty bucket where it
    // would go. Holds the lock.
    uint32_t FindBucket(const char* pchName, uint32_t nHash) const;
    bool GrowBuckets();
    bool GrowSymbols();
    const char* StoreText(const char* pchName, size_t cchName);
    bool IsPoolNode(const void* pMem) const;
    bool AddNodeChunk();

    CThreadFastMutex m_lock;

    const char** m_ppchSymbolTexts = nullptr; // by symbol
    int m_nSymbols = 0;
    int m_nSymbolsAllocated = 0;
    Bucket_t* m_pBuckets = nullptr;
    uint32_t m_nBuckets = 0; // a power of two

    char* m_pchStringCursor = nullptr;
    size_t m_cubStringLeft = 0;

    void* m_pFreeNodes = nullptr;  // free nodes linked through their first word
    char* m_pNodeCursor = nullptr; // the untouched rest of the newest chunk
    char* m_pNodeEnd = nullptr;
    char** m_ppNodeChunks = nullptr; // sorted by address
    int m_nNodeChunks = 0;
    int m_nNodeChunksAllocated = 0;
};

uint32_t CKeyValuesSystem::FindBucket(const char* pchName, uint32_t nHash) const
{
    const uint32_t nMask = m_nBuckets - 1;
    uint32_t iBucket = nHash & nMask;
    for (;;)
    {
        const Bucket_t& bucket = m_pBuckets[iBucket];
        if (bucket.m_symbol < 0)
            return iBucket;
        if (bucket.m_nHash == nHash && NamesMatch(m_ppchSymbolTexts[bucket.m_symbol], pchName))
            return iBucket;
        iBucket = (iBucket + 1) & nMask;
    }
}

bool CKeyValuesSystem::GrowBuckets()
{
    const uint32_t nNewBuckets = m_nBuckets ? m_nBuckets * 2 : k_nInitialBuckets;
    const size_t cubNewBuckets = sizeof(Bucket_t) * static_cast<size_t>(nNewBuckets);
    if (nNewBuckets < m_nBuckets || cubNewBuckets / sizeof(Bucket_t) != nNewBuckets)
        return false; // past what the address space can hold
    Bucket_t* pNewBuckets = static_cast<Bucket_t*>(AllocSystemMemory(cubNewBuckets));
    if (!pNewBuckets)
        return false;
    for (uint32_t i = 0; i < nNewBuckets; ++i)
        pNewBuckets[i] = Bucket_t{0, INVALID_KEY_SYMBOL};

    const uint32_t nMask = nNewBuckets - 1;
    for (uint32_t iOld = 0; iOld < m_nBuckets; ++iOld)
    {
        const Bucket_t& bucket = m_pBuckets[iOld];
        if (bucket.m_symbol < 0)
            continue;
        uint32_t iBucket = bucket.m_nHash & nMask;
        while (pNewBuckets[iBucket].m_symbol >= 0)
            iBucket = (iBucket + 1) & nMask;
        pNewBuckets[iBucket] = bucket;
    }
    g_pMemAlloc->Free(m_pBuckets);
    m_pBuckets = pNewBuckets;
    m_nBuckets = nNewBuckets;
    return true;
}

bool CKeyValuesSystem::GrowSymbols()
{
    if (m_nSymbolsAllocated > INT32_MAX / 2)
        return false;
    const int nNewAllocated = m_nSymbolsAllocated ? m_nSymbolsAllocated * 2 : k_nInitialBuckets / 2;
    const char** ppchNewTexts = static_cast<const char**>(g_pMemAlloc->Realloc(
        m_ppchSymbolTexts, sizeof(const char*) * static_cast<size_t>(nNewAllocated), __FILE__, __LINE__));
    if (!ppchNewTexts)
        return false;
    m_ppchSymbolTexts = ppchNewTexts;
    m_nSymbolsAllocated = nNewAllocated;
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
        memcpy(pchText, pchName, cubText);
    return pchText;
}

HKeySymbol CKeyValuesSystem::GetSymbolForString(const char* pchName)
{
    if (!pchName)
        return INVALID_KEY_SYMBOL;
    size_t cchName;
    const uint32_t nHash = HashName(pchName, &cchName);

    CAutoLockT<CThreadFastMutex> lock(m_lock);
    if (!m_nBuckets)
        return INVALID_KEY_SYMBOL;
    return m_pBuckets[FindBucket(pchName, nHash)].m_symbol;
}

const char* CKeyValuesSystem::GetStringForSymbol(HKeySymbol symbol)
{
    CAutoLockT<CThreadFastMutex> lock(m_lock);
    if (symbol < 0 || symbol >= m_nSymbols)
        return "";
    return m_ppchSymbolTexts[symbol];
}

HKeySymbol CKeyValuesSystem::GetSymbolForNewKey(const char* pchName, int* pnEntered)
{
    if (pnEntered)
        *pnEntered = 0;
    if (!pchName)
        pchName = "";
    size_t cchName;
    const uint32_t nHash = HashName(pchName, &cchName);

    CAutoLockT<CThreadFastMutex> lock(m_lock);
    if (!m_nBuckets && !GrowBuckets())
        return INVALID_KEY_SYMBOL;
    uint32_t iBucket = FindBucket(pchName, nHash);
    if (m_pBuckets[iBucket].m_symbol >= 0)
        return m_pBuckets[iBucket].m_symbol;

    // A new name. The table stays at most half full, so probes stay short.
    if (m_nSymbols == INT32_MAX)
        return INVALID_KEY_SYMBOL;
    if (m_nSymbols == m_nSymbolsAllocated && !GrowSymbols())
        return INVALID_KEY_SYMBOL;
    if (static_cast<uint32_t>(m_nSymbols + 1) > m_nBuckets / 2)
    {
        if (!GrowBuckets())
            return INVALID_KEY_SYMBOL;
        iBucket = FindBucket(pchName, nHash);
    }
    const char* pchText = StoreText(pchName, cchName);
    if (!pchText)
        return INVALID_KEY_SYMBOL;

    const HKeySymbol symbol = m_nSymbols++;
    m_ppchSymbolTexts[symbol] = pchText;
    m_pBuckets[iBucket] = Bucket_t{nHash, symbol};
    if (pnEntered)
        *pnEntered = 1;
    return symbol;
}

int CKeyValuesSystem::GetSymbolCount()
{
    CAutoLockT<CThreadFastMutex> lock(m_lock);
    return m_nSymbols;
}

bool CKeyValuesSystem::IsPoolNode(const void* pMem) const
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
        return false;
    const char* pchChunk = m_ppNodeChunks[iLow - 1];
    return pch < pchChunk + k_cubNodeChunk;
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
    char* pChunk = static_cast<char*>(AllocSystemMemory(k_cubNodeChunk));
    if (!pChunk)
        return false;

    int iInsert = m_nNodeChunks;
    while (iInsert > 0 && m_ppNodeChunks[iInsert - 1] > pChunk)
        --iInsert;
    memmove(m_ppNodeChunks + iInsert + 1, m_ppNodeChunks + iInsert,
            sizeof(char*) * static_cast<size_t>(m_nNodeChunks - iInsert));
    m_ppNodeChunks[iInsert] = pChunk;
    ++m_nNodeChunks;

    m_pNodeCursor = pChunk;
    m_pNodeEnd = pChunk + (k_cubNodeChunk / k_cubNode) * k_cubNode;
    return true;
}

void* CKeyValuesSystem::AllocKeyValuesMemory(int nSize)
{
    const size_t cubSize = nSize > 0 ? static_cast<size_t>(nSize) : 1;
    if (k_bNodesFromAllocator || cubSize > k_cubNode)
        return AllocSystemMemory(cubSize);

    CAutoLockT<CThreadFastMutex> lock(m_lock);
    if (m_pFreeNodes)
    {
        void* pNode = m_pFreeNodes;
        m_pFreeNodes = *static_cast<void**>(pNode);
        return pNode;
    }
    if (m_pNodeCursor == m_pNodeEnd && !AddNodeChunk())
        return nullptr;
    void* pNode = m_pNodeCursor;
    m_pNodeCursor += k_cubNode;
    return pNode;
}

void CKeyValuesSystem::FreeKeyValuesMemory(void* pMem)
{
    if (!pMem)
        return;
    if (!k_bNodesFromAllocator)
    {
        CAutoLockT<CThreadFastMutex> lock(m_lock);
        if (IsPoolNode(pMem))
        {
            *static_cast<void**>(pMem) = m_pFreeNodes;
            m_pFreeNodes = pMem;
            return;
        }
    }
    g_pMemAlloc->Free(pMem);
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
