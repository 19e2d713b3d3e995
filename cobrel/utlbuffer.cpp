// CUtlTextBuffer: one block of bytes with a read cursor and a write cursor.
//
// Bytes 0 to m_maxPut - 1 are the data. Every read works between the read
// cursor and the end of the data; every write goes to the write cursor. An
// owned block grows as writes need it; a block of the caller's never grows, and
// a write that does not fit sets PUT_OVERFLOW. In text mode a growable buffer
// keeps a NUL just after its data, so the data also reads as one text.
//
// Failures never stop the caller: they set PUT_OVERFLOW or GET_OVERFLOW, which
// the reader tests after each step. All sizes and positions are 32-bit; any
// computation that could leave that range is done in 64 bits and treated as a
// write that does not fit or a read past the data.
#include <limits.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "cobrel/textscan.h"
#include "cobrel/utlbuffer.h"
#include "platform/brendo/dbg.h"
#include "platform/brendo/utlmemory.h"

// A 64-bit position brought back into the 32-bit range; a position outside
// it lies outside every block and is caught by the callers' range checks.
static int ClampPosition(int64_t nPosition)
{
    if (nPosition > INT_MAX)
        return INT_MAX;
    if (nPosition < INT_MIN)
        return INT_MIN;
    return static_cast<int>(nPosition);
}

CUtlTextBuffer::CUtlTextBuffer(int nGrowSize, int nInitSize, int nFlags)
    : m_memory(nullptr), m_allocationCount(0), m_growSize(nGrowSize), m_get(0), m_put(0), m_maxPut(0), m_error(0),
      m_flags(static_cast<unsigned char>(nFlags))
{
    Assert(nGrowSize >= 0);
    // A negative grow size would mark the block as the caller's, so the block
    // allocated here would never be freed: such a buffer grows by doubling.
    if (m_growSize < 0)
        m_growSize = 0;

    if (nInitSize > 0)
        SetAllocation(nInitSize);
}

CUtlTextBuffer::CUtlTextBuffer(const void* pBuffer, int nSize, int nFlags)
    : m_memory(static_cast<unsigned char*>(const_cast<void*>(pBuffer))), m_allocationCount(nSize), m_growSize(-1),
      m_get(0), m_put(0), m_maxPut(0), m_error(0), m_flags(static_cast<unsigned char>(nFlags))
{
    Assert(nSize != 0);
    if (!m_memory || m_allocationCount < 0)
    {
        m_memory = nullptr;
        m_allocationCount = 0;
    }

    if (IsReadOnly())
    {
        // The whole block is data, already written.
        m_maxPut = m_allocationCount;
        m_put = m_maxPut;
    }
    else if (IsText() && m_allocationCount > 0)
    {
        m_memory[0] = 0;
    }
}

CUtlTextBuffer::~CUtlTextBuffer()
{
    if (IsGrowable())
        UtlMemFree(m_memory);
}

void CUtlTextBuffer::SetTextMode(bool bText)
{
    if (bText)
        m_flags |= TEXT_BUFFER;
    else
        m_flags &= ~TEXT_BUFFER;
}

void CUtlTextBuffer::Purge()
{
    if (IsGrowable())
    {
        UtlMemFree(m_memory);
        m_memory = nullptr;
        m_allocationCount = 0;
    }
    m_get = 0;
    m_put = 0;
    m_maxPut = 0;
    m_error = 0;
    if (IsText() && !IsReadOnly() && m_allocationCount > 0)
        m_memory[0] = 0;
}

bool CUtlTextBuffer::SetAllocation(int nSize)
{
    if (!IsGrowable() || nSize <= 0)
        return nSize <= m_allocationCount;

    const bool bFirstBlock = (m_memory == nullptr);
    unsigned char* pNew = static_cast<unsigned char*>(UtlMemRealloc(m_memory, static_cast<size_t>(nSize)));
    if (!pNew)
        return false;
    m_memory = pNew;
    m_allocationCount = nSize;

    // A first block in text mode starts as an empty text.
    if (bFirstBlock && IsText() && !IsReadOnly() && m_maxPut >= 0 && m_maxPut < m_allocationCount)
        m_memory[m_maxPut] = 0;
    return true;
}

bool CUtlTextBuffer::EnsureCapacity(int nSize)
{
    if (nSize <= m_allocationCount)
        return true;
    if (!IsGrowable())
        return false;

    int64_t nNewSize;
    if (m_growSize == 0)
    {
        nNewSize = (m_allocationCount > 0) ? m_allocationCount : 32;
        while (nNewSize < nSize)
            nNewSize *= 2;
    }
    else
    {
        nNewSize = (static_cast<int64_t>(nSize) + m_growSize - 1) / m_growSize * m_growSize;
    }
    // Where the grow rule overshoots what a 32-bit size can hold, the block
    // takes exactly what is needed.
    if (nNewSize > INT_MAX)
        nNewSize = nSize;
    return SetAllocation(static_cast<int>(nNewSize));
}

void CUtlTextBuffer::ReserveBytes(int nBytes)
{
    if (nBytes < 0)
        return;

    if (IsGrowable())
    {
        // One byte more than asked, for the NUL of text mode.
        if (nBytes == INT_MAX)
        {
            m_error |= PUT_OVERFLOW;
            return;
        }
        if (m_allocationCount < nBytes + 1 && !SetAllocation(nBytes + 1))
            m_error |= PUT_OVERFLOW;
        return;
    }

    if (m_allocationCount < nBytes)
    {
        Assert(0);
    }
}

void CUtlTextBuffer::CheckGet()
{
    if (m_get < 0 || m_get > m_maxPut)
        m_error |= GET_OVERFLOW;
    else
        m_error &= ~GET_OVERFLOW;
}

void CUtlTextBuffer::MoveGet(int nOrigin, int nOffset)
{
    switch (nOrigin)
    {
        case SEEK_HEAD:
            m_get = nOffset;
            break;
        case SEEK_CURRENT:
            m_get = ClampPosition(static_cast<int64_t>(m_get) + nOffset);
            break;
        case SEEK_TAIL:
            m_get = ClampPosition(static_cast<int64_t>(m_maxPut) - nOffset);
            break;
        default:
            break;
    }
    CheckGet();
}

void CUtlTextBuffer::TerminateText()
{
    if (!IsText() || IsReadOnly() || (m_error & PUT_OVERFLOW))
        return;
    if (m_put < 0 || m_put == INT_MAX)
        return;
    // No room for the NUL is no error: the data is complete without it.
    if (EnsureCapacity(m_put + 1))
        m_memory[m_put] = 0;
}

void CUtlTextBuffer::FollowPut()
{
    if (m_put <= m_maxPut)
        return;

    TerminateText();

    // The data never reaches past the block. A cursor moved beyond it makes
    // an owned block grow; where it cannot, the write did not fit.
    if (!EnsureCapacity(m_put))
    {
        m_error |= PUT_OVERFLOW;
        return;
    }
    m_maxPut = m_put;
}

void CUtlTextBuffer::MovePut(int nOrigin, int nOffset)
{
    switch (nOrigin)
    {
        case SEEK_HEAD:
            m_put = nOffset;
            break;
        case SEEK_CURRENT:
            m_put = ClampPosition(static_cast<int64_t>(m_put) + nOffset);
            break;
        case SEEK_TAIL:
            m_put = ClampPosition(static_cast<int64_t>(m_maxPut) - nOffset);
            break;
        default:
            break;
    }
    FollowPut();
}

char CUtlTextBuffer::ReadChar()
{
    if (m_error)
        return 0;
    if (m_get < 0 || m_get >= m_maxPut)
    {
        m_error |= GET_OVERFLOW;
        return 0;
    }
    return static_cast<char>(m_memory[m_get++]);
}

void CUtlTextBuffer::SkipWhitespace()
{
    if (!IsText() || m_error)
        return;

    // Reaching the end of the data is how a reader finds the end of the text.
    if (m_get < 0 || m_get >= m_maxPut)
    {
        m_error |= GET_OVERFLOW;
        return;
    }
    // Most often there is none.
    if (!g_textWhitespace.m_bWhitespace[m_memory[m_get]])
        return;
    const unsigned char* const pEnd = m_memory + m_maxPut;
    const unsigned char* p = SkipWhitespaceRun(m_memory + m_get + 1, pEnd);
    m_get = static_cast<int>(p - m_memory);
    if (p == pEnd)
        m_error |= GET_OVERFLOW;
}

bool CUtlTextBuffer::SkipLineComment()
{
    if (!IsText() || m_error)
        return false;
    if (!PeekMatches(0, "//", 2))
        return false;

    // Everything up to and including the line feed; without one, the rest of
    // the data, and the read past it sets GET_OVERFLOW.
    m_get += 2;
    const void* pLineFeed = memchr(m_memory + m_get, '\n', static_cast<size_t>(m_maxPut - m_get));
    if (pLineFeed)
    {
        m_get = static_cast<int>(static_cast<const unsigned char*>(pLineFeed) - m_memory) + 1;
    }
    else
    {
        m_get = m_maxPut;
        m_error |= GET_OVERFLOW;
    }
    return true;
}

bool CUtlTextBuffer::SkipWhitespaceAndComments()
{
    // Outside text mode nothing is skipped.
    if (!IsText())
        return m_error == 0;
    for (;;)
    {
        if (m_error)
            return false;
        // Reaching the end of the data is how a reader finds the end of the text.
        if (m_get < 0 || m_get >= m_maxPut)
        {
            m_error |= GET_OVERFLOW;
            return false;
        }
        const unsigned char* const pEnd = m_memory + m_maxPut;
        const unsigned char* p = m_memory + m_get;
        if (g_textWhitespace.m_bWhitespace[*p])
        {
            p = SkipWhitespaceRun(p + 1, pEnd);
            m_get = static_cast<int>(p - m_memory);
            if (p == pEnd)
            {
                m_error |= GET_OVERFLOW;
                return false;
            }
        }
        // A comment starts with two slashes; without them nothing is consumed.
        if (pEnd - p < 2 || p[0] != '/' || p[1] != '/')
            return true;
        SkipLineComment();
    }
}

bool CUtlTextBuffer::PeekMatches(int nOffset, const char* pchText, int nLength) const
{
    if (m_error & GET_OVERFLOW)
        return false;
    if (nOffset < 0 || nLength < 0 || m_get < 0)
        return false;
    const int64_t nStart = static_cast<int64_t>(m_get) + nOffset;
    if (nStart + nLength > m_maxPut)
        return false;
    return nLength == 0 || memcmp(m_memory + nStart, pchText, static_cast<size_t>(nLength)) == 0;
}

char CUtlTextBuffer::ReadDecodedChar(CUtlCharConversion* pConv)
{
    const char c = ReadChar();
    if (m_error || c != pConv->EscapeChar())
        return c;

    // An escape character at the very end of the data, or a conversion
    // without replacements, stands for NUL and uses nothing more.
    if (m_get >= m_maxPut || pConv->LongestReplacement() == 0)
        return 0;

    int nLength = 0;
    const char decoded = pConv->DecodeEscape(reinterpret_cast<const char*>(m_memory) + m_get, &nLength);
    m_get = ClampPosition(static_cast<int64_t>(m_get) + nLength);
    CheckGet();
    return decoded;
}

void CUtlTextBuffer::ReadDelimitedString(CUtlCharConversion* pConv, char* pDest, int nCapacity)
{
    ReadDelimitedStringMeasured(pConv, pDest, nCapacity);
}

int CUtlTextBuffer::ReadDelimitedStringMeasured(CUtlCharConversion* pConv, char* pDest, int nCapacity)
{
    if (!pConv || !pDest)
        return -1;

    if (m_error)
    {
        if (nCapacity >= 0)
        {
            pDest[0] = 0;
            return 0;
        }
        return -1;
    }

    const char* pchDelimiter = pConv->Delimiter();
    const int nDelimiterLength = pConv->DelimiterLength();
    if (nDelimiterLength == 1 && m_get >= 0 && m_get < m_maxPut && m_memory[m_get] == (unsigned char)pchDelimiter[0] &&
        !IsTextWhitespace(m_memory[m_get]))
    {
        // The usual case: the delimiter is the next byte.
        ++m_get;
    }
    else
    {
        SkipWhitespace();
        if (!PeekMatches(0, pchDelimiter, nDelimiterLength))
            return -1;
        m_get += nDelimiterLength;
    }

    // The whole quoted text is consumed; what does not fit the destination
    // is dropped. nFirstNul is where the first NUL went, when one was stored:
    // the stored text ends there.
    int nStored = 0;
    int nFirstNul = -1;
    if (nDelimiterLength == 1)
    {
        // One delimiter character: the plain runs between delimiters, escapes
        // and NUL bytes are copied whole.
        const unsigned char chDelimiter = static_cast<unsigned char>(pchDelimiter[0]);
        const unsigned char chEscape = static_cast<unsigned char>(pConv->EscapeChar());
        const unsigned char* const pEnd = m_memory + m_maxPut;
        const unsigned char* p = m_memory + m_get;
        for (;;)
        {
            bool bStopFound = false;
#if defined(__SSE2__)
            // Sixteen bytes at a time, copied whole while they fit the
            // destination's capacity: the bytes stored past the stop are
            // overwritten or left behind the terminator.
            const __m128i vDelimiter = _mm_set1_epi8(static_cast<char>(chDelimiter));
            const __m128i vEscape = _mm_set1_epi8(static_cast<char>(chEscape));
            const __m128i vZero = _mm_setzero_si128();
            // The bytes both left in the data and room in the destination.
            ptrdiff_t nRoom = nCapacity > 0 ? nCapacity - nStored : 0;
            if (nRoom > pEnd - p)
                nRoom = pEnd - p;
            for (; nRoom >= 16; nRoom -= 16)
            {
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(pDest + nStored), v);
                const __m128i vStop = _mm_or_si128(
                    _mm_or_si128(_mm_cmpeq_epi8(v, vDelimiter), _mm_cmpeq_epi8(v, vEscape)), _mm_cmpeq_epi8(v, vZero));
                const unsigned nFound = static_cast<unsigned>(_mm_movemask_epi8(vStop));
                if (nFound)
                {
                    const int nPlain = __builtin_ctz(nFound);
                    p += nPlain;
                    nStored += nPlain;
                    bStopFound = true;
                    break;
                }
                p += 16;
                nStored += 16;
            }
#endif
            if (!bStopFound)
            {
                const unsigned char* pRun = p;
                p = FindStop(p, pEnd, chDelimiter, RepeatStop(chEscape));
                const int nRun = static_cast<int>(p - pRun);
                if (nRun > 0)
                {
                    int nCopy = nRun;
                    if (nCapacity != 0 && nCopy > nCapacity - nStored)
                        nCopy = nCapacity - nStored;
                    if (nCopy > 0)
                    {
                        memcpy(pDest + nStored, pRun, static_cast<size_t>(nCopy));
                        nStored += nCopy;
                    }
                }
            }

            char c;
            if (p == pEnd)
            {
                // Unterminated: the read past the data stores a NUL and stops.
                m_error |= GET_OVERFLOW;
                c = 0;
            }
            else if (*p == chDelimiter)
            {
                ++p;
                break;
            }
            else if (*p == chEscape)
            {
                // An escape character at the very end of the data, or a
                // conversion without replacements, stands for NUL and uses
                // nothing more.
                ++p;
                c = 0;
                if (p != pEnd && pConv->LongestReplacement() != 0)
                {
                    int nLength = 0;
                    c = pConv->DecodeEscape(reinterpret_cast<const char*>(p), &nLength);
                    if (nLength > pEnd - p || nLength < m_memory - p)
                    {
                        // Moved outside the data: the read ends there.
                        m_get = ClampPosition(static_cast<int64_t>(p - m_memory) + nLength);
                        CheckGet();
                        if (nCapacity == 0 || nStored < nCapacity)
                        {
                            if (c == 0 && nFirstNul < 0)
                                nFirstNul = nStored;
                            pDest[nStored++] = c;
                        }
                        break;
                    }
                    p += nLength;
                }
            }
            else
            {
                // A NUL byte in the text, kept as it is.
                ++p;
                c = 0;
            }
            if (nCapacity == 0 || nStored < nCapacity)
            {
                if (c == 0 && nFirstNul < 0)
                    nFirstNul = nStored;
                pDest[nStored++] = c;
            }
            if (m_error)
            {
                m_get = static_cast<int>(p - m_memory);
                break;
            }
        }
        if (!m_error)
            m_get = static_cast<int>(p - m_memory);
    }
    else
    {
        while (!m_error)
        {
            if (PeekMatches(0, pchDelimiter, nDelimiterLength))
            {
                m_get += nDelimiterLength;
                break;
            }
            const char c = ReadDecodedChar(pConv);
            if (nCapacity == 0 || nStored < nCapacity)
            {
                if (c == 0 && nFirstNul < 0)
                    nFirstNul = nStored;
                pDest[nStored++] = c;
            }
        }
    }

    int nEnd;
    if (nCapacity == 0 || nStored < nCapacity)
    {
        pDest[nStored] = 0;
        nEnd = nStored;
    }
    else if (nCapacity > 0)
    {
        pDest[nCapacity - 1] = 0;
        nEnd = nCapacity - 1;
    }
    else
    {
        return -1; // a negative capacity stores nothing
    }
    return nFirstNul >= 0 && nFirstNul < nEnd ? nFirstNul : nEnd;
}

void CUtlTextBuffer::PutBytes(const void* pSrc, int nCount)
{
    if (nCount <= 0 || (m_error & PUT_OVERFLOW) || IsReadOnly() || !pSrc)
        return;

    const int64_t nEnd = static_cast<int64_t>(m_put) + nCount;
    if (m_put < 0 || nEnd > INT_MAX)
    {
        m_error |= PUT_OVERFLOW;
        return;
    }

    if (nEnd > m_allocationCount)
    {
        if (!IsGrowable())
        {
            m_error |= PUT_OVERFLOW;
            return;
        }

        // The source may lie in this very block, which moves as it grows.
        const uintptr_t nSrc = reinterpret_cast<uintptr_t>(pSrc);
        const uintptr_t nBlock = reinterpret_cast<uintptr_t>(m_memory);
        const bool bInBlock = m_memory && nSrc >= nBlock && nSrc < nBlock + static_cast<uintptr_t>(m_allocationCount);
        const uintptr_t nSrcOffset = nSrc - nBlock;

        if (!EnsureCapacity(static_cast<int>(nEnd)))
        {
            m_error |= PUT_OVERFLOW;
            return;
        }
        if (bInBlock)
            pSrc = m_memory + nSrcOffset;
    }

    memmove(m_memory + m_put, pSrc, static_cast<size_t>(nCount));
    m_put = static_cast<int>(nEnd);
    FollowPut();
}

void CUtlTextBuffer::PutString(const char* pchText)
{
    if (!pchText)
        return;
    const size_t nLength = strlen(pchText);
    if (nLength > static_cast<size_t>(INT_MAX))
    {
        if (!IsReadOnly())
            m_error |= PUT_OVERFLOW;
        return;
    }
    PutBytes(pchText, static_cast<int>(nLength));
}
