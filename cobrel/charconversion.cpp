// The escape conversions of quoted text: how it is delimited, which plain
// characters are written as an escape character and a replacement text, and
// how an escape is decoded when quoted text is read back.
#include <string.h>

#include "cobrel/utlbuffer.h"
#include "platform/brendo/dbg.h"

CUtlCharConversion::CUtlCharConversion(char nEscapeChar, const char* pchDelimiter, int nCount,
                                       const ConversionArray_t* pArray)
{
    m_escapeChar = nEscapeChar;
    m_delimiter = pchDelimiter ? pchDelimiter : "";
    m_delimiterLength = static_cast<int>(strlen(m_delimiter));
    m_pairCount = 0;
    m_longestReplacement = 0;
    memset(m_plainChars, 0, sizeof(m_plainChars));
    memset(m_replacements, 0, sizeof(m_replacements));

    for (int i = 0; i < nCount && pArray; ++i)
    {
        // One slot per character code, so the plain-character list can hold
        // at most that many pairs.
        if (m_pairCount >= static_cast<int>(sizeof(m_plainChars)))
            break;
        m_plainChars[m_pairCount++] = pArray[i].m_nActualChar;

        ConversionInfo_t& info = m_replacements[static_cast<unsigned char>(pArray[i].m_nActualChar)];
        Assert(info.m_pReplacementString == 0);
        info.m_pReplacementString = pArray[i].m_pReplacementString ? pArray[i].m_pReplacementString : "";
        info.m_length = static_cast<int>(strlen(info.m_pReplacementString));
        if (info.m_length > m_longestReplacement)
            m_longestReplacement = info.m_length;
    }
}

CUtlCStringConversion::CUtlCStringConversion(char nEscapeChar, const char* pchDelimiter, int nCount,
                                             const ConversionArray_t* pArray)
    : CUtlCharConversion(nEscapeChar, pchDelimiter, nCount, pArray)
{
    // The first character of each replacement text leads back to its plain
    // character.
    memset(m_decodeMap, 0, sizeof(m_decodeMap));
    for (int i = 0; i < nCount && pArray; ++i)
    {
        const char* pchReplacement = pArray[i].m_pReplacementString ? pArray[i].m_pReplacementString : "";
        m_decodeMap[static_cast<unsigned char>(pchReplacement[0])] = pArray[i].m_nActualChar;
    }
}

char CUtlCStringConversion::DecodeEscape(const char* pchText, int* pnLength) const
{
    const char c = m_decodeMap[static_cast<unsigned char>(pchText[0])];
    *pnLength = (c != 0) ? 1 : 0;
    return c;
}

CUtlNoEscConversion::CUtlNoEscConversion(char nEscapeChar, const char* pchDelimiter, int nCount,
                                         const ConversionArray_t* pArray)
    : CUtlCharConversion(nEscapeChar, pchDelimiter, nCount, pArray)
{
}

char CUtlNoEscConversion::DecodeEscape(const char*, int* pnLength) const
{
    *pnLength = 0;
    return 0;
}

// The two conversions of the process, built at start-up before any document
// is read and never changed afterwards.
static const CUtlCharConversion::ConversionArray_t s_CStringConversionArray[] = {
    {'\n', "n"}, {'\t', "t"},  {'\v', "v"}, {'\b', "b"},  {'\r', "r"},  {'\f', "f"},
    {'\a', "a"}, {'\\', "\\"}, {'?', "?"},  {'\'', "\'"}, {'\"', "\""},
};

static const CUtlCharConversion::ConversionArray_t s_NoEscConversionArray[] = {
    {0x7F, ""},
};

CUtlCharConversion* CStringEscapes()
{
    static CUtlCStringConversion s_CStringConversion(
        '\\', "\"", sizeof(s_CStringConversionArray) / sizeof(s_CStringConversionArray[0]), s_CStringConversionArray);
    return &s_CStringConversion;
}

CUtlCharConversion* NoEscapes()
{
    static CUtlNoEscConversion s_NoEscConversion(
        0x7F, "\"", sizeof(s_NoEscConversionArray) / sizeof(s_NoEscConversionArray[0]), s_NoEscConversionArray);
    return &s_NoEscConversion;
}

// Both are built while the library starts; building them on first use as well
// keeps them safe for any reader that runs during start-up itself.
[[maybe_unused]] static const bool s_bConversionsBuilt = (CStringEscapes(), NoEscapes(), true);
