// The text buffer and the escape conversions: growth, cursors and error bits,
// buffers over caller memory, the text-mode readers and quoted text.
#include <limits.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cobrel/textscan.h"
#include "cobrel/utlbuffer.h"
#include "platform/brendo/memalloc.h"
#include "tests/support/spewcapture.h"

namespace
{

// A growable text buffer holding the bytes of a string (NULs included).
void Fill(CUtlTextBuffer& buf, const std::string& text)
{
    // A failed ASSERT here only returns from this helper; the calling test records the failure and
    // carries on with a partly filled buffer.
    buf.PutBytes(text.data(), static_cast<int>(text.size()));
    ASSERT_FALSE(buf.HasError());
}

// Returns the unread bytes, from the read cursor to the end of the data (TellMaxPut), so block
// bytes past the data are left out.
std::string Remaining(const CUtlTextBuffer& buf)
{
    const char* p = static_cast<const char*>(buf.Data());
    return std::string(p + buf.TellGet(), p + buf.TellMaxPut());
}

// Counts the allocator's live blocks; comparing the count before and after a scope shows whether a
// buffer freed everything it allocated.
size_t LiveBlocks()
{
    MemAllocStats_t stats;
    g_pMemAlloc->GetStats(&stats);
    return stats.nLiveBlocks;
}

} // namespace

// ----------------------------------------------------------------- growth ---

TEST(TextBuffer, GrowsByDoublingFrom32OrInMultiplesOfTheGrowSize)
{
    struct Case
    {
        const char* name;
        int growSize;
        bool text;
        std::vector<int> puts; // byte counts appended one after another
        int expectedSize;
    };
    // With no grow size the block starts at 32 and doubles, so 300 bytes go 32, 64, 128, 256, 512.
    // A text buffer needs one byte more for the NUL, so 32 text bytes need 33 and land on 64. A
    // grow size of 10 rounds the need up to a multiple of 10: 25 becomes 30, and 30 text bytes
    // plus the NUL (31) become 40.
    const Case cases[] = {
        {"one byte", 0, false, {1}, 32},
        {"32 bytes fill the first block", 0, false, {32}, 32},
        {"33 bytes double it", 0, false, {33}, 64},
        {"appends add up", 0, false, {20, 13}, 64},
        {"large append doubles until it fits", 0, false, {300}, 512},
        {"text NUL: 31 bytes fit 32", 0, true, {31}, 32},
        {"text NUL: 32 bytes need 64", 0, true, {32}, 64},
        {"grow size rounds up", 10, false, {25}, 30},
        {"grow size exact multiple", 10, false, {30}, 30},
        {"grow size with text NUL", 10, true, {30}, 40},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The second argument is the initial size; 0 here, so no block exists until the first put.
        CUtlTextBuffer buf(c.growSize, 0, c.text ? CUtlTextBuffer::TEXT_BUFFER : 0);
        int total = 0;
        for (int n : c.puts)
        {
            const std::string bytes(static_cast<size_t>(n), 'x');
            buf.PutBytes(bytes.data(), n);
            total += n;
        }
        EXPECT_EQ(c.expectedSize, buf.Size());
        // Both cursors equal the total because every put lands at the end of the data.
        EXPECT_EQ(total, buf.TellMaxPut());
        EXPECT_EQ(total, buf.PutPosition());
        EXPECT_FALSE(buf.HasError());
        if (c.text)
        {
            // Reading index total stays inside the block in every text case, since the size rule
            // above reserves that extra byte.
            EXPECT_EQ('\0', static_cast<const char*>(buf.Data())[total]);
        }
    }
}

TEST(TextBuffer, DoublingStartsFromTheCurrentSize)
{
    CUtlTextBuffer buf;
    // Even a binary buffer reserves one byte past the request, giving 11; the 12-byte put then
    // doubles 11 to 22 rather than starting from 32.
    buf.ReserveBytes(10);
    EXPECT_EQ(11, buf.Size());
    buf.PutBytes("0123456789ab", 12);
    EXPECT_EQ(22, buf.Size());
    EXPECT_EQ(0, memcmp(buf.Data(), "0123456789ab", 12));
}

TEST(TextBuffer, InitialBlockAndTextNulAtConstruction)
{
    // An initial size of 16 allocates at once, and in text mode the first byte is already the NUL,
    // so Data reads as an empty string.
    CUtlTextBuffer text(0, 16, CUtlTextBuffer::TEXT_BUFFER);
    EXPECT_EQ(16, text.Size());
    EXPECT_EQ(0, text.TellMaxPut());
    EXPECT_STREQ("", static_cast<const char*>(text.Data()));

    // Default construction allocates nothing: a null pointer and size zero until the first put.
    CUtlTextBuffer empty;
    EXPECT_EQ(nullptr, empty.Data());
    EXPECT_EQ(0, empty.Size());
}

TEST(TextBuffer, NegativeGrowSizeIsReportedAndTheBufferStillGrowsAndFreesItsBlock)
{
    const size_t before = LiveBlocks();
    {
        // The capture lets the test count the assertion message instead of only printing it.
        CSpewCapture spew;
        // The assertion is reported but not fatal; from an initial 8, ten bytes double the block
        // to 16, just as with a zero grow size.
        CUtlTextBuffer buf(-5, 8, 0);
        EXPECT_EQ(1, spew.Count("Assertion Failed: nGrowSize >= 0"));
        EXPECT_TRUE(buf.IsGrowable());
        buf.PutBytes("0123456789", 10);
        EXPECT_FALSE(buf.HasError());
        EXPECT_EQ(16, buf.Size());
    }
    // Once the scope closes, the destructor has freed the grown block, so the count is back to
    // where it started.
    EXPECT_EQ(before, LiveBlocks());
}

TEST(TextBuffer, AppendingItsOwnBytesWhileGrowing)
{
    // The source lies in the block that the append moves.
    CUtlTextBuffer buf;
    const std::string first(32, 'a');
    buf.PutBytes(first.data(), 32);
    ASSERT_EQ(32, buf.Size());
    // The source is the buffer's own block, and the 33rd byte forces it to grow from 32 to 64; all
    // 64 bytes must still read 'a'.
    buf.PutBytes(buf.Data(), 32);
    ASSERT_FALSE(buf.HasError());
    EXPECT_EQ(std::string(64, 'a'), std::string(static_cast<const char*>(buf.Data()), 64));
}

TEST(TextBuffer, PutStringAppendsWithoutTerminator)
{
    CUtlTextBuffer buf;
    // No terminator goes between pieces, and the empty and null strings add nothing, so four calls
    // leave exactly three bytes.
    buf.PutString("ab");
    buf.PutString("");
    buf.PutString(nullptr);
    buf.PutString("c");
    EXPECT_EQ(3, buf.TellMaxPut());
    EXPECT_EQ(0, memcmp(buf.Data(), "abc", 3));
}

// ------------------------------------------------------ cursors and errors ---

TEST(TextBuffer, MoveGetSetsAndClearsGetOverflow)
{
    struct Step
    {
        int origin;
        int offset;
        int expectedGet;
        bool overflow;
    };
    // Steps run in order on one buffer, so each expected position follows from the one before.
    // From 3, SEEK_CURRENT 2 gives 5; SEEK_TAIL counts back from the end at 6, so 1 gives 5 and -1
    // gives 7. INT_MAX added to INT_MAX stays at INT_MAX, and 6 minus INT_MIN is likewise held at
    // INT_MAX instead of overflowing.
    const Step steps[] = {
        {CUtlTextBuffer::SEEK_HEAD, 7, 7, true},  // beyond the six bytes
        {CUtlTextBuffer::SEEK_HEAD, 3, 3, false}, // back inside clears it
        {CUtlTextBuffer::SEEK_CURRENT, 2, 5, false},
        {CUtlTextBuffer::SEEK_HEAD, 6, 6, false}, // the end itself is inside
        {CUtlTextBuffer::SEEK_TAIL, 1, 5, false},
        {CUtlTextBuffer::SEEK_TAIL, -1, 7, true},
        {7, 0, 7, true}, // unknown origin keeps the cursor
        {CUtlTextBuffer::SEEK_TAIL, 6, 0, false},
        {CUtlTextBuffer::SEEK_HEAD, -1, -1, true}, // before the data
        {CUtlTextBuffer::SEEK_HEAD, 0, 0, false},
        {CUtlTextBuffer::SEEK_CURRENT, INT_MAX, INT_MAX, true},
        {CUtlTextBuffer::SEEK_CURRENT, INT_MAX, INT_MAX, true}, // no wrap-around
        {CUtlTextBuffer::SEEK_TAIL, INT_MIN, INT_MAX, true},
    };
    CUtlTextBuffer buf;
    Fill(buf, "abcdef");
    for (const Step& s : steps)
    {
        SCOPED_TRACE(testing::Message() << "origin " << s.origin << " offset " << s.offset);
        buf.MoveGet(s.origin, s.offset);
        EXPECT_EQ(s.expectedGet, buf.TellGet());
        // Only the GET_OVERFLOW bit is checked; each MoveGet sets or clears it from the new
        // position alone.
        EXPECT_EQ(s.overflow, (buf.GetError() & CUtlTextBuffer::GET_OVERFLOW) != 0);
    }
}

TEST(TextBuffer, ReadCharStopsAtTheEndAndWhileAnErrorIsSet)
{
    CUtlTextBuffer buf;
    Fill(buf, "ab");
    EXPECT_EQ('a', buf.ReadChar());
    EXPECT_EQ('b', buf.ReadChar());
    EXPECT_FALSE(buf.HasError());
    // Past the last byte ReadChar returns NUL and sets exactly GET_OVERFLOW, no other bit.
    EXPECT_EQ('\0', buf.ReadChar());
    EXPECT_EQ(CUtlTextBuffer::GET_OVERFLOW, buf.GetError());

    // Moving back inside the data clears the error, and reading works again from the start.
    buf.MoveGet(CUtlTextBuffer::SEEK_HEAD, 0);
    EXPECT_FALSE(buf.HasError());
    EXPECT_EQ('a', buf.ReadChar());

    // A read cursor moved before the data reads nothing.
    buf.MoveGet(CUtlTextBuffer::SEEK_HEAD, -3);
    EXPECT_EQ('\0', buf.ReadChar());
    // The cursor stays at -3: ReadChar neither advances it nor reads before the block.
    EXPECT_EQ(-3, buf.TellGet());
}

TEST(TextBuffer, WritesInsideTheDataKeepItsEnd)
{
    // Text mode keeps a NUL after the data, which is what lets the STREQ checks below read Data as
    // a C string.
    CUtlTextBuffer buf(0, 0, CUtlTextBuffer::TEXT_BUFFER);
    Fill(buf, "abcdef");
    buf.MovePut(CUtlTextBuffer::SEEK_HEAD, 2);
    buf.PutBytes("X", 1);
    // The put cursor moves to 3, but the end stays at 6 because the data already reaches further.
    EXPECT_EQ(3, buf.PutPosition());
    EXPECT_EQ(6, buf.TellMaxPut());
    EXPECT_STREQ("abXdef", static_cast<const char*>(buf.Data()));

    // SEEK_TAIL 0 puts the cursor at the end, so the next put appends and the NUL moves to index
    // 8.
    buf.MovePut(CUtlTextBuffer::SEEK_TAIL, 0);
    buf.PutBytes("gh", 2);
    EXPECT_STREQ("abXdefgh", static_cast<const char*>(buf.Data()));
}

TEST(TextBuffer, MovePutBeyondTheDataExtendsIt)
{
    // How a file read straight into the block becomes data.
    CUtlTextBuffer buf(0, 0, CUtlTextBuffer::TEXT_BUFFER);
    // Reserving adds room but no data, so the memcpy writes past the end; MovePut to 5 then makes
    // those five bytes data and places the NUL after them.
    buf.ReserveBytes(5);
    memcpy(buf.Data(), "hello", 5);
    buf.MovePut(CUtlTextBuffer::SEEK_HEAD, 5);
    EXPECT_EQ(5, buf.TellMaxPut());
    EXPECT_STREQ("hello", static_cast<const char*>(buf.Data()));
    EXPECT_FALSE(buf.HasError());

    // Past the block, the owned block grows to hold the data.
    buf.MovePut(CUtlTextBuffer::SEEK_HEAD, 100);
    EXPECT_EQ(100, buf.TellMaxPut());
    EXPECT_GE(buf.Size(), 101);
    EXPECT_FALSE(buf.HasError());
}

TEST(TextBuffer, WriteCursorBeforeTheBlockWritesNothing)
{
    CUtlTextBuffer buf;
    Fill(buf, "abc");
    // A put cursor at -2 lies before the block; the put sets PUT_OVERFLOW only and leaves the
    // three bytes as they were.
    buf.MovePut(CUtlTextBuffer::SEEK_HEAD, -2);
    buf.PutBytes("zz", 2);
    EXPECT_EQ(CUtlTextBuffer::PUT_OVERFLOW, buf.GetError());
    EXPECT_EQ(0, memcmp(buf.Data(), "abc", 3));
}

TEST(TextBuffer, ReserveBytes)
{
    CUtlTextBuffer buf;
    buf.ReserveBytes(100);
    EXPECT_EQ(101, buf.Size()); // one more for the text NUL
    buf.ReserveBytes(10);
    EXPECT_EQ(101, buf.Size()); // never shrinks
    buf.ReserveBytes(0);
    EXPECT_EQ(101, buf.Size());
    EXPECT_FALSE(buf.HasError());

    char block[8];
    // Over caller memory the block cannot grow: reserving up to its 8 bytes is silent, while 9
    // trips one assertion and leaves size and pointer as they were.
    CUtlTextBuffer over(block, sizeof(block));
    CSpewCapture spew;
    over.ReserveBytes(8);
    // Counting after each call, zero then one, shows that only the second reserve reported.
    EXPECT_EQ(0, spew.Count("Assertion Failed: 0"));
    over.ReserveBytes(9);
    EXPECT_EQ(1, spew.Count("Assertion Failed: 0"));
    EXPECT_EQ(8, over.Size());
    EXPECT_EQ(static_cast<void*>(block), over.Data());
}

// ------------------------------------------------------ over caller memory ---

TEST(TextBuffer, CallerMemoryNeverGrows)
{
    char block[8];
    memset(block, '#', sizeof(block));
    // Text mode over caller memory writes the NUL at once, so block[0] changes from '#' to NUL.
    CUtlTextBuffer buf(block, sizeof(block), CUtlTextBuffer::TEXT_BUFFER);
    EXPECT_EQ('\0', block[0]); // the text NUL of an empty text
    EXPECT_EQ(0, buf.TellMaxPut());

    buf.PutBytes("abcdef", 6);
    // Six bytes plus the NUL fit in eight, so the block reads as a C string.
    EXPECT_STREQ("abcdef", block);
    buf.PutBytes("gh", 2); // fills the block: no room for the NUL, and no error
    EXPECT_FALSE(buf.HasError());
    EXPECT_EQ(8, buf.TellMaxPut());
    EXPECT_EQ(0, memcmp(block, "abcdefgh", 8));

    // A ninth byte cannot fit; PUT_OVERFLOW is set and the block neither grows nor moves.
    buf.PutBytes("i", 1);
    EXPECT_EQ(CUtlTextBuffer::PUT_OVERFLOW, buf.GetError());
    EXPECT_EQ(8, buf.Size());
    EXPECT_EQ(static_cast<void*>(block), buf.Data());

    // Once set, later writes are ignored even where they would fit.
    buf.MovePut(CUtlTextBuffer::SEEK_HEAD, 0);
    buf.PutBytes("Z", 1);
    EXPECT_EQ('a', block[0]);
}

TEST(TextBuffer, CallerMemoryRejectsAPutThatDoesNotFitAsAWhole)
{
    char block[4] = {'1', '2', '3', '4'};
    CUtlTextBuffer buf(block, sizeof(block));
    // The put is all or nothing: five bytes into four write none and leave the put cursor at 0.
    buf.PutBytes("abcde", 5);
    EXPECT_EQ(CUtlTextBuffer::PUT_OVERFLOW, buf.GetError());
    EXPECT_EQ(0, memcmp(block, "1234", 4));
    EXPECT_EQ(0, buf.PutPosition());
}

TEST(TextBuffer, CallerMemoryWriteCursorPastTheBlockIsAnOverflow)
{
    char block[4] = {'1', '2', '3', '4'};
    CUtlTextBuffer buf(block, sizeof(block));
    // Unlike an owned block, caller memory is not extended by MovePut past its end; only
    // PUT_OVERFLOW is set.
    buf.MovePut(CUtlTextBuffer::SEEK_HEAD, 100);
    EXPECT_EQ(CUtlTextBuffer::PUT_OVERFLOW, buf.GetError());
    // The data never reaches past the block, so reads stay inside it.
    EXPECT_EQ(0, buf.TellMaxPut());
    EXPECT_EQ(nullptr, buf.PeekAt(1, 50));
}

TEST(TextBuffer, ReadOnlyHoldsTheWholeBlockAndRefusesWrites)
{
    const char text[] = "keep";
    // Read-only counts all 4 bytes as data from the start; writes are then dropped silently, with
    // no error bit and no change to the caller's text.
    CUtlTextBuffer buf(text, 4, CUtlTextBuffer::READ_ONLY | CUtlTextBuffer::TEXT_BUFFER);
    EXPECT_EQ(4, buf.TellMaxPut());
    buf.MovePut(CUtlTextBuffer::SEEK_HEAD, 0);
    buf.PutBytes("XX", 2);
    buf.PutString("YY");
    EXPECT_FALSE(buf.HasError());
    EXPECT_STREQ("keep", text);
    EXPECT_EQ(std::string("keep"), Remaining(buf));
}

TEST(TextBuffer, ZeroSizedCallerMemoryIsReported)
{
    char block[1] = {'x'};
    CSpewCapture spew;
    // Size zero trips an assertion; even in text mode nothing, not even the NUL, is written to
    // block[0], and every later put overflows.
    CUtlTextBuffer buf(block, 0, CUtlTextBuffer::TEXT_BUFFER);
    EXPECT_EQ(1, spew.Count("Assertion Failed: nSize != 0"));
    EXPECT_EQ('x', block[0]);
    buf.PutBytes("a", 1);
    EXPECT_EQ(CUtlTextBuffer::PUT_OVERFLOW, buf.GetError());
}

// ------------------------------------------------------------ text readers ---

// The window's scans answer what the scans of sixteen bytes answer, from
// every start a reader moving forward passes, across window edges, near the
// end of texts of every length up to a few windows, and after a jump back.
// Each text lies in a block of exactly its size, so a load past its end is
// caught under AddressSanitizer.
TEST(TextScans, WindowFindsWhatTheSixteenByteScansFind)
{
    // Besides filler 'x', the texts draw on white space, the quotation mark, the escape byte, NUL,
    // a high byte and a slash.
    const char alphabet[] = {' ', '\t', '\n', '\r', 'a', 'b', '"', '\\', '\0', '\xA0', '/'};
    const unsigned char chEscape = '\\';
    // RepeatStop turns the escape byte into the stop value FindStop takes; the window is built
    // from the same escape byte, so both sides look for the same stops.
    const StopByte_t escapeStop = RepeatStop(chEscape);
    unsigned nSeed = 12345;
    // The seed is fixed, so every run draws the same texts and offsets and a failure repeats; the
    // shift keeps the generator's upper bits.
    auto next = [&nSeed]() { return (nSeed = nSeed * 1103515245u + 12345u) >> 16; };
    for (int nLength = 0; nLength <= 200; ++nLength)
    {
        for (int nDensity = 1; nDensity <= 3; ++nDensity)
        {
            std::vector<unsigned char> text(static_cast<size_t>(nLength));
            // Only draws below 4 out of 4 times nDensity pick from the alphabet: density 1 picks
            // every byte, density 2 about half, density 3 about a third.
            for (unsigned char& c : text)
                c = next() % (4 * nDensity) < 4 ? static_cast<unsigned char>(alphabet[next() % sizeof(alphabet)]) : 'x';
            const unsigned char* const pBegin = text.data();
            const unsigned char* const pEnd = pBegin + nLength;
            CTextWindow window(chEscape);
            for (int nPass = 0; nPass < 2; ++nPass)
            {
                // The second pass starts over, as a reader does after the
                // buffer read for it.
                window.Reset(pEnd);
                // The first pass steps 1 to 3 bytes and visits nearly every start; the second
                // leaps 1 to 90. nAt may equal nLength, so the empty range at the end is checked
                // too.
                for (int nAt = 0; nAt <= nLength; nAt += 1 + static_cast<int>(next() % (nPass == 0 ? 3 : 90)))
                {
                    SCOPED_TRACE(testing::Message() << "length " << nLength << ", offset " << nAt);
                    const unsigned char* const p = pBegin + nAt;
                    // Each start must give the same pointer from the window as from the plain
                    // scans; ASSERT ends the test at the first mismatch, so the trace names its
                    // length and offset.
                    ASSERT_EQ(SkipWhitespaceRun(p, pEnd), window.SkipWhitespace(p));
                    ASSERT_EQ(FindStop(p, pEnd, '"', escapeStop), window.FindStop(p));
                }
            }
        }
    }
}

TEST(TextBuffer, SkipWhitespace)
{
    struct Case
    {
        const char* name;
        std::string text;
        bool textMode;
        int expectedGet;
        bool overflow;
    };
    // Text mode skips space, tab, line feed, vertical tab, form feed and carriage return; reaching
    // the end, as with only white space or an empty text, sets the error. Binary mode leaves the
    // cursor at 0 with no error.
    const Case cases[] = {
        {"every white space", " \t\n\v\f\rx", true, 6, false},
        {"nothing to skip", "x ", true, 0, false},
        {"only white space reaches the end", "  \n", true, 3, true},
        {"empty text", "", true, 0, true},
        {"high bytes are not white space", "\xA0x", true, 0, false},
        {"NUL is not white space", std::string("\0x", 2), true, 0, false},
        {"binary mode skips nothing", "  x", false, 0, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CUtlTextBuffer buf(0, 0, c.textMode ? CUtlTextBuffer::TEXT_BUFFER : 0);
        buf.PutBytes(c.text.data(), static_cast<int>(c.text.size()));
        buf.SkipWhitespace();
        EXPECT_EQ(c.expectedGet, buf.TellGet());
        EXPECT_EQ(c.overflow, buf.HasError());
    }
}

TEST(TextBuffer, SkipLineComment)
{
    struct Case
    {
        const char* name;
        std::string text;
        bool expectedResult;
        int expectedGet;
        bool overflow;
    };
    // A comment is consumed through its line feed, so "// note\nx" leaves the cursor at 8 on 'x';
    // one that ends the text stops at 7 with the overflow bit set. Anything else returns false and
    // leaves the cursor at 0.
    const Case cases[] = {
        {"comment to the line feed", "// note\nx", true, 8, false},
        {"comment at the end of the text", "// note", true, 7, true},
        {"single slash", "/x", false, 0, false},
        {"one byte left", "/", false, 0, false},
        {"not a comment", "x//", false, 0, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CUtlTextBuffer buf(0, 0, CUtlTextBuffer::TEXT_BUFFER);
        Fill(buf, c.text);
        EXPECT_EQ(c.expectedResult, buf.SkipLineComment());
        EXPECT_EQ(c.expectedGet, buf.TellGet());
        EXPECT_EQ(c.overflow, buf.HasError());
    }

    // A buffer built with default flags is binary and never treats two slashes as a comment.
    CUtlTextBuffer binary;
    Fill(binary, "// x\n");
    EXPECT_FALSE(binary.SkipLineComment());
    EXPECT_EQ(0, binary.TellGet());
}

TEST(TextBuffer, PeekAtAndPeekMatchStayInsideTheData)
{
    CUtlTextBuffer buf(0, 0, CUtlTextBuffer::TEXT_BUFFER);
    Fill(buf, "abcd");
    // With the cursor at 1, offsets count from 'b' and three bytes remain.
    buf.MoveGet(CUtlTextBuffer::SEEK_HEAD, 1);

    // PeekAt(n, offset) gives a pointer to cursor plus offset only when n bytes from there lie
    // inside the data: 3 bytes from 'b' fit but 4 do not; one byte at offset 2 is 'd', while
    // offset 3 reaches the end and -2 lies before the start.
    ASSERT_NE(nullptr, buf.PeekAt(3));
    EXPECT_EQ('b', *buf.PeekAt(3));
    ASSERT_NE(nullptr, buf.PeekAt(1, 2));
    EXPECT_EQ('d', *buf.PeekAt(1, 2));
    EXPECT_EQ(nullptr, buf.PeekAt(4));
    EXPECT_EQ(nullptr, buf.PeekAt(1, 3));
    EXPECT_EQ(nullptr, buf.PeekAt(1, -2));
    EXPECT_FALSE(buf.HasError()); // a failed peek sets nothing

    // Only the given count is compared, so "cx" with count 1 matches 'c', and zero bytes at offset
    // 3, the end, match too.
    EXPECT_TRUE(buf.PeekMatches(0, "bcd", 3));
    EXPECT_TRUE(buf.PeekMatches(1, "cx", 1));
    EXPECT_FALSE(buf.PeekMatches(1, "cd!", 3)); // fewer bytes remain
    EXPECT_FALSE(buf.PeekMatches(0, "bd", 2));
    EXPECT_TRUE(buf.PeekMatches(3, "", 0));
    // Neither kind of peek moves the cursor.
    EXPECT_EQ(1, buf.TellGet());

    buf.MoveGet(CUtlTextBuffer::SEEK_HEAD, 9);
    // With the cursor past the data at 9, offset -9 points at position 0, yet both peeks fail.
    EXPECT_EQ(nullptr, buf.PeekAt(0, -9));
    EXPECT_FALSE(buf.PeekMatches(-9, "a", 1));
}

// ------------------------------------------------------------ quoted text ---

TEST(TextBuffer, ReadDelimitedString)
{
    enum Conv
    {
        CSTRING,
        NOESC,
    };
    struct Case
    {
        const char* name;
        std::string input;
        Conv conv;
        int capacity;
        std::string expected; // the destination up to its first NUL
        int expectedGet;      // -1: the end of the input
        bool overflow;
    };
    // A quote, each two-byte escape in the C-string table's order, then a closing quote.
    const std::string allEscapes = "\"\\n\\t\\v\\b\\r\\f\\a\\\\\\?\\'\\\"\"";
    // In "D:\dir" the unlisted \d ends the copy, and the cursor stops at 8, just past the closing
    // quote at 7. NOESC copies backslashes but stops at the first quote, so in "a\"b" it keeps
    // "a\" and stops at 4. A capacity of 3 stores two bytes and the NUL, yet the cursor still
    // passes the closing quote.
    const Case cases[] = {
        {"tab escape", "\"a\\tb\"", CSTRING, 64, "a\tb", -1, false},
        {"no escapes keep the backslash", "\"a\\tb\"", NOESC, 64, "a\\tb", -1, false},
        {"every escape", allEscapes, CSTRING, 64, "\n\t\v\b\r\f\a\\?'\"", -1, false},
        {"unlisted escape ends the text", "\"D:\\dir\" x", CSTRING, 64, "D:", 8, false},
        {"no escapes keep the path", "\"D:\\dir\"", NOESC, 64, "D:\\dir", -1, false},
        {"escaped quotation mark", "\"a\\\"b\"", CSTRING, 64, "a\"b", -1, false},
        {"no escapes end at any quotation mark", "\"a\\\"b\"", NOESC, 64, "a\\", 4, false},
        {"trailing backslash", "\"ab\\", CSTRING, 64, "ab", -1, true},
        {"unterminated text", "\"abc", CSTRING, 64, "abc", -1, true},
        {"white space before the delimiter", " \t\n\"x y\" z", CSTRING, 64, "x y", 8, false},
        {"empty quoted text", "\"\"", CSTRING, 64, "", -1, false},
        {"DEL with no escapes",
         "\"a\x7f"
         "b\"",
         NOESC, 64, "a", -1, false},
        {"DEL is ordinary with escapes",
         "\"a\x7f"
         "b\"",
         CSTRING, 64,
         "a\x7f"
         "b",
         -1, false},
        {"high bytes pass", "\"\xC3\xA9\"", CSTRING, 64, "\xC3\xA9", -1, false},
        {"capacity cut consumes the rest", "\"abcdef\" x", CSTRING, 3, "ab", 8, false},
        {"capacity exactly fits", "\"ab\"", CSTRING, 3, "ab", -1, false},
        {"capacity zero has no limit", "\"abcdef\"", CSTRING, 0, "abcdef", -1, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CUtlTextBuffer buf(0, 0, CUtlTextBuffer::TEXT_BUFFER);
        Fill(buf, c.input);
        char dest[64];
        memset(dest, '#', sizeof(dest));
        buf.ReadDelimitedString(c.conv == CSTRING ? CStringEscapes() : NoEscapes(), dest, c.capacity);
        // The destination is filled with '#' first, so a missing terminator shows here before it
        // is read as a C string.
        ASSERT_NE(nullptr, memchr(dest, '\0', sizeof(dest)));
        EXPECT_EQ(c.expected, std::string(dest));
        // An expected position of -1 stands for the input's length.
        EXPECT_EQ(c.expectedGet < 0 ? static_cast<int>(c.input.size()) : c.expectedGet, buf.TellGet());
        EXPECT_EQ(c.overflow, (buf.GetError() & CUtlTextBuffer::GET_OVERFLOW) != 0);
    }
}

TEST(TextBuffer, ReadDelimitedStringWithoutDelimiterOrAfterAnError)
{
    CUtlTextBuffer buf(0, 0, CUtlTextBuffer::TEXT_BUFFER);
    Fill(buf, "  word");
    char dest[8] = "keep";
    // With no opening quote, white space is skipped to 2 but the destination is left as it was.
    buf.ReadDelimitedString(CStringEscapes(), dest, sizeof(dest));
    EXPECT_STREQ("keep", dest); // untouched
    EXPECT_EQ(2, buf.TellGet());

    buf.MoveGet(CUtlTextBuffer::SEEK_HEAD, 100);
    // With the cursor past the data, the read writes an empty string.
    buf.ReadDelimitedString(CStringEscapes(), dest, sizeof(dest));
    EXPECT_STREQ("", dest);
}

TEST(TextBuffer, LongQuotedTextKeepsCapacityLessOneAndIsConsumedToItsEnd)
{
    const std::string body(70000, 'q');
    const std::string input = "\"" + body + "\"next";
    CUtlTextBuffer buf(0, 0, CUtlTextBuffer::TEXT_BUFFER);
    Fill(buf, input);
    std::vector<char> dest(65536, '#');
    // 70000 bytes into 65536 store 65535 and the NUL; the input is 1 + 70000 + 1 + 4 = 70006
    // bytes, and the cursor ends at 70002, past the closing quote, with no error for the cut.
    buf.ReadDelimitedString(CStringEscapes(), dest.data(), 65536);
    EXPECT_EQ(65535u, strlen(dest.data()));
    EXPECT_EQ(std::string(65535, 'q'), std::string(dest.data()));
    EXPECT_EQ(static_cast<int>(input.size()) - 4, buf.TellGet());
    EXPECT_FALSE(buf.HasError());
}

// ------------------------------------------------------------ conversions ---

TEST(CharConversion, CStringTableAndDecodeMap)
{
    struct Pair
    {
        char plain;
        char replacement;
    };
    // Listed in the table's order, which PlainChar(i) must return.
    const Pair pairs[] = {{'\n', 'n'}, {'\t', 't'},  {'\v', 'v'}, {'\b', 'b'},  {'\r', 'r'}, {'\f', 'f'},
                          {'\a', 'a'}, {'\\', '\\'}, {'?', '?'},  {'\'', '\''}, {'"', '"'}};
    const CUtlCharConversion* conv = CStringEscapes();
    EXPECT_EQ('\\', conv->EscapeChar());
    EXPECT_STREQ("\"", conv->Delimiter());
    EXPECT_EQ(1, conv->DelimiterLength());
    EXPECT_EQ(1, conv->LongestReplacement());
    ASSERT_EQ(11, conv->PairCount());
    for (int i = 0; i < 11; ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(pairs[i].plain, conv->PlainChar(i));
        ASSERT_NE(nullptr, conv->GetConversionString(pairs[i].plain));
        EXPECT_EQ(std::string(1, pairs[i].replacement), conv->GetConversionString(pairs[i].plain));
        EXPECT_EQ(1, conv->GetConversionLength(pairs[i].plain));
        // The 'z' after the replacement shows that DecodeEscape consumes only one byte.
        const char text[2] = {pairs[i].replacement, 'z'};
        int used = -1;
        EXPECT_EQ(pairs[i].plain, conv->DecodeEscape(text, &used));
        EXPECT_EQ(1, used);
    }
    // A byte with no pair has no conversion string and length 0.
    EXPECT_EQ(nullptr, conv->GetConversionString('x'));
    EXPECT_EQ(0, conv->GetConversionLength('x'));
    int used = -1;
    // An unknown escape decodes to NUL and consumes nothing.
    EXPECT_EQ('\0', conv->DecodeEscape("d", &used));
    EXPECT_EQ(0, used);
}

TEST(CharConversion, NoEscapeTable)
{
    // DEL is both the escape byte and the only pair, with an empty replacement, so the longest
    // replacement is 0 and 'n' does not decode.
    const CUtlCharConversion* conv = NoEscapes();
    EXPECT_EQ('\x7f', conv->EscapeChar());
    EXPECT_STREQ("\"", conv->Delimiter());
    EXPECT_EQ(0, conv->LongestReplacement());
    ASSERT_EQ(1, conv->PairCount());
    EXPECT_EQ('\x7f', conv->PlainChar(0));
    EXPECT_STREQ("", conv->GetConversionString('\x7f'));
    int used = -1;
    EXPECT_EQ('\0', conv->DecodeEscape("n", &used));
    EXPECT_EQ(0, used);
}

TEST(CharConversion, DuplicatePairIsReportedAndTheLongestReplacementKept)
{
    const CUtlCharConversion::ConversionArray_t pairs[] = {{'x', "1"}, {'y', "22"}, {'x', "333"}};
    CSpewCapture spew;
    // 'x' appears twice, and the assertion fires once for the second one; the longest replacement
    // still counts the duplicate's 3 bytes.
    CUtlCStringConversion conv('\\', "'", 3, pairs);
    EXPECT_EQ(1, spew.Count("Assertion Failed: info.m_pReplacementString == 0"));
    EXPECT_EQ(3, conv.LongestReplacement());
    EXPECT_STREQ("'", conv.Delimiter());
}
