// The text of a float value, as the tree gives it when a float is read as
// text and as the writer writes it: fixed notation with six decimals, as "%f"
// formats it in the C locale. The decimal point is always '.', whatever locale
// the host process has set, so the text reads back as the same number on every
// machine (a ',' would make it text that is no number).
#pragma once

#include <stddef.h>

#include <charconv>

// The longest such text with its terminator: a sign, the 39 digits of the
// largest float, the point and six decimals.
enum
{
    FLOAT_TEXT_SIZE = 48,
};

template <size_t N> inline void FormatFloatText(float flValue, char (&szText)[N])
{
    static_assert(N >= FLOAT_TEXT_SIZE, "a float's text needs FLOAT_TEXT_SIZE bytes");
    const std::to_chars_result result =
        std::to_chars(szText, szText + N - 1, static_cast<double>(flValue), std::chars_format::fixed, 6);
    *result.ptr = '\0';
}
