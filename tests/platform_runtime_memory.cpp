// The process allocator, scratch memory, the growable array and the
// key-name system.

#include <ctype.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/brendo/memalloc.h"
#include "platform/brendo/utlmemory.h"
#include "platform/mortaz/keynamehash.h"
#include "platform/mortaz/keyvaluessystem.h"
#include "tests/support/sanitized.h"
#include "tests/support/spewcapture.h"

#if TEST_C_LIBRARY_MALLOC
#include <malloc.h>
#endif

namespace
{

MemAllocStats_t Stats()
{
    MemAllocStats_t stats;
    g_pMemAlloc->GetStats(&stats);
    return stats;
}

} // namespace

// -------------------------------------------------------------- allocator ---

TEST(RuntimeMemAlloc, StatisticsBalance)
{
    const MemAllocStats_t before = Stats();

    void* a = g_pMemAlloc->Alloc(10);
    void* b = g_pMemAlloc->Alloc(200, "tests/platform_runtime_memory.cpp", __LINE__, MEMALLOC_KIND_OBJECT);
    void* c = g_pMemAlloc->Alloc(0);
    ASSERT_TRUE(a && b && c);
    EXPECT_TRUE(a != b && b != c && a != c);

    MemAllocStats_t during = Stats();
    EXPECT_EQ(during.nLiveBlocks, before.nLiveBlocks + 3);
    EXPECT_EQ(during.nLiveBytes, before.nLiveBytes + 210);
    EXPECT_EQ(during.nTotalAllocations, before.nTotalAllocations + 3);
    EXPECT_EQ(g_pMemAlloc->heapchk(), MEMALLOC_HEAP_OK);

    g_pMemAlloc->Free(a);
    g_pMemAlloc->Free(b, MEMALLOC_KIND_OBJECT);
    g_pMemAlloc->Free(c, MEMALLOC_KIND_PLAIN);
    g_pMemAlloc->Free(nullptr);
    g_pMemAlloc->Free(nullptr, MEMALLOC_KIND_OBJECT);

    const MemAllocStats_t after = Stats();
    EXPECT_EQ(after.nLiveBlocks, before.nLiveBlocks);
    EXPECT_EQ(after.nLiveBytes, before.nLiveBytes);
    EXPECT_EQ(after.nTotalAllocations, before.nTotalAllocations + 3);
}

TEST(RuntimeMemAlloc, ReallocAndSize)
{
    const MemAllocStats_t before = Stats();

    // Realloc of null allocates.
    char* p = static_cast<char*>(g_pMemAlloc->Realloc(nullptr, 16));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(g_pMemAlloc->GetSize(p), 16u);
    for (int i = 0; i < 16; ++i)
        p[i] = static_cast<char>('a' + i);

    // Growing keeps the content, shrinking keeps what still fits.
    p = static_cast<char*>(g_pMemAlloc->Realloc(p, 100000, "tests/platform_runtime_memory.cpp", __LINE__));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(g_pMemAlloc->GetSize(p), 100000u);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(p[i], static_cast<char>('a' + i));
    memset(p + 16, 'z', 100000 - 16);
    EXPECT_EQ(Stats().nLiveBytes, before.nLiveBytes + 100000);
    p = static_cast<char*>(g_pMemAlloc->Realloc(p, 4));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(g_pMemAlloc->GetSize(p), 4u);
    EXPECT_EQ(memcmp(p, "abcd", 4), 0);
    EXPECT_EQ(g_pMemAlloc->heapchk(), MEMALLOC_HEAP_OK);

    // Realloc to 0 frees.
    EXPECT_EQ(g_pMemAlloc->Realloc(p, 0), nullptr);
    EXPECT_EQ(Stats().nLiveBlocks, before.nLiveBlocks);
    EXPECT_EQ(Stats().nLiveBytes, before.nLiveBytes);
    EXPECT_EQ(g_pMemAlloc->GetSize(nullptr), 0u);
}

TEST(RuntimeMemAlloc, TagsAreWantedOnlyWhenAsked)
{
    const char* pchValue = getenv("KORVA_MEMALLOC_TAGS");
    EXPECT_EQ(g_pMemAlloc->ShouldTagAllocations(), pchValue != nullptr && strcmp(pchValue, "1") == 0);
}

TEST(RuntimeMemAlloc, DamagedBlockIsFoundAndNotFreed)
{
    if (TEST_SANITIZED)
        GTEST_SKIP() << "AddressSanitizer watches block ends itself";

    CSpewCapture capture;
    unsigned char* p = static_cast<unsigned char*>(g_pMemAlloc->Alloc(24));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(g_pMemAlloc->heapchk(), MEMALLOC_HEAP_OK);

    // One byte written past the end.
    const unsigned char saved = p[24];
    p[24] ^= 0xff;
    EXPECT_EQ(g_pMemAlloc->heapchk(), MEMALLOC_HEAP_BADNODE);
    EXPECT_EQ(g_pMemAlloc->GetSize(p), 0u);
    const size_t nLive = Stats().nLiveBlocks;
    g_pMemAlloc->Free(p); // refused: freeing it would spread the damage
    EXPECT_EQ(Stats().nLiveBlocks, nLive);
    EXPECT_EQ(capture.Count("write past the end of the block"), 3);
    EXPECT_EQ(capture.Texts(SPEW_WARNING).size(), 3u);

    // Mended, the block is sound again and can go.
    p[24] = saved;
    EXPECT_EQ(g_pMemAlloc->heapchk(), MEMALLOC_HEAP_OK);
    g_pMemAlloc->Free(p);
    EXPECT_EQ(Stats().nLiveBlocks, nLive - 1);
}

TEST(RuntimeMemAlloc, KindMismatchIsReported)
{
    CSpewCapture capture;
    void* p = g_pMemAlloc->Alloc(8, nullptr, 0, MEMALLOC_KIND_OBJECT);
    g_pMemAlloc->Free(p, MEMALLOC_KIND_PLAIN);
    EXPECT_EQ(capture.Count("block of kind 1 freed as kind 0"), 1);
    EXPECT_EQ(g_pMemAlloc->heapchk(), MEMALLOC_HEAP_OK);
}

TEST(RuntimeMemAlloc, ThreadsKeepTheLiveListSound)
{
    const MemAllocStats_t before = Stats();
    auto churn = [](int nSeed)
    {
        void* blocks[64] = {};
        for (int i = 0; i < 20000; ++i)
        {
            const int iSlot = (i * 7 + nSeed) % 64;
            if (blocks[iSlot])
                g_pMemAlloc->Free(blocks[iSlot]);
            blocks[iSlot] = g_pMemAlloc->Alloc(static_cast<size_t>(1 + (i + nSeed) % 300));
            if (i % 5 == 0)
                blocks[iSlot] = g_pMemAlloc->Realloc(blocks[iSlot], static_cast<size_t>(1 + i % 500));
        }
        for (void* p : blocks)
            g_pMemAlloc->Free(p);
    };
    std::thread t1(churn, 1);
    std::thread t2(churn, 2);
    churn(3);
    t1.join();
    t2.join();

    EXPECT_EQ(g_pMemAlloc->heapchk(), MEMALLOC_HEAP_OK);
    EXPECT_EQ(Stats().nLiveBlocks, before.nLiveBlocks);
    EXPECT_EQ(Stats().nLiveBytes, before.nLiveBytes);
}

TEST(RuntimeMemAlloc, KeptBlocksGoBackOnRequest)
{
    // Freed small blocks are kept for reuse (not under AddressSanitizer or
    // valgrind, which see every block freed) and counted as kept, not live.
    // ReleaseKeptBlocks gives the C library all but the bytes asked to stay.
    g_pMemAlloc->ReleaseKeptBlocks(0);
    const MemAllocStats_t before = Stats();
    std::vector<void*> blocks;
    for (int i = 0; i < 20000; ++i)
        blocks.push_back(g_pMemAlloc->Alloc(static_cast<size_t>(16 + i % 200)));
    for (void* p : blocks)
        g_pMemAlloc->Free(p);
    const MemAllocStats_t freed = Stats();
    EXPECT_EQ(freed.nLiveBlocks, before.nLiveBlocks);
    const bool bKeeps = freed.nKeptBytes >= before.nKeptBytes + (1u << 20);
    EXPECT_TRUE(bKeeps || TEST_SANITIZED);
#if TEST_C_LIBRARY_MALLOC
    const size_t cubInUse = mallinfo2().uordblks;
#endif

    const size_t cubStay = 64u << 10;
    g_pMemAlloc->ReleaseKeptBlocks(cubStay);
    const MemAllocStats_t released = Stats();
    EXPECT_LE(released.nKeptBytes, cubStay);
    EXPECT_TRUE(released.nKeptBytes > 0 || !bKeeps);
    EXPECT_EQ(released.nLiveBlocks, before.nLiveBlocks);
#if TEST_C_LIBRARY_MALLOC
    // Given back for real: the C library holds that much less in use.
    EXPECT_LE(mallinfo2().uordblks + (freed.nKeptBytes - released.nKeptBytes), cubInUse);
#endif

    // What stays still serves requests; nothing is damaged.
    void* p = g_pMemAlloc->Alloc(40);
    ASSERT_NE(p, nullptr);
    memset(p, 0x5a, 40);
    EXPECT_EQ(g_pMemAlloc->heapchk(), MEMALLOC_HEAP_OK);
    g_pMemAlloc->Free(p);
    g_pMemAlloc->ReleaseKeptBlocks(0);
    EXPECT_EQ(Stats().nKeptBytes, 0u);
    EXPECT_EQ(Stats().nLiveBytes, before.nLiveBytes);
}

// ---------------------------------------------------------------- scratch ---

TEST(RuntimeScratch, MostRecentBlockIsFreedFirst)
{
    const MemAllocStats_t before = Stats();
    char* a = static_cast<char*>(MemAllocScratch(100));
    char* b = static_cast<char*>(MemAllocScratch(5000));
    ASSERT_TRUE(a && b);
    memset(a, 'a', 100);
    memset(b, 'b', 5000);
    EXPECT_EQ(Stats().nLiveBlocks, before.nLiveBlocks + 2);

    MemFreeScratch(); // b
    EXPECT_EQ(Stats().nLiveBlocks, before.nLiveBlocks + 1);
    EXPECT_EQ(a[0], 'a');
    EXPECT_EQ(a[99], 'a');
    MemFreeScratch(); // a
    EXPECT_EQ(Stats().nLiveBlocks, before.nLiveBlocks);
    EXPECT_EQ(Stats().nLiveBytes, before.nLiveBytes);
    EXPECT_EQ(g_pMemAlloc->heapchk(), MEMALLOC_HEAP_OK);

    // A release with nothing taken is reported and changes nothing.
    CSpewCapture capture;
    MemFreeScratch();
    EXPECT_EQ(capture.Count("MemFreeScratch: no scratch block to free"), 1);
    EXPECT_EQ(Stats().nLiveBlocks, before.nLiveBlocks);
}

// --------------------------------------------------------- growable array ---

std::vector<int> Contents(const CUtlVector<int>& v)
{
    return std::vector<int>(v.Base(), v.Base() + v.Count());
}

// Inserts and removals anywhere keep the order of the rest, through the
// growth of the block.
TEST(RuntimeUtlVector, InsertsAndRemovalsKeepTheOrder)
{
    CUtlVector<int> v;
    std::vector<int> expected;
    for (int i = 0; i < 40; ++i)
    {
        const int iAt = (i * 7) % (v.Count() + 1);
        ASSERT_TRUE(v.InsertBefore(iAt, i));
        expected.insert(expected.begin() + iAt, i);
    }
    const int rgn[] = {100, 101, 102};
    ASSERT_TRUE(v.AddMultipleToTail(rgn, 3));
    expected.insert(expected.end(), rgn, rgn + 3);
    v.Remove(0);
    v.Remove(v.Count() - 1);
    v.Remove(17);
    expected.erase(expected.begin());
    expected.pop_back();
    expected.erase(expected.begin() + 17);
    EXPECT_EQ(Contents(v), expected);

    v.Truncate(50); // more than it holds: nothing goes
    EXPECT_EQ(Contents(v), expected);
    v.Truncate(5);
    expected.resize(5);
    EXPECT_EQ(Contents(v), expected);
    v.RemoveAll();
    EXPECT_EQ(v.Count(), 0);
    ASSERT_TRUE(v.AddToTail(9));
    EXPECT_EQ(Contents(v), std::vector<int>{9});
}

// A growth past what an int counts is refused before any memory is touched,
// and the array stays as it was.
TEST(RuntimeUtlVector, GrowthPastTheCountIsRefused)
{
    CUtlVector<char> v;
    ASSERT_TRUE(v.AddMultipleToTail("ab", 2));
    const MemAllocStats_t before = Stats();
    EXPECT_FALSE(v.AddMultipleToTail(v.Base(), INT_MAX));
    EXPECT_EQ(Stats().nTotalAllocations, before.nTotalAllocations);
    EXPECT_EQ(v.Count(), 2);
    EXPECT_EQ(std::string(v.Base(), 2), "ab");
}

// ------------------------------------------------------- key-name system ---

TEST(RuntimeKeyNames, CaseVariantsKeepTheirSpellingAndLookUpAsOneName)
{
    IKeyValuesSystem* pSystem = KeyValuesSystem();
    ASSERT_NE(pSystem, nullptr);
    EXPECT_EQ(KeyValuesSystem(), pSystem);

    EXPECT_EQ(pSystem->GetSymbolForString("RuntimeTest_Unentered_Name"), INVALID_KEY_SYMBOL);
    EXPECT_EQ(pSystem->GetSymbolForString(nullptr), INVALID_KEY_SYMBOL);
    // A lookup enters nothing.
    EXPECT_EQ(pSystem->GetSymbolForString("RuntimeTest_Unentered_Name"), INVALID_KEY_SYMBOL);

    const int nCountBefore = pSystem->GetSymbolCount();
    int nEntered = -1;
    const HKeySymbol first = pSystem->GetSymbolForNewKey("RuntimeTest_Run Process", &nEntered);
    EXPECT_GE(first, 0);
    EXPECT_EQ(nEntered, 1);
    const char* pchFirst = pSystem->GetStringForSymbol(first);
    EXPECT_STREQ(pchFirst, "RuntimeTest_Run Process");
    EXPECT_EQ(pSystem->GetGroupForSymbol(first), first);

    // Each spelling is a symbol of its own with its own text; all of them,
    // and a case never entered, look up as the first spelling's group.
    const char* variants[] = {"RUNTIMETEST_RUN PROCESS", "runtimetest_run process", "RuntimeTest_RUN process"};
    for (const char* pchVariant : variants)
    {
        const HKeySymbol symbol = pSystem->GetSymbolForNewKey(pchVariant, &nEntered);
        EXPECT_EQ(nEntered, 1) << pchVariant;
        EXPECT_GT(symbol, first) << pchVariant;
        EXPECT_STREQ(pSystem->GetStringForSymbol(symbol), pchVariant);
        EXPECT_EQ(pSystem->GetGroupForSymbol(symbol), first) << pchVariant;
        EXPECT_EQ(pSystem->GetSymbolForString(pchVariant), first) << pchVariant;
        // Entered again, the spelling is found, not entered twice.
        EXPECT_EQ(pSystem->GetSymbolForNewKey(pchVariant, &nEntered), symbol) << pchVariant;
        EXPECT_EQ(nEntered, 0) << pchVariant;
    }
    EXPECT_EQ(pSystem->GetSymbolForString("rUNTIMEtEST_rUN pROCESS"), first);
    EXPECT_EQ(pSystem->GetSymbolForNewKey("RuntimeTest_Run Process", &nEntered), first);
    EXPECT_EQ(nEntered, 0);
    EXPECT_EQ(pSystem->GetStringForSymbol(first), pchFirst);
    EXPECT_STREQ(pchFirst, "RuntimeTest_Run Process");
    EXPECT_EQ(pSystem->GetSymbolCount(), nCountBefore + 4);

    // Names that differ in more than ASCII case are other names.
    const HKeySymbol other = pSystem->GetSymbolForNewKey("RuntimeTest_Run Process ", nullptr);
    EXPECT_NE(other, first);
    EXPECT_EQ(pSystem->GetGroupForSymbol(other), other);
    const HKeySymbol accented = pSystem->GetSymbolForNewKey("RuntimeTest_\xC9", nullptr);
    EXPECT_EQ(pSystem->GetSymbolForString("RuntimeTest_\xE9"), INVALID_KEY_SYMBOL);
    const HKeySymbol accentedLower = pSystem->GetSymbolForNewKey("RuntimeTest_\xE9", nullptr);
    EXPECT_NE(accentedLower, accented);
    EXPECT_EQ(pSystem->GetGroupForSymbol(accentedLower), accentedLower);

    const HKeySymbol invalid[] = {INVALID_KEY_SYMBOL, -2, 0x7fffffff};
    for (HKeySymbol symbol : invalid)
    {
        EXPECT_STREQ(pSystem->GetStringForSymbol(symbol), "") << symbol;
        EXPECT_EQ(pSystem->GetGroupForSymbol(symbol), INVALID_KEY_SYMBOL) << symbol;
    }
    // A null name for a new key is the empty name.
    EXPECT_EQ(pSystem->GetSymbolForNewKey(nullptr, nullptr), pSystem->GetSymbolForNewKey("", nullptr));
}

TEST(RuntimeKeyNames, TextsStayValidAsTheTableGrows)
{
    IKeyValuesSystem* pSystem = KeyValuesSystem();
    const HKeySymbol first = pSystem->GetSymbolForNewKey("RuntimeTest_Growth_First", nullptr);
    const char* pchFirst = pSystem->GetStringForSymbol(first);

    const int nCountBefore = pSystem->GetSymbolCount();
    const int nNames = 20000;
    std::vector<HKeySymbol> symbols;
    std::vector<const char*> texts;
    for (int i = 0; i < nNames; ++i)
    {
        const std::string name = "RuntimeTest_Growth_" + std::to_string(i);
        symbols.push_back(pSystem->GetSymbolForNewKey(name.c_str(), nullptr));
        texts.push_back(pSystem->GetStringForSymbol(symbols.back()));
    }
    EXPECT_EQ(pSystem->GetSymbolCount(), nCountBefore + nNames);

    // Every name kept its own symbol and its text where it was first stored.
    EXPECT_EQ(pSystem->GetStringForSymbol(first), pchFirst);
    EXPECT_STREQ(pchFirst, "RuntimeTest_Growth_First");
    for (int i = 0; i < nNames; ++i)
    {
        const std::string name = "RUNTIMETEST_GROWTH_" + std::to_string(i);
        ASSERT_EQ(pSystem->GetSymbolForString(name.c_str()), symbols[i]) << name;
        ASSERT_EQ(pSystem->GetStringForSymbol(symbols[i]), texts[i]) << name;
        ASSERT_STREQ(texts[i], ("RuntimeTest_Growth_" + std::to_string(i)).c_str());
    }

    // A very long name is kept whole.
    const std::string longName(100000, 'k');
    const HKeySymbol longSymbol = pSystem->GetSymbolForNewKey(longName.c_str(), nullptr);
    EXPECT_EQ(pSystem->GetStringForSymbol(longSymbol), longName);
}

TEST(RuntimeKeyNames, ThreadsEnteringTheSameNamesAgree)
{
    IKeyValuesSystem* pSystem = KeyValuesSystem();
    const int nCountBefore = pSystem->GetSymbolCount();
    const int nNames = 3000;
    std::vector<HKeySymbol> results[3];
    std::vector<std::string> misread[3];
    auto spelling = [](int iThread, int i)
    {
        // Thread 1 spells the names in capitals, the others alike.
        std::string name = "RuntimeTest_Shared_" + std::to_string(i);
        if (iThread == 1)
            for (char& c : name)
                c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
        return name;
    };
    auto enter = [&](int iThread)
    {
        for (int i = 0; i < nNames; ++i)
        {
            const std::string name = spelling(iThread, i);
            const HKeySymbol symbol = pSystem->GetSymbolForNewKey(name.c_str(), nullptr);
            results[iThread].push_back(symbol);
            // Read back at once, while the other threads enter more names.
            if (name != pSystem->GetStringForSymbol(symbol))
                misread[iThread].push_back(name);
        }
    };
    std::thread t1(enter, 1);
    std::thread t2(enter, 2);
    enter(0);
    t1.join();
    t2.join();

    EXPECT_EQ(pSystem->GetSymbolCount(), nCountBefore + 2 * nNames);
    EXPECT_EQ(results[0], results[2]);
    for (int iThread = 0; iThread < 3; ++iThread)
        EXPECT_TRUE(misread[iThread].empty()) << misread[iThread].front();
    for (int i = 0; i < nNames; ++i)
    {
        // Both spellings are one group, named by whichever came first.
        ASSERT_NE(results[1][i], results[0][i]) << i;
        const HKeySymbol group = pSystem->GetGroupForSymbol(results[0][i]);
        ASSERT_EQ(pSystem->GetGroupForSymbol(results[1][i]), group) << i;
        ASSERT_TRUE(group == results[0][i] || group == results[1][i]) << i;
        ASSERT_EQ(pSystem->GetSymbolForString(spelling(0, i).c_str()), group) << i;
    }
}

// The spellings of a name are placed by one hash of their folded bytes. Every
// byte value in every position of a word folds as it does alone: only
// 'A'..'Z' change, and no byte disturbs its neighbours.
TEST(RuntimeKeyNames, FoldedHashIgnoresOnlyAsciiCase)
{
    const unsigned char neighbours[] = {0x00, 'Z', '@', 'a', 0x7F, 0x80, 0xDA, 0xFF};
    for (unsigned char neighbour : neighbours)
    {
        for (int iByte = 0; iByte < 8; ++iByte)
        {
            for (int c = 0; c < 256; ++c)
            {
                unsigned char bytes[8];
                memset(bytes, neighbour, sizeof(bytes));
                bytes[iByte] = static_cast<unsigned char>(c);
                uint64_t nWord, nFolded;
                memcpy(&nWord, bytes, sizeof(nWord));
                for (unsigned char& b : bytes)
                    b = static_cast<unsigned char>(b >= 'A' && b <= 'Z' ? b + 32 : b);
                memcpy(&nFolded, bytes, sizeof(nFolded));
                ASSERT_EQ(keynames::FoldWord(nWord), nFolded) << c << " at " << iByte << " by " << int(neighbour);
            }
        }
    }
    // Every length, the bytes after whole words too: the spellings of a name
    // hash alike, and a name that differs in a byte past the ASCII letters
    // or in length hashes otherwise.
    const std::string base = "Run Process_Wait.For.Exit-Z@[`{";
    for (size_t cch = 0; cch <= base.size(); ++cch)
    {
        std::string lower = base.substr(0, cch), upper = lower;
        for (char& c : lower)
            c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        for (char& c : upper)
            c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
        const uint32_t nHash = keynames::HashFolded(base.data(), cch);
        EXPECT_EQ(keynames::HashFolded(lower.data(), cch), nHash) << cch;
        EXPECT_EQ(keynames::HashFolded(upper.data(), cch), nHash) << cch;
        EXPECT_NE(keynames::HashFolded(base.data(), cch + 1), nHash) << cch;
        if (cch > 0)
        {
            std::string accented = lower;
            accented[cch - 1] = static_cast<char>(0xC9);
            EXPECT_NE(keynames::HashFolded(accented.data(), cch), nHash) << cch;
        }
    }
}

// Each name has three spellings, entered in one of three orders, a round of
// every name at a time, so the table grows and carries its spellings over
// between (and during) the rounds. Whatever the order, a spelling joins the
// group of the first one entered.
TEST(RuntimeKeyNames, CaseVariantsJoinTheirGroupAcrossGrowth)
{
    IKeyValuesSystem* pSystem = KeyValuesSystem();
    const int nNames = 30000;
    auto spelling = [](int iName, int iCase)
    {
        std::string name = "RuntimeTest_Variant_" + std::to_string(iName) + "_Name";
        for (size_t i = 0; i < name.size(); ++i)
        {
            const unsigned char c = static_cast<unsigned char>(name[i]);
            if (iCase == 1 || (iCase == 2 && i % 2))
                name[i] = static_cast<char>(toupper(c));
            else if (iCase == 0)
                name[i] = static_cast<char>(tolower(c));
        }
        return name;
    };
    const int orders[3][3] = {{0, 1, 2}, {2, 0, 1}, {1, 2, 0}};
    std::vector<HKeySymbol> symbols(static_cast<size_t>(nNames) * 3, INVALID_KEY_SYMBOL);
    for (int iRound = 0; iRound < 3; ++iRound)
    {
        for (int i = 0; i < nNames; ++i)
        {
            const int iCase = orders[i % 3][iRound];
            const HKeySymbol first = iRound ? symbols[i * 3 + orders[i % 3][0]] : INVALID_KEY_SYMBOL;
            int nEntered = 0;
            const HKeySymbol symbol = pSystem->GetSymbolForNewKey(spelling(i, iCase).c_str(), &nEntered);
            ASSERT_EQ(nEntered, 1) << spelling(i, iCase);
            symbols[i * 3 + iCase] = symbol;
            ASSERT_EQ(pSystem->GetGroupForSymbol(symbol), iRound ? first : symbol) << spelling(i, iCase);
            // A case never entered finds the group as well.
            ASSERT_EQ(pSystem->GetSymbolForString(("rUNTIMEtEST_vARIANT_" + std::to_string(i) + "_nAME").c_str()),
                      iRound ? first : symbol)
                << i;
        }
    }
    for (int i = 0; i < nNames; ++i)
    {
        const HKeySymbol first = symbols[i * 3 + orders[i % 3][0]];
        for (int iCase = 0; iCase < 3; ++iCase)
        {
            int nEntered = 1;
            ASSERT_EQ(pSystem->GetSymbolForNewKey(spelling(i, iCase).c_str(), &nEntered), symbols[i * 3 + iCase]);
            ASSERT_EQ(nEntered, 0);
            ASSERT_STREQ(pSystem->GetStringForSymbol(symbols[i * 3 + iCase]), spelling(i, iCase).c_str());
            ASSERT_EQ(pSystem->GetGroupForSymbol(symbols[i * 3 + iCase]), first) << spelling(i, iCase);
            ASSERT_EQ(pSystem->GetSymbolForString(spelling(i, iCase).c_str()), first) << spelling(i, iCase);
        }
    }
}

// Two names whose folded hashes are equal lie on one probe sequence and are
// told apart by their text: neither joins the other's group, in any order of
// their spellings.
TEST(RuntimeKeyNames, NamesWithCollidingHashesStayApart)
{
    auto name = [](int i) { return "RuntimeTest_Collide_" + std::to_string(i); };
    auto upper = [](std::string s)
    {
        for (char& c : s)
            c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
        return s;
    };
    // By the birthday bound, a few hundred thousand names hold a few pairs
    // with equal 32-bit hashes.
    const char* orders[] = {"aAbB", "abAB", "ABba", "bAaB"};
    const size_t nPairs = sizeof(orders) / sizeof(orders[0]);
    std::vector<std::pair<uint32_t, int>> hashes;
    std::vector<std::pair<std::string, std::string>> pairs;
    for (int nTried = 0; pairs.size() < nPairs && nTried < 4000000; nTried += 100000)
    {
        for (int i = nTried; i < nTried + 100000; ++i)
            hashes.emplace_back(keynames::HashFolded(name(i).data(), name(i).size()), i);
        std::sort(hashes.begin(), hashes.end());
        pairs.clear();
        for (size_t i = 1; i < hashes.size(); ++i)
            if (hashes[i].first == hashes[i - 1].first)
                pairs.emplace_back(name(hashes[i - 1].second), name(hashes[i].second));
    }
    ASSERT_GE(pairs.size(), nPairs);

    IKeyValuesSystem* pSystem = KeyValuesSystem();
    for (size_t iOrder = 0; iOrder < nPairs; ++iOrder)
    {
        const char* pchOrder = orders[iOrder];
        const std::string names[2] = {pairs[iOrder].first, pairs[iOrder].second};
        HKeySymbol first[2] = {INVALID_KEY_SYMBOL, INVALID_KEY_SYMBOL};
        for (const char* pch = pchOrder; *pch; ++pch)
        {
            const int iName = *pch == 'b' || *pch == 'B';
            const std::string spelled = isupper(static_cast<unsigned char>(*pch)) ? upper(names[iName]) : names[iName];
            int nEntered = 0;
            const HKeySymbol symbol = pSystem->GetSymbolForNewKey(spelled.c_str(), &nEntered);
            ASSERT_EQ(nEntered, 1) << spelled;
            if (first[iName] < 0)
                first[iName] = symbol;
            EXPECT_EQ(pSystem->GetGroupForSymbol(symbol), first[iName]) << spelled << " in " << pchOrder;
            EXPECT_STREQ(pSystem->GetStringForSymbol(symbol), spelled.c_str());
        }
        EXPECT_NE(first[0], first[1]) << pchOrder;
        EXPECT_EQ(pSystem->GetSymbolForString(upper(names[0]).c_str()), first[0]) << pchOrder;
        EXPECT_EQ(pSystem->GetSymbolForString(names[1].c_str()), first[1]) << pchOrder;
    }
}

// One thread enters names enough for the table to be replaced and carried
// over at least once, while another looks up names entered before and names
// the first has just entered: every lookup finds its name.
TEST(RuntimeKeyNames, LookupsDuringGrowthOnAnotherThread)
{
    IKeyValuesSystem* pSystem = KeyValuesSystem();
    auto upper = [](std::string s)
    {
        for (char& c : s)
            c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
        return s;
    };
    const int nBefore = 2000;
    std::vector<std::string> before;
    std::vector<HKeySymbol> beforeSymbols;
    for (int i = 0; i < nBefore; ++i)
    {
        before.push_back("RuntimeTest_Before_" + std::to_string(i));
        beforeSymbols.push_back(pSystem->GetSymbolForNewKey(before.back().c_str(), nullptr));
    }
    // The table is replaced when it holds twice what it held at some point
    // before: entering as many names as there are, and more, crosses that.
    const int nDuring = pSystem->GetSymbolCount() + 4096;
    std::vector<std::string> during;
    for (int i = 0; i < nDuring; ++i)
        during.push_back("RuntimeTest_During_" + std::to_string(i));
    std::vector<HKeySymbol> duringSymbols(static_cast<size_t>(nDuring), INVALID_KEY_SYMBOL);
    std::atomic<int> nDone{0};
    std::thread writer(
        [&]
        {
            for (int i = 0; i < nDuring; ++i)
            {
                duringSymbols[i] = pSystem->GetSymbolForNewKey(during[i].c_str(), nullptr);
                nDone.store(i + 1, std::memory_order_release);
            }
        });

    std::vector<std::string> missed;
    for (int nRead = 0; nDone.load(std::memory_order_acquire) < nDuring || nRead == 0; ++nRead)
    {
        for (int i = 0; i < nBefore && missed.size() < 10; ++i)
        {
            int nEntered = 1;
            if (pSystem->GetSymbolForString(upper(before[i]).c_str()) != beforeSymbols[i] ||
                pSystem->GetSymbolForNewKey(before[i].c_str(), &nEntered) != beforeSymbols[i] || nEntered)
                missed.push_back(before[i]);
            const int nSeen = nDone.load(std::memory_order_acquire);
            if (nSeen > 0)
            {
                const int j = (i % 2) ? nSeen - 1 : (i * 7919) % nSeen;
                if (pSystem->GetSymbolForString(upper(during[j]).c_str()) != duringSymbols[j])
                    missed.push_back(during[j]);
            }
        }
    }
    writer.join();
    EXPECT_TRUE(missed.empty()) << missed.front();
    for (int i = 0; i < nDuring; ++i)
        ASSERT_EQ(pSystem->GetSymbolForString(during[i].c_str()), duringSymbols[i]) << during[i];
}

TEST(RuntimeKeyNames, NodeMemoryIsReused)
{
    IKeyValuesSystem* pSystem = KeyValuesSystem();
    const int nSize = static_cast<int>(KEYVALUES_NODE_SIZE);
    std::vector<unsigned char*> nodes;
    for (int i = 0; i < 10000; ++i)
    {
        unsigned char* p = static_cast<unsigned char*>(pSystem->AllocKeyValuesMemory(nSize));
        ASSERT_NE(p, nullptr);
        memset(p, i & 0xff, static_cast<size_t>(nSize));
        nodes.push_back(p);
    }
    // No two live nodes overlap: each still holds its own pattern.
    for (int i = 0; i < 10000; ++i)
        for (int j = 0; j < nSize; ++j)
            ASSERT_EQ(nodes[i][j], i & 0xff) << i;

    // A block bigger than a node also comes and goes through the system.
    unsigned char* pBig = static_cast<unsigned char*>(pSystem->AllocKeyValuesMemory(4096));
    ASSERT_NE(pBig, nullptr);
    memset(pBig, 0x5a, 4096);

    const MemAllocStats_t before = Stats();
    for (unsigned char* p : nodes)
        pSystem->FreeKeyValuesMemory(p);
    pSystem->FreeKeyValuesMemory(pBig);
    pSystem->FreeKeyValuesMemory(nullptr);
    EXPECT_EQ(g_pMemAlloc->heapchk(), MEMALLOC_HEAP_OK);

    // Released nodes serve the next requests without new memory.
    const MemAllocStats_t afterFree = Stats();
    for (unsigned char*& p : nodes)
        p = static_cast<unsigned char*>(pSystem->AllocKeyValuesMemory(nSize));
    if (!TEST_SANITIZED)
    {
        EXPECT_EQ(afterFree.nLiveBlocks, before.nLiveBlocks - 1); // only the big block went back
        EXPECT_EQ(Stats().nTotalAllocations, afterFree.nTotalAllocations);
    }
    for (unsigned char* p : nodes)
        pSystem->FreeKeyValuesMemory(p);
}

TEST(RuntimeKeyNames, NodesTakenManyAtATime)
{
    IKeyValuesSystem* pSystem = KeyValuesSystem();
    const int nNodeSize = static_cast<int>(KEYVALUES_NODE_SIZE);
    const int nCount = 300; // more than a reader takes at once

    std::vector<void*> ppNodes(nCount, nullptr);
    ASSERT_EQ(pSystem->AllocKeyValuesMemoryBlock(nNodeSize, ppNodes.data(), nCount), nCount);
    // Every node is a distinct, whole node: each keeps its own pattern.
    for (int i = 0; i < nCount; ++i)
    {
        ASSERT_NE(ppNodes[i], nullptr) << i;
        memset(ppNodes[i], i & 0xff, static_cast<size_t>(nNodeSize));
    }
    for (int i = 0; i < nCount; ++i)
    {
        for (int j = 0; j < nNodeSize; ++j)
            ASSERT_EQ(static_cast<unsigned char*>(ppNodes[i])[j], i & 0xff) << i;
    }
    EXPECT_EQ(g_pMemAlloc->heapchk(), MEMALLOC_HEAP_OK);

    // Nodes taken at once go back one by one and serve single requests.
    for (void* pNode : ppNodes)
        pSystem->FreeKeyValuesMemory(pNode);
    const MemAllocStats_t afterFree = Stats();
    if (!TEST_SANITIZED)
    {
        void* pAgain = pSystem->AllocKeyValuesMemory(nNodeSize);
        EXPECT_NE(std::find(ppNodes.begin(), ppNodes.end(), pAgain), ppNodes.end());
        EXPECT_EQ(Stats().nTotalAllocations, afterFree.nTotalAllocations);
        pSystem->FreeKeyValuesMemory(pAgain);
    }

    // Blocks bigger than a node are blocks of the allocator, each counted
    // live until it goes back.
    const MemAllocStats_t beforeBig = Stats();
    void* ppBig[5] = {};
    ASSERT_EQ(pSystem->AllocKeyValuesMemoryBlock(1000, ppBig, 5), 5);
    EXPECT_EQ(Stats().nLiveBlocks, beforeBig.nLiveBlocks + 5);
    for (void* p : ppBig)
    {
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(g_pMemAlloc->GetSize(p), 1000u);
        memset(p, 0x33, 1000);
    }
    for (void* p : ppBig)
        pSystem->FreeKeyValuesMemory(p);
    EXPECT_EQ(Stats().nLiveBlocks, beforeBig.nLiveBlocks);

    // Asking for none takes none.
    void* pUntouched = &ppBig;
    EXPECT_EQ(pSystem->AllocKeyValuesMemoryBlock(nNodeSize, &pUntouched, 0), 0);
    EXPECT_EQ(pUntouched, static_cast<void*>(&ppBig));
    EXPECT_EQ(g_pMemAlloc->heapchk(), MEMALLOC_HEAP_OK);
}

TEST(RuntimeKeyNames, NodeMemoryWithNoKeyLeftGoesBack)
{
    // ReleaseFreeMemory gives back node memory whose nodes are all free, but
    // for a little kept for the next reader; memory that still holds a live
    // node stays, the node untouched, and nodes taken afterwards are the free
    // ones around it.
    IKeyValuesSystem* pSystem = KeyValuesSystem();
    pSystem->ReleaseFreeMemory();
    const MemAllocStats_t start = Stats();
    const int nNodeSize = static_cast<int>(KEYVALUES_NODE_SIZE);
    // About 10 MB of nodes whatever a node's size, so the chunks that stay
    // (those of the four live nodes and the few kept) are a small part of it.
    const int nCount = static_cast<int>((10u << 20) / KEYVALUES_NODE_SIZE);
    std::vector<void*> nodes(nCount, nullptr);
    ASSERT_EQ(pSystem->AllocKeyValuesMemoryBlock(nNodeSize, nodes.data(), nCount), nCount);
    // Live bytes above the start (signed: what went before may go too).
    auto grown = [&start] { return static_cast<long long>(Stats().nLiveBytes - start.nLiveBytes); };
    const long long cubTaken = grown();

    // Four nodes stay live, far apart; every other node goes.
    std::vector<unsigned char*> live;
    for (int i = 0; i < nCount; ++i)
    {
        if (i % (nCount / 4) == nCount / 8)
        {
            live.push_back(static_cast<unsigned char*>(nodes[i]));
            memset(live.back(), 0xA0 + static_cast<int>(live.size()), static_cast<size_t>(nNodeSize));
        }
        else
        {
            pSystem->FreeKeyValuesMemory(nodes[i]);
        }
    }
    pSystem->ReleaseFreeMemory();
    EXPECT_LT(grown(), cubTaken / 4);

    // The free nodes are found again, none of them a live one.
    ASSERT_EQ(pSystem->AllocKeyValuesMemoryBlock(nNodeSize, nodes.data(), nCount), nCount);
    for (void* pNode : nodes)
    {
        ASSERT_EQ(std::find(live.begin(), live.end(), pNode), live.end());
        memset(pNode, 0x11, static_cast<size_t>(nNodeSize));
    }
    for (size_t i = 0; i < live.size(); ++i)
        for (int j = 0; j < nNodeSize; ++j)
            ASSERT_EQ(live[i][j], 0xA0 + static_cast<int>(i + 1)) << i;

    for (void* pNode : nodes)
        pSystem->FreeKeyValuesMemory(pNode);
    for (unsigned char* pNode : live)
        pSystem->FreeKeyValuesMemory(pNode);
    pSystem->ReleaseFreeMemory();
    EXPECT_LT(grown(), cubTaken / 4);
    EXPECT_EQ(g_pMemAlloc->heapchk(), MEMALLOC_HEAP_OK);
}

TEST(RuntimeKeyNames, ANameOfKnownLengthIsTheSameSymbol)
{
    // Every length a spelling's hash reads differently: none, fewer than
    // four, four to seven, whole words, and whole words with a rest.
    IKeyValuesSystem* pSystem = KeyValuesSystem();
    const std::string stem = "KnownLength_abcdefghijklmnopqrstuvwxyz";
    for (size_t cch = 0; cch <= stem.size(); ++cch)
    {
        const std::string name = stem.substr(stem.size() - cch);
        int nEntered = -1;
        const HKeySymbol symbol = pSystem->GetSymbolForNewKey(name.c_str(), static_cast<int>(cch), &nEntered);
        ASSERT_GE(symbol, 0) << name;
        EXPECT_STREQ(pSystem->GetStringForSymbol(symbol), name.c_str());
        EXPECT_EQ(pSystem->GetSymbolForNewKey(name.c_str(), &nEntered), symbol) << name;
        EXPECT_EQ(nEntered, 0) << name;
        EXPECT_EQ(pSystem->GetSymbolForNewKey(name.c_str(), static_cast<int>(cch), &nEntered), symbol) << name;
        EXPECT_EQ(nEntered, 0) << name;
        if (cch == 0)
            continue;
        // Each byte counts, the last one too.
        for (size_t i : {static_cast<size_t>(0), cch / 2, cch - 1})
        {
            std::string other = name;
            other[i] = other[i] == '#' ? '$' : '#';
            const HKeySymbol otherSymbol = pSystem->GetSymbolForNewKey(other.c_str(), static_cast<int>(cch), nullptr);
            EXPECT_NE(otherSymbol, symbol) << other;
            EXPECT_STREQ(pSystem->GetStringForSymbol(otherSymbol), other.c_str());
            EXPECT_EQ(pSystem->GetSymbolForNewKey(other.c_str(), nullptr), otherSymbol) << other;
        }
    }
    // A null name is the empty name; a negative length means the name is
    // measured.
    EXPECT_EQ(pSystem->GetSymbolForNewKey(nullptr, 5, nullptr), pSystem->GetSymbolForNewKey("", nullptr));
    EXPECT_EQ(pSystem->GetSymbolForNewKey("KnownLength_measured", -1, nullptr),
              pSystem->GetSymbolForNewKey("KnownLength_measured", nullptr));
}
