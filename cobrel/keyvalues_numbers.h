// How the parser reads a value's text as a number: the integer and decimal
// readings, independent of the process locale, and the fast path of short
// decimals.
//
// Part of the key-value parser, kept apart so that the grammar in
// keyvalues_parse.cpp reads on its own; that file alone includes it. All here
// has internal linkage, so the compiler sees every use and inlines the hot
// functions into the parser's loop as it would within one file.
#pragma once

#include <charconv>
#include <float.h>
#include <limits.h>
#include <math.h>
#include <stdint.h>
#include <string.h>

#include "cobrel/textscan.h"

namespace
{

constexpr bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// The characters of a number's text: digits, signs, commas, dots and blanks.
struct NumberCharTable_t
{
    bool m_bOfNumber[256];
    constexpr NumberCharTable_t() : m_bOfNumber()
    {
        for (int c = 0; c < 256; ++c)
            m_bOfNumber[c] = IsDigit(static_cast<char>(c)) || c == '+' || c == ',' || c == '-' || c == '.' || c == ' ';
    }
};
constexpr NumberCharTable_t s_numberChars;

inline bool CanStartNumber(char c)
{
    return s_numberChars.m_bOfNumber[static_cast<unsigned char>(c)];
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

// The powers of ten a double holds exactly, for short decimals.
const double s_powersOfTen[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};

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

// The readings of the most common numbers of a document, in one pass over
// the text: a few digits without a leading zero ("42") and such digits with a
// fraction ("12.25"). For these the general readings come to the same value,
// so the parser takes them from here and reads only other texts both ways.
enum CommonNumber_t
{
    COMMON_NUMBER_NONE, // not such a text: read it the general way
    COMMON_NUMBER_INT,
    COMMON_NUMBER_FLOAT,
};

// An integer of at most nine digits is below the 32-bit limits, which is how
// out-of-range values read, so it is that integer. A decimal of at most 15
// characters has at most 14 digits, which ReadShortDecimal reads, and lies
// between 1 and the largest float: its float is the narrowed double unless
// the double stands halfway between two floats, where the general reading
// decides.
inline CommonNumber_t ReadCommonNumber(const char* pchValue, int cchValue, int* pnValue, float* pflValue)
{
    if (cchValue <= 0 || cchValue > 15 || pchValue[0] < '1' || pchValue[0] > '9')
        return COMMON_NUMBER_NONE;
    uint64_t nDigits = 0;
    int i = 0;
    for (; i < cchValue && IsDigit(pchValue[i]); ++i)
        nDigits = nDigits * 10 + static_cast<uint64_t>(pchValue[i] - '0');
    if (i == cchValue)
    {
        if (cchValue > 9)
            return COMMON_NUMBER_NONE;
        *pnValue = static_cast<int>(nDigits);
        return COMMON_NUMBER_INT;
    }
    if (pchValue[i] != '.')
        return COMMON_NUMBER_NONE;
    const int iFraction = ++i;
    for (; i < cchValue && IsDigit(pchValue[i]); ++i)
        nDigits = nDigits * 10 + static_cast<uint64_t>(pchValue[i] - '0');
    if (i != cchValue || i == iFraction)
        return COMMON_NUMBER_NONE;
    const double dValue = static_cast<double>(nDigits) / s_powersOfTen[cchValue - iFraction];
    if (IsHalfwayBetweenFloats(dValue))
        return COMMON_NUMBER_NONE;
    *pflValue = static_cast<float>(dValue);
    return COMMON_NUMBER_FLOAT;
}

} // namespace
