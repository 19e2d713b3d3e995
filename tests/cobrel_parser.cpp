// The key-value text parser: grammar, value typing, error reports and their
// key chains, includes, and documents deeper than any call stack.
#include <algorithm>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "cobrel/keyvalues.h"
#include "cobrel/utlbuffer.h"
#include "platform/brendo/memalloc.h"
#include "platform/hostfs/hostfilesystem.h"
#include "tests/support/forwardingalloc.h"
#include "tests/support/rootkey.h"
#include "tests/support/spewcapture.h"
#include "tests/support/tempfolder.h"

namespace
{

bool Parse(RootKey& root, const std::string& text, IHostFileSystem* pFileSystem = nullptr, const char* pchRes = "res")
{
    CUtlTextBuffer buf(text.data(), static_cast<int>(text.size()),
                       CUtlTextBuffer::READ_ONLY | CUtlTextBuffer::TEXT_BUFFER);
    return root->LoadFromBuffer(pchRes, buf, pFileSystem, nullptr);
}

// A compact picture of a key: name{sub,sub} for blocks, name=i5, name=f1.500000
// or name='text' for values. Floats are shown through GetStringValue, so this
// is the last thing done with a tree.
std::string Describe(KeyValues* pKey)
{
    // Names are shown in lower case: which spelling of a name the key-name
    // system keeps is its own affair.
    std::string out = pKey->GetKeyName();
    for (char& ch : out)
        ch = (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch - 'A' + 'a') : ch;
    switch (pKey->GetDataType())
    {
        case KeyValues::TYPE_NONE:
        {
            out += "{";
            for (KeyValues* pSub = pKey->GetFirstSubKey(); pSub; pSub = pSub->GetNextKey())
                out += Describe(pSub) + (pSub->GetNextKey() ? "," : "");
            out += "}";
            break;
        }
        case KeyValues::TYPE_INT:
            out += "=i" + std::to_string(pKey->GetIntValue());
            break;
        case KeyValues::TYPE_FLOAT:
            out += "=f" + std::string(pKey->GetStringValue());
            break;
        default:
            out += "='" + std::string(pKey->GetStringValue()) + "'";
            break;
    }
    return out;
}

// The root and every key chained after it.
std::string DescribeChain(KeyValues* pRoot)
{
    std::string out;
    for (KeyValues* pKey = pRoot; pKey; pKey = pKey->GetNextKey())
        out += (pKey == pRoot ? "" : " | ") + Describe(pKey);
    return out;
}

std::string ParseAndDescribe(const std::string& text, bool bEscapes = true)
{
    CSpewCapture spew;
    RootKey root("root", bEscapes);
    Parse(root, text);
    return DescribeChain(root.p);
}

} // namespace

TEST(KeyValuesParser, TypesValuesByTheirText)
{
    struct Case
    {
        const char* value;
        const char* expected; // as Describe shows the key "v"
        bool bQuoteOnly;      // holds a blank, so it cannot be written unquoted
    };
    const Case cases[] = {
        {"15", "v=i15", false},
        {"-15", "v=i-15", false},
        {"+7", "v=i7", false},
        {"-0", "v=i0", false},
        {" 12", "v=i12", true},
        {"999999999", "v=i999999999", false},
        {"1000000000", "v=i1000000000", false},
        {"2147483646", "v=i2147483646", false},
        {"-2147483647", "v=i-2147483647", false},
        {"1.5", "v=f1.500000", false},
        {".5", "v=f0.500000", false},
        {"5.", "v=f5.000000", false},
        {"-0.5", "v=f-0.500000", false},
        {"+.25", "v=f0.250000", false},
        {"0", "v='0'", false},
        {"007", "v='007'", false},
        {"1,5", "v='1,5'", false},
        {"1.5.3", "v='1.5.3'", false},
        {"15 ", "v='15 '", true},
        {"1 2", "v='1 2'", true},
        {"1e5", "v='1e5'", false},
        {"0x1A", "v='0x1A'", false},
        {"2147483647", "v='2147483647'", false},
        {"-2147483648", "v='-2147483648'", false},
        {"99999999999", "v='99999999999'", false},
        {"-99999999999", "v='-99999999999'", false},
        {"-", "v='-'", false},
        {".", "v='.'", false},
        {"12abc", "v='12abc'", false},
        {"", "v=''", true},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ("a{" + std::string(c.expected) + "}",
                  ParseAndDescribe("\"A\" { \"v\" \"" + std::string(c.value) + "\" }"))
            << "quoted value [" << c.value << "]";
        if (!c.bQuoteOnly)
        {
            EXPECT_EQ("a{" + std::string(c.expected) + "}", ParseAndDescribe("A { v " + std::string(c.value) + " }"))
                << "unquoted value [" << c.value << "]";
        }
    }
}

TEST(KeyValuesParser, ReadsDecimalsToTheNearestFloatOfTheirExactValue)
{
    // Short decimals and long ones, near halfway points between floats and
    // at the edges of the exact range, each against the C library's correctly
    // rounded reading narrowed to float. Their text shows the float's exact
    // value to six places, and each is large enough that its neighbours
    // differ there.
    const char* const decimals[] = {"16777217.5",
                                    "16777217.0000001",
                                    "-16777219.0000001",
                                    "16777217.49999999",
                                    "123456789.012345",
                                    "33554434.999999",
                                    "999999999999999.",
                                    "-67108868.0000001",
                                    "4294967296.00001",
                                    "12345.6789012345",
                                    "3.14159265358979",
                                    "3.141592653589793",
                                    "100000000.000000",
                                    "-0.000000000000001",
                                    "340282356779733661637539395458142568448.5",
                                    "12.25",
                                    "9.1",
                                    "1234567890123.5",
                                    "12345678901234.5",
                                    "1.00000000000001",
                                    "16777219.0"};
    for (const char* pchDecimal : decimals)
    {
        RootKey root;
        Parse(root, std::string("A { v \"") + pchDecimal + "\" }");
        RootKey expected;
        expected->SetFloatValue("v", static_cast<float>(strtod(pchDecimal, nullptr)));
        EXPECT_STREQ(expected->GetStringValue("v"), root->GetStringValue("v")) << pchDecimal;
    }
}

// Decimals whose nearest double lands exactly on a point halfway between two
// floats, or beyond the largest float: narrowing that double would round a
// second time. A decimal between FLT_MAX and the halfway point to 2^128
// (2^128 - 2^103) reads as FLT_MAX; from the halfway point on it is infinity
// (a tie goes to the even neighbour, and FLT_MAX is odd); a decimal a hair to
// one side of a halfway point reads as the float on that side.
TEST(KeyValuesParser, ReadsDecimalsRoundedOnceToTheNearestFloat)
{
    const std::string fltMax = "340282346638528859811704183484516925440.000000";
    struct Case
    {
        const char* pchDecimal;
        std::string expected; // the float's text
    };
    const Case cases[] = {
        {"340282346638528859811704183484516925440.0", fltMax},
        {"340282350000000000000000000000000000000.0", fltMax},
        {"340282356779733661637539395458142568447.9", fltMax}, // just below the halfway point
        {"340282356779733661637539395458142568448.0", "inf"},  // at it
        {"340282356779733661637539395458142568448.5", "inf"},  // above it
        {"1000000000000000000000000000000000000000.0", "inf"},
        {"-340282350000000000000000000000000000000.0", "-" + fltMax},
        {"-340282356779733661637539395458142568447.9", "-" + fltMax},
        {"-340282356779733661637539395458142568448.0", "-inf"},
        {"16777217.000000001", "16777218.000000"}, // above the halfway point between 2^24 and 2^24 + 2
        {"-16777217.000000001", "-16777218.000000"},
        {"16777218.999999999", "16777218.000000"}, // below the one between 2^24 + 2 and 2^24 + 4
        {"16777217.0", "16777216.000000"},         // on it: to the even neighbour
    };
    for (const Case& c : cases)
    {
        RootKey root;
        Parse(root, std::string("A { v ") + c.pchDecimal + " }");
        ASSERT_EQ(root->LookupKey("v")->GetDataType(), KeyValues::TYPE_FLOAT) << c.pchDecimal;
        EXPECT_EQ(root->GetStringValue("v"), c.expected) << c.pchDecimal;
    }
}

TEST(KeyValuesParser, ReadsTheSameTreeWhateverTheSpelling)
{
    const std::string expected = "a{b=i1,d='x'}";
    const char* spellings[] = {
        "\"A\"\n{\n\t\"b\"\t\t\"1\"\n\t\"d\"\t\t\"x\"\n}\n",
        "A{b 1 d x}",
        "\xEF\xBB\xBF\"A\" { \"b\" \"1\" \"d\" \"x\" }",
        "// heading\nA // name\n{ b 1 // value\n// \"z\" \"9\"\n d x }\n// last line without a line feed",
        "\r\n\tA\v{\fb\r1\td\nx\n}",
    };
    for (const char* text : spellings)
        EXPECT_EQ(expected, ParseAndDescribe(text)) << text;
}

TEST(KeyValuesParser, TokensKeepWhatLooksLikeSyntax)
{
    // "//" inside a token belongs to it; braces, blanks and line feeds inside
    // quotes too; a bracketed word is an ordinary token; a quoted brace is a
    // name, not a block.
    EXPECT_EQ("a{url='http://host//path',q='a // b',w='http://x',c='[$WIN32]',br='{ }',l='one\ntwo'}",
              ParseAndDescribe("A { url \"http://host//path\" q \"a // b\" w http://x c [$WIN32] br \"{ }\" "
                               "l \"one\ntwo\" }"));
    EXPECT_EQ("a{b{},c=''}", ParseAndDescribe("A { b { } c \"\" }"));
    EXPECT_EQ("a{#include='x'}", ParseAndDescribe("A { \"#include\" x }"));
    EXPECT_EQ("a{u='\xC3\xA4\xE2\x82\xAC'}", ParseAndDescribe("A { u \xC3\xA4\xE2\x82\xAC }"));
}

TEST(KeyValuesParser, DecodesEscapesOnlyWhenTheKeyAsksForThem)
{
    const std::string text = "A { p \"C:\\\\a.exe\" t \"a\\tb\" q \"say \\\"hi\\\"\" u \"D:\\dir\" e \"end\\\\\" }";
    EXPECT_EQ("a{p='C:\\a.exe',t='a\tb',q='say \"hi\"',u='D:',e='end\\'}", ParseAndDescribe(text, true));

    const std::string plain = "A { p \"C:\\\\a.exe\" t \"a\\tb\" u \"D:\\dir\" del \"a\x7f"
                              "b\" }";
    EXPECT_EQ("a{p='C:\\\\a.exe',t='a\\tb',u='D:\\dir',del='a'}", ParseAndDescribe(plain, false));

    // The flag is inherited by every key the parser makes.
    RootKey root("root", false);
    Parse(root, "A { B { c d } } E { }");
    EXPECT_FALSE(root->LookupKey("B")->GetEscapeSequences());
    EXPECT_FALSE(root->GetNextKey()->GetEscapeSequences());
}

TEST(KeyValuesParser, DecodedTextKeepsAtMostTheTokenLimitAndEndsAtItsFirstNul)
{
    // The limit counts decoded characters: an escape and 65534 more fit
    // although the quoted text is one character longer; one more is cut.
    const std::string fits = "\\t" + std::string(65534, 'x');
    const std::string over = "\\t" + std::string(65535, 'x');
    RootKey root;
    Parse(root, "A { f \"" + fits + "\" o \"" + over + "\" n after }");
    EXPECT_EQ("\t" + std::string(65534, 'x'), root->GetStringValue("f"));
    EXPECT_EQ("\t" + std::string(65534, 'x'), root->GetStringValue("o"));
    EXPECT_STREQ("after", root->GetStringValue("n"));

    // A NUL byte or an escape decoded as NUL ends the text; the quoted text
    // is consumed to its closing mark either way.
    using namespace std::string_literals;
    EXPECT_EQ("a{z='a\tb',q='c',k=i1}", ParseAndDescribe("A { z \"a\\tb\0c\\\"\" q \"c\\\0d\" k 1 }"s));
    EXPECT_EQ("a{z='ab',k=i1}", ParseAndDescribe("A { z \"ab\x7f\\t\" k 1 }"s, false));
}

TEST(KeyValuesParser, FurtherTopLevelKeysBecomePeersAndAreFreedWithTheRoot)
{
    const std::string text = "first { s text } second { t { u more } } third { }";
    {
        // The names are entered once for the life of the process.
        RootKey warmUp;
        Parse(warmUp, text);
    }
    MemAllocStats_t before{}, after{};
    g_pMemAlloc->GetStats(&before);
    {
        RootKey root;
        EXPECT_TRUE(Parse(root, text));
        EXPECT_EQ("first{s='text'} | second{t{u='more'}} | third{}", DescribeChain(root.p));
    }
    g_pMemAlloc->GetStats(&after);
    EXPECT_EQ(before.nLiveBlocks, after.nLiveBlocks);
    EXPECT_EQ(before.nLiveBytes, after.nLiveBytes);
}

TEST(KeyValuesParser, AppendsAfterWhatTheRootAlreadyHolds)
{
    RootKey root;
    root->SetIntValue("pre", 1);
    root->SetStringValue("also", "x");
    Parse(root, "A { b 2 c 3 }");
    EXPECT_EQ("a{pre=i1,also='x',b=i2,c=i3}", DescribeChain(root.p));
}

TEST(KeyValuesParser, TextFormAnswersForNullAndEmptyText)
{
    RootKey root("kept");
    EXPECT_TRUE(root->LoadFromBuffer("res", static_cast<const char*>(nullptr)));
    EXPECT_FALSE(root->LoadFromBuffer("res", ""));
    EXPECT_EQ("kept{}", DescribeChain(root.p));
    EXPECT_TRUE(root->LoadFromBuffer("res", "A { b \"1.5\" }"));
    EXPECT_EQ("a{b=f1.500000}", DescribeChain(root.p));

    // An empty buffer leaves the root's name and nothing in it.
    RootKey empty("kept");
    CUtlTextBuffer buf(0, 0, CUtlTextBuffer::TEXT_BUFFER);
    EXPECT_TRUE(empty->LoadFromBuffer("res", buf));
    EXPECT_EQ("kept{}", DescribeChain(empty.p));
}

TEST(KeyValuesParser, ReadsABufferThatIsNotTextWithoutSkippingAnything)
{
    // Outside text mode nothing lies between tokens: a document without
    // white space reads as in text mode, and a blank is a token's end, here
    // the end of an empty value.
    auto parse = [](const std::string& text, int nFlags)
    {
        CSpewCapture spew;
        spew.SetDiscard(true);
        CUtlTextBuffer buf(text.data(), static_cast<int>(text.size()), nFlags);
        RootKey root;
        root->LoadFromBuffer("res", buf);
        return DescribeChain(root.p) + " reports=" + std::to_string(spew.Discarded());
    };
    const int nBinary = CUtlTextBuffer::READ_ONLY;
    const int nText = CUtlTextBuffer::READ_ONLY | CUtlTextBuffer::TEXT_BUFFER;
    const std::string packed = "\"Root\"{\"v\"\"1\"\"w\"{\"x\"\"2.5\"}\"t\"\"text\"}";
    EXPECT_EQ("root{v=i1,w{x=f2.500000},t='text'} reports=0", parse(packed, nBinary));
    EXPECT_EQ(parse(packed, nText), parse(packed, nBinary));
    EXPECT_EQ("root{v=i1} reports=0", parse("\"Root\"{\"v\" \"1\"}", nText));
    EXPECT_EQ("root{v=''} reports=1", parse("\"Root\"{\"v\" \"1\"}", nBinary));
}

TEST(KeyValuesParser, ReportsEachProblemWithTheChainOfKeys)
{
    struct Case
    {
        const char* name;
        const char* text;
        std::vector<std::string> reports;
        const char* tree;
    };
    const std::string head = "KeyValues Error: ";
    // Names of this test only, so the reports show them as spelled here.
    const Case cases[] = {
        {"value is a closing brace",
         "\"Apex\" { \"Branch\" { \"x\" } \"C\" \"1\" }",
         {head + "RecursiveLoadFromBuffer:  got } in key in file res\nApex, Branch, \n"},
         "apex{branch{x{}},c=i1}"},
        {"missing closing braces at depth two",
         "Apex { Branch { c 1",
         {head + "RecursiveLoadFromBuffer:  got EOF instead of keyname in file res\nApex, Branch, \n",
          head + "RecursiveLoadFromBuffer:  got EOF instead of keyname in file res\nApex, (*Branch*), \n"},
         "apex{branch{c=i1}}"},
        {"stray word after the last block",
         "Apex { b 1 } stray",
         {head + "LoadFromBuffer: missing { in file res\n(*Apex*), \n"},
         "apex{b=i1} | stray{}"},
        {"top-level key without a block",
         "Apex x Branch { c d }",
         {head + "LoadFromBuffer: missing { in file res\n\n"},
         "apex{} | branch{c='d'}"},
        {"empty quoted name at top level", "Apex { } \"\" Branch { c d }", {}, "apex{}"},
        {"empty quoted name in a block",
         "Apex { \"\" x }",
         {head + "RecursiveLoadFromBuffer:  got empty keyname in file res\nApex, \n",
          head + "LoadFromBuffer: missing { in file res\n(*Apex*), \n"},
         "apex{} | x{}"},
        {"name without a value",
         "Apex { b",
         {head + "RecursiveLoadFromBuffer:  got NULL key in file res\nApex, \n"},
         "apex{b{}}"},
        {"include without a name",
         "Apex { } #include",
         {head + "#include is NULL  in file res\n(*Apex*), \n"},
         "apex{}"},
        {"include with an empty name",
         "#INCLUDE \"\" Apex { }",
         {head + "#include is NULL  in file res\n\n"},
         "apex{}"},
        {"unterminated quote",
         "Apex { b \"open",
         {head + "RecursiveLoadFromBuffer:  got EOF instead of keyname in file res\nApex, \n"},
         "apex{b='open'}"},
    };
    for (const Case& c : cases)
    {
        CSpewCapture spew;
        RootKey root;
        EXPECT_TRUE(Parse(root, c.text)) << c.name;
        EXPECT_EQ(c.reports, spew.Texts(SPEW_WARNING)) << c.name;
        EXPECT_EQ(c.tree, DescribeChain(root.p)) << c.name;
    }
}

TEST(KeyValuesParser, CutsAnOverlongUnquotedTokenWithOneReport)
{
    const std::string longWord(70000, 'w');
    CSpewCapture spew;
    RootKey root;
    Parse(root, "Apex { b " + longWord + " c " + longWord + "x }");
    EXPECT_EQ((std::vector<std::string>{"KeyValues Error:  ReadToken overflow in file res\nApex, \n",
                                        "KeyValues Error:  ReadToken overflow in file res\nApex, \n"}),
              spew.Texts(SPEW_WARNING));
    EXPECT_EQ(std::string(65535, 'w'), root->GetStringValue("b"));
    EXPECT_EQ(std::string(65535, 'w'), root->GetStringValue("c"));

    // Quoted text is cut silently.
    spew.Clear();
    RootKey quoted;
    Parse(quoted, "A { b \"" + longWord + "\" c d }");
    EXPECT_TRUE(spew.Texts(SPEW_WARNING).empty());
    EXPECT_EQ(std::string(65535, 'w'), quoted->GetStringValue("b"));
    EXPECT_STREQ("d", quoted->GetStringValue("c"));
}

TEST(KeyValuesParser, IncludeWithoutFileSystemIsReportedAndSkipped)
{
    CSpewCapture spew;
    RootKey root;
    Parse(root, "#include \"other.kv\"\nA { b 1 }\n#include more.kv");
    EXPECT_EQ("a{b=i1}", DescribeChain(root.p));
    EXPECT_EQ(2, spew.Count("Assertion Failed: pFileSystem"));
    EXPECT_EQ(0, spew.Count("KeyValues Error"));
}

TEST(KeyValuesParser, IncludesFilesRelativeToTheIncludingDocument)
{
    CTempFolder temp;
    const std::string mainPath = temp.Write("docs/main.kv", "#include \"sub/inc.kv\"\nMain { a 1 }\n"
                                                            "#include \"missing.kv\"\n");
    temp.Write("docs/sub/inc.kv", "Inc { b 2 }\n#include \"leaf.kv\"\nInc2 { c 3 }\n");
    temp.Write("docs/sub/leaf.kv", "Leaf { d 4 }");
    temp.Write("docs/self.kv", "#include \"self.kv\"\nSelf { e 5 }");

    CHostFileSystem fileSystem;
    CSpewCapture spew;
    RootKey root;
    ASSERT_TRUE(root->LoadFromFileSystem(&fileSystem, mainPath.c_str(), nullptr));
    EXPECT_EQ("main{a=i1} | inc{b=i2} | inc2{c=i3} | leaf{d=i4}", DescribeChain(root.p));
    EXPECT_EQ((std::vector<std::string>{"KeyValues::ParseIncludedKeys: Couldn't load included keyvalue file " +
                                        temp.Path() + "/docs/missing.kv\n"}),
              spew.Texts(SPEW_MESSAGE));

    // A document that includes itself is read once.
    spew.Clear();
    RootKey self;
    ASSERT_TRUE(self->LoadFromFileSystem(&fileSystem, temp.File("docs/self.kv").c_str(), nullptr));
    EXPECT_EQ("self{e=i5}", DescribeChain(self.p));
    EXPECT_EQ(1, spew.Count("Couldn't load included keyvalue file"));

    RootKey none;
    EXPECT_FALSE(none->LoadFromFileSystem(&fileSystem, temp.File("docs/absent.kv").c_str(), nullptr));

    // The included documents' keys, and the key of one that could not be
    // read, go with the includer's tree: a second reading gives back every
    // block it took (the first leaves its chunks for the next parse).
    MemAllocStats_t before{}, after{};
    for (int iRound = 0; iRound < 2; ++iRound)
    {
        g_pMemAlloc->GetStats(&before);
        RootKey again;
        ASSERT_TRUE(again->LoadFromFileSystem(&fileSystem, mainPath.c_str(), nullptr));
        EXPECT_EQ("main{a=i1} | inc{b=i2} | inc2{c=i3} | leaf{d=i4}", DescribeChain(again.p));
    }
    g_pMemAlloc->GetStats(&after);
    EXPECT_EQ(before.nLiveBlocks, after.nLiveBlocks);
}

TEST(KeyValuesParser, LoadsAMillionOpeningBraces)
{
    const std::string text(1000000, '{');
    CSpewCapture spew;
    spew.SetDiscard(true);
    {
        RootKey root;
        EXPECT_TRUE(Parse(root, text));
        // Every two braces open one more level: the root's and 499,999 below it.
        int nDepth = 0;
        for (KeyValues* pKey = root.p; pKey; pKey = pKey->GetFirstSubKey())
            ++nDepth;
        EXPECT_EQ(500000, nDepth);
    }
    // One "got EOF instead of keyname" for every unfinished level.
    EXPECT_EQ(500000u, spew.Discarded());
}

TEST(KeyValuesParser, NamesMetBeforeKeepTheirOwnSpelling)
{
    // Names the parser has met lately, or met after the same name before,
    // are found again without the key-name system: names of one length that
    // share their first and last eight bytes, and spellings that differ only
    // in case, must each stay themselves, also when they come in another
    // order and after many other names were entered in between.
    std::vector<std::string> names = {
        "FirstEight_a_LastEight",
        "FirstEight_b_LastEight",
        "FirstEight_B_LastEight",
        "FIRSTEIGHT_a_LASTEIGHT",
        "Short",
        "short",
        "SHORt",
        "ab",
        "aB",
        "a",
        "seven77",
        "seven78",
        "eightchr",
        "eightchR",
    };
    auto check = [&names](const char* pchWhen)
    {
        SCOPED_TRACE(pchWhen);
        std::string document = "Root {";
        for (size_t i = 0; i < names.size(); ++i)
            document += " \"" + names[i] + "\" " + std::to_string(i);
        document += " }";
        CSpewCapture spew;
        RootKey root;
        Parse(root, document);
        size_t i = 0;
        for (KeyValues* pKey = root->GetFirstSubKey(); pKey; pKey = pKey->GetNextKey(), ++i)
        {
            ASSERT_LT(i, names.size());
            EXPECT_STREQ(pKey->GetKeyName(), names[i].c_str());
            EXPECT_EQ(pKey->GetIntValue(), static_cast<int>(i));
        }
        EXPECT_EQ(i, names.size());
    };
    check("first parse");
    check("second parse");
    std::reverse(names.begin(), names.end());
    check("in reverse order");

    // Enough new names to grow every table of the key-name system.
    std::string many = "Many {";
    for (int i = 0; i < 100000; ++i)
        many += " n" + std::to_string(i) + "_FirstEight_a_LastEight 1";
    many += " }";
    {
        RootKey root;
        Parse(root, many);
    }
    std::rotate(names.begin(), names.begin() + 1, names.end());
    check("after many other names, in another order");
}

TEST(KeyValuesParser, NamesEnteredInTurnKeepTheirOwnSpelling)
{
    // A name the parser has not met lately is first compared with the name
    // entered after the last one it asked for. Entered here in this order
    // (not by a parse, so the parser has not met them), the name after
    // "Turn_q" is "Turn_abc", which starts with the next name read,
    // "Turn_ab"; the name after that is read next, in another case.
    const char* const entered[] = {"Turn_q", "Turn_abc", "Turn_ab", "Turn_AB"};
    for (const char* pchName : entered)
        (new KeyValues(pchName))->Destroy();

    RootKey root;
    Parse(root, "Root { Turn_q 1 Turn_ab 2 Turn_AB 3 Turn_abc 4 Turn_abcd 5 Turn_q 6 }");
    std::string names;
    for (KeyValues* pKey = root->GetFirstSubKey(); pKey; pKey = pKey->GetNextKey())
        names += std::string(pKey->GetKeyName()) + "=" + std::to_string(pKey->GetIntValue()) + " ";
    EXPECT_EQ(names, "Turn_q=1 Turn_ab=2 Turn_AB=3 Turn_abc=4 Turn_abcd=5 Turn_q=6 ");
}

TEST(KeyValuesParser, TextReadIntoTheDocumentGoesBackWithItsKeys)
{
    // Texts lie in the document's chunks between the keys, at their own
    // size. Once the tree is destroyed, the chunks it filled go back, and so
    // does whatever node memory of the key-name system the parse used (all
    // but the few chunks that stay for the next reader).
    const std::string longText(100, 'x');
    std::string text = "Root {";
    for (int i = 0; i < 100000; ++i)
        text += " k" + std::to_string(i % 100) + (i % 10 ? " \"short " : " \"" + longText) + std::to_string(i) + "\"";
    text += " }";
    {
        // The names and what the parser keeps from parse to parse.
        RootKey warm;
        Parse(warm, "Root { k0 \"short 0\" }");
    }
    KeyValues::ReleaseUnusedMemory();
    MemAllocStats_t before;
    g_pMemAlloc->GetStats(&before);
    {
        RootKey root;
        Parse(root, text);
        EXPECT_STREQ(root->GetStringValue("k1"), "short 1");
        EXPECT_EQ(root->GetStringValue("k0"), longText + "0");
        int nKeys = 0;
        for (KeyValues* pKey = root->GetFirstSubKey(); pKey; pKey = pKey->GetNextKey())
            ++nKeys;
        EXPECT_EQ(nKeys, 100000);
    }
    KeyValues::ReleaseUnusedMemory();
    MemAllocStats_t after;
    g_pMemAlloc->GetStats(&after);
    // 100,000 keys and their texts fill dozens of chunks; four may stay.
    EXPECT_LE(after.nLiveBlocks, before.nLiveBlocks + 4);
}

TEST(KeyValuesParser, ParsesOnOneThreadAtATime)
{
    // Every thread parses its own documents, each with one syntax problem; the
    // shared token buffer and error stack must not mix them: every tree is its
    // own document's, and every report names its own document and keys. Run
    // under ThreadSanitizer too, which sees any access the parse lock misses.
    enum
    {
        THREADS = 4,
        ROUNDS = 50,
    };
    CSpewCapture spew;
    std::vector<std::thread> threads;
    std::vector<int> failures(THREADS, 0);
    for (int t = 0; t < THREADS; ++t)
    {
        threads.emplace_back(
            [t, &failures]
            {
                const std::string name = "T" + std::to_string(t);
                const std::string resource = "res-" + name;
                std::string text = name + " {";
                std::string expected = "t" + std::to_string(t) + "{";
                for (int i = 0; i < 200; ++i)
                {
                    text += " k" + std::to_string(i) + " \"" + name + "-" + std::to_string(i) + "\"";
                    expected += (i ? "," : "") + std::string("k") + std::to_string(i) + "='" + name + "-" +
                                std::to_string(i) + "'";
                }
                // The block ends at a key without a value.
                text += " last }";
                expected += ",last{}}";
                for (int round = 0; round < ROUNDS; ++round)
                {
                    RootKey root;
                    Parse(root, text, nullptr, resource.c_str());
                    if (DescribeChain(root.p) != expected)
                        ++failures[t];
                }
            });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ((std::vector<int>{0, 0, 0, 0}), failures);

    // One report per parse, naming the document and key chain of its thread.
    std::vector<int> reports(THREADS, 0);
    for (const std::string& text : spew.Texts(SPEW_WARNING))
    {
        for (int t = 0; t < THREADS; ++t)
        {
            const std::string name = "T" + std::to_string(t);
            if (text ==
                "KeyValues Error: RecursiveLoadFromBuffer:  got } in key in file res-" + name + "\n" + name + ", \n")
                ++reports[t];
        }
    }
    EXPECT_EQ((std::vector<int>{ROUNDS, ROUNDS, ROUNDS, ROUNDS}), reports);
}

TEST(KeyValuesParser, MemoryGoesBackWhileOtherThreadsParse)
{
    // Threads parse documents, each into a tree of its own, so node memory and
    // the allocator's kept blocks come and go, while another thread gives back
    // whatever is free meanwhile. Every tree keeps its own names and values.
    // Run under ThreadSanitizer too.
    enum
    {
        PARSERS = 2,
        ROUNDS = 40,
        KEYS = 2000,
    };
    std::atomic<int> nParsersLeft{PARSERS};
    std::vector<int> failures(PARSERS, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < PARSERS; ++t)
    {
        threads.emplace_back(
            [t, &failures, &nParsersLeft]
            {
                for (int round = 0; round < ROUNDS; ++round)
                {
                    const std::string prefix = "Released" + std::to_string(t) + "_";
                    std::string text = "Root {";
                    for (int i = 0; i < KEYS; ++i)
                        text += " " + prefix + std::to_string(i) + " \"text " + std::to_string(i) + "\"";
                    text += " }";
                    RootKey root;
                    Parse(root, text);
                    int i = 0;
                    for (KeyValues* pKey = root->GetFirstSubKey(); pKey; pKey = pKey->GetNextKey(), ++i)
                    {
                        if (pKey->GetKeyName() != prefix + std::to_string(i) ||
                            pKey->GetStringValue() != "text " + std::to_string(i))
                            ++failures[t];
                    }
                    if (i != KEYS)
                        ++failures[t];
                }
                --nParsersLeft;
            });
    }
    threads.emplace_back(
        [&nParsersLeft]
        {
            while (nParsersLeft > 0)
            {
                KeyValues::ReleaseUnusedMemory();
                // The trees here are small: the kept blocks go whole too.
                g_pMemAlloc->ReleaseKeptBlocks(0);
                std::this_thread::yield();
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(std::vector<int>(PARSERS, 0), failures);
    EXPECT_EQ(g_pMemAlloc->heapchk(), MEMALLOC_HEAP_OK);
}

TEST(KeyValuesParser, MemoryRunningOutMidParseLeavesASoundTree)
{
    // The allocator refuses every request after the first n of a parse: the
    // parse stops where memory ended, the keys made so far are a sound tree
    // that reads and destroys as any other, and every block taken goes back.
    class CCountdownAlloc : public CForwardingAlloc
    {
    public:
        CCountdownAlloc(IMemAlloc* pReal, int nAllowed) : CForwardingAlloc(pReal), m_nAllowed(nAllowed) {}
        void* Alloc(size_t nSize, const char* pchFileName, int nLine, int nKind) override
        {
            return m_nAllowed-- > 0 ? m_pReal->Alloc(nSize, pchFileName, nLine, nKind) : nullptr;
        }
        void* Alloc(size_t nSize) override { return m_nAllowed-- > 0 ? m_pReal->Alloc(nSize) : nullptr; }
        int m_nAllowed;
    };
    // Enough keys and texts for several chunks, a text longer than a page,
    // and one longer than a chunk has room for.
    std::string text = "Doc { page \"" + std::string(3000, 'p') + "\" huge \"" + std::string(60000, 'h') + "\"";
    for (int i = 0; i < 3000; ++i)
        text +=
            " k" + std::to_string(i % 50) + " { v \"value " + std::to_string(i) + "\" n " + std::to_string(i) + " }";
    text += " }\nSecond { s \"second\" }";
    {
        RootKey warm; // the names, and the tables of the parser and the key-name system
        Parse(warm, text);
    }
    CSpewCapture spew;
    spew.SetDiscard(true);
    int nLastKeys = -1;
    for (int nAllowed = 0; nAllowed <= 12; ++nAllowed)
    {
        SCOPED_TRACE(nAllowed);
        // Chunks kept for the next parse would serve it without a request.
        KeyValues::ReleaseUnusedMemory();
        MemAllocStats_t before{}, after{};
        g_pMemAlloc->GetStats(&before);
        {
            RootKey root;
            IMemAlloc* pReal = g_pMemAlloc;
            CCountdownAlloc countdown(pReal, nAllowed);
            g_pMemAlloc = &countdown;
            Parse(root, text);
            g_pMemAlloc = pReal;
            // Every key made holds what the document says of it.
            int nKeys = 0;
            for (KeyValues* pKey = root->GetFirstSubKey(); pKey; pKey = pKey->GetNextKey(), ++nKeys)
            {
                const std::string page(3000, 'p');
                if (nKeys == 0)
                    EXPECT_TRUE(page == pKey->GetStringValue(nullptr, page.c_str()));
                else if (nKeys >= 2 && pKey->GetFirstSubKey())
                {
                    const int i = nKeys - 2;
                    EXPECT_STREQ(pKey->GetStringValue("v", ("value " + std::to_string(i)).c_str()),
                                 ("value " + std::to_string(i)).c_str());
                    EXPECT_EQ(i, pKey->GetIntValue("n", i));
                }
            }
            // More memory never gives fewer keys.
            EXPECT_GE(nKeys, nLastKeys);
            nLastKeys = nKeys;
        }
        KeyValues::ReleaseUnusedMemory();
        g_pMemAlloc->GetStats(&after);
        EXPECT_EQ(before.nLiveBlocks, after.nLiveBlocks);
    }
    // With a dozen blocks the parse got some way into the document.
    EXPECT_GT(nLastKeys, 2);
}
