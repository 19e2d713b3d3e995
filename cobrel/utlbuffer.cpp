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
#include <stdint.h>
#include <string.h>

#include "cobrel/utlbuffer.h"
#include "cobrel/utlmemory.h"
#include "platform/brendo/dbg.h"

// Space, tab, line feed, vertical tab, form feed and carriage return; bytes
// 0x80 and above are ordinary characters, whatever the locale says.
static bool IsTextWhitespace(unsigned char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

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

const char* CUtlTextBuffer::PeekAt(int nCount, int nOffset) const
{
    if (m_error & GET_OVERFLOW)
        return nullptr;
    const int64_t nStart = static_cast<int64_t>(m_get) + nOffset;
    if (!m_memory || nCount < 0 || nStart < 0 || nStart + nCount > m_maxPut)
        return nullptr;
    return reinterpret_cast<const char*>(m_memory) + nStart;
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

    for (;;)
    {
        // Reaching the end of the data is how a reader finds the end of the text.
        if (m_get < 0 || m_get >= m_maxPut)
        {
            m_error |= GET_OVERFLOW;
            return;
        }
        if (!IsTextWhitespace(m_memory[m_get]))
            return;
        ++m_get;
    }
}

bool CUtlTextBuffer::SkipLineComment()
{
    if (!IsText() || m_error)
        return false;
    if (!PeekMatches(0, "//", 2))
        return false;

    m_get += 2;
    char c;
    do
    {
        c = ReadChar();
    } while (c != '\n' && !m_error);
    return true;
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
    if (!pConv || !pDest)
        return;

    if (m_error)
    {
        if (nCapacity >= 0)
            pDest[0] = 0;
        return;
    }

    SkipWhitespace();
    const char* pchDelimiter = pConv->Delimiter();
    const int nDelimiterLength = pConv->DelimiterLength();
    if (!PeekMatches(0, pchDelimiter, nDelimiterLength))
        return;
    m_get += nDelimiterLength;

    // The whole quoted text is consumed; what does not fit the destination
    // is dropped.
    int nStored = 0;
    while (!m_error)
    {
        if (PeekMatches(0, pchDelimiter, nDelimiterLength))
        {
            m_get += nDelimiterLength;
            break;
        }
        const char c = ReadDecodedChar(pConv);
        if (nCapacity == 0 || nStored < nCapacity)
            pDest[nStored++] = c;
    }

    if (nCapacity == 0 || nStored < nCapacity)
        pDest[nStored] = 0;
    else if (nCapacity > 0)
        pDest[nCapacity - 1] = 0;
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
