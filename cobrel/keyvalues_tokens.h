// The key-value tokenizer: quoted text, lone braces and unquoted words read
// straight from a text buffer's data, with white space and "//" comments
// between them.
//
// Part of the key-value parser, kept apart so that the grammar in
// keyvalues_parse.cpp reads on its own; that file alone includes it. All here
// has internal linkage, so the compiler sees every use and inlines the hot
// functions into the parser's loop as it would within one file. State here is
// the parser's, guarded by its lock (ParseLock).
#pragma once

#include <stddef.h>
#include <string.h>

#include "cobrel/keyvalues_errorstack.h"
#include "cobrel/textscan.h"
#include "cobrel/utlbuffer.h"

namespace
{

// Room for one token and its terminator: a token keeps at most 65535 characters.
enum
{
    KEYVALUES_TOKEN_SIZE = 65536,
};

// The tokenizer's one buffer for the whole process; a token stays valid until
// the next ReadToken. Guarded by ParseLock.
char s_pTokenBuf[KEYVALUES_TOKEN_SIZE];

// The conversions of quoted text without escapes and with them, looked up by
// every parse before its first token. Guarded by ParseLock.
CUtlCharConversion* s_pQuotedConversions[2];

void LookUpQuotedConversions()
{
    s_pQuotedConversions[0] = NoEscapes();
    s_pQuotedConversions[1] = CStringEscapes();
}

// The bytes that end an unquoted word: NUL, quotation mark, braces and white
// space.
struct WordEndTable_t
{
    bool m_bEnds[256];
    constexpr WordEndTable_t() : m_bEnds()
    {
        for (int c = 0; c < 256; ++c)
            m_bEnds[c] =
                c == '\0' || c == '\"' || c == '{' || c == '}' || IsTextWhitespace(static_cast<unsigned char>(c));
    }
};
constexpr WordEndTable_t s_wordEnds;

// Copies a run of n bytes: a token's text, or a run between escapes. Most
// are a word or a line, which a few loads copy without a call.
inline void CopyRun(char* pDest, const unsigned char* pSource, size_t n)
{
    if (n > 64)
    {
        memcpy(pDest, pSource, n);
    }
    else if (n > 32)
    {
        // Two pieces of 32 bytes that overlap in the middle.
        memcpy(pDest, pSource, 32);
        memcpy(pDest + n - 32, pSource + n - 32, 32);
    }
    else if (n > 16)
    {
        memcpy(pDest, pSource, 16);
        memcpy(pDest + n - 16, pSource + n - 16, 16);
    }
    else if (n >= 8)
    {
        memcpy(pDest, pSource, 8);
        memcpy(pDest + n - 8, pSource + n - 8, 8);
    }
    else if (n >= 4)
    {
        memcpy(pDest, pSource, 4);
        memcpy(pDest + n - 4, pSource + n - 4, 4);
    }
    else
    {
        for (size_t i = 0; i < n; ++i)
            pDest[i] = static_cast<char>(pSource[i]);
    }
}

// Reads tokens straight from a buffer's data: the reader keeps its own cursor
// over the data and hands the position back to the buffer when it is done
// (Finish) or before the buffer itself reads, so the buffer ends exactly where
// token-by-token reads through it would have left it. A token is the
// cchToken characters at the result: quoted text without escapes or NUL and
// words that fit the token buffer stay where they lie in the data,
// unterminated; decoded and cut tokens are in the token buffer, terminated.
// Either way a token is valid until the next read.
class CTokenReader
{
public:
    // Reads quoted text as a key with or without escape sequences reads it.
    // The escape conversions must have been looked up.
    CTokenReader(CUtlTextBuffer& buf, bool bEscapes)
        : m_buf(buf), m_bText(buf.IsText()), m_bLive(!buf.HasError()), m_bEscapes(bEscapes),
          m_pConv(s_pQuotedConversions[bEscapes ? 1 : 0]),
          m_chEscape(static_cast<unsigned char>(m_pConv->EscapeChar())),
          m_pDecodeMap(m_pConv->SingleCharacterDecodeMap()), m_bReplacements(m_pConv->LongestReplacement() != 0),
          m_window(m_chEscape)
    {
        Reload();
    }

    // Whether quoted text is read with escape sequences.
    bool Escapes() const { return m_bEscapes; }

    // The next token; null at the end of the text or once the buffer has an
    // error. With ppStart, *ppStart is where the token starts in the data
    // (its opening quotation mark for quoted text). Inlined into the parser's
    // loop, where the cursor then stays in a register from one token to the
    // next. A caller that knows the buffer is text says so with kText, which
    // keeps the question out of its loop.
    template <bool kText = false>
    __attribute__((always_inline)) const char* Next(bool& bWasQuoted, int& cchToken,
                                                    const unsigned char** ppStart = nullptr)
    {
        bWasQuoted = false;
        cchToken = 0;
        const bool bText = kText || m_bText;

        // White space and "//" comments between tokens, in text mode only.
        // Once the buffer has an error the cursor stands at the end.
        const unsigned char* p = m_p;
        if (bText)
        {
            for (;;)
            {
                p = m_window.SkipWhitespace(p);
                if (p == m_pEnd || p[0] != '/' || m_pEnd - p < 2 || p[1] != '/')
                    break;
                const void* pLineFeed = memchr(p + 2, '\n', static_cast<size_t>(m_pEnd - p - 2));
                p = pLineFeed ? static_cast<const unsigned char*>(pLineFeed) + 1 : m_pEnd;
            }
        }
        if (ppStart)
            *ppStart = p;
        if (p == m_pEnd)
        {
            if (!m_bLive)
                return nullptr;
            // The end of the text: in text mode reading on from there sets
            // the buffer's error, as it does for every reader.
            m_p = p;
            Finish();
            if (bText)
            {
                m_buf.SkipWhitespace();
                m_bLive = false;
            }
            return nullptr;
        }

        const unsigned char c = *p;
        if (c == '\"')
        {
            bWasQuoted = true;
            const unsigned char* const pText = p + 1;
            const unsigned char* const pStop = m_window.FindStop(pText);
            if (pStop != m_pEnd && *pStop == '\"' && pStop - pText <= KEYVALUES_TOKEN_SIZE - 1)
            {
                // Plain text that fits: it is its own decoding.
                m_p = pStop + 1;
                cchToken = static_cast<int>(pStop - pText);
                return reinterpret_cast<const char*>(pText);
            }
            if (DecodeQuoted(pText, pStop, cchToken))
                return s_pTokenBuf;
            // Text too long or never closed: the buffer reads it into the
            // token buffer, cut or ended as it decides.
            m_p = p;
            Finish();
            const int nLength = m_buf.ReadDelimitedStringMeasured(m_pConv, s_pTokenBuf, KEYVALUES_TOKEN_SIZE);
            if (nLength < 0)
                s_pTokenBuf[0] = '\0';
            cchToken = nLength < 0 ? 0 : nLength;
            m_bLive = !m_buf.HasError();
            Reload();
            return s_pTokenBuf;
        }

        if (c == '{' || c == '}')
        {
            cchToken = 1;
            m_p = p + 1;
            return reinterpret_cast<const char*>(p);
        }

        // An unquoted word runs to the next NUL, quotation mark, brace or
        // white space. Longer than the token buffer, it is consumed whole and
        // kept cut.
        const unsigned char* pWordEnd = p;
        while (pWordEnd != m_pEnd && !s_wordEnds.m_bEnds[*pWordEnd])
            ++pWordEnd;
        const ptrdiff_t nConsumed = pWordEnd - p;
        if (nConsumed <= KEYVALUES_TOKEN_SIZE - 1)
        {
            m_p = pWordEnd;
            cchToken = static_cast<int>(nConsumed);
            return reinterpret_cast<const char*>(p);
        }
        // Reported from the start of the word, then consumed.
        m_p = p;
        ReportError(" ReadToken overflow");
        m_p = pWordEnd;
        cchToken = KEYVALUES_TOKEN_SIZE - 1;
        memcpy(s_pTokenBuf, p, static_cast<size_t>(cchToken));
        s_pTokenBuf[cchToken] = '\0';
        return s_pTokenBuf;
    }

    // Decodes closed quoted text that fits the token buffer into it, from the
    // start of its text to its closing quotation mark; pStop is the first
    // escape character or NUL. The decoding is the buffer's own: an escape
    // as the conversion decodes it, a NUL byte kept, the text ending at its
    // first NUL. False, with nothing consumed, when the text is never closed,
    // does not fit, or an escape reaches past the data: the buffer reads it.
    bool DecodeQuoted(const unsigned char* pText, const unsigned char* pStop, int& cchToken)
    {
        const ptrdiff_t nMaxStored = KEYVALUES_TOKEN_SIZE - 1;
        ptrdiff_t nStored = 0;
        ptrdiff_t nFirstNul = -1;
        const unsigned char* p = pText;
        for (;;)
        {
            // The plain run before the stop.
            const ptrdiff_t nRun = pStop - p;
            if (nRun > nMaxStored - nStored)
                return false;
            CopyRun(s_pTokenBuf + nStored, p, static_cast<size_t>(nRun));
            nStored += nRun;
            p = pStop;
            if (p == m_pEnd)
                return false;
            const unsigned char c = *p++;
            if (c == '\"')
                break;
            // An escape (standing for NUL at the end of the data or without
            // replacements) or a NUL byte.
            char chDecoded = 0;
            if (c == m_chEscape && p != m_pEnd && m_bReplacements)
            {
                if (m_pDecodeMap)
                {
                    // One character, which lies before the end.
                    chDecoded = m_pDecodeMap[*p];
                    p += chDecoded != 0 ? 1 : 0;
                }
                else
                {
                    int nLength = 0;
                    chDecoded = m_pConv->DecodeEscape(reinterpret_cast<const char*>(p), &nLength);
                    if (nLength < 0 || nLength > m_pEnd - p)
                        return false;
                    p += nLength;
                }
            }
            if (nStored == nMaxStored)
                return false;
            if (chDecoded == 0 && nFirstNul < 0)
                nFirstNul = nStored;
            s_pTokenBuf[nStored++] = chDecoded;
            pStop = m_window.FindStop(p);
        }
        s_pTokenBuf[nStored] = '\0';
        m_p = p;
        cchToken = static_cast<int>(nFirstNul >= 0 ? nFirstNul : nStored);
        return true;
    }

    // Reports a syntax problem with the buffer's cursor where this reader has
    // read to: whoever listens to the reports may look at the buffer.
    void ReportError(const char* pchError)
    {
        Finish();
        ParseErrorStack.ReportError(pchError);
    }

    // Whether the buffer is text, with white space and comments between
    // tokens.
    bool IsText() const { return m_bText; }

    // Where this reader has read to in the data; null once the buffer has an
    // error.
    const unsigned char* Position() const { return m_p; }

    // Moves the buffer's cursor to where this reader has read to.
    void Finish()
    {
        if (m_p != m_pStart)
        {
            m_buf.MoveGet(CUtlTextBuffer::SEEK_CURRENT, static_cast<int>(m_p - m_pStart));
            m_pStart = m_p;
        }
    }

private:
    // Takes up the data from the buffer's cursor to its end.
    void Reload()
    {
        m_pStart = m_p = m_pEnd = nullptr;
        const unsigned char* pCursor = m_bLive ? reinterpret_cast<const unsigned char*>(m_buf.PeekAt(0, 0)) : nullptr;
        if (pCursor)
        {
            m_pStart = m_p = pCursor;
            m_pEnd = pCursor + m_buf.GetBytesRemaining();
        }
        m_window.Reset(m_pEnd);
    }

    CUtlTextBuffer& m_buf;
    const bool m_bText;
    bool m_bLive; // false once the buffer has an error; then m_p == m_pEnd
    const bool m_bEscapes;
    CUtlCharConversion* const m_pConv; // of quoted text
    const unsigned char m_chEscape;
    const char* const m_pDecodeMap; // the conversion's, when it has one
    const bool m_bReplacements;     // whether an escape stands for anything but NUL
    const unsigned char* m_pStart;  // the buffer's cursor
    const unsigned char* m_p;       // this reader's cursor
    const unsigned char* m_pEnd;
    CTextWindow m_window; // the scans of white space and quoted text over the data
};

// A token from ReadToken as a terminated text, in the token buffer.
const char* TokenText(const char* pchToken, int cchToken)
{
    if (pchToken && pchToken != s_pTokenBuf)
    {
        memcpy(s_pTokenBuf, pchToken, static_cast<size_t>(cchToken));
        s_pTokenBuf[cchToken] = '\0';
    }
    return pchToken ? s_pTokenBuf : nullptr;
}

} // namespace
