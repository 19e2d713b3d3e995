// Scans over text held in memory, shared by the text buffer and the
// key-value tokenizer: runs of white space, and runs of plain quoted text.
// Where the processor has 16-byte vectors, sixteen bytes are tested at a time;
// no load reaches past the end given.
#pragma once

#include <string.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Space, tab, line feed, vertical tab, form feed and carriage return; bytes
// 0x80 and above are ordinary characters, whatever the locale says.
constexpr bool IsTextWhitespace(unsigned char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The same as a table, for the loops that skip runs of white space.
struct TextWhitespaceTable_t
{
    bool m_bWhitespace[256];
    constexpr TextWhitespaceTable_t() : m_bWhitespace()
    {
        for (int c = 0; c < 256; ++c)
            m_bWhitespace[c] = IsTextWhitespace(static_cast<unsigned char>(c));
    }
};
inline constexpr TextWhitespaceTable_t g_textWhitespace;

// The first byte at or after p that is not white space, or pEnd.
inline const unsigned char* SkipWhitespaceRun(const unsigned char* p, const unsigned char* pEnd)
{
#if defined(__SSE2__)
    const __m128i vSpace = _mm_set1_epi8(' ');
    const __m128i vTab = _mm_set1_epi8('\t');
    const __m128i vFour = _mm_set1_epi8(4);
    while (pEnd - p >= 16)
    {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        // Tab to carriage return are the five codes from 9 on.
        const __m128i vFromTab = _mm_sub_epi8(v, vTab);
        const __m128i vControl = _mm_cmpeq_epi8(_mm_min_epu8(vFromTab, vFour), vFromTab);
        const __m128i vWhite = _mm_or_si128(vControl, _mm_cmpeq_epi8(v, vSpace));
        const unsigned nOther = ~static_cast<unsigned>(_mm_movemask_epi8(vWhite)) & 0xFFFFu;
        if (nOther)
            return p + __builtin_ctz(nOther);
        p += 16;
    }
#endif
    while (p != pEnd && g_textWhitespace.m_bWhitespace[*p])
        ++p;
    return p;
}

// A byte that stops runs of quoted text, repeated to fill a vector: made
// once for the many scans of a reader.
struct StopByte_t
{
    unsigned char m_chRepeated[16];
};

inline StopByte_t RepeatStop(unsigned char ch)
{
    StopByte_t stop;
    memset(stop.m_chRepeated, ch, sizeof(stop.m_chRepeated));
    return stop;
}

// The first byte at or after p that is a, b or NUL, or pEnd: where a run of
// plain quoted text stops.
inline const unsigned char* FindStop(const unsigned char* p, const unsigned char* pEnd, unsigned char a,
                                     const StopByte_t& b)
{
#if defined(__SSE2__)
    const __m128i vA = _mm_set1_epi8(static_cast<char>(a));
    const __m128i vB = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b.m_chRepeated));
    const __m128i vZero = _mm_setzero_si128();
    while (pEnd - p >= 16)
    {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i vStop =
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, vA), _mm_cmpeq_epi8(v, vB)), _mm_cmpeq_epi8(v, vZero));
        const unsigned nFound = static_cast<unsigned>(_mm_movemask_epi8(vStop));
        if (nFound)
            return p + __builtin_ctz(nFound);
        p += 16;
    }
#endif
    const unsigned char chB = b.m_chRepeated[0];
    while (p != pEnd && *p != a && *p != chB && *p != 0)
        ++p;
    return p;
}
