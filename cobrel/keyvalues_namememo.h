// The parser's memo of the symbols of names it met lately, and of the name
// that followed each name.
//
// Part of the key-value parser, kept apart so that the grammar in
// keyvalues_parse.cpp reads on its own; that file alone includes it. All here
// has internal linkage, so the compiler sees every use and inlines the hot
// functions into the parser's loop as it would within one file. State here is
// the parser's, guarded by its lock (ParseLock).
#pragma once

#include <stdint.h>
#include <string.h>

#include "platform/mortaz/keyvaluessystem.h"

namespace
{

// The symbols of the names parses met lately, by a hash of the spelling:
// documents use a few names over and over, and a name met before is found
// here without asking the key-name system. Each hash picks a set of two
// entries, so two busy names that share a set both stay. An entry keeps the
// first bytes of its spelling, enough to compare a short name without reading
// the symbol's text. A spelling's symbol and text never change, so an entry
// never goes stale; a name whose entry another name took is simply asked for
// again. Guarded by ParseLock.
enum
{
    NAME_MEMO_SETS = 512, // a power of two
    NAME_MEMO_WAYS = 2,
};
struct NameMemoEntry_t
{
    uint64_t nFirstWord; // LoadWord of the spelling
    const char* pchText; // the symbol's own text; null while the entry is empty
    int cchText;
    HKeySymbol symbol;
};
NameMemoEntry_t s_nameMemo[NAME_MEMO_SETS][NAME_MEMO_WAYS];

// The symbol entered after the last one a parse asked for: a block of many
// different names read again (a script read by the check and then by the
// install, or any document read twice) meets its names in the order they were
// entered, so the next name is most often that symbol's text. Comparing with
// it reads the records and texts in the order they were written, where a
// probe of the key-name system's table would land anywhere in a table that
// outgrows the caches. A spelling has one symbol, whose text is exactly that
// spelling, so a match is the key-name system's own answer. Guarded by
// ParseLock.
HKeySymbol s_nextNameSymbol = INVALID_KEY_SYMBOL;

// The bytes of a spelling from pch on, up to eight, the first byte lowest,
// read with loads that stay inside the cch bytes.
inline uint64_t LoadWord(const char* pch, int cch)
{
    uint64_t nWord = 0;
    if (cch >= 8)
    {
        memcpy(&nWord, pch, sizeof(nWord));
    }
    else if (cch >= 4)
    {
        uint32_t nLow, nHigh;
        memcpy(&nLow, pch, sizeof(nLow));
        memcpy(&nHigh, pch + cch - 4, sizeof(nHigh));
        nWord = (static_cast<uint64_t>(nHigh) << (8 * (cch - 4))) | nLow;
    }
    else if (cch > 0)
    {
        nWord = static_cast<unsigned char>(pch[0]) |
                (static_cast<uint64_t>(static_cast<unsigned char>(pch[cch / 2])) << 8) |
                (static_cast<uint64_t>(static_cast<unsigned char>(pch[cch - 1])) << 16);
    }
    return nWord;
}

// Whether two spellings of cch bytes each are the same.
inline bool SameSpelling(const char* a, const char* b, int cch)
{
    if (cch < 8)
        return LoadWord(a, cch) == LoadWord(b, cch); // every byte is in the word
    // Whole words, then the last eight bytes.
    for (int i = 0; i + 8 <= cch; i += 8)
    {
        if (LoadWord(a + i, 8) != LoadWord(b + i, 8))
            return false;
    }
    return LoadWord(a + cch - 8, 8) == LoadWord(b + cch - 8, 8);
}

// Whether a memo entry holds the spelling of cch bytes whose first word is
// nFirst. A spelling of up to eight bytes lies wholly in its first word.
inline bool MemoHolds(const NameMemoEntry_t& entry, const char* pchName, int cch, uint64_t nFirst)
{
    return entry.pchText && entry.nFirstWord == nFirst && entry.cchText == cch &&
           (cch <= 8 || SameSpelling(entry.pchText, pchName, cch));
}

// The symbol entered after the last one a parse asked for, with its text in
// *ppchText, when that text is the name token of cch bytes; else
// INVALID_KEY_SYMBOL.
HKeySymbol NextSymbolIfSpelled(const char* pchName, int cch, const char** ppchText)
{
    IKeyValuesSystem* pSystem = KeyValuesSystem();
    if (s_nextNameSymbol < 0 || s_nextNameSymbol >= pSystem->GetSymbolCount())
        return INVALID_KEY_SYMBOL;
    const char* pchNext = pSystem->GetStringForSymbol(s_nextNameSymbol);
    if (strnlen(pchNext, static_cast<size_t>(cch) + 1) != static_cast<size_t>(cch) ||
        memcmp(pchNext, pchName, static_cast<size_t>(cch)) != 0)
        return INVALID_KEY_SYMBOL;
    *ppchText = pchNext;
    return s_nextNameSymbol++;
}

// The symbol of a name token of cch bytes, from the memo or entered when new,
// and its text in *ppchText (when not null): the text the key-name system
// keeps for it.
HKeySymbol SymbolForName(const char* pchName, int cch, const char** ppchText = nullptr)
{
    // The first and the last eight bytes and the length pick the set.
    const uint64_t nFirst = LoadWord(pchName, cch);
    const uint64_t nLast = cch > 8 ? LoadWord(pchName + cch - 8, 8) : 0;
    // Names often differ only in their last bytes, which the first word holds
    // highest: a full 64-bit finalizer brings every byte to the low bits that
    // pick the set.
    uint64_t nHash = nFirst ^ (nLast * 0xC2B2AE3D27D4EB4Full) ^ static_cast<uint64_t>(cch);
    nHash ^= nHash >> 33;
    nHash *= 0xFF51AFD7ED558CCDull;
    nHash ^= nHash >> 33;
    nHash *= 0xC4CEB9FE1A85EC53ull;
    nHash ^= nHash >> 33;
    NameMemoEntry_t* pSet = s_nameMemo[nHash & (NAME_MEMO_SETS - 1)];
    for (int iWay = 0; iWay < NAME_MEMO_WAYS; ++iWay)
    {
        if (MemoHolds(pSet[iWay], pchName, cch, nFirst))
        {
            if (ppchText)
                *ppchText = pSet[iWay].pchText;
            return pSet[iWay].symbol;
        }
    }

    IKeyValuesSystem* pSystem = KeyValuesSystem();
    int nEntered = 0;
    const HKeySymbol symbol = pSystem->GetSymbolForNewKey(pchName, cch, &nEntered);
    const char* pchText = symbol != INVALID_KEY_SYMBOL ? pSystem->GetStringForSymbol(symbol) : nullptr;
    if (symbol != INVALID_KEY_SYMBOL)
    {
        // The newest name goes first; the one it displaces stays second.
        pSet[1] = pSet[0];
        pSet[0] = NameMemoEntry_t{nFirst, pchText, cch, symbol};
        s_nextNameSymbol = symbol + 1;
    }
    if (ppchText)
        *ppchText = pchText;
    return symbol;
}

// The name that came after a name, the last time it came: documents repeat
// the same keys in the same order block after block (every entry of a
// section names its keys alike), so most names are the one their elder
// sibling was followed by before, or, for a block's first sub-key, the one
// that opened a block of the same name before. Slots are picked by the
// symbol before (the elder sibling's, or the block's own for its first
// sub-key, kept apart), so no hash of the name is needed to find its
// guess; a guess is taken only when its text is the name, byte for byte.
// Guarded by ParseLock.
enum
{
    NAME_FOLLOWER_SLOTS = 4096, // a power of two
};
struct NameFollower_t
{
    uint64_t nFirstWord; // LoadWord of the spelling
    const char* pchText; // the symbol's own text
    int cchText;         // 0 while the slot is empty: a name is never empty
    HKeySymbol symbol;
};
NameFollower_t s_nameFollowers[NAME_FOLLOWER_SLOTS];

// The symbol of a name token of cch bytes read after the key named
// previous: its elder sibling, or, when bFirst, the block it opens.
__attribute__((always_inline)) inline HKeySymbol SymbolForNameAfter(HKeySymbol previous, bool bFirst,
                                                                    const char* pchName, int cch)
{
    NameFollower_t& follower =
        s_nameFollowers[(static_cast<uint32_t>(previous) * 2 + (bFirst ? 1 : 0)) & (NAME_FOLLOWER_SLOTS - 1)];
    const uint64_t nFirst = LoadWord(pchName, cch);
    if (follower.cchText == cch && follower.nFirstWord == nFirst &&
        (cch <= 8 || SameSpelling(follower.pchText, pchName, cch)))
        return follower.symbol;
    // Else the name entered after the one asked for last, as in a block of
    // many different names read again, then the memo and the key-name system.
    const char* pchText = nullptr;
    HKeySymbol symbol = NextSymbolIfSpelled(pchName, cch, &pchText);
    if (symbol == INVALID_KEY_SYMBOL)
        symbol = SymbolForName(pchName, cch, &pchText);
    if (symbol != INVALID_KEY_SYMBOL)
        follower = NameFollower_t{nFirst, pchText, cch, symbol};
    return symbol;
}

} // namespace
