// The string and path helpers and the runtime's formatter.

#include <gtest/gtest.h>
#include <limits.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <string>

#include "platform/brendo/dbg.h"
#include "platform/mortaz/strtools.h"

namespace
{

// True when every byte from iFrom to the end of the buffer is still the
// fence character '#', that is, nothing was written past the size given.
bool FenceIntact(const char* pBuffer, size_t cubBuffer, size_t iFrom)
{
    // When iFrom is at or past cubBuffer the loop does not run and the fence counts as intact, so
    // a case whose size equals the whole buffer checks no bytes.
    for (size_t i = iFrom; i < cubBuffer; ++i)
        if (pBuffer[i] != '#')
            return false;
    return true;
}

} // namespace

// ------------------------------------------------------------- formatting ---

TEST(RuntimeFormat, FormsAndCutting)
{
    // Each row wraps one formatting call in a capture-free lambda taking destination and size, so
    // one loop can run every form against the same fenced buffer; nResult is the character count
    // when the text fits and -1 when it was cut.
    struct Case
    {
        const char* name;
        int (*format)(char* pDest, int nSize);
        int nSize;
        const char* expected;
        int nResult;
    };
    // Worked cuts: "abcdefgh" at size 6 keeps five characters plus the terminator and returns -1,
    // while "abcde" at size 6 fits exactly and returns 5; UINT64_MAX at size 5 keeps only "1844".
    const Case cases[] = {
        {"I64u of the largest 64-bit number", [](char* d, int n) { return Q_snprintf(d, n, "%I64u", UINT64_MAX); }, 64,
         "18446744073709551615", 20},
        {"I64d of a negative", [](char* d, int n) { return Q_snprintf(d, n, "%I64d", int64_t(-9000000000LL)); }, 64,
         "-9000000000", 11},
        {"I64i of the smallest 64-bit number", [](char* d, int n) { return Q_snprintf(d, n, "%I64i", INT64_MIN); }, 64,
         "-9223372036854775808", 20},
        {"I64x and I64X", [](char* d, int n) { return Q_snprintf(d, n, "%I64x/%I64X", 0xdeadbeefcafeULL, 0xabcULL); },
         64, "deadbeefcafe/ABC", 16},
        {"flags and width before I64",
         [](char* d, int n) { return Q_snprintf(d, n, "[%-6I64u][%06I64d]", uint64_t(42), int64_t(-7)); }, 64,
         "[42    ][-00007]", 16},
        {"I64 mixed with s, d and f",
         [](char* d, int n) { return Q_snprintf(d, n, "%s %d %I64u %.2f", "key", -5, uint64_t(1) << 40, 2.5); }, 64,
         "key -5 1099511627776 2.50", 25},
        {"f keeps six decimals", [](char* d, int n) { return Q_snprintf(d, n, "%f", 1.5); }, 64, "1.500000", 8},
        {"star width and precision", [](char* d, int n) { return Q_snprintf(d, n, "%*d|%.*s", 4, 7, 2, "abc"); }, 64,
         "   7|ab", 7},
        {"percent sign", [](char* d, int n) { return Q_snprintf(d, n, "100%% %I64u%%", uint64_t(3)); }, 64, "100% 3%",
         7},
        {"I64 outside a conversion is text", [](char* d, int n) { return Q_snprintf(d, n, "I64 %d", 1); }, 64, "I64 1",
         5},
        {"cut to fit", [](char* d, int n) { return Q_snprintf(d, n, "%s", "abcdefgh"); }, 6, "abcde", -1},
        {"cut inside a 64-bit number", [](char* d, int n) { return Q_snprintf(d, n, "%I64u", UINT64_MAX); }, 5, "1844",
         -1},
        {"exact fit", [](char* d, int n) { return Q_snprintf(d, n, "%s", "abcde"); }, 6, "abcde", 5},
        {"size one holds the terminator only", [](char* d, int n) { return Q_snprintf(d, n, "x"); }, 1, "", -1},
        {"empty text", [](char* d, int n) { return Q_snprintf(d, n, "%s", ""); }, 4, "", 0},
    };
    for (const Case& c : cases)
    {
        char buffer[64];
        // Filling with '#' first lets the fence check see any byte written at or beyond nSize.
        memset(buffer, '#', sizeof(buffer));
        EXPECT_EQ(c.format(buffer, c.nSize), c.nResult) << c.name;
        EXPECT_STREQ(buffer, c.expected) << c.name;
        // The fence starts at nSize because the formatter may use every byte below it, terminator
        // included.
        EXPECT_TRUE(FenceIntact(buffer, sizeof(buffer), static_cast<size_t>(c.nSize))) << c.name;
    }
}

TEST(RuntimeFormat, NoRoomWritesNothing)
{
    char buffer[4] = {'#', '#', '#', '#'};
    // Zero and negative sizes must both fail without writing, since there is no room even for a
    // terminator.
    EXPECT_EQ(Q_snprintf(buffer, 0, "%d", 12), -1);
    EXPECT_EQ(Q_snprintf(buffer, -3, "%d", 12), -1);
    EXPECT_EQ(Q_snprintf(nullptr, 10, "%d", 12), -1);
    // Checking from offset 0 confirms none of the four bytes changed across the calls above.
    EXPECT_TRUE(FenceIntact(buffer, sizeof(buffer), 0));
}

TEST(RuntimeFormat, LongFormatIsTranslatedWhole)
{
    // A format longer than the translator's stack buffer.
    std::string format(3000, 'a');
    format += "%I64u|%I64d";
    std::string expected(3000, 'a');
    expected += "18446744073709551615|-1";
    std::string buffer(4000, '#');
    // Expected length is 3000 plus 20 digits, the bar and "-1", which is 3023, and the call must
    // return exactly that.
    EXPECT_EQ(Q_snprintf(&buffer[0], 4000, format.c_str(), UINT64_MAX, int64_t(-1)), int(expected.size()));
    EXPECT_STREQ(buffer.c_str(), expected.c_str());
}

// -------------------------------------------------------- copy and append ---

TEST(RuntimeStrings, CopyAndAppendCutAtTheSize)
{
    // initial is copied in with its terminator before op runs, so appends start from known text.
    struct Case
    {
        const char* name;
        const char* initial;
        void (*op)(char* pDest, int nSize);
        int nSize;
        const char* expected;
    };
    // Size bounds the result to nSize-1 characters: "ab" plus "cdef" at size 5 gives "abcd"; with
    // count 3 and size 4 the size wins and gives "abc".
    const Case cases[] = {
        {"copy fits", "", [](char* d, int n) { Q_strncpy(d, "abc", n); }, 8, "abc"},
        {"copy cut", "", [](char* d, int n) { Q_strncpy(d, "abcdef", n); }, 4, "abc"},
        {"copy of null is empty", "xyz", [](char* d, int n) { Q_strncpy(d, nullptr, n); }, 8, ""},
        {"append fits", "ab", [](char* d, int n) { Q_strcat(d, "cd", n); }, 8, "abcd"},
        {"append cut", "ab", [](char* d, int n) { Q_strcat(d, "cdef", n); }, 5, "abcd"},
        {"append to a full buffer", "abcd", [](char* d, int n) { Q_strcat(d, "ef", n); }, 5, "abcd"},
        {"append limited count", "ab", [](char* d, int n) { Q_strncat(d, "cdef", n, 2); }, 16, "abcd"},
        {"append all with -1", "ab", [](char* d, int n) { Q_strncat(d, "cdef", n, -1); }, 16, "abcdef"},
        {"count and size both limit", "ab", [](char* d, int n) { Q_strncat(d, "cdef", n, 3); }, 4, "abc"},
        {"unterminated destination is terminated", "abcdefgh", [](char* d, int n) { Q_strcat(d, "x", n); }, 4, "abc"},
    };
    for (const Case& c : cases)
    {
        char buffer[32];
        memset(buffer, '#', sizeof(buffer));
        // For the unterminated-destination row this copy writes past nSize, which the fence start
        // below allows for.
        memcpy(buffer, c.initial, strlen(c.initial) + 1);
        c.op(buffer, c.nSize);
        EXPECT_STREQ(buffer, c.expected) << c.name;
        // The fence starts after whichever is further, the size or the initial text, e.g.
        // "abcdefgh" at size 4 starts it at 9.
        const size_t iFenceFrom = std::max(static_cast<size_t>(c.nSize), strlen(c.initial) + 1);
        EXPECT_TRUE(FenceIntact(buffer, sizeof(buffer), iFenceFrom)) << c.name;
    }

    // A size of zero must leave both bytes unchanged for copy and append alike.
    char untouched[2] = {'#', '#'};
    Q_strncpy(untouched, "abc", 0);
    Q_strcat(untouched, "abc", 0);
    EXPECT_TRUE(FenceIntact(untouched, sizeof(untouched), 0));
}

// ----------------------------------------------------- comparing, finding ---

TEST(RuntimeStrings, CaseInsensitiveSearchAndCompare)
{
    struct StristrCase
    {
        const char* text;
        const char* word;
        // The offset is measured from the start of text to the returned pointer.
        int nOffset; // -1: not found
    };
    // "xAbAbC" matches at 3, not 1, because at offset 1 "AbA" differs from "abc" in its third
    // character; an empty word matches at offset 0.
    const StristrCase searches[] = {
        {"Hello World", "WORLD", 6}, {"aaB", "AB", 1}, {"abc", "", 0},
        {"abc", "abcd", -1},         {"abc", "x", -1}, {"", "a", -1},
        {"xAbAbC", "abc", 3},
    };
    for (const StristrCase& c : searches)
    {
        const char* pchFound = Q_stristr(c.text, c.word);
        EXPECT_EQ(pchFound ? int(pchFound - c.text) : -1, c.nOffset) << c.text << " / " << c.word;
    }
    // The cast gives the null text a definite const char* type, and the call must return null
    // instead of searching.
    EXPECT_EQ(Q_stristr(static_cast<const char*>(nullptr), "a"), nullptr);
    char mutableText[] = "Run Process";
    // Non-const text gets back a pointer into that same array, here just past "Run ".
    EXPECT_EQ(Q_stristr(mutableText, "PROCESS"), mutableText + 4);

    struct CompareCase
    {
        const char* a;
        const char* b;
        int n;
        int nSensitive;   // sign of Q_strncmp
        int nInsensitive; // sign of Q_strnicmp
    };
    // "HeLLo" against "hello world" over 5 is lower when case counts because 'H' sorts before 'h',
    // yet equal without case; "ab" against "abc" is lower because it ends first.
    const CompareCase compares[] = {
        {"HeLLo", "hello world", 5, -1, 0}, {"abc", "abd", 2, 0, 0},   {"abc", "abd", 3, -1, -1},
        {"abc", "ABC", 10, 1, 0},           {"ab", "abc", 10, -1, -1}, {"process", "PROCESSx", 7, 1, 0},
    };
    // Only the sign of a comparison result is checked, so results are reduced to -1, 0 or 1.
    auto sign = [](int n) { return n < 0 ? -1 : (n > 0 ? 1 : 0); };
    for (const CompareCase& c : compares)
    {
        EXPECT_EQ(sign(Q_strncmp(c.a, c.b, c.n)), c.nSensitive) << c.a << " / " << c.b << " / " << c.n;
        EXPECT_EQ(sign(Q_strnicmp(c.a, c.b, c.n)), c.nInsensitive) << c.a << " / " << c.b << " / " << c.n;
    }
    EXPECT_EQ(Q_stricmp("InstallScript", "INSTALLSCRIPT"), 0);
    EXPECT_NE(Q_strcmp("InstallScript", "INSTALLSCRIPT"), 0);
}

TEST(RuntimeStrings, CharacterWithinALimit)
{
    const char* text = "key/value";
    // The limit counts characters searched: 9 covers all of "key/value", while 3 covers only "key"
    // and misses the '/' at index 3.
    EXPECT_EQ(Q_strnchr(text, '/', 9), text + 3);
    EXPECT_EQ(Q_strnchr(text, '/', 3), nullptr);
    EXPECT_EQ(Q_strnchr("ab", 'x', 100), nullptr); // stops at the terminator
}

TEST(RuntimeStrings, DecimalConversion)
{
    struct Case
    {
        const char* text;
        int nValue;
    };
    // Leading blanks and a sign are skipped, parsing stops at the first non-digit, and
    // out-of-range values clamp to INT_MAX or INT_MIN instead of wrapping.
    const Case cases[] = {
        {"42", 42},
        {"  \t-17abc", -17},
        {"+5", 5},
        {"12abc", 12},
        {"abc", 0},
        {"", 0},
        {"-", 0},
        {"2147483647", INT_MAX},
        {"-2147483648", INT_MIN},
        {"99999999999", INT_MAX},
        {"-99999999999", INT_MIN},
        {"123456789012345678901234567890", INT_MAX},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Q_atoi(c.text), c.nValue) << c.text;
    EXPECT_EQ(Q_atoi(nullptr), 0);
}

// ------------------------------------------------------------------ paths ---

TEST(RuntimePaths, ComposeStripAndBase)
{
    struct ComposeCase
    {
        const char* folder;
        const char* name;
        int nSize;
        const char* expected;
    };
    // A backslash is added only when the folder lacks a trailing separator and the name lacks a
    // leading one; "abc" plus "defg" at size 6 yields four characters, "abc\d", and then the
    // terminator.
    const ComposeCase composes[] = {
        {"C:\\Games", "bin\\x.exe", 64, "C:\\Games\\bin\\x.exe"},
        {"C:\\Games\\", "x.exe", 64, "C:\\Games\\x.exe"},
        {"/opt/games/", "x", 64, "/opt/games/x"},
        {"C:\\Games", "\\x.exe", 64, "C:\\Games\\x.exe"},
        {"", "x.exe", 64, "x.exe"},
        {"abc", "defg", 6, "abc\\d"},
    };
    for (const ComposeCase& c : composes)
    {
        char buffer[64];
        memset(buffer, '#', sizeof(buffer));
        Q_ComposeFileName(c.folder, c.name, buffer, c.nSize);
        EXPECT_STREQ(buffer, c.expected) << c.folder << " + " << c.name;
        EXPECT_TRUE(FenceIntact(buffer, sizeof(buffer), static_cast<size_t>(c.nSize)));
    }

    // The destination may be the folder's own buffer.
    char folder[32] = "C:\\Program Files";
    // Composing into the folder's own buffer must still read the folder correctly while writing
    // the result.
    Q_ComposeFileName(folder, "App", folder, sizeof(folder));
    EXPECT_STREQ(folder, "C:\\Program Files\\App");
    char small[12] = "C:\\Folder";
    Q_ComposeFileName(small, "Name", small, sizeof(small));
    // "C:\Folder\N" is 11 characters, so with 12 bytes only the first letter of the name fits.
    EXPECT_STREQ(small, "C:\\Folder\\N");

    struct StripCase
    {
        const char* path;
        const char* expected;
        bool bResult;
    };
    // The last component and the separator before it are removed; without any separator the result
    // is empty and the call returns false.
    const StripCase strips[] = {
        {"C:\\Games\\x.exe", "C:\\Games", true},
        {"a/b/c.txt", "a/b", true},
        {"a\\b/c", "a\\b", true},
        {"dir\\", "dir", true},
        {"name", "", false},
        {"", "", false},
    };
    for (const StripCase& c : strips)
    {
        char buffer[32];
        strcpy(buffer, c.path);
        EXPECT_EQ(Q_StripFilename(buffer), c.bResult) << c.path;
        EXPECT_STREQ(buffer, c.expected) << c.path;
    }

    // Only one trailing separator goes, so a path ending in two backslashes keeps one; text
    // without a trailing separator is unchanged.
    const StripCase trailing[] = {
        {"C:\\Games\\", "C:\\Games", true}, {"a/", "a", true}, {"a", "a", true}, {"a\\\\", "a\\", true}, {"", "", true},
    };
    for (const StripCase& c : trailing)
    {
        char buffer[32];
        strcpy(buffer, c.path);
        Q_StripTrailingSlash(buffer);
        EXPECT_STREQ(buffer, c.expected) << c.path;
    }

    struct BaseCase
    {
        const char* path;
        int nSize;
        const char* expected;
    };
    // Only the final extension is dropped, a name starting with a dot is kept whole, a trailing
    // separator is ignored, and a dot inside a folder name is not taken as an extension.
    const BaseCase bases[] = {
        {"C:\\Games\\setup.exe", 32, "setup"},
        {"dir/archive.tar.gz", 32, "archive.tar"},
        {"noext", 32, "noext"},
        {"a/.profile", 32, ".profile"},
        {"a\\b\\", 32, "b"},
        {"x.dir\\file", 32, "file"},
        {"abcdef.txt", 3, "ab"},
        {"", 32, ""},
    };
    for (const BaseCase& c : bases)
    {
        char buffer[32];
        memset(buffer, '#', sizeof(buffer));
        Q_FileBase(c.path, buffer, c.nSize);
        EXPECT_STREQ(buffer, c.expected) << c.path;
        EXPECT_TRUE(FenceIntact(buffer, sizeof(buffer), static_cast<size_t>(c.nSize)));
    }

    char fixed[8];
    memset(fixed, '#', sizeof(fixed));
    // Both kinds of slash become the requested separator, so the same input gives either form.
    Q_CopyAndFixSlashes("a/b\\c", fixed, sizeof(fixed), '\\');
    EXPECT_STREQ(fixed, "a\\b\\c");
    Q_CopyAndFixSlashes("a/b\\c", fixed, sizeof(fixed), '/');
    EXPECT_STREQ(fixed, "a/b/c");
    memset(fixed, '#', sizeof(fixed));
    // Size 4 keeps three characters, "a\b", plus the terminator, and nothing past byte 4 changes.
    Q_CopyAndFixSlashes("a/b/c/d", fixed, 4, '\\');
    EXPECT_STREQ(fixed, "a\\b");
    EXPECT_TRUE(FenceIntact(fixed, sizeof(fixed), 4));
}

TEST(RuntimePaths, AbsolutePathPerSystem)
{
    struct Case
    {
        const char* path;
        bool bWindows;
        bool bPosix;
    };
    // A drive letter with a separator is absolute only on Windows, while a leading slash or
    // backslash counts on both; "C:games" and a digit before the colon are never absolute.
    const Case cases[] = {
        {"C:\\Games", true, false}, {"c:/games", true, false}, {"\\\\server\\share", true, true},
        {"/usr/share", true, true}, {"\\folder", true, true},  {"games\\x", false, false},
        {"C:games", false, false},  {"1:\\x", false, false},   {"", false, false},
    };
#if defined(_WIN32)
    // Picks which expected column applies on the platform the test was built for.
    const bool bWindows = true;
#else
    const bool bWindows = false;
#endif
    for (const Case& c : cases)
        EXPECT_EQ(Q_IsAbsolutePath(c.path), bWindows ? c.bWindows : c.bPosix) << c.path;
    EXPECT_FALSE(Q_IsAbsolutePath(nullptr));
}

// ---------------------------------------------------------------- UTF-16 ---

TEST(RuntimeUnicode, Utf16ToUtf8)
{
    // One character of each UTF-8 length: A, e acute, euro sign, a face (a pair).
    const uchar16 text[] = {0x0041, 0x00E9, 0x20AC, 0xD83D, 0xDE00, 0};
    // The four characters take 1, 2, 3 and 4 bytes, 10 in all, so sizeof(expected) is 11 with the
    // terminator.
    const char expected[] = "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";

    char buffer[32];
    EXPECT_NE(Q_UnicodeToUTF8(text, buffer, sizeof(buffer)), 0);
    EXPECT_STREQ(buffer, expected);

    // Exactly enough room.
    EXPECT_NE(Q_UnicodeToUTF8(text, buffer, sizeof(expected)), 0);
    EXPECT_STREQ(buffer, expected);

    // One byte short: the face is left out whole and the call fails.
    memset(buffer, '#', sizeof(buffer));
    // Eleven bytes are needed; with ten, the four-byte face no longer fits beside the terminator,
    // so it is dropped whole and the call fails.
    EXPECT_EQ(Q_UnicodeToUTF8(text, buffer, sizeof(expected) - 1), 0);
    EXPECT_STREQ(buffer, "A\xC3\xA9\xE2\x82\xAC");
    EXPECT_TRUE(FenceIntact(buffer, sizeof(buffer), sizeof(expected) - 1));

    // Room for A and half of the e acute.
    EXPECT_EQ(Q_UnicodeToUTF8(text, buffer, 3), 0);
    // With 3 bytes, "A" plus the two-byte e acute plus the terminator would need 4, so the e acute
    // is not split.
    EXPECT_STREQ(buffer, "A");

    // A lone surrogate fails; what came before it stays, terminated.
    struct Case
    {
        const char* name;
        uchar16 text[4];
        const char* expected;
    };
    // Two high surrogates fail at the first one, so nothing is kept before it.
    const Case bad[] = {
        {"high surrogate then a letter", {0x0061, 0xD800, 0x0062, 0}, "a"},
        {"high surrogate at the end", {0x0061, 0xD83D, 0, 0}, "a"},
        {"low surrogate alone", {0x0061, 0xDE00, 0x0062, 0}, "a"},
        {"two high surrogates", {0xD83D, 0xD83D, 0xDE00, 0}, ""},
    };
    for (const Case& c : bad)
    {
        memset(buffer, '#', sizeof(buffer));
        EXPECT_EQ(Q_UnicodeToUTF8(c.text, buffer, sizeof(buffer)), 0) << c.name;
        // Asserting a terminator exists stops the string comparison below from running past the
        // buffer.
        ASSERT_NE(memchr(buffer, 0, sizeof(buffer)), nullptr) << c.name;
        EXPECT_STREQ(buffer, c.expected) << c.name;
    }

    const uchar16 empty[] = {0};
    // An empty string fits in one byte and succeeds, while a size of zero fails.
    EXPECT_NE(Q_UnicodeToUTF8(empty, buffer, 1), 0);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(Q_UnicodeToUTF8(text, buffer, 0), 0);
}
