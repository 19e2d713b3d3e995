// The key-value text writer: exact layout, escaping by the block's key, every
// kind of value, both outputs, and text that reads back as it was written.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "cobrel/keyvalues.h"
#include "cobrel/utlbuffer.h"
#include "platform/hostfs/hostfilesystem.h"
#include "tests/support/rootkey.h"
#include "tests/support/spewcapture.h"
#include "tests/support/tempfolder.h"

namespace
{

// Saves the tree into a fresh text buffer and keeps exactly TellMaxPut bytes, so neither a
// terminator nor spare capacity enters the comparison. nIndentLevel is passed through, which lets
// a subtree be rendered as if it sat that many levels deep.
std::string Save(KeyValues* pKey, int nIndentLevel = 0)
{
    CUtlTextBuffer buf;
    pKey->SaveToBuffer(buf, nIndentLevel);
    return std::string(static_cast<const char*>(buf.Data()), static_cast<size_t>(buf.TellMaxPut()));
}

// The deferred-run list's shape: a block of items, each with a string and an integer.
void BuildRunProcess(KeyValues* pRoot)
{
    KeyValues* pItem = pRoot->CreateSubKey("Item");
    // The value holds a single backslash, which the expected text shows doubled when escaping is
    // on.
    pItem->SetStringValue("Process", "C:\\a.exe");
    pItem->SetIntValue("IgnoreExitCode", 0);
}

// A file system that records every write it is given.
class CRecordingFileSystem : public CHostFileSystem
{
public:
    // Copies each fragment and records the handle it came with, so a test can join the fragments
    // and check that every call got the same handle. It returns 1 whatever nSize is.
    int32_t Write(const void* pInput, int32_t nSize, FileHandle_t file) override
    {
        writes.emplace_back(static_cast<const char*>(pInput), static_cast<size_t>(nSize));
        handles.push_back(file);
        return 1;
    }
    std::vector<std::string> writes;
    std::vector<FileHandle_t> handles;
};

} // namespace

TEST(KeyValuesWriter, WritesTheRunProcessListLineByLine)
{
    RootKey root("Run Process");
    BuildRunProcess(root.p);
    // Layout: a key's quoted name on its own line, braces at the parent's indent, children one tab
    // deeper. Each value line is the indent, the quoted name, two tabs and the quoted value.
    EXPECT_EQ("\"Run Process\"\n"
              "{\n"
              "\t\"Item\"\n"
              "\t{\n"
              "\t\t\"Process\"\t\t\"C:\\\\a.exe\"\n"
              "\t\t\"IgnoreExitCode\"\t\t\"0\"\n"
              "\t}\n"
              "}\n",
              Save(root.p));

    // Indentation starts at the level asked for.
    EXPECT_EQ("\t\t\"Item\"\n\t\t{\n\t\t\t\"Process\"\t\t\"C:\\\\a.exe\"\n\t\t\t\"IgnoreExitCode\"\t\t\"0\"\n\t\t}\n",
              Save(root->LookupKey("Item"), 2));
}

TEST(KeyValuesWriter, EscapesByTheFlagOfTheBlocksKey)
{
    struct Case
    {
        bool bEscapes;
        const char* name;
        const char* value;
        const char* line; // the value line inside the block
    };
    // Per the table, the flag decides only whether backslashes are doubled. Quotes in names and
    // values are escaped either way. Newlines, tabs and high bytes pass through raw even with
    // escaping on.
    const Case cases[] = {
        {true, "Process", "C:\\a.exe", "\t\"Process\"\t\t\"C:\\\\a.exe\"\n"},
        {false, "Process", "C:\\a.exe", "\t\"Process\"\t\t\"C:\\a.exe\"\n"},
        {true, "say", "a \"b\"", "\t\"say\"\t\t\"a \\\"b\\\"\"\n"},
        {false, "say", "a \"b\"", "\t\"say\"\t\t\"a \\\"b\\\"\"\n"},
        {true, "n\"m", "x", "\t\"n\\\"m\"\t\t\"x\"\n"},
        {false, "back\\slash", "x", "\t\"back\\slash\"\t\t\"x\"\n"},
        {true, "ctl", "line\nfeed\ttab\x80", "\t\"ctl\"\t\t\"line\nfeed\ttab\x80\"\n"},
    };
    for (const Case& c : cases)
    {
        // The second argument sets the block's escape flag, which is what the case varies.
        RootKey root("R", c.bEscapes);
        root->SetStringValue(c.name, c.value);
        // LookupKey makes keys with escapes off: the block's flag decides.
        EXPECT_EQ("\"R\"\n{\n" + std::string(c.line) + "}\n", Save(root.p)) << c.name << " " << c.bEscapes;
    }

    // A block key's own name goes by its own flag.
    RootKey root("R", false);
    // The parent has escapes off but this child turns its own flag on. The expected "a\\\\b" shows
    // that the block's name follows the child's flag, not the parent's.
    KeyValues* pBlock = root->CreateSubKey("a\\b");
    pBlock->SetEscapeSequences(true);
    EXPECT_EQ("\"R\"\n{\n\t\"a\\\\b\"\n\t{\n\t}\n}\n", Save(root.p));
}

TEST(KeyValuesWriter, WritesEachKindOfValue)
{
    struct Case
    {
        const char* name;
        void (*set)(KeyValues*);
        const char* line;
        const char* message;
    };
    // Floats print with six decimals, and -3.0e38 with all its integer digits. Wide text comes out
    // as UTF-8 with its quote escaped. An empty string or a pointer writes no line at all, and a
    // colour writes none but spews one message.
    const Case cases[] = {
        {"int with a quote in its name", [](KeyValues* p) { p->SetIntValue("n\"m", -42); }, "\t\"n\"m\"\t\t\"-42\"\n",
         ""},
        {"float", [](KeyValues* p) { p->SetFloatValue("f", 1.5f); }, "\t\"f\"\t\t\"1.500000\"\n", ""},
        {"large float", [](KeyValues* p) { p->SetFloatValue("f", -3.0e38f); },
         "\t\"f\"\t\t\"-300000000549775575777803994281145270272.000000\"\n", ""},
        {"uint64", [](KeyValues* p) { p->SetUint64Value("u", 12345678901234ULL); }, "\t\"u\"\t\t\"12345678901234\"\n",
         ""},
        {"wide text", [](KeyValues* p) { p->SetWStringValue("w", u"\u00e4\"\u20ac"); },
         "\t\"w\"\t\t\"\xC3\xA4\\\"\xE2\x82\xAC\"\n", ""},
        {"empty text", [](KeyValues* p) { p->SetStringValue("e", ""); }, "", ""},
        {"pointer", [](KeyValues* p) { p->SetPtrValue("p", p); }, "", ""},
        {"colour",
         [](KeyValues* p)
         {
             const unsigned char rgba[4] = {1, 2, 3, 4};
             p->SetColorValue("c", rgba);
         },
         "", "KeyValues::RecursiveSaveToFile: TODO, missing code for TYPE_COLOR.\n"},
    };
    for (const Case& c : cases)
    {
        // A fresh capture for each case keeps one case's message out of the next case's check.
        CSpewCapture spew;
        RootKey root("R");
        c.set(root.p);
        EXPECT_EQ("\"R\"\n{\n" + std::string(c.line) + "}\n", Save(root.p)) << c.name;
        // An empty message in the table means the case expects no spew.
        const std::vector<std::string> expected =
            *c.message ? std::vector<std::string>{c.message} : std::vector<std::string>{};
        EXPECT_EQ(expected, spew.Texts(SPEW_MESSAGE)) << c.name;
    }
}

TEST(KeyValuesWriter, WrittenTextReadsBack)
{
    RootKey root("Doc");
    root->SetStringValue("five", "5");
    root->SetStringValue("oh-five", "05");
    root->SetStringValue("path", "C:\\dir\\\"quoted\"");
    KeyValues* pDeep = root->CreateSubKey("outer")->CreateSubKey("inner");
    pDeep->SetIntValue("n", 7);
    const std::string text = Save(root.p);

    RootKey back("x");
    // The reader takes the root's name from the text, so "x" is replaced by "Doc".
    ASSERT_TRUE(back->LoadFromBuffer("res", text.c_str()));
    EXPECT_STREQ("Doc", back->GetKeyName());
    // Per these checks, "5" reads back as an integer while "05" stays a string. The leading zero
    // keeps the text from being turned into a number.
    EXPECT_EQ(KeyValues::TYPE_INT, back->LookupKey("five")->GetDataType());
    EXPECT_EQ(5, back->GetIntValue("five"));
    EXPECT_EQ(KeyValues::TYPE_STRING, back->LookupKey("oh-five")->GetDataType());
    EXPECT_STREQ("05", back->GetStringValue("oh-five"));
    EXPECT_STREQ("C:\\dir\\\"quoted\"", back->GetStringValue("path"));
    EXPECT_EQ(7, back->GetIntValue("outer/inner/n"));
    // Saving the reread tree gives the same bytes, so the writer's escaping and the reader's
    // unescaping undo each other.
    EXPECT_EQ(text, Save(back.p));
}

TEST(KeyValuesWriter, WritesThroughTheHostFileSystemToo)
{
    RootKey root("Run Process");
    BuildRunProcess(root.p);
    const std::string expected = Save(root.p);

    // Both outputs at once: every fragment goes to each.
    CRecordingFileSystem recorder;
    CUtlTextBuffer buf;
    // Any non-null handle works here: the recorder's address is only compared, never dereferenced
    // as a file.
    FileHandle_t hFake = &recorder;
    // Given both a file system and a buffer, every fragment goes to each, so both must equal the
    // buffer-only text.
    root->RecursiveSaveToFile(&recorder, hFake, &buf, 0);
    std::string joined;
    for (const std::string& fragment : recorder.writes)
    {
        EXPECT_FALSE(fragment.empty());
        joined += fragment;
    }
    EXPECT_EQ(expected, joined);
    EXPECT_EQ(std::vector<FileHandle_t>(recorder.handles.size(), hFake), recorder.handles);
    EXPECT_EQ(expected, std::string(static_cast<const char*>(buf.Data()), static_cast<size_t>(buf.TellMaxPut())));

    // A real file through the standalone file system.
    CTempFolder temp;
    CHostFileSystem fileSystem;
    const std::string path = temp.File("out.kvt");
    // Binary mode keeps newlines untranslated, so the file's bytes can equal the buffer's.
    FileHandle_t hFile = fileSystem.Open(path.c_str(), "w+b", nullptr);
    ASSERT_NE(nullptr, hFile);
    // With a null buffer, only the file receives the text.
    root->RecursiveSaveToFile(&fileSystem, hFile, nullptr, 0);
    fileSystem.Close(hFile);
    EXPECT_EQ(expected, CTempFolder::Read(path));
}

TEST(KeyValuesWriter, WritesDeepTreesWithoutRecursion)
{
    // Parsed from text, written back, parsed again: the same bytes.
    const int nDepth = 5000;
    std::string text;
    // The text opens 5000 unquoted "k {" blocks, puts one value "v 1" innermost, then closes them
    // all. The first "k" becomes the root.
    for (int i = 0; i < nDepth; ++i)
        text += "k {";
    text += " v 1 ";
    for (int i = 0; i < nDepth; ++i)
        text += "}";

    RootKey first("x");
    ASSERT_TRUE(first->LoadFromBuffer("res", text.c_str()));
    const std::string written = Save(first.p);
    RootKey second("x");
    ASSERT_TRUE(second->LoadFromBuffer("res", written.c_str()));
    EXPECT_EQ(written, Save(second.p));

    // Every block, the root included, ends in exactly one "}\n", so the count must equal nDepth.
    size_t nClosing = 0;
    for (size_t pos = written.find("}\n"); pos != std::string::npos; pos = written.find("}\n", pos + 1))
        ++nClosing;
    EXPECT_EQ(static_cast<size_t>(nDepth), nClosing);
    // The 5000th block sits at 4999 tabs, so its value line is indented by exactly nDepth tabs.
    EXPECT_NE(std::string::npos, written.find(std::string(nDepth, '\t') + "\"v\"\t\t\"1\"\n"));
}
