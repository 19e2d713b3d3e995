// The hash by which the key-name system places a name: the same for every
// spelling of the name that differs only in ASCII letter case, so all of them
// lie on one probe sequence.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

namespace keynames
{

// A word of eight bytes with the ASCII capitals 'A'..'Z' turned into small
// letters, every other byte (those of 0x80 and above too) left as it is.
inline uint64_t FoldWord(uint64_t nWord)
{
    const uint64_t k_nLow7 = 0x7F7F7F7F7F7F7F7Full;
    const uint64_t k_nHigh = 0x8080808080808080ull;
    // Each byte's low seven bits plus a constant sets the byte's top bit
    // exactly when the byte is at least 'A', or greater than 'Z'; no sum
    // carries into the next byte.
    const uint64_t nLow = nWord & k_nLow7;
    const uint64_t nAtLeastA = nLow + 0x3F3F3F3F3F3F3F3Full;
    const uint64_t nPastZ = nLow + 0x2525252525252525ull;
    const uint64_t nCapitals = nAtLeastA & ~nPastZ & ~nWord & k_nHigh;
    return nWord | (nCapitals >> 2); // 0x80 >> 2 is the case bit 0x20
}

// A word of up to eight bytes of a name, the first byte lowest, read with at
// most two loads that stay inside the name.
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

// The hash of the case-folded bytes of a name of cchName bytes, eight bytes
// at a time.
inline uint32_t HashFolded(const char* pchName, size_t cchName)
{
    uint64_t nHash = 0x9E3779B97F4A7C15ull ^ cchName;
    const char* pch = pchName;
    size_t cchLeft = cchName;
    while (cchLeft >= 8)
    {
        uint64_t nWord;
        memcpy(&nWord, pch, sizeof(nWord));
        nHash = (nHash ^ FoldWord(nWord)) * 0xFF51AFD7ED558CCDull;
        nHash ^= nHash >> 29;
        pch += 8;
        cchLeft -= 8;
    }
    if (cchLeft > 0)
    {
        // The last bytes: after whole words, the last eight bytes of the name
        // shifted down to the ones not hashed yet.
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
        nHash = (nHash ^ FoldWord(nWord)) * 0xFF51AFD7ED558CCDull;
    }
    // The low bits pick the bucket: every bit of the words reaches them.
    nHash ^= nHash >> 32;
    nHash *= 0xC4CEB9FE1A85EC53ull;
    nHash ^= nHash >> 29;
    return static_cast<uint32_t>(nHash);
}

} // namespace keynames
