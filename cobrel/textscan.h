// Scans over text held in memory, shared by the text buffer and the
// key-value tokenizer: runs of white space, and runs of plain quoted text.
// Where the processor has 16-byte vectors, sixteen bytes are tested at a time;
// no load reaches past the end given.
#pragma once

#include <stddef.h>
#include <stdint.h>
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

#if defined(__SSE2__)
// The white space among sixteen bytes: each byte of the result is all ones
// where v's is white space.
inline __m128i WhitespaceBytes(__m128i v)
{
    // Tab to carriage return are the five codes from 9 on.
    const __m128i vFromTab = _mm_sub_epi8(v, _mm_set1_epi8('\t'));
    const __m128i vControl = _mm_cmpeq_epi8(_mm_min_epu8(vFromTab, _mm_set1_epi8(4)), vFromTab);
    return _mm_or_si128(vControl, _mm_cmpeq_epi8(v, _mm_set1_epi8(' ')));
}

// The bytes among sixteen that are a's, b's (a byte repeated in vB) or NUL.
inline __m128i StopBytes(__m128i v, __m128i vA, __m128i vB)
{
    return _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, vA), _mm_cmpeq_epi8(v, vB)),
                        _mm_cmpeq_epi8(v, _mm_setzero_si128()));
}
#endif

// The first byte at or after p that is not white space, or pEnd.
inline const unsigned char* SkipWhitespaceRun(const unsigned char* p, const unsigned char* pEnd)
{
#if defined(__SSE2__)
    while (pEnd - p >= 16)
    {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i vWhite = WhitespaceBytes(v);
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
    while (pEnd - p >= 16)
    {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const unsigned nFound = static_cast<unsigned>(_mm_movemask_epi8(StopBytes(v, vA, vB)));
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

// The same two scans for a reader that moves forward through one text, run
// over a window of 64 bytes classified once: which bytes are white space, and
// which stop a run of quoted text (the quotation mark, the escape character,
// NUL). A scan is then a shift and a bit search in the window's masks; the
// scans above test sixteen bytes at a time from every token's start, and
// the branch that leaves their loop depends on the length of each run, so
// the processor mispredicts it often. The window moves on 64 bytes when a
// scan runs off its end, and goes where the reader's cursor is when the
// cursor jumped out of it. The last bytes of the text, fewer than 64, are
// classified from a copy: no load reaches past the end, and a scan that
// finds nothing before the end stops there.
class CTextWindow
{
public:
    explicit CTextWindow(unsigned char chEscape) : m_chEscape(chEscape) {}

    // Scans from now on are of the text that ends at pEnd, which the next
    // scan classifies anew; there is none before the first Reset. Until a
    // scan classifies a window, the window is the end itself, with the masks
    // of bytes past the end: a scan from the end stops there, one from
    // anywhere else classifies.
    void Reset(const unsigned char* pEnd)
    {
        m_pEnd = pEnd;
        m_pBase = pEnd;
        m_nWhite = 0;
        m_nStop = ~uint64_t(0);
    }

    // The first byte at or after p that is not white space, or the end.
    const unsigned char* SkipWhitespace(const unsigned char* p) { return Find<false>(p); }

    // The first byte at or after p that is a quotation mark, the escape
    // character or NUL, or the end: where a run of plain quoted text stops.
    const unsigned char* FindStop(const unsigned char* p) { return Find<true>(p); }

private:
    enum
    {
        WINDOW_BYTES = 64,
    };

    template <bool kStop> const unsigned char* Find(const unsigned char* p)
    {
        // The bytes past the end count as NUL, which is neither white space
        // nor plain text: a scan in the last window always finds something
        // at the end at the latest, unless the text ends with the window.
        uintptr_t nOffset = reinterpret_cast<uintptr_t>(p) - reinterpret_cast<uintptr_t>(m_pBase);
        if (nOffset >= WINDOW_BYTES)
        {
            Classify(p);
            nOffset = 0;
        }
        for (;;)
        {
            const uint64_t nFound = (kStop ? m_nStop : ~m_nWhite) & (~uint64_t(0) << nOffset);
            if (nFound)
                return m_pBase + __builtin_ctzll(nFound);
            if (m_pEnd - m_pBase <= WINDOW_BYTES)
                return m_pEnd;
            Classify(m_pBase + WINDOW_BYTES);
            nOffset = 0;
        }
    }

    // Classifies the 64 bytes from p, which lies before the end or at it,
    // on; those past the end count as NUL.
    void Classify(const unsigned char* p)
    {
        m_pBase = p;
        if (m_pEnd - p >= WINDOW_BYTES)
        {
            ClassifyBytes(p);
            return;
        }
        unsigned char tail[WINDOW_BYTES] = {};
        memcpy(tail, p, static_cast<size_t>(m_pEnd - p));
        ClassifyBytes(tail);
    }

    void ClassifyBytes(const unsigned char* p)
    {
        uint64_t nWhite = 0;
        uint64_t nStop = 0;
#if defined(__SSE2__)
        const __m128i vQuote = _mm_set1_epi8('\"');
        const __m128i vEscape = _mm_set1_epi8(static_cast<char>(m_chEscape));
        for (int i = 0; i < WINDOW_BYTES / 16; ++i)
        {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
            const unsigned nWhite16 = static_cast<unsigned>(_mm_movemask_epi8(WhitespaceBytes(v)));
            const unsigned nStop16 = static_cast<unsigned>(_mm_movemask_epi8(StopBytes(v, vQuote, vEscape)));
            nWhite |= static_cast<uint64_t>(nWhite16) << (16 * i);
            nStop |= static_cast<uint64_t>(nStop16) << (16 * i);
        }
#else
        for (int i = 0; i < WINDOW_BYTES; ++i)
        {
            const unsigned char c = p[i];
            nWhite |= static_cast<uint64_t>(g_textWhitespace.m_bWhitespace[c]) << i;
            nStop |= static_cast<uint64_t>(c == '\"' || c == m_chEscape || c == 0) << i;
        }
#endif
        m_nWhite = nWhite;
        m_nStop = nStop;
    }

    const unsigned char m_chEscape;
    const unsigned char* m_pEnd = nullptr;
    const unsigned char* m_pBase = nullptr; // the window's first byte
    uint64_t m_nWhite = 0;                  // bit i: byte i of the window is white space
    uint64_t m_nStop = 0;                   // bit i: byte i stops quoted text
};
