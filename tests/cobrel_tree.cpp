// The key-value tree: lookups and paths, sub-keys and iterators, the typed
// getters and setters, and the release of whole trees.
#include <limits.h>
#include <math.h>
#include <string.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cobrel/keyvalues.h"
#include "cobrel/utlbuffer.h"
#include "platform/brendo/memalloc.h"
#include "tests/support/forwardingalloc.h"
#include "tests/support/spewcapture.h"

namespace
{

// A root key destroyed at the end of the scope.
class CRoot
{
public:
    // Allocates the tree with new and keeps sole ownership of it; the key is released through
    // Destroy rather than delete, as every tree in this file is released.
    explicit CRoot(const char* pchName = "root") : m_pKey(new KeyValues(pchName)) {}
    // m_pKey is null after an early Destroy(), so the destructor then skips a second release.
    ~CRoot()
    {
        if (m_pKey)
            m_pKey->Destroy();
    }
    // Copying is deleted so that two wrappers never release one tree twice.
    CRoot(const CRoot&) = delete;
    CRoot& operator=(const CRoot&) = delete;

    // Forwards member calls to the held key, so root->X() calls KeyValues::X on it; after
    // Destroy() the held pointer is null.
    KeyValues* operator->() const { return m_pKey; }
    KeyValues* Get() const { return m_pKey; }
    // Destroys the tree now.
    void Destroy()
    {
        // Call at most once: the tree is released here and the pointer cleared, so the destructor
        // sees it is already gone.
        m_pKey->Destroy();
        m_pKey = nullptr;
    }

private:
    KeyValues* m_pKey;
};

// Reads the allocator's current count of live blocks; tests take it before building a tree and
// again after destroying it, and equal counts show that every block made was released.
size_t LiveBlocks()
{
    MemAllocStats_t stats;
    g_pMemAlloc->GetStats(&stats);
    return stats.nLiveBlocks;
}

// Walks the sibling list from GetFirstSubKey through GetNextKey, so only direct sub-keys count; a
// key with no sub-keys gives 0.
int CountSubKeys(const KeyValues* pKey)
{
    int n = 0;
    for (const KeyValues* pSub = pKey->GetFirstSubKey(); pSub; pSub = pSub->GetNextKey())
        ++n;
    return n;
}

} // namespace

// ---------------------------------------------------------------- lookups ---

TEST(KeyValuesTree, PathWithCreateMakesNestedBlocks)
{
    CRoot root;
    // Gives the root a text value first, so the test can show that making a path below it turns it
    // into a block of TYPE_NONE.
    root->SetStringValue(nullptr, "was text");

    // With create set, each missing part of the path is made in turn (x under root, y under x, z
    // under y), and the key of the last part is returned.
    KeyValues* z = root->LookupKey("x/y/z", true);
    ASSERT_NE(nullptr, z);
    EXPECT_STREQ("z", z->GetKeyName());

    KeyValues* x = root->GetFirstSubKey();
    ASSERT_NE(nullptr, x);
    KeyValues* y = x->GetFirstSubKey();
    ASSERT_NE(nullptr, y);
    EXPECT_STREQ("x", x->GetKeyName());
    EXPECT_STREQ("y", y->GetKeyName());
    EXPECT_EQ(z, y->GetFirstSubKey());
    // The root's earlier text gives way once it holds a sub-key; the keys made along the path hold
    // no value either.
    EXPECT_EQ(KeyValues::TYPE_NONE, root->GetDataType());
    EXPECT_EQ(KeyValues::TYPE_NONE, x->GetDataType());
    EXPECT_EQ(KeyValues::TYPE_NONE, y->GetDataType());
    // Only x sits directly under root; y and z lie deeper and are not counted.
    EXPECT_EQ(1, CountSubKeys(root.Get()));

    EXPECT_EQ(z, root->LookupKey("x/y/z"));
    // A trailing slash adds an empty last part, and the lookup returns the key of the last
    // non-empty part, y here.
    EXPECT_EQ(y, root->LookupKey("x/y/"));
    EXPECT_EQ(y, x->LookupKey("y"));

    // A created key goes after the last sub-key scanned.
    KeyValues* w = root->LookupKey("x/w", true);
    ASSERT_NE(nullptr, w);
    EXPECT_EQ(w, y->GetNextKey());
    // The root's escape flag was never set, and a created key takes its flag from its parent, so w
    // reports false.
    EXPECT_FALSE(w->GetEscapeSequences());
}

TEST(KeyValuesTree, LookupWithoutCreateFindsNothingMissing)
{
    CRoot root;
    // Makes one sub-key named present, a block with nothing below it.
    root->LookupKey("present", true);

    // A null or empty path names the key the lookup is called on.
    EXPECT_EQ(root.Get(), root->LookupKey(nullptr));
    EXPECT_EQ(root.Get(), root->LookupKey(""));
    // Without create, a missing part anywhere in the path gives null and makes nothing, as the
    // count of one at the end shows.
    EXPECT_EQ(nullptr, root->LookupKey("x/y"));
    EXPECT_EQ(nullptr, root->LookupKey("present/y"));
    EXPECT_EQ(nullptr, root->LookupKey("a name no key ever had"));
    EXPECT_EQ(1, CountSubKeys(root.Get()));
}

TEST(KeyValuesTree, DuplicatesAreSeenFirstByLookupsAndAllByIterators)
{
    CRoot root;
    // Three sub-keys share the name dup: two text values and a third that holds no value and so
    // counts as a block.
    KeyValues* first = root->CreateSubKey("dup");
    first->SetStringValue(nullptr, "first");
    KeyValues* second = root->CreateSubKey("dup");
    second->SetStringValue(nullptr, "second");
    KeyValues* block = root->CreateSubKey("dup");

    // Named lookups and getters stop at the first match in list order.
    EXPECT_EQ(first, root->LookupKey("dup"));
    EXPECT_STREQ("first", root->GetStringValue("dup"));
    // A setter through the shared name changes only that first key, turning it to TYPE_INT, while
    // the second keeps its text.
    root->SetIntValue("dup", 3);
    EXPECT_EQ(KeyValues::TYPE_INT, first->GetDataType());
    EXPECT_STREQ("second", second->GetStringValue());

    // The value iterators visit both value keys in list order; the block iterator finds only the
    // third key.
    EXPECT_EQ(first, root->FirstValueKey());
    EXPECT_EQ(second, first->NextValueKey());
    EXPECT_EQ(nullptr, second->NextValueKey());
    EXPECT_EQ(block, root->FirstBlockKey());
    EXPECT_EQ(nullptr, block->NextBlockKey());
}

TEST(KeyValuesTree, IteratorsSelectBlocksOrValues)
{
    CRoot root;
    // On a key with no sub-keys both iterators start at null.
    EXPECT_EQ(nullptr, root->FirstBlockKey());
    EXPECT_EQ(nullptr, root->FirstValueKey());

    // Values and blocks are interleaved in the order v1, b1, v2, b2, so each iterator has to skip
    // keys of the other kind.
    root->SetIntValue("v1", 1);
    KeyValues* b1 = root->CreateSubKey("b1");
    root->SetStringValue("v2", "two");
    KeyValues* b2 = root->CreateSubKey("b2");

    std::string blocks;
    for (KeyValues* p = root->FirstBlockKey(); p; p = p->NextBlockKey())
        blocks += std::string(p->GetKeyName()) + " ";
    std::string values;
    for (KeyValues* p = root->FirstValueKey(); p; p = p->NextValueKey())
        values += std::string(p->GetKeyName()) + " ";
    // Each iterator keeps the creation order of the keys of its own kind.
    EXPECT_EQ("b1 b2 ", blocks);
    EXPECT_EQ("v1 v2 ", values);
    EXPECT_EQ(b2, b1->NextBlockKey());
}

TEST(KeyValuesTree, OverlongPathPartMatchesAndCreatesNothing)
{
    // 255 characters is the longest path part accepted; a part one character longer is refused
    // outright rather than cut short.
    const std::string longest(255, 'n');
    const std::string overlong(256, 'n');
    CRoot root;

    // A part of exactly 255 characters is made with create and found again by the same name.
    KeyValues* fits = root->LookupKey(longest.c_str(), true);
    ASSERT_NE(nullptr, fits);
    EXPECT_EQ(longest, fits->GetKeyName());
    EXPECT_EQ(fits, root->LookupKey(longest.c_str()));

    // Cut to 255 it would find the key above; it must not.
    EXPECT_EQ(nullptr, root->LookupKey(overlong.c_str()));
    // With create, an overlong part makes nothing, whether it is the only part, a middle part, or
    // a part below an existing key.
    EXPECT_EQ(nullptr, root->LookupKey(overlong.c_str(), true));
    EXPECT_EQ(nullptr, root->LookupKey(("a/" + overlong + "/b").c_str(), true));
    EXPECT_EQ(nullptr, root->LookupKey((longest + "/" + overlong).c_str(), true));
    // Only the 255-character key remains, and the last lookup gave it no sub-key.
    EXPECT_EQ(1, CountSubKeys(root.Get()));
    EXPECT_EQ(nullptr, fits->GetFirstSubKey());

    // A setter through an overlong name stores nothing, so the getter falls back to its default
    // and the sub-key count stays at one.
    root->SetStringValue(overlong.c_str(), "x");
    EXPECT_STREQ("fallback", root->GetStringValue(overlong.c_str(), "fallback"));
    EXPECT_EQ(1, CountSubKeys(root.Get()));
}

// ------------------------------------------------------ names and letter case ---

namespace
{

// Writes the tree as text at indent 0 into a buffer and returns the bytes from the start up to
// TellMaxPut, the furthest point written.
std::string Save(KeyValues* pKey)
{
    CUtlTextBuffer buf;
    pKey->SaveToBuffer(buf, 0);
    return std::string(static_cast<const char*>(buf.Data()), static_cast<size_t>(buf.TellMaxPut()));
}

} // namespace

// File names taken from key names must come back as each script spelled them,
// whatever spelling another tree in the process used first.
TEST(KeyValuesTree, EveryTreeKeepsItsOwnSpellingAndFindsItInAnyCase)
{
    // Three spellings of one file name that differ only in letter case, and three lookup spellings
    // in still other cases; each tree is parsed from a script using one spelling.
    const char* spellings[] = {"KeyNameTest data.cfg", "KeyNameTest Data.cfg", "KEYNAMETEST DATA.CFG"};
    const char* lookups[] = {"keynametest data.cfg", "KeyNameTest Data.cfg", "keyNAMEtest dATA.cFG"};
    // Three separate roots, released at the end of the test, except the first, which is destroyed
    // early below.
    CRoot trees[3];
    for (int i = 0; i < 3; ++i)
    {
        // For tree i the script holds one value named by spelling i with the text of i, so the
        // number a lookup reads tells which tree it reached.
        const std::string text = "\"Script\" { \"Delete Files On Uninstall\" { \"" + std::string(spellings[i]) +
                                 "\" \"" + std::to_string(i) + "\" } }";
        ASSERT_TRUE(trees[i]->LoadFromBuffer("test", text.c_str()));
    }
    for (int i = 0; i < 3; ++i)
    {
        // The lookup name ignores letter case, while GetKeyName gives the section's name as the
        // script wrote it.
        KeyValues* pSection = trees[i]->LookupKey("DELETE FILES ON UNINSTALL");
        ASSERT_NE(nullptr, pSection) << i;
        EXPECT_STREQ("Delete Files On Uninstall", pSection->GetKeyName());
        KeyValues* pFile = pSection->FirstValueKey();
        ASSERT_NE(nullptr, pFile) << i;
        EXPECT_STREQ(spellings[i], pFile->GetKeyName());
        // Every lookup spelling reaches the same key of this tree: directly, by a full path from
        // the root in yet another case, and through GetIntValue.
        for (const char* pchLookup : lookups)
        {
            EXPECT_EQ(pFile, pSection->LookupKey(pchLookup)) << i << " " << pchLookup;
            EXPECT_EQ(pFile, trees[i]->LookupKey(("delete files on uninstall/" + std::string(pchLookup)).c_str()))
                << i << " " << pchLookup;
            EXPECT_EQ(i, pSection->GetIntValue(pchLookup, -1)) << i << " " << pchLookup;
        }
        // The saved text of each tree holds its own quoted spelling, not the spelling an earlier
        // tree entered.
        EXPECT_NE(std::string::npos, Save(trees[i].Get()).find("\"" + std::string(spellings[i]) + "\"")) << i;
    }

    // The first tree gone, the others keep their spellings.
    trees[0].Destroy();
    // The second tree's spelling outlives the release of the first tree, which used another
    // spelling of the same name.
    KeyValues* pKept = trees[1]->LookupKey("Delete Files On Uninstall/keynametest data.cfg");
    ASSERT_NE(nullptr, pKept);
    EXPECT_STREQ(spellings[1], pKept->GetKeyName());

    // Within one block, spellings of one name are duplicates: lookups in any
    // case see the first, the iterators both, each with its own spelling.
    CRoot block;
    // Two spellings of one name in one block are two sub-keys; a lookup in either spelling returns
    // the earlier one.
    KeyValues* pFirst = block->CreateSubKey("KeyNameTest Data.cfg");
    KeyValues* pSecond = block->CreateSubKey("KeyNameTest data.cfg");
    EXPECT_EQ(pFirst, block->LookupKey("KeyNameTest data.cfg"));
    EXPECT_EQ(pSecond, pFirst->GetNextKey());
    EXPECT_STREQ("KeyNameTest data.cfg", pSecond->GetKeyName());

    // A path made with create is named as spelled; the same path in another
    // case finds it and makes nothing.
    KeyValues* pMade = block->LookupKey("KeyNameTest Made/Inner Key", true);
    ASSERT_NE(nullptr, pMade);
    // A second create lookup in other letter case finds the existing path instead of making
    // another.
    EXPECT_EQ(pMade, block->LookupKey("KEYNAMETEST MADE/inner key", true));
    EXPECT_STREQ("Inner Key", pMade->GetKeyName());
    KeyValues* pMadeBlock = block->LookupKey("keynametest made");
    ASSERT_NE(nullptr, pMadeBlock);
    EXPECT_STREQ("KeyNameTest Made", pMadeBlock->GetKeyName());
    // The block holds the two file keys and the top of the made path, so three sub-keys.
    EXPECT_EQ(3, CountSubKeys(block.Get()));
}

// A list written after another tree used a name in other letters writes the
// name as its own keys spell it; a value set through another spelling changes
// the key and keeps its name.
TEST(KeyValuesTree, WriterWritesEachKeysOwnSpelling)
{
    // Each case pairs a spelling entered by an earlier tree, the spelling of a later list, and a
    // third spelling used to overwrite the later value.
    struct Case
    {
        const char* pchEarlier; // spelled so by a tree made first
        const char* pchLater;   // the spelling of the list written after it
        const char* pchSetAs;   // another spelling the value is set through
    } cases[] = {
        {"process", "Process", "PROCESS"},
        {"keynametest process", "KeyNameTest Process", "KEYNAMETEST PROCESS"},
    };
    for (const Case& c : cases)
    {
        // Both lists are named List; the earlier one is filled first, so its spelling of the name
        // is entered before the later one's.
        CRoot earlier("List");
        earlier->SetStringValue(c.pchEarlier, "a.exe");
        CRoot later("List");
        later->SetStringValue(c.pchLater, "b.exe");
        // Setting through the third spelling finds the later key regardless of case and replaces
        // b.exe with c.exe without renaming the key.
        later->SetStringValue(c.pchSetAs, "c.exe");

        // The expected text is the writer's exact format: the quoted name on its own line, an
        // opening brace, one tab-indented line with the quoted key, two tabs and the quoted value,
        // then a closing brace.
        EXPECT_EQ("\"List\"\n{\n\t\"" + std::string(c.pchLater) + "\"\t\t\"c.exe\"\n}\n", Save(later.Get()))
            << c.pchLater;
        EXPECT_EQ("\"List\"\n{\n\t\"" + std::string(c.pchEarlier) + "\"\t\t\"a.exe\"\n}\n", Save(earlier.Get()))
            << c.pchEarlier;
    }
}

// --------------------------------------------------------------- sub-keys ---

TEST(KeyValuesTree, CreateSubKeyInheritsTheEscapeFlag)
{
    CRoot root;
    // The escape flag is copied into each sub-key when it is made, not read from the parent later.
    root->SetEscapeSequences(true);
    KeyValues* a = root->CreateSubKey("a");
    KeyValues* b = a->CreateSubKey("b");
    // Turning the flag off on root afterwards leaves a and b unchanged; only c, made after this,
    // gets false.
    root->SetEscapeSequences(false);
    KeyValues* c = root->CreateSubKey("c");
    EXPECT_TRUE(a->GetEscapeSequences());
    EXPECT_TRUE(b->GetEscapeSequences());
    EXPECT_FALSE(c->GetEscapeSequences());
    // c goes after a in root's list; b lies under a and is not their sibling.
    EXPECT_EQ(c, a->GetNextKey());
}

TEST(KeyValuesTree, AppendSubKeyReportsAKeyThatIsNotDetached)
{
    CRoot root;
    // A lone key with no siblings, the case AppendSubKey expects.
    KeyValues* own = new KeyValues("own");
    // A parsed document: its first key with two more chained after it.
    KeyValues* chained = new KeyValues("tree_doc");
    // The parse fills chained with chain_a and links chain_b and chain_c after it as its following
    // keys.
    chained->LoadFromBuffer("tree_doc", "chain_a { } chain_b { } chain_c { }");
    ASSERT_NE(nullptr, chained->GetNextKey());

    // Captures diagnostic output from here on, so the test can count the assertion reports the
    // appends make.
    CSpewCapture spew;
    root->AppendSubKey(own);
    // Appending a key that is already detached reports nothing.
    EXPECT_EQ(0, spew.Count("Assertion Failed"));
    EXPECT_EQ(own, root->GetFirstSubKey());

    // Appended all the same, with the keys chained after it; root owns them
    // all from now on.
    root->AppendSubKey(chained);
    // The report names the failed check on the peer link, appears once, and the append still goes
    // ahead.
    EXPECT_EQ(1, spew.Count("Assertion Failed: pSubkey->m_pPeer == NULL"));
    EXPECT_EQ(chained, own->GetNextKey());
    // own, chained and the two keys after chained make four sub-keys.
    EXPECT_EQ(4, CountSubKeys(root.Get()));
    EXPECT_EQ(KeyValues::TYPE_NONE, root->GetDataType());

    // Appending a key that is already in the block links nothing: the list
    // would close into a loop.
    KeyValues* last = root->LookupKey("chain_c");
    ASSERT_NE(nullptr, last);
    // chain_c already ends root's list and root is the block itself; neither append may link
    // anything, so the count stays at four.
    root->AppendSubKey(last);
    root->AppendSubKey(root.Get());
    EXPECT_EQ(4, CountSubKeys(root.Get()));
}

// A removed sub-key leaves the list closed around it and comes out detached,
// so destroying it releases it alone; a key of another list is left alone.
TEST(KeyValuesTree, RemoveSubKeyDetachesOneKeyFromAnyPlace)
{
    const char* const names[] = {"first", "middle", "last"};
    // Each round removes a key from a different place: the head, the middle and the tail of a
    // three-key list.
    for (const char* pchRemoved : names)
    {
        SCOPED_TRACE(pchRemoved);
        CRoot root;
        for (const char* pchName : names)
            root->CreateSubKey(pchName)->SetIntValue("n", 1);
        CRoot other;
        // A key of another tree, which root's RemoveSubKey must leave in place.
        KeyValues* stranger = other->CreateSubKey("stranger");

        KeyValues* removed = root->LookupKey(pchRemoved);
        root->RemoveSubKey(removed);
        // Removing a key that is not root's sub-key, or null, changes neither list.
        root->RemoveSubKey(stranger);
        root->RemoveSubKey(nullptr);
        // The removed key's next link is cleared, so it no longer reaches the rest of root's list.
        EXPECT_EQ(nullptr, removed->GetNextKey());
        EXPECT_EQ(nullptr, root->LookupKey(pchRemoved));
        EXPECT_EQ(2, CountSubKeys(root.Get()));
        EXPECT_EQ(stranger, other->GetFirstSubKey());

        // Destroying the removed key releases only that key and its value key, never root's
        // remaining keys, and adds no blocks.
        const size_t nLiveBefore = LiveBlocks();
        removed->Destroy();
        EXPECT_EQ(2, CountSubKeys(root.Get()));
        // The count may fall but must not rise.
        EXPECT_LE(LiveBlocks(), nLiveBefore);
        for (const char* pchName : names)
            EXPECT_EQ(pchName != pchRemoved, root->LookupKey(pchName) != nullptr) << pchName;
    }
}

// ---------------------------------------------------------------- getters ---

TEST(KeyValuesTree, GettersConvertEveryKind)
{
    // Each case sets key k one way, reads it as int and as text, then checks its kind and int
    // again, since a text read may store the text on the key.
    struct Case
    {
        const char* name;
        std::function<void(KeyValues*)> set;
        int expectedInt;
        const char* expectedText; // null: the text is not checked
        // The kind after the text read: TYPE_STRING where a number was turned into stored text,
        // and the original kind where no text could be stored.
        KeyValues::types_t kindAfterText;
        int intAfterText;
        int reports = 0; // "Assertion Failed" reports along the way
    };
    // colorBits is the four color bytes read as one int in host byte order, which is what an int
    // read of a color key must give.
    const unsigned char rgba[4] = {1, 2, 3, 4};
    int colorBits;
    memcpy(&colorBits, rgba, sizeof(colorBits));
    // A 16-bit string with spaces around a signed number and trailing letters.
    const uchar16 wideNumber[] = {' ', '-', '4', '2', ' ', 'w', 0};
    // Two characters, the second beyond ASCII, which the UTF-8 text form spells as two bytes.
    const uchar16 wideAccent[] = {'h', 0xE9, 0};
    const uchar16 wideBroken[] = {0xD800, 0}; // a lone surrogate has no UTF-8 form

    // Worked values: floats truncate toward zero, 2.9 to 2 and -2.9 to -2; floats and texts out of
    // range clamp to INT_MAX or INT_MIN; NaN gives 0. Text reads skip leading white space, take a
    // sign and digits, and stop at the first other character, so " \t\n-42x" gives -42 and "- 3"
    // gives 0. A pointer reads as its address in decimal, 0x1234 as 4660. The 64-bit 5000000000
    // first reads as 0 with one report, then as INT_MAX once its text is stored.
    const Case cases[] = {
        {"int", [](KeyValues* k) { k->SetIntValue("k", 5); }, 5, "5", KeyValues::TYPE_STRING, 5},
        {"negative int", [](KeyValues* k) { k->SetIntValue("k", -17); }, -17, "-17", KeyValues::TYPE_STRING, -17},
        {"float", [](KeyValues* k) { k->SetFloatValue("k", 2.9f); }, 2, "2.900000", KeyValues::TYPE_STRING, 2},
        {"negative float", [](KeyValues* k) { k->SetFloatValue("k", -2.9f); }, -2, "-2.900000", KeyValues::TYPE_STRING,
         -2},
        {"huge float", [](KeyValues* k) { k->SetFloatValue("k", 1e10f); }, INT_MAX, "10000000000.000000",
         KeyValues::TYPE_STRING, INT_MAX},
        {"huge negative float", [](KeyValues* k) { k->SetFloatValue("k", -1e10f); }, INT_MIN, nullptr,
         KeyValues::TYPE_STRING, INT_MIN},
        {"NaN", [](KeyValues* k) { k->SetFloatValue("k", NAN); }, 0, nullptr, KeyValues::TYPE_STRING, 0},
        {"text with trailing letters", [](KeyValues* k) { k->SetStringValue("k", "12abc"); }, 12, "12abc",
         KeyValues::TYPE_STRING, 12},
        {"text with white space and sign", [](KeyValues* k) { k->SetStringValue("k", " \t\n-42x"); }, -42, nullptr,
         KeyValues::TYPE_STRING, -42},
        {"text with plus", [](KeyValues* k) { k->SetStringValue("k", "+7"); }, 7, "+7", KeyValues::TYPE_STRING, 7},
        {"text without digits", [](KeyValues* k) { k->SetStringValue("k", "abc"); }, 0, "abc", KeyValues::TYPE_STRING,
         0},
        {"sign without digits", [](KeyValues* k) { k->SetStringValue("k", "- 3"); }, 0, "- 3", KeyValues::TYPE_STRING,
         0},
        {"empty text", [](KeyValues* k) { k->SetStringValue("k", ""); }, 0, "", KeyValues::TYPE_STRING, 0},
        {"largest int as text", [](KeyValues* k) { k->SetStringValue("k", "2147483647"); }, INT_MAX, nullptr,
         KeyValues::TYPE_STRING, INT_MAX},
        {"smallest int as text", [](KeyValues* k) { k->SetStringValue("k", "-2147483648"); }, INT_MIN, nullptr,
         KeyValues::TYPE_STRING, INT_MIN},
        {"text beyond the range", [](KeyValues* k) { k->SetStringValue("k", "99999999999999999999"); }, INT_MAX,
         nullptr, KeyValues::TYPE_STRING, INT_MAX},
        {"text below the range", [](KeyValues* k) { k->SetStringValue("k", "-2147483649"); }, INT_MIN, nullptr,
         KeyValues::TYPE_STRING, INT_MIN},
        {"pointer", [](KeyValues* k) { k->SetPtrValue("k", reinterpret_cast<void*>(0x1234)); }, 0x1234, "4660",
         KeyValues::TYPE_STRING, 0x1234},
        {"wide text", [&](KeyValues* k) { k->SetWStringValue("k", wideNumber); }, -42, " -42 w", KeyValues::TYPE_STRING,
         -42},
        {"wide text beyond ASCII", [&](KeyValues* k) { k->SetWStringValue("k", wideAccent); }, 0, "h\xC3\xA9",
         KeyValues::TYPE_STRING, 0},
        {"wide text without UTF-8 form", [&](KeyValues* k) { k->SetWStringValue("k", wideBroken); }, 0, "dflt",
         KeyValues::TYPE_WSTRING, 0},
        {"color", [&](KeyValues* k) { k->SetColorValue("k", rgba); }, colorBits, "dflt", KeyValues::TYPE_COLOR,
         colorBits},
        {"64-bit", [](KeyValues* k) { k->SetUint64Value("k", 5000000000ull); }, 0, "5000000000", KeyValues::TYPE_STRING,
         INT_MAX, 1},
        {"block", [](KeyValues* k) { k->LookupKey("k/sub", true); }, 0, "dflt", KeyValues::TYPE_NONE, 0},
        {"block with a former int",
         [](KeyValues* k)
         {
             // The int 9 is set before k becomes a block; the block still reads 9 as an int but
             // gives the default text.
             k->SetIntValue("k", 9);
             k->LookupKey("k/sub", true);
         },
         9, "dflt", KeyValues::TYPE_NONE, 9},
        // A block reads the number its key held before any text or other
        // value, never the bits of that value.
        {"block with a former text",
         [](KeyValues* k)
         {
             // With text set before the block, the int read gives 0, neither the default 77 nor
             // anything taken from the text.
             k->SetStringValue("k", "abc");
             k->LookupKey("k/sub", true);
         },
         0, "dflt", KeyValues::TYPE_NONE, 0},
        {"block with a former int read as text",
         [](KeyValues* k)
         {
             // Reading the int as text stores "9" on the key, and a longer text then replaces it,
             // yet the block still reads 9.
             k->SetIntValue("k", 9);
             k->GetStringValue("k");
             k->SetStringValue("k", "a longer text than the number's");
             k->LookupKey("k/sub", true);
         },
         9, "dflt", KeyValues::TYPE_NONE, 9},
        {"block with a former color behind wide text and a 64-bit value",
         [&](KeyValues* k)
         {
             // The color set first is what the block reads as an int, although wide text and a
             // 64-bit value followed it.
             k->SetColorValue("k", rgba);
             k->SetWStringValue("k", wideAccent);
             k->SetUint64Value("k", 5000000000ull);
             k->LookupKey("k/sub", true);
         },
         colorBits, "dflt", KeyValues::TYPE_NONE, colorBits},
        {"missing", [](KeyValues*) {}, 77, "dflt", KeyValues::TYPE_NONE, 77},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CRoot root;
        c.set(root.Get());
        // The capture starts after the setup, so only reports made by the reads below are counted.
        CSpewCapture spew;

        // 77 is the int default, returned only when no key k exists.
        EXPECT_EQ(c.expectedInt, root->GetIntValue("k", 77));
        // Every case must give some text: the stored text, the converted number, or the default.
        const char* text = root->GetStringValue("k", "dflt");
        ASSERT_NE(nullptr, text);
        if (c.expectedText)
        {
            EXPECT_STREQ(c.expectedText, text);
        }
        // Reading again gives the same text.
        EXPECT_STREQ(text, root->GetStringValue("k", "dflt"));
        // The key is absent only in the missing case.
        KeyValues* key = root->LookupKey("k");
        if (key)
        {
            EXPECT_EQ(c.kindAfterText, key->GetDataType());
            if (c.kindAfterText == KeyValues::TYPE_STRING)
            {
                // Where the text was stored, the key hands back the very pointer the named getter
                // gave.
                EXPECT_EQ(text, key->GetStringValue());
            }
        }
        // The int read after the text read must match intAfterText, which differs from the first
        // read only in the 64-bit case.
        EXPECT_EQ(c.intAfterText, root->GetIntValue("k", 77));
        // The reports must all have the form "Assertion Failed: 0", and their number must match
        // the case's count.
        EXPECT_EQ(c.reports, spew.Count("Assertion Failed: 0")) << spew.All();
        EXPECT_EQ(c.reports, spew.Count("Assertion Failed")) << spew.All();
    }
}

TEST(KeyValuesTree, ANumberReadAsTextWithoutMemoryStaysANumber)
{
    // Storing the text back takes a block; without one the key keeps its
    // number and the reader gets the default, never the number's own bytes.
    class CRefusingAlloc : public CForwardingAlloc
    {
    public:
        using CForwardingAlloc::Alloc;
        using CForwardingAlloc::CForwardingAlloc;
        // Refuses every allocation, so storing a number's text back on the key cannot get a block.
        void* Alloc(size_t, const char*, int, int) override { return nullptr; }
    };
    // kind is the type the key must keep after the refused text read; textLater is the text read
    // once allocations work again.
    struct Case
    {
        const char* name;
        std::function<void(KeyValues*)> set;
        KeyValues::types_t kind;
        const char* textLater; // read once memory is back
    };
    const Case cases[] = {
        {"int", [](KeyValues* k) { k->SetIntValue("k", 5); }, KeyValues::TYPE_INT, "5"},
        {"float", [](KeyValues* k) { k->SetFloatValue("k", 2.5f); }, KeyValues::TYPE_FLOAT, "2.500000"},
        {"64-bit", [](KeyValues* k) { k->SetUint64Value("k", 0x4141414141414141ull); }, KeyValues::TYPE_UINT64,
         "4702111234474983745"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CRoot root;
        c.set(root.Get());
        // The real allocator is swapped out only around the one read and put back before any
        // check, so the checks and the tree's later release both use it.
        IMemAlloc* pReal = g_pMemAlloc;
        CRefusingAlloc refusing(pReal);
        g_pMemAlloc = &refusing;
        const char* text = root->GetStringValue("k", "dflt");
        g_pMemAlloc = pReal;
        // Without a block the read gives the default, not a text made from the number.
        EXPECT_STREQ("dflt", text);
        EXPECT_EQ(c.kind, root->LookupKey("k")->GetDataType());
        // With memory back, the number is turned into text: 5, 2.500000 in six-decimal form, and
        // the 64-bit value in decimal.
        EXPECT_STREQ(c.textLater, root->GetStringValue("k", "dflt"));
    }
}

TEST(KeyValuesTree, NullNameMeansTheKeyItself)
{
    CRoot root;
    EXPECT_STREQ("", root->GetStringValue(nullptr, "")); // a block has no text
    // An empty name, like null, addresses the root itself, turning it from a block into a text
    // value.
    root->SetStringValue("", "own");
    EXPECT_STREQ("own", root->GetStringValue(nullptr, ""));
    EXPECT_STREQ("own", root->GetStringValue("", "x"));
    // The int 12 replaces the root's text, and the root still has no sub-key.
    root->SetIntValue(nullptr, 12);
    EXPECT_EQ(12, root->GetIntValue());
    EXPECT_EQ(nullptr, root->GetFirstSubKey());
}

// ---------------------------------------------------------------- setters ---

TEST(KeyValuesTree, SettersStoreAndReplaceValues)
{
    CRoot root;
    // A null text stores an empty string of TYPE_STRING, so the getter gives "" and not the
    // default.
    root->SetStringValue("s", nullptr);
    EXPECT_EQ(KeyValues::TYPE_STRING, root->LookupKey("s")->GetDataType());
    EXPECT_STREQ("", root->GetStringValue("s", "dflt"));

    // Setting through a path makes a as a block, with b under it holding the text.
    root->SetStringValue("a/b", "deep");
    EXPECT_STREQ("deep", root->LookupKey("a")->GetStringValue("b"));
    EXPECT_EQ(KeyValues::TYPE_NONE, root->LookupKey("a")->GetDataType());

    // A key's own text given back to it.
    root->SetStringValue("a/b", root->GetStringValue("a/b"));
    // The text survives being set from the key's own stored pointer.
    EXPECT_STREQ("deep", root->GetStringValue("a/b"));

    // An int replaces the text, and a text read gives it back as 4.
    root->SetIntValue("a/b", 4);
    EXPECT_EQ(KeyValues::TYPE_INT, root->LookupKey("a/b")->GetDataType());
    EXPECT_STREQ("4", root->GetStringValue("a/b"));

    const uchar16 wide[] = {'w', 0};
    root->SetWStringValue("w", wide);
    // A null wide text replaces the earlier value with an empty text.
    root->SetWStringValue("w", nullptr);
    EXPECT_STREQ("", root->GetStringValue("w", "dflt"));
}

TEST(KeyValuesTree, ReplacedValuesReleaseTheirMemory)
{
    CRoot root;
    // k is given a text and then a sub-key before the count is taken, so only blocks the loop
    // itself keeps would change the count.
    root->SetStringValue("k", "warm");
    root->LookupKey("k/sub", true);
    const size_t before = LiveBlocks();
    const uchar16 wide[] = {'w', 0};
    // Ten rounds through every kind of replacement: text, 64-bit, wide text read as text, then
    // int, wide text, a new sub-key and text while k is a block.
    for (int i = 0; i < 10; ++i)
    {
        root->SetStringValue("k", "text");
        root->SetUint64Value("k", 1);
        root->SetWStringValue("k", wide);
        root->GetStringValue("k");
        root->SetStringValue("k", "again");
        // A value kept by a key turned into a block, with a number behind it.
        root->SetIntValue("k", 3);
        root->SetWStringValue("k", wide);
        root->LookupKey("k/sub", true);
        root->SetStringValue("k", "again");
    }
    // Every replaced value released its memory, so the count is back where it started.
    EXPECT_EQ(before, LiveBlocks());
}

// ---------------------------------------------------------------- Destroy ---

namespace
{

// A tree in which every key holds a text value, so every key owns a block of
// the allocator: root with three sub-keys, one of them three deep and wide.
void BuildValuedTree(KeyValues* pRoot)
{
    // The paths make a, a/b and g as blocks, with text leaves c, d, e, f and h.
    pRoot->SetStringValue("a/b/c", "1");
    pRoot->SetStringValue("a/b/d", "2");
    pRoot->SetStringValue("a/e", "3");
    pRoot->SetStringValue("f", "4");
    pRoot->SetStringValue("g/h", "5");
    // The three inner blocks and then the root get texts too, so all nine keys hold one.
    for (const char* pchKey : {"a/b", "a", "g"})
        pRoot->LookupKey(pchKey)->SetStringValue(nullptr, "block with text");
    pRoot->SetStringValue(nullptr, "root text");
}

} // namespace

TEST(KeyValuesTree, DestroyReleasesEveryKeyAndValue)
{
    {
        CRoot warm; // enters the names once
        BuildValuedTree(warm.Get());
    }
    // Counted after the warm tree is gone, so the names it entered are not in the difference.
    const size_t before = LiveBlocks();
    KeyValues* root = new KeyValues("root");
    BuildValuedTree(root);
    // GE rather than EQ leaves room for blocks beyond the nine texts.
    EXPECT_GE(LiveBlocks(), before + 9); // nine keys, each with its own text
    // a keeps its own text while holding sub-keys.
    EXPECT_EQ(KeyValues::TYPE_STRING, root->LookupKey("a")->GetDataType());
    EXPECT_STREQ("5", root->GetStringValue("g/h"));
    root->Destroy();
    // One Destroy on the root released every key, sub-key and text of the tree.
    EXPECT_EQ(before, LiveBlocks());
}

TEST(KeyValuesTree, DestroyReleasesTheKeysChainedAfterTheRoot)
{
    // Texts set after the parse, so each is a block of the allocator that
    // shows whether its key was released.
    const std::string longText = "text of more than one node's size ..................................";
    // Three top-level blocks; the second holds a nested block.
    const std::string text = "first_top { one 1 } second_top { two 2 inner { three 3 } } third_top { }";
    const char* doc = text.c_str();
    {
        // Parsing once into a throwaway tree enters the names before counting.
        CRoot warm;
        warm->LoadFromBuffer("tree_doc", doc);
    }
    const size_t before = LiveBlocks();
    KeyValues* root = new KeyValues("tree_doc");
    root->LoadFromBuffer("tree_doc", doc);
    // The parse leaves first_top in root and chains second_top and third_top after it.
    ASSERT_NE(nullptr, root->GetNextKey());
    root->SetStringValue("one", (longText + "1").c_str());
    // two lies under second_top and three under second_top/inner, keys reached only through the
    // chain after root.
    root->GetNextKey()->SetStringValue("two", (longText + "2").c_str());
    root->GetNextKey()->SetStringValue("inner/three", (longText + "3").c_str());
    EXPECT_STREQ("second_top", root->GetNextKey()->GetKeyName());
    ASSERT_NE(nullptr, root->GetNextKey()->GetNextKey());
    // At least the three long texts are live.
    EXPECT_GE(LiveBlocks(), before + 3);
    root->Destroy();
    // root's Destroy also released the keys chained after it, with everything below them.
    EXPECT_EQ(before, LiveBlocks());
}

TEST(KeyValuesTree, DestroyOfAMillionDeepChain)
{
    // A million levels, each key the only sub-key of the one above it.
    const int depth = 1000000;
    const auto build = []()
    {
        KeyValues* root = new KeyValues("root");
        KeyValues* pKey = root;
        // The loop stops early if CreateSubKey gives null, and the bottom text is set only if the
        // last key exists.
        for (int i = 0; i < depth && pKey; ++i)
            pKey = pKey->CreateSubKey("deep");
        if (pKey)
            pKey->SetStringValue(nullptr, "bottom");
        return root;
    };
    // The first tree makes the node memory a tree of this size needs; the
    // second must give back all of it.
    build()->Destroy();
    const size_t before = LiveBlocks();
    KeyValues* root = build();
    // A path four levels deep from the root exists.
    EXPECT_NE(nullptr, root->LookupKey("deep/deep/deep/deep"));
    EXPECT_GT(LiveBlocks(), before);
    // Destroy must get through the whole million-deep chain, and the count must return to its
    // start.
    root->Destroy();
    EXPECT_EQ(before, LiveBlocks());
}

// ------------------------------------------------------ parsed documents ---
// The keys and texts a parse makes lie in chunks of their document's own,
// which go whole with the document's last piece. Every case ends with every
// tree destroyed and every block of the allocator back: a key made elsewhere,
// a value set later or a detached key that a destroy missed shows as a block
// kept, and chunks released while a key in them is still used show under
// AddressSanitizer.

namespace
{

// Texts short and long: longer than a page of the chunks, and longer than a
// chunk has room for (then in a chunk of its own).
const std::string g_pageText(3000, 'p');
const std::string g_hugeText(60000, 'h');

// Built once, on first use: a Doc block holding short, num, long, huge, a block with inner and
// deeper/leaf, and other with x, then a Second block chained after Doc.
const std::string& DocumentText()
{
    static const std::string text = "Doc { short \"word\" num 12 long \"" + g_pageText + "\" huge \"" + g_hugeText +
                                    "\" block { inner \"inner text\" deeper { leaf \"leaf text\" } }"
                                    " other { x \"x text\" } }\nSecond { s \"second text\" }";
    return text;
}

// Parses into a new root; the parse names the root after the document's first key, Doc by default,
// and chains later top-level keys after it.
KeyValues* ParseDocument(const std::string& text = DocumentText())
{
    KeyValues* pRoot = new KeyValues("root");
    pRoot->LoadFromBuffer("doc", text.c_str());
    return pRoot;
}

// What the block key holds, read from it directly.
void ExpectBlock(KeyValues* pBlock, const char* pchInner = "inner text")
{
    // An ASSERT in a void helper returns from the helper only; the calling test goes on.
    ASSERT_NE(nullptr, pBlock);
    EXPECT_STREQ(pchInner, pBlock->GetStringValue("inner"));
    EXPECT_STREQ("leaf text", pBlock->GetStringValue("deeper/leaf"));
}

// Checks the document by content, the long and huge texts compared as strings against their
// sources.
void ExpectDocument(KeyValues* pRoot)
{
    EXPECT_STREQ("Doc", pRoot->GetKeyName());
    EXPECT_STREQ("word", pRoot->GetStringValue("short"));
    EXPECT_EQ(12, pRoot->GetIntValue("num"));
    EXPECT_TRUE(g_pageText == pRoot->GetStringValue("long"));
    EXPECT_TRUE(g_hugeText == pRoot->GetStringValue("huge"));
    ExpectBlock(pRoot->LookupKey("block"));
    // Second is reached through the chain after Doc.
    ASSERT_NE(nullptr, pRoot->GetNextKey());
    EXPECT_STREQ("second text", pRoot->GetNextKey()->GetStringValue("s"));
}

// A detached key of a parsed document.
KeyValues* Detach(KeyValues* pRoot, const char* pchPath)
{
    // The path must name an existing key; its parent is the path up to the last slash, or the root
    // for a one-part path, and the key is removed from that parent.
    KeyValues* pKey = pRoot->LookupKey(pchPath);
    const char* pchSlash = strrchr(pchPath, '/');
    KeyValues* pParent = pchSlash ? pRoot->LookupKey(std::string(pchPath, pchSlash).c_str()) : pRoot;
    pParent->RemoveSubKey(pKey);
    return pKey;
}

} // namespace

TEST(KeyValuesTree, ParsedDocumentsLiveAsLongAsAnyPieceOfThem)
{
    // Each case builds, changes and releases its trees inside one lambda, so the loop below can
    // count blocks around it.
    struct Case
    {
        const char* name;
        std::function<void()> run;
    };
    const Case cases[] = {
        {"untouched",
         []
         {
             KeyValues* root = ParseDocument();
             ExpectDocument(root);
             root->Destroy();
         }},
        {"values set on parsed keys",
         []
         {
             KeyValues* root = ParseDocument();
             // Values of every kind set on parsed keys, replacing parsed text with memory of the
             // allocator.
             root->SetStringValue("short", "replaced text");
             root->SetUint64Value("block/inner", 7);
             const uchar16 wide[] = {'w', 0};
             root->SetWStringValue("other/x", wide);
             EXPECT_STREQ("12", root->GetStringValue("num")); // stored back as text
             // Renaming a parsed key keeps its parsed value.
             root->LookupKey("long")->SetName("renamed");
             EXPECT_STREQ("replaced text", root->GetStringValue("short"));
             EXPECT_STREQ("w", root->GetStringValue("other/x"));
             EXPECT_TRUE(g_pageText == root->GetStringValue("renamed"));
             root->Destroy();
         }},
        {"keys made outside below parsed keys",
         []
         {
             KeyValues* root = ParseDocument();
             // Keys from the allocator below parsed keys, made by path, by CreateSubKey and by
             // appending a separate tree.
             root->SetStringValue("block/made/path", "made text");
             root->LookupKey("block")->CreateSubKey("created")->SetStringValue(nullptr, "created text");
             KeyValues* pool = new KeyValues("pool");
             pool->SetStringValue("v", "pool text");
             root->LookupKey("other")->AppendSubKey(pool);
             EXPECT_STREQ("made text", root->GetStringValue("block/made/path"));
             EXPECT_STREQ("pool text", root->GetStringValue("other/pool/v"));
             // The parsed keys still read as before.
             ExpectDocument(root);
             root->Destroy();
         }},
        {"detached, the root destroyed first",
         []
         {
             KeyValues* root = ParseDocument();
             // leaf is detached from deeper first, then block from the root, so leaf lies outside
             // block.
             KeyValues* leaf = Detach(root, "block/deeper/leaf");
             KeyValues* block = Detach(root, "block");
             EXPECT_EQ(nullptr, root->LookupKey("block"));
             // The root goes first, while block and leaf, pieces of the same document, are still
             // read afterwards.
             root->Destroy();
             EXPECT_STREQ("inner text", block->GetStringValue("inner"));
             EXPECT_STREQ("leaf text", leaf->GetStringValue());
             block->Destroy();
             leaf->Destroy();
         }},
        {"detached, destroyed before the root",
         []
         {
             KeyValues* root = ParseDocument();
             KeyValues* block = Detach(root, "block");
             ExpectBlock(block);
             // block goes first, and the root's remaining parsed keys stay readable.
             block->Destroy();
             EXPECT_STREQ("x text", root->GetStringValue("other/x"));
             root->Destroy();
         }},
        {"detached and changed, the root destroyed first",
         []
         {
             KeyValues* root = ParseDocument();
             KeyValues* block = Detach(root, "block");
             root->Destroy();
             // A detached piece is changed and added to after its root is gone.
             block->SetStringValue("inner", "changed text");
             block->CreateSubKey("created")->SetStringValue(nullptr, "created text");
             ExpectBlock(block, "changed text");
             block->Destroy();
         }},
        {"detached into a tree of keys made outside",
         []
         {
             KeyValues* root = ParseDocument();
             KeyValues* pool = new KeyValues("pool");
             // A parsed block appended to a tree made outside; pool's Destroy releases it.
             pool->AppendSubKey(Detach(root, "block"));
             root->Destroy();
             ExpectBlock(pool->LookupKey("block"));
             pool->Destroy();
         }},
        {"detached into another document, its own destroyed first",
         []
         {
             KeyValues* root = ParseDocument();
             KeyValues* other = ParseDocument("Other { o 1 }");
             // block moves into another parsed document, so each document's chunks must last as
             // long as their own pieces, wherever they sit.
             other->AppendSubKey(Detach(root, "block"));
             root->Destroy();
             ExpectBlock(other->LookupKey("block"));
             other->Destroy();
         }},
        {"detached into another document, that one destroyed first",
         []
         {
             KeyValues* root = ParseDocument();
             KeyValues* other = ParseDocument("Other { o 1 }");
             // This time block sits under o, and the receiving document goes first.
             other->LookupKey("o")->AppendSubKey(Detach(root, "block"));
             ExpectBlock(other->LookupKey("o/block"));
             other->Destroy();
             EXPECT_STREQ("x text", root->GetStringValue("other/x"));
             root->Destroy();
         }},
        {"detached, appended back, detached again",
         []
         {
             KeyValues* root = ParseDocument();
             KeyValues* block = Detach(root, "block");
             // Moved within the same document, then deeper moved to root's top level, then block
             // detached once more.
             root->LookupKey("other")->AppendSubKey(block);
             ExpectBlock(root->LookupKey("other/block"));
             KeyValues* deeper = Detach(root, "other/block/deeper");
             root->AppendSubKey(deeper);
             EXPECT_STREQ("leaf text", root->GetStringValue("deeper/leaf"));
             block = Detach(root, "other/block");
             root->Destroy();
             EXPECT_STREQ("inner text", block->GetStringValue("inner"));
             block->Destroy();
         }},
        {"a root parsed twice",
         []
         {
             KeyValues* root = ParseDocument();
             // A second parse into a parsed root renames it Again and adds a, while the keys of
             // the first parse stay.
             root->LoadFromBuffer("again", "Again { a \"again text\" }");
             EXPECT_STREQ("Again", root->GetKeyName());
             EXPECT_STREQ("again text", root->GetStringValue("a"));
             EXPECT_STREQ("leaf text", root->GetStringValue("block/deeper/leaf"));
             root->Destroy();
         }},
        {"a root that held keys before its parse",
         []
         {
             KeyValues* root = new KeyValues("root");
             // A key made from the allocator before the parse stays beside the parsed ones.
             root->SetStringValue("pre", "pre text");
             root->LoadFromBuffer("doc", DocumentText().c_str());
             EXPECT_STREQ("pre text", root->GetStringValue("pre"));
             ExpectDocument(root);
             root->Destroy();
         }},
        {"a parse into a parsed key",
         []
         {
             KeyValues* root = ParseDocument();
             // Parsing into other renames it Sub, so its new value is found under that name; block
             // is then reparsed after its detach and outlives its old root.
             root->LookupKey("other")->LoadFromBuffer("sub", "Sub { s \"sub text\" }");
             EXPECT_STREQ("sub text", root->GetStringValue("Sub/s"));
             KeyValues* block = Detach(root, "block");
             block->LoadFromBuffer("sub", "Sub2 { t \"sub2 text\" }");
             root->Destroy();
             EXPECT_STREQ("sub2 text", block->GetStringValue("t"));
             block->Destroy();
         }},
        {"a parsed root below a key made outside",
         []
         {
             KeyValues* pool = new KeyValues("pool");
             KeyValues* root = ParseDocument("Doc { a \"a text\" }");
             // A parsed root appended below an outside key, released by that key's Destroy.
             pool->AppendSubKey(root);
             EXPECT_STREQ("a text", pool->GetStringValue("Doc/a"));
             pool->Destroy();
         }},
    };
    // Two rounds: the first only enters names, so blocks are compared only in the second.
    for (int iRound = 0; iRound < 2; ++iRound)
    {
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.name);
            // The first round enters the names, which stay.
            const size_t before = LiveBlocks();
            c.run();
            if (iRound == 1)
            {
                EXPECT_EQ(before, LiveBlocks());
            }
        }
    }
}

TEST(KeyValuesTree, DetachedKeysOfADocumentGoOnOtherThreads)
{
    // Each thread destroys a detached key while the root goes on this one:
    // the count of the document's pieces is shared. Run under
    // ThreadSanitizer too.
    enum
    {
        THREADS = 4,
    };
    // The document holds one block per thread, k0 to k3, each with v holding "text" and its
    // number.
    std::string text = "Doc {";
    for (int i = 0; i < THREADS; ++i)
        text += " k" + std::to_string(i) + " { v \"text " + std::to_string(i) + "\" }";
    text += " }";
    ParseDocument(text)->Destroy(); // the names
    const size_t before = LiveBlocks();
    KeyValues* root = ParseDocument(text);
    std::vector<KeyValues*> detached;
    // Every detach happens on this thread before any thread starts, so no list changes while
    // threads run.
    for (int i = 0; i < THREADS; ++i)
        detached.push_back(Detach(root, ("k" + std::to_string(i)).c_str()));
    std::vector<std::string> read(THREADS);
    std::vector<std::thread> threads;
    for (int i = 0; i < THREADS; ++i)
    {
        // Each thread writes only its own slot of read; both vectors are sized before the threads
        // start and never reallocate.
        threads.emplace_back(
            [i, &detached, &read]
            {
                // The text is copied into a string before the key is destroyed.
                read[i] = detached[i]->GetStringValue("v");
                detached[i]->Destroy();
            });
    }
    // The root's Destroy may run while threads are still reading or destroying their keys.
    root->Destroy();
    for (std::thread& thread : threads)
        thread.join();
    for (int i = 0; i < THREADS; ++i)
        EXPECT_EQ("text " + std::to_string(i), read[i]);
    // Every piece, and with them the document's chunks, was released.
    EXPECT_EQ(before, LiveBlocks());
}
