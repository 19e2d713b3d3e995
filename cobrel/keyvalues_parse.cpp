// The key-value text parser: turns text held in a CUtlTextBuffer into a
// KeyValues tree.
//
// A document is a sequence of tokens separated by white space and "//" line
// comments: quoted text, a lone "{" or "}", or an unquoted word. Top-level
// items are "#include" directives and keys whose content is a block in braces;
// inside a block every key is followed either by a nested block or by a value,
// which is typed as an integer, a float or text.
//
// Syntax problems are reported to the warning channel together with the chain
// of keys being read, and parsing goes on: only the block in which the problem
// struck ends, its parent carries on from where the problem left off.
//
// Blocks are read with an explicit stack of open blocks rather than by native
// recursion, so the depth of a document is limited by memory, not by the call
// stack. The stack also keeps the last sub-key of each open block, so that
// appending a sub-key costs the same however long the block grows.
#include <charconv>
#include <float.h>
#include <limits.h>
#include <math.h>
#include <stdint.h>
#include <string.h>

#include "cobrel/keyvalues.h"
#include "cobrel/textscan.h"
#include "cobrel/utlbuffer.h"
#include "cobrel/utlmemory.h"
#include "platform/brendo/dbg.h"
#include "platform/brendo/memalloc.h"
#include "platform/brendo/threadtools.h"
#include "platform/mortaz/keyvaluessystem.h"
#include "platform/mortaz/strtools.h"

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

// Node memory for the sub-keys a parse makes, taken from the key-name system
// a few dozen nodes at a time; what is left goes back when the outermost
// parse ends. Guarded by ParseLock.
enum
{
    NODE_STASH_SIZE = 64,
};
void* s_pNodeStash[NODE_STASH_SIZE];
int s_nNodeStash = 0;
int s_iNextNode = 0;

void* TakeNode()
{
    if (s_iNextNode == s_nNodeStash)
    {
        s_nNodeStash = KeyValuesSystem()->AllocKeyValuesMemoryBlock(static_cast<int>(sizeof(KeyValues)), s_pNodeStash,
                                                                    NODE_STASH_SIZE);
        s_iNextNode = 0;
        if (s_nNodeStash == 0)
            return nullptr;
    }
    return s_pNodeStash[s_iNextNode++];
}

void ReturnNodes()
{
    while (s_iNextNode < s_nNodeStash)
        KeyValuesSystem()->FreeKeyValuesMemory(s_pNodeStash[s_iNextNode++]);
    s_nNodeStash = 0;
    s_iNextNode = 0;
}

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

// The symbol of a name token of cch bytes, entered when new.
HKeySymbol SymbolForName(const char* pchName, int cch)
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
    if (MemoHolds(pSet[0], pchName, cch, nFirst))
        return pSet[0].symbol;
    if (MemoHolds(pSet[1], pchName, cch, nFirst))
        return pSet[1].symbol;

    IKeyValuesSystem* pSystem = KeyValuesSystem();
    int nEntered = 0;
    const HKeySymbol symbol = pSystem->GetSymbolForNewKey(pchName, cch, &nEntered);
    if (symbol != INVALID_KEY_SYMBOL)
    {
        // The newest name goes first; the one it displaces stays second.
        pSet[1] = pSet[0];
        pSet[0] = NameMemoEntry_t{nFirst, pSystem->GetStringForSymbol(symbol), cch, symbol};
    }
    return symbol;
}

// Where in the document the parser is, for error reports: the names of the
// keys whose blocks are open, two slots per level (the block's own key, then
// the sub-key being read in it). Only the first 64 slots are recorded; deeper
// levels are still counted, so every push has its pop.
class CKeyValuesErrorStack
{
public:
    enum
    {
        MAX_ERROR_STACK = 64,
    };

    constexpr CKeyValuesErrorStack() : m_keySymbols{}, m_resourceName(""), m_errorIndex(0), m_highestIndex(0)
    {
        for (int i = 0; i < MAX_ERROR_STACK; ++i)
            m_keySymbols[i] = INVALID_KEY_SYMBOL;
    }

    // Starts or ends the parse of one document; the slots stay as they are.
    void Reset(const char* pchResourceName)
    {
        m_resourceName = pchResourceName ? pchResourceName : "";
        m_highestIndex = 0;
    }

    // Takes a slot for a key name and returns its index.
    int Push(int symbol)
    {
        const int index = m_errorIndex;
        if (index >= 0 && index < MAX_ERROR_STACK)
            m_keySymbols[index] = symbol;
        ++m_errorIndex;
        if (index > m_highestIndex)
            m_highestIndex = index;
        return index;
    }

    void Pop()
    {
        --m_errorIndex;
        if (!(m_errorIndex >= 0))
            AssertMsgReport("Assertion Failed: m_errorIndex>=0");
    }

    // Names the key read in a slot taken earlier (the sub-key being read).
    void SetKeySymbol(int index, int symbol)
    {
        if (index >= 0 && index < MAX_ERROR_STACK)
            m_keySymbols[index] = symbol;
    }

    // The report of one syntax problem: the message and the document, then
    // the names of the keys being read. Slots of blocks still open are listed
    // as "name, "; slots left from blocks already closed during this parse as
    // "(*name*), ".
    void ReportError(const char* pchError) const
    {
        enum
        {
            REPORT_SIZE = 512,
        };
        char pchReport[REPORT_SIZE];
        Q_snprintf(pchReport, sizeof(pchReport), "KeyValues Error: %s in file %s\n", pchError, m_resourceName);
        for (int i = 0; i < m_highestIndex && i < MAX_ERROR_STACK; ++i)
        {
            if (m_keySymbols[i] == INVALID_KEY_SYMBOL)
                continue;
            const char* pchName = KeyValuesSystem()->GetStringForSymbol(m_keySymbols[i]);
            if (i < m_errorIndex)
            {
                Q_strncat(pchReport, pchName, sizeof(pchReport), -1);
                Q_strncat(pchReport, ", ", sizeof(pchReport), -1);
            }
            else
            {
                Q_strncat(pchReport, "(*", sizeof(pchReport), -1);
                Q_strncat(pchReport, pchName, sizeof(pchReport), -1);
                Q_strncat(pchReport, "*), ", sizeof(pchReport), -1);
            }
        }
        Warning("%s\n", pchReport);
    }

private:
    int m_keySymbols[MAX_ERROR_STACK];
    const char* m_resourceName;
    int m_errorIndex;
    int m_highestIndex;
};

CKeyValuesErrorStack ParseErrorStack;

// One parser at a time in the process; recursive, so that an included
// document is parsed on the same thread while its includer's parse is open.
CThreadFastMutex ParseLock;

// The documents being read on this parse's include chain, outermost first. A
// document that is already being read is not included again, and the chain is
// never deeper than its capacity, so an include cycle ends instead of
// exhausting the stack. Guarded by ParseLock.
enum
{
    MAX_INCLUDE_DEPTH = 32,
};
const char* s_pIncludeChain[MAX_INCLUDE_DEPTH];
int s_nIncludeDepth = 0;

// The listener of the parse that is open, or null, and where it has counted
// lines to: its document's data from pCounted on has not been counted yet,
// and pCounted lies on line nLine. pEnd is the end of the data. The
// outermost parse sets them; an included document is parsed without a
// listener. Guarded by ParseLock.
struct ListenedParse_t
{
    IKeyValuesParseListener* pListener;
    const unsigned char* pCounted;
    const unsigned char* pEnd;
    int nLine;
};
ListenedParse_t s_listened = {nullptr, nullptr, nullptr, 1};

// The line of a byte of the document being listened to. Bytes are asked for
// in the order the parser reads them, so each line feed is counted once.
int LineAt(const unsigned char* p)
{
    ListenedParse_t& parse = s_listened;
    while (parse.pCounted < p)
    {
        const void* pLineFeed = memchr(parse.pCounted, '\n', static_cast<size_t>(p - parse.pCounted));
        if (!pLineFeed)
        {
            parse.pCounted = p;
            break;
        }
        ++parse.nLine;
        parse.pCounted = static_cast<const unsigned char*>(pLineFeed) + 1;
    }
    return parse.nLine;
}

// Tells the listener of a token that starts at pStart and whose reading ended
// at pEnd (null once the buffer has an error: the reading then took the rest
// of the data); returns the token's line.
int TellToken(const unsigned char* pStart, const unsigned char* pEnd, bool bWasQuoted, bool bEscapes)
{
    const int nLine = LineAt(pStart);
    if (bWasQuoted)
    {
        if (!pEnd || pEnd < pStart)
            pEnd = s_listened.pEnd;
        s_listened.pListener->OnQuotedToken(reinterpret_cast<const char*>(pStart), static_cast<int>(pEnd - pStart),
                                            nLine, bEscapes);
    }
    return nLine;
}

// The bytes that end an unquoted word: NUL, quotation mark, braces and white
// space.
struct WordEndTable_t
{
    bool m_bEnds[256];
    constexpr WordEndTable_t() : m_bEnds()
    {
        for (int c = 0; c < 256; ++c)
            m_bEnds[c] = c == '\0' || c == '\"' || c == '{' || c == '}' || IsTextWhitespace(static_cast<unsigned char>(c));
    }
};
constexpr WordEndTable_t s_wordEnds;

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// The characters of a number's text: digits, signs, commas, dots and blanks.
inline bool CanStartNumber(char c)
{
    return IsDigit(c) || c == '+' || c == ',' || c == '-' || c == '.' || c == ' ';
}

// A value counts as a number when it is not empty and made only of the
// characters of a number; only such values are read as numbers.
bool IsNumberText(const char* pch, const char* pchEnd)
{
    if (pch == pchEnd)
        return false;
    for (; pch != pchEnd; ++pch)
    {
        if (!CanStartNumber(*pch))
            return false;
    }
    return true;
}

// Moves past the leading white space and the optional sign of a number that
// ends at pchEnd; true when the sign is a minus.
bool SkipSpaceAndSign(const char*& pch, const char* pchEnd)
{
    while (pch != pchEnd && IsTextWhitespace((unsigned char)*pch))
        ++pch;
    if (pch == pchEnd || (*pch != '+' && *pch != '-'))
        return false;
    return *pch++ == '-';
}

// The first character at or after pch that is not a digit, or pchEnd.
const char* SkipDigits(const char* pch, const char* pchEnd)
{
    while (pch != pchEnd && IsDigit(*pch))
        ++pch;
    return pch;
}

// The base-10 integer reading of a text that ends at pchEnd: leading white
// space, an optional sign, digits. Returns the number of characters it covers
// (0 when there are no digits); values beyond 32 bits read as the nearest
// limit. Independent of the process locale.
int ReadInteger(const char* pchText, const char* pchEnd, int* pnValue)
{
    *pnValue = 0;
    const char* pch = pchText;
    const bool bNegative = SkipSpaceAndSign(pch, pchEnd);
    const char* pchDigits = pch;
    pch = SkipDigits(pch, pchEnd);
    if (pch == pchDigits)
        return 0;

    unsigned long long ullMagnitude = 0;
    const std::from_chars_result result = std::from_chars(pchDigits, pch, ullMagnitude);
    if (result.ec == std::errc::result_out_of_range)
        ullMagnitude = ULLONG_MAX;

    if (bNegative)
        *pnValue = ullMagnitude >= 2147483648ULL ? INT_MIN : -static_cast<int>(ullMagnitude);
    else
        *pnValue = ullMagnitude >= 2147483647ULL ? INT_MAX : static_cast<int>(ullMagnitude);
    return static_cast<int>(pch - pchText);
}

// The double nearest a decimal of at most 15 digits with a fraction and no
// exponent, such as "12.25": its digits make an integer below 2^53 and the
// power of ten that divides it is exact, so one division rounds as the full
// decimal reading does. False for any other text.
bool ReadShortDecimal(const char* pch, const char* pchEnd, double* pdValue)
{
    uint64_t nDigits = 0;
    int nCount = 0;
    int nFractionDigits = -1;
    for (; pch != pchEnd; ++pch)
    {
        if (*pch == '.' && nFractionDigits < 0)
        {
            nFractionDigits = 0;
            continue;
        }
        if (!IsDigit(*pch) || ++nCount > 15)
            return false;
        nDigits = nDigits * 10 + static_cast<uint64_t>(*pch - '0');
        if (nFractionDigits >= 0)
            ++nFractionDigits;
    }
    static const double s_powersOfTen[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7,
                                           1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    if (nCount == 0 || nFractionDigits < 0)
        return false;
    *pdValue = static_cast<double>(nDigits) / s_powersOfTen[nFractionDigits];
    return true;
}

// Whether a double lies exactly halfway between two neighbouring floats of
// the normal range: its bits below a float's 24-bit precision are a one and
// then zeros.
bool IsHalfwayBetweenFloats(double dValue)
{
    uint64_t nBits;
    memcpy(&nBits, &dValue, sizeof(nBits));
    const uint64_t nBelowFloat = (uint64_t(1) << 29) - 1;
    return (nBits & nBelowFloat) == (uint64_t(1) << 28);
}

// The float nearest a decimal without sign, read from its text to single
// precision in one rounding. Out of range it is infinity when the decimal's
// nearest double, dNearest, is large, and zero when it is small.
float ReadNearestFloat(const char* pch, const char* pchEnd, double dNearest)
{
    float flValue = 0.0f;
    if (std::from_chars(pch, pchEnd, flValue).ec == std::errc::result_out_of_range)
        flValue = dNearest > 1.0 ? HUGE_VALF : 0.0f;
    return flValue;
}

// The decimal floating-point reading of a text that ends at pchEnd: leading
// white space, an optional sign, digits with an optional fraction and
// exponent, to the float nearest its exact value. Returns the number of
// characters it covers (0 when there is no digit in the mantissa).
// Independent of the process locale.
int ReadFloat(const char* pchText, const char* pchEnd, float* pflValue)
{
    *pflValue = 0.0f;
    const char* pch = pchText;
    const bool bNegative = SkipSpaceAndSign(pch, pchEnd);
    const char* pchMantissa = pch;
    bool bNonZeroIntegerPart = false;
    int nDigits = 0;
    while (pch != pchEnd && IsDigit(*pch))
    {
        bNonZeroIntegerPart = bNonZeroIntegerPart || *pch != '0';
        ++nDigits;
        ++pch;
    }
    if (pch != pchEnd && *pch == '.')
    {
        const char* pchFraction = ++pch;
        pch = SkipDigits(pch, pchEnd);
        nDigits += static_cast<int>(pch - pchFraction);
    }
    if (nDigits == 0)
        return 0;
    if (pch != pchEnd && (*pch == 'e' || *pch == 'E'))
    {
        const char* pchExponent = pch + 1;
        if (pchExponent != pchEnd && (*pchExponent == '+' || *pchExponent == '-'))
            ++pchExponent;
        if (pchExponent != pchEnd && IsDigit(*pchExponent))
            pch = SkipDigits(pchExponent, pchEnd);
    }

    double dValue = 0.0;
    if (!ReadShortDecimal(pchMantissa, pch, &dValue))
    {
        const std::from_chars_result result = std::from_chars(pchMantissa, pch, dValue);
        if (result.ec == std::errc::result_out_of_range)
        {
            // Too large reads as infinity, too small as zero.
            dValue = bNonZeroIntegerPart ? HUGE_VAL : 0.0;
        }
    }
    // The nearest double narrowed to float is the nearest float, except where
    // the double stands exactly halfway between two floats (the decimal may
    // lie a hair to either side, and the narrowing would go to the even one
    // whichever it is), beyond the largest float (up to the halfway point to
    // the next power of two the nearest float is still FLT_MAX) and below the
    // smallest normal float (where floats have fewer bits). Only there is the
    // decimal read again, straight to single precision.
    if (dValue <= FLT_MAX && (dValue >= FLT_MIN || dValue == 0.0) && !IsHalfwayBetweenFloats(dValue))
        *pflValue = static_cast<float>(dValue);
    else
        *pflValue = ReadNearestFloat(pchMantissa, pch, dValue);
    if (bNegative)
        *pflValue = -*pflValue;
    return static_cast<int>(pch - pchText);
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
    // The escape conversions must have been looked up.
    explicit CTokenReader(CUtlTextBuffer& buf)
        : m_buf(buf), m_bText(buf.IsText()), m_bLive(!buf.HasError()),
          m_chEscapes{static_cast<unsigned char>(s_pQuotedConversions[0]->EscapeChar()),
                      static_cast<unsigned char>(s_pQuotedConversions[1]->EscapeChar())}
    {
        Reload();
    }

    // The next token, read as a key with or without escape sequences reads
    // it; null at the end of the text or once the buffer has an error. With
    // ppStart, *ppStart is where the token starts in the data (its opening
    // quotation mark for quoted text). Inlined into the parser's loop, where
    // the cursor then stays in a register from one token to the next.
    __attribute__((always_inline)) const char* Next(bool bEscapes, bool& bWasQuoted, int& cchToken,
                                                    const unsigned char** ppStart = nullptr)
    {
        bWasQuoted = false;
        cchToken = 0;
        if (!m_bLive)
            return nullptr;

        // White space and "//" comments between tokens, in text mode only.
        const unsigned char* p = m_p;
        if (m_bText)
        {
            for (;;)
            {
                // Byte by byte: between tokens white space is a few bytes,
                // fewer than a vector scan needs to pay off.
                while (p != m_pEnd && g_textWhitespace.m_bWhitespace[*p])
                    ++p;
                if (m_pEnd - p < 2 || p[0] != '/' || p[1] != '/')
                    break;
                const void* pLineFeed = memchr(p + 2, '\n', static_cast<size_t>(m_pEnd - p - 2));
                p = pLineFeed ? static_cast<const unsigned char*>(pLineFeed) + 1 : m_pEnd;
            }
        }
        if (ppStart)
            *ppStart = p;
        if (p == m_pEnd)
        {
            // The end of the text: in text mode reading on from there sets
            // the buffer's error, as it does for every reader.
            m_p = p;
            Finish();
            if (m_bText)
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
            const unsigned char* const pStop = FindStop(pText, m_pEnd, '\"', m_chEscapes[bEscapes ? 1 : 0]);
            if (pStop != m_pEnd && *pStop == '\"' && pStop - pText <= KEYVALUES_TOKEN_SIZE - 1)
            {
                // Plain text that fits: it is its own decoding.
                m_p = pStop + 1;
                cchToken = static_cast<int>(pStop - pText);
                return reinterpret_cast<const char*>(pText);
            }
            CUtlCharConversion* pConv = s_pQuotedConversions[bEscapes ? 1 : 0];
            if (DecodeQuoted(pConv, pText, pStop, cchToken))
                return s_pTokenBuf;
            // Text too long or never closed: the buffer reads it into the
            // token buffer, cut or ended as it decides.
            m_p = p;
            Finish();
            const int nLength = m_buf.ReadDelimitedStringMeasured(pConv, s_pTokenBuf, KEYVALUES_TOKEN_SIZE);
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
    bool DecodeQuoted(CUtlCharConversion* pConv, const unsigned char* pText, const unsigned char* pStop,
                      int& cchToken)
    {
        const unsigned char chEscape = static_cast<unsigned char>(pConv->EscapeChar());
        const bool bReplacements = pConv->LongestReplacement() != 0;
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
            memcpy(s_pTokenBuf + nStored, p, static_cast<size_t>(nRun));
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
            if (c == chEscape && p != m_pEnd && bReplacements)
            {
                int nLength = 0;
                chDecoded = pConv->DecodeEscape(reinterpret_cast<const char*>(p), &nLength);
                if (nLength < 0 || nLength > m_pEnd - p)
                    return false;
                p += nLength;
            }
            if (nStored == nMaxStored)
                return false;
            if (chDecoded == 0 && nFirstNul < 0)
                nFirstNul = nStored;
            s_pTokenBuf[nStored++] = chDecoded;
            pStop = FindStop(p, m_pEnd, '\"', chEscape);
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
        if (!m_bLive)
            return;
        const unsigned char* pCursor = reinterpret_cast<const unsigned char*>(m_buf.PeekAt(0, 0));
        if (pCursor)
        {
            m_pStart = m_p = pCursor;
            m_pEnd = pCursor + m_buf.GetBytesRemaining();
        }
    }

    CUtlTextBuffer& m_buf;
    const bool m_bText;
    bool m_bLive;                 // false once the buffer has an error
    const unsigned char m_chEscapes[2]; // of quoted text without and with escape sequences
    const unsigned char* m_pStart; // the buffer's cursor
    const unsigned char* m_p;      // this reader's cursor
    const unsigned char* m_pEnd;
};

// A key whose block is open, with its last sub-key so far and the error
// stack slot that names the sub-key being read.
struct OpenBlock_t
{
    KeyValues* pKey;
    KeyValues* pLastSub;
    int nSubSlot;
};

} // namespace

// Parser steps that reach into keys other than the one they run on.
class CKeyValuesParser
{
public:
    // Opens the block of a key whose "{" has just been read: its name takes a
    // slot, an empty slot follows for the sub-key being read, and the block's
    // existing sub-keys are walked once to find the last.
    static bool OpenBlock(CUtlVector<OpenBlock_t>& blocks, KeyValues* pKey)
    {
        KeyValues* pLastSub = pKey->m_pFirstSub;
        while (pLastSub && pLastSub->m_pPeer)
            pLastSub = pLastSub->m_pPeer;
        if (!blocks.AddToTail(OpenBlock_t{pKey, pLastSub, 0}))
            return false;
        ParseErrorStack.Push(pKey->m_nameSymbol);
        blocks.Tail().nSubSlot = ParseErrorStack.Push(INVALID_KEY_SYMBOL);
        return true;
    }

    static void CloseBlock(CUtlVector<OpenBlock_t>& blocks)
    {
        ParseErrorStack.Pop();
        ParseErrorStack.Pop();
        blocks.RemoveLast();
    }

    // Appends a new sub-key to an open block, as CreateSubKey does: named
    // with the token, the block's escape flag, last in the list.
    static KeyValues* CreateSubKey(OpenBlock_t& block, const char* pchName, int cchName)
    {
        void* pNode = TakeNode();
        if (!pNode)
            return nullptr;
        KeyValues* pSub = new (pNode) KeyValues(KeyValues::NameSymbol_t{SymbolForName(pchName, cchName)});
        pSub->m_escapeSequences = block.pKey->m_escapeSequences;
        if (block.pLastSub)
            block.pLastSub->m_pPeer = pSub;
        else
            block.pKey->m_pFirstSub = pSub;
        block.pLastSub = pSub;
        return pSub;
    }

    // Gives a key the value of a token: a float when the decimal reading
    // covers the whole text and goes further than the integer reading; an
    // integer when the integer reading covers the whole text, the text does
    // not start with '0' and the value is not one of the 32-bit limits (which
    // is how out-of-range values read); text otherwise.
    static void SetValueFromToken(KeyValues* pKey, const char* pchValue, int cchValue)
    {
        // Text that cannot start a number is text.
        if (cchValue == 0 || !CanStartNumber(pchValue[0]))
        {
            pKey->SetOwnStringValue(pchValue, static_cast<size_t>(cchValue));
            return;
        }
        // The most common number, a few digits without a leading zero, can
        // only read as that integer.
        if (cchValue > 0 && cchValue <= 9 && pchValue[0] >= '1' && pchValue[0] <= '9')
        {
            int nInteger = 0;
            int i = 0;
            for (; i < cchValue && IsDigit(pchValue[i]); ++i)
                nInteger = nInteger * 10 + (pchValue[i] - '0');
            if (i == cchValue)
            {
                pKey->FreeValues();
                pKey->m_scalar.m_iValue = nInteger;
                pKey->m_dataType = KeyValues::TYPE_INT;
                return;
            }
        }

        int nValue = 0;
        float flValue = 0.0f;
        const char* const pchEnd = pchValue + cchValue;
        if (IsNumberText(pchValue, pchEnd))
        {
            const int nLength = cchValue;
            const int nIntegerLength = ReadInteger(pchValue, pchEnd, &nValue);
            // Where the integer reading covers the whole text, the decimal
            // reading covers exactly as much and cannot reach further.
            const int nFloatLength =
                nIntegerLength == nLength ? nIntegerLength : ReadFloat(pchValue, pchEnd, &flValue);
            if (nFloatLength == nLength && nFloatLength > nIntegerLength)
            {
                pKey->FreeValues();
                pKey->m_scalar.m_flValue = flValue;
                pKey->m_dataType = KeyValues::TYPE_FLOAT;
                return;
            }
            if (nIntegerLength == nLength && pchValue[0] != '0' && nValue != INT_MAX && nValue != INT_MIN)
            {
                pKey->FreeValues();
                pKey->m_scalar.m_iValue = nValue;
                pKey->m_dataType = KeyValues::TYPE_INT;
                return;
            }
        }
        pKey->SetOwnStringValue(pchValue, static_cast<size_t>(cchValue));
    }

    // Reads tokens into the open blocks until every one is closed, or memory
    // runs out (blocks stay open then). With kListening the listener is told
    // of each key and quoted token; without, the loop has no trace of it.
    template <bool kListening>
    static void ReadBlocks(CUtlVector<OpenBlock_t>& blocks, CTokenReader& reader)
    {
        while (blocks.Count() > 0)
        {
            KeyValues* pBlock = blocks.Tail().pKey;

            bool bWasQuoted = false;
            int cchName = 0;
            const bool bEscapes = pBlock->m_escapeSequences != 0;
            const unsigned char* pStart = nullptr;
            const char* pchName = reader.Next(bEscapes, bWasQuoted, cchName, kListening ? &pStart : nullptr);
            int nLine = 0;
            if (kListening && pchName)
                nLine = TellToken(pStart, reader.Position(), bWasQuoted, bEscapes);
            if (!pchName)
            {
                reader.ReportError("RecursiveLoadFromBuffer:  got EOF instead of keyname");
                CloseBlock(blocks);
                continue;
            }
            if (cchName == 0)
            {
                reader.ReportError("RecursiveLoadFromBuffer:  got empty keyname");
                CloseBlock(blocks);
                continue;
            }
            if (IsBrace(pchName, cchName, bWasQuoted, '}'))
            {
                CloseBlock(blocks);
                continue;
            }

            KeyValues* pSub = CreateSubKey(blocks.Tail(), pchName, cchName);
            if (!pSub)
                break;
            if (kListening)
                s_listened.pListener->OnKey(pSub, nLine);
            const int nSubSlot = blocks.Tail().nSubSlot;
            ParseErrorStack.SetKeySymbol(nSubSlot, pSub->m_nameSymbol);

            int cchValue = 0;
            const char* pchValue = reader.Next(bEscapes, bWasQuoted, cchValue, kListening ? &pStart : nullptr);
            if (kListening && pchValue)
                TellToken(pStart, reader.Position(), bWasQuoted, bEscapes);
            if (!pchValue)
            {
                reader.ReportError("RecursiveLoadFromBuffer:  got NULL key");
                CloseBlock(blocks);
                continue;
            }
            if (IsBrace(pchValue, cchValue, bWasQuoted, '}'))
            {
                reader.ReportError("RecursiveLoadFromBuffer:  got } in key");
                CloseBlock(blocks);
                continue;
            }
            if (IsBrace(pchValue, cchValue, bWasQuoted, '{'))
            {
                ParseErrorStack.SetKeySymbol(nSubSlot, INVALID_KEY_SYMBOL);
                if (!OpenBlock(blocks, pSub))
                    break;
                continue;
            }
            SetValueFromToken(pSub, pchValue, cchValue);
        }
    }

    static bool IsBrace(const char* pchToken, int cchToken, bool bWasQuoted, char chBrace)
    {
        return !bWasQuoted && cchToken == 1 && pchToken[0] == chBrace;
    }
};

// Reads the next token: quoted text (decoded by this key's escape flag), a
// lone brace, or an unquoted word. Null at the end of the text. The token is
// the cchToken characters at the result, terminated only when it lies in the
// token buffer (see CTokenReader); TokenText gives it terminated.
const char* KeyValues::ReadToken(CUtlTextBuffer& buf, bool& bWasQuoted, int& cchToken)
{
    CTokenReader reader(buf);
    const char* pchToken = reader.Next(m_escapeSequences != 0, bWasQuoted, cchToken);
    reader.Finish();
    return pchToken;
}

namespace
{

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

// Reads a token between top-level keys as ReadToken does and tells the
// listener of it; *pnLine is its line.
const char* ReadTokenTold(CUtlTextBuffer& buf, bool bEscapes, bool& bWasQuoted, int& cchToken, int* pnLine)
{
    CTokenReader reader(buf);
    const unsigned char* pStart = nullptr;
    const char* pchToken = reader.Next(bEscapes, bWasQuoted, cchToken, &pStart);
    if (pchToken)
        *pnLine = TellToken(pStart, reader.Position(), bWasQuoted, bEscapes);
    reader.Finish();
    return pchToken;
}

} // namespace

bool KeyValues::LoadFromBuffer(const char* pchResourceName, const char* pchBuffer, IHostFileSystem* pFileSystem,
                               const char* pchPathID)
{
    if (!pchBuffer)
        return true;
    const int nLength = Q_strlen(pchBuffer);
    if (nLength == 0)
        return false;
    CUtlTextBuffer buf(pchBuffer, nLength, CUtlTextBuffer::READ_ONLY | CUtlTextBuffer::TEXT_BUFFER);
    return LoadFromBuffer(pchResourceName, buf, pFileSystem, pchPathID);
}

bool KeyValues::LoadFromBuffer(const char* pchResourceName, CUtlTextBuffer& buf, IHostFileSystem* pFileSystem,
                               const char* pchPathID, IKeyValuesParseListener* pListener)
{
    CAutoLockT<CThreadFastMutex> lock(ParseLock);
    ParseErrorStack.Reset(pchResourceName);
    LookUpQuotedConversions();

    // This document's listener (none for an included one); the includer's
    // comes back at the end.
    const ListenedParse_t includersListened = s_listened;
    s_listened = ListenedParse_t{nullptr, nullptr, nullptr, 1};
    const unsigned char* pData = buf.HasError() ? nullptr : reinterpret_cast<const unsigned char*>(buf.PeekAt(0, 0));
    if (pListener && pData)
        s_listened = ListenedParse_t{pListener, pData, pData + buf.GetBytesRemaining(), 1};
    const bool bEscapes = m_escapeSequences != 0;
    int nLine = 0;
    // The next token between top-level keys.
    auto readToken = [&](bool& bWasQuoted, int& cchToken) {
        return s_listened.pListener ? ReadTokenTold(buf, bEscapes, bWasQuoted, cchToken, &nLine)
                                    : ReadToken(buf, bWasQuoted, cchToken);
    };

    const bool bOnIncludeChain = s_nIncludeDepth < MAX_INCLUDE_DEPTH;
    if (bOnIncludeChain)
        s_pIncludeChain[s_nIncludeDepth] = pchResourceName ? pchResourceName : "";
    ++s_nIncludeDepth;

    // The UTF-8 byte-order mark.
    if (!buf.HasError() && buf.PeekMatches(0, "\xEF\xBB\xBF", 3))
        buf.MoveGet(CUtlTextBuffer::SEEK_CURRENT, 3);

    CUtlVector<KeyValues*> includedKeys;

    // The root takes the first key's name; later keys are chained after it.
    KeyValues* pCurrentKey = this;
    KeyValues* pPreviousKey = nullptr;
    for (;;)
    {
        bool bWasQuoted = false;
        int cchToken = 0;
        const char* pchToken = readToken(bWasQuoted, cchToken);
        pchToken = TokenText(pchToken, cchToken);
        if (buf.HasError() || !pchToken || !*pchToken)
            break;

        if (!Q_stricmp(pchToken, "#include"))
        {
            pchToken = readToken(bWasQuoted, cchToken);
            pchToken = TokenText(pchToken, cchToken);
            if (pchToken && *pchToken)
                ParseIncludedKeys(pchResourceName, pchToken, pFileSystem, pchPathID, includedKeys);
            else
                ParseErrorStack.ReportError("#include is NULL ");
        }
        else
        {
            if (!pCurrentKey)
            {
                pCurrentKey = new KeyValues(pchToken);
                if (!pCurrentKey)
                {
                    AssertMsgReport("Assertion Failed: pCurrentKey");
                    break;
                }
                pCurrentKey->m_escapeSequences = m_escapeSequences;
                // Inserted right after the previous key, so that keys a root
                // already had chained after it stay in the chain.
                pCurrentKey->m_pPeer = pPreviousKey->m_pPeer;
                pPreviousKey->m_pPeer = pCurrentKey;
            }
            else
            {
                pCurrentKey->SetName(pchToken);
            }
            if (s_listened.pListener)
                s_listened.pListener->OnKey(pCurrentKey, nLine);

            pchToken = readToken(bWasQuoted, cchToken);
            if (pchToken && CKeyValuesParser::IsBrace(pchToken, cchToken, bWasQuoted, '{'))
                pCurrentKey->RecursiveLoadFromBuffer(pchResourceName, buf);
            else
                ParseErrorStack.ReportError("LoadFromBuffer: missing {");

            pPreviousKey = pCurrentKey;
            pCurrentKey = nullptr;
        }

        if (buf.HasError())
            break;
    }

    // Included documents go at the end of the root's peer chain, in order.
    KeyValues* pTail = this;
    while (pTail->m_pPeer)
        pTail = pTail->m_pPeer;
    for (int i = 0; i < includedKeys.Count(); ++i)
    {
        KeyValues* pIncluded = includedKeys[i];
        if (!pIncluded)
        {
            AssertMsgReport("Assertion Failed: kv");
            continue;
        }
        pTail->m_pPeer = pIncluded;
        pTail = pIncluded;
        while (pTail->m_pPeer)
            pTail = pTail->m_pPeer;
    }

    s_listened = includersListened;
    --s_nIncludeDepth;
    if (s_nIncludeDepth == 0)
        ReturnNodes();
    ParseErrorStack.Reset("");
    includedKeys.Purge();
    return true;
}

// Reads the rest of a block whose "{" has just been read into this key, with
// every block nested in it. Each block ends at its "}", at the end of the
// text ("got EOF instead of keyname", reported by every unfinished level,
// innermost first) or at a reported problem; its parent then reads on.
void KeyValues::RecursiveLoadFromBuffer(const char* pchResourceName, CUtlTextBuffer& buf)
{
    (void)pchResourceName; // reports name the document whose parse is open
    CAutoLockT<CThreadFastMutex> lock(ParseLock);
    LookUpQuotedConversions();

    CUtlVector<OpenBlock_t> blocks;
    if (!CKeyValuesParser::OpenBlock(blocks, this))
        return;

    CTokenReader reader(buf);
    if (s_listened.pListener)
        CKeyValuesParser::ReadBlocks<true>(blocks, reader);
    else
        CKeyValuesParser::ReadBlocks<false>(blocks, reader);
    reader.Finish();

    // Only when memory ran out: close what is open.
    while (blocks.Count() > 0)
        CKeyValuesParser::CloseBlock(blocks);
}

// Reads an included document into a new key for the include list. The file is
// named relative to the folder of the including document.
void KeyValues::ParseIncludedKeys(const char* pchResourceName, const char* pchFileToInclude,
                                  IHostFileSystem* pFileSystem, const char* pchPathID,
                                  CUtlVector<KeyValues*>& includedKeys)
{
    if (!pchResourceName)
        AssertMsgReport("Assertion Failed: resourceName");
    if (!pchFileToInclude)
        AssertMsgReport("Assertion Failed: filetoinclude");
    if (!pFileSystem)
        AssertMsgReport("Assertion Failed: pFileSystem");
    if (!pchResourceName || !pchFileToInclude || !pFileSystem)
        return;

    enum
    {
        INCLUDE_PATH_SIZE = 512,
    };
    char pchFullPath[INCLUDE_PATH_SIZE];
    Q_strncpy(pchFullPath, pchResourceName, sizeof(pchFullPath));
    char* pchLastSeparator = nullptr;
    for (char* pch = pchFullPath; *pch; ++pch)
    {
        if (*pch == '\\' || *pch == '/')
            pchLastSeparator = pch;
    }
    if (pchLastSeparator)
        pchLastSeparator[1] = '\0';
    else
        pchFullPath[0] = '\0';
    Q_strncat(pchFullPath, pchFileToInclude, sizeof(pchFullPath), -1);

    // A document already being read on this include chain, or a chain as deep
    // as it may grow, is not read again.
    bool bRefused = s_nIncludeDepth >= MAX_INCLUDE_DEPTH;
    for (int i = 0; i < s_nIncludeDepth && i < MAX_INCLUDE_DEPTH && !bRefused; ++i)
        bRefused = !Q_stricmp(s_pIncludeChain[i], pchFullPath);

    KeyValues* pNewKV = new KeyValues(pchFullPath);
    if (!pNewKV)
        return;
    pNewKV->m_escapeSequences = m_escapeSequences;
    if (!bRefused && pNewKV->LoadFromFileSystem(pFileSystem, pchFullPath, pchPathID) && includedKeys.AddToTail(pNewKV))
    {
        return;
    }
    Msg("KeyValues::ParseIncludedKeys: Couldn't load included keyvalue file %s\n", pchFullPath);
    pNewKV->Destroy();
}

// Reads a whole file through the host file system and parses it; the file's
// own name anchors the includes it holds.
bool KeyValues::LoadFromFileSystem(IHostFileSystem* pFileSystem, const char* pchResourceName, const char* pchPathID)
{
    if (!pFileSystem || !pchResourceName)
        return false;
    FileHandle_t hFile = pFileSystem->Open(pchResourceName, "rb", pchPathID);
    if (!hFile)
        return false;

    const uint32_t cubFile = pFileSystem->Size(hFile);
    char* pchBuffer = nullptr;
    if (cubFile < static_cast<uint32_t>(INT_MAX))
        pchBuffer = static_cast<char*>(MemAllocScratch(static_cast<int>(cubFile) + 1));
    if (!pchBuffer)
    {
        AssertMsgReport("Assertion Failed: buffer");
        pFileSystem->Close(hFile);
        return false;
    }

    // The text ends where the read ended, should the file deliver less than
    // its size.
    int32_t cubRead = pFileSystem->Read(pchBuffer, static_cast<int32_t>(cubFile), hFile);
    if (cubRead < 0)
        cubRead = 0;
    if (static_cast<uint32_t>(cubRead) > cubFile)
        cubRead = static_cast<int32_t>(cubFile);
    pchBuffer[cubRead] = '\0';
    pFileSystem->Close(hFile);

    const bool bRetOK = LoadFromBuffer(pchResourceName, pchBuffer, pFileSystem, nullptr);
    MemFreeScratch();
    return bRetOK;
}
