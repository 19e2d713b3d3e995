// KorvaService on deferred-run files: which items run, which markers are
// recorded, when the file goes, and the exit status that tells the caller.

#include <gtest/gtest.h>

#include <stdio.h>
#include <string>
#include <utility>
#include <vector>

#include "installscript/runcontext.h"
#include "platform/os/os.h"
#include "tests/support/childprogram.h"
#include "tests/support/tempfolder.h"

namespace
{

const RegistryRoot HKCU = REGISTRY_ROOT_CURRENT_USER;
const char* const kMarkerKeyPath = "Software\\Nimbel\\KorvaTest\\Service";
const char* const kMarkerKey = "HKEY_CURRENT_USER\\Software\\Nimbel\\KorvaTest\\Service";

enum
{
    EXIT_ALL_DONE = 0,
    EXIT_ITEM_NOT_DONE = 1,
    EXIT_BAD_ARGUMENTS = 2,
    EXIT_BAD_FILE = 3,
};

// Quoted text of the file, escaped as the library writes it.
std::string Quoted(const std::string& text)
{
    std::string out = "\"";
    for (char ch : text)
    {
        if (ch == '\\' || ch == '"')
            out += '\\';
        out += ch;
    }
    return out + "\"";
}

struct Item
{
    std::string name;
    std::string process;
    std::string command;
    std::string isSet;
    int nMinimum = 1;
    int nIgnoreExitCode = 0;
};

std::string RunProcessFile(const std::vector<Item>& items)
{
    std::string text = "\"Run Process\"\n{\n";
    for (const Item& item : items)
    {
        text += "\t" + Quoted(item.name) + "\n\t{\n";
        text += "\t\t\"Process\"\t\t" + Quoted(item.process) + "\n";
        if (!item.command.empty())
            text += "\t\t\"Command\"\t\t" + Quoted(item.command) + "\n";
        text += "\t\t\"HasRunKey\"\t\t" + Quoted(kMarkerKey) + "\n";
        text += "\t\t\"IsSet\"\t\t" + Quoted(item.isSet) + "\n";
        text += "\t\t\"MinimumHasRunValue\"\t\t\"" + std::to_string(item.nMinimum) + "\"\n";
        text += "\t\t\"IgnoreExitCode\"\t\t\"" + std::to_string(item.nIgnoreExitCode) + "\"\n";
        text += "\t}\n";
    }
    return text + "}\n";
}

// Runs the service with the arguments of a command line; its exit status.
uint32_t RunService(const std::string& arguments)
{
    const std::string service = BinProgram("KorvaService");
    uint32_t dwExitCode = 0xFFFFFFFF;
    EXPECT_TRUE(os::RunProcessAndWait(service.c_str(), ("\"" + service + "\" " + arguments).c_str(), &dwExitCode));
    return dwExitCode;
}

// The marker a name holds, or -1 when there is none.
long long Marker(const std::string& isSet)
{
    uint32_t dwValue = 0;
    if (!GetDefaultRegistry()->ReadDWORD(HKCU, kMarkerKeyPath, isSet.c_str(), &dwValue))
        return -1;
    return dwValue;
}

class ServiceTest : public ::testing::Test
{
protected:
    void SetUp() override { GetDefaultRegistry()->DeleteKey(HKCU, kMarkerKeyPath); }
    void TearDown() override { GetDefaultRegistry()->DeleteKey(HKCU, kMarkerKeyPath); }

    // Writes the file, runs the service on it (the path with backslashes, as
    // the library passes it) and returns its exit status.
    uint32_t Run(const std::vector<Item>& items)
    {
        const std::string path = m_temp.Write("runprocess.kvt", RunProcessFile(items));
        return RunService("/runscript \"" + WindowsPath(path) + "\"");
    }

    static std::string WindowsPath(std::string path)
    {
        for (char& ch : path)
            if (ch == '/')
                ch = '\\';
        // POSIX keeps its leading separator either way.
        return path;
    }

    bool FileKept() const { return CTempFolder::Read(m_temp.File("runprocess.kvt")) != "<missing>"; }

    CTempFolder m_temp;
};

TEST_F(ServiceTest, ItemsRunRecordAndKeepTheFileByTheirOutcome)
{
    const std::string exitWith = BinProgram("exitwith");
    const std::string missing = m_temp.File("no-such-program");
    struct Case
    {
        const char* label;
        long long nMarkerBefore; // -1: none
        Item item;
        uint32_t nExpectedExit;
        long long nExpectedMarker;
        bool bFileKept;
    };
    const Case cases[] = {
        {"exit 0 records the marker", -1, {"a 1", exitWith, ExitWithCommand(0), "a"}, EXIT_ALL_DONE, 1, false},
        {"a set marker skips the item (it would fail)", 1, {"a 1", exitWith, ExitWithCommand(5), "a"}, EXIT_ALL_DONE, 1,
         false},
        {"a failing exit code records nothing", -1, {"a 1", exitWith, ExitWithCommand(5), "a"}, EXIT_ITEM_NOT_DONE, -1,
         true},
        {"IgnoreExitCode counts a failing exit as done", -1, {"a 1", exitWith, ExitWithCommand(5), "a", 1, 1},
         EXIT_ALL_DONE, 1, false},
        {"a marker below the minimum runs and is raised", 1, {"a 1", exitWith, ExitWithCommand(0), "a", 3},
         EXIT_ALL_DONE, 3, false},
        {"a marker below the minimum that fails keeps its number", 1, {"a 1", exitWith, ExitWithCommand(4), "a", 3},
         EXIT_ITEM_NOT_DONE, 1, true},
        {"a missing executable records nothing", -1, {"a 1", missing, "", "a"}, EXIT_ITEM_NOT_DONE, -1, true},
        {"without a command line the program runs alone", -1, {"a 1", exitWith, "", "a", 1, 1}, EXIT_ALL_DONE, 1,
         false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        GetDefaultRegistry()->DeleteKey(HKCU, kMarkerKeyPath);
        if (c.nMarkerBefore >= 0)
        {
            ASSERT_TRUE(GetDefaultRegistry()->WriteDWORD(HKCU, kMarkerKeyPath, "a",
                                                         static_cast<uint32_t>(c.nMarkerBefore)));
        }

        EXPECT_EQ(Run({c.item}), c.nExpectedExit);
        EXPECT_EQ(Marker("a"), c.nExpectedMarker);
        EXPECT_EQ(FileKept(), c.bFileKept);
    }
}

TEST_F(ServiceTest, EveryItemRunsInOrderAndOnlyTheDoneOnesAreRecorded)
{
    const std::string exitWith = BinProgram("exitwith");
    EXPECT_EQ(Run({{"first 1", exitWith, ExitWithCommand(2), "first"},
                   {"second 1", exitWith, ExitWithCommand(0), "second"},
                   {"third 1", exitWith, ExitWithCommand(0), "third", 2}}),
              static_cast<uint32_t>(EXIT_ITEM_NOT_DONE));
    EXPECT_EQ(Marker("first"), -1);
    EXPECT_EQ(Marker("second"), 1);
    EXPECT_EQ(Marker("third"), 2);
    EXPECT_TRUE(FileKept());

    // Run again, the failing item now passing: the done ones are skipped.
    EXPECT_EQ(Run({{"first 1", exitWith, ExitWithCommand(0), "first"},
                   {"second 1", exitWith, ExitWithCommand(9), "second"},
                   {"third 1", exitWith, ExitWithCommand(9), "third", 2}}),
              static_cast<uint32_t>(EXIT_ALL_DONE));
    EXPECT_EQ(Marker("first"), 1);
    EXPECT_FALSE(FileKept());
}

TEST_F(ServiceTest, MissingOrMalformedFilesRunNothing)
{
    const std::string exitWith = BinProgram("exitwith");
    const std::string good = RunProcessFile({{"a 1", exitWith, ExitWithCommand(0), "a"}});
    const std::string noProcess = RunProcessFile({{"a 1", "", ExitWithCommand(0), "a"}});
    // Labels and file texts; "-" stands for no file at all.
    const std::string cases[][2] = {
        {"no file", "-"},
        {"an empty file", ""},
        {"not key-value text", "\"Run Process\"\n{\n\t\"a 1\"\n\t{\n"},
        {"another top-level key", "\"Install\"" + good.substr(good.find('\n'))},
        {"a second top-level key", good + "\"More\"\n{\n}\n"},
        {"an item without a program", noProcess},
        {"an item that is a value", "\"Run Process\"\n{\n\t\"a 1\"\t\t\"x\"\n}\n"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c[0]);
        const std::string path = m_temp.File("runprocess.kvt");
        std::remove(path.c_str());
        if (c[1] != "-")
            m_temp.Write("runprocess.kvt", c[1]);

        EXPECT_EQ(RunService("/runscript \"" + WindowsPath(path) + "\""), static_cast<uint32_t>(EXIT_BAD_FILE));
        EXPECT_EQ(Marker("a"), -1);
    }
}

TEST_F(ServiceTest, BadArgumentsAreRefused)
{
    const std::string path = m_temp.Write("runprocess.kvt", RunProcessFile({{"a 1", BinProgram("exitwith"),
                                                                            ExitWithCommand(0), "a"}}));
    const std::string quoted = "\"" + WindowsPath(path) + "\"";
    const std::string cases[] = {
        "",
        "/runscript",
        "/runscript \"\"",
        quoted,
        "/run " + quoted,
        "/runscript " + quoted + " more",
    };
    for (const std::string& arguments : cases)
    {
        SCOPED_TRACE(arguments);
        EXPECT_EQ(RunService(arguments), static_cast<uint32_t>(EXIT_BAD_ARGUMENTS));
        EXPECT_EQ(Marker("a"), -1);
        EXPECT_TRUE(FileKept());
    }
    // The switch in any letter case is the switch.
    EXPECT_EQ(RunService("/RunScript " + quoted), static_cast<uint32_t>(EXIT_ALL_DONE));
}

} // namespace

#if !KORVA_PLATFORM_WINDOWS
#include <stdio.h>

namespace
{

// What the service writes to standard error for a command line (POSIX: the
// shell gathers it).
std::string ServiceMessages(const std::string& arguments)
{
    const std::string command = "'" + BinProgram("KorvaService") + "' " + arguments + " 2>&1";
    FILE* pPipe = popen(command.c_str(), "r");
    if (!pPipe)
        return "<not run>";
    std::string text;
    char buffer[256];
    size_t cb;
    while ((cb = fread(buffer, 1, sizeof(buffer), pPipe)) > 0)
        text.append(buffer, cb);
    pclose(pPipe);
    return text;
}

TEST_F(ServiceTest, EveryItemGetsOneLineAndEveryRefusalSaysWhy)
{
    ASSERT_TRUE(GetDefaultRegistry()->WriteDWORD(HKCU, kMarkerKeyPath, "b", 1));
    const std::string exitWith = BinProgram("exitwith");
    const std::string missing = m_temp.File("no-such-program");
    const std::string path = m_temp.Write("runprocess.kvt", RunProcessFile({
                                                                 {"a 1", exitWith, ExitWithCommand(0), "a"},
                                                                 {"b 1", exitWith, ExitWithCommand(0), "b"},
                                                                 {"c 1", exitWith, ExitWithCommand(6), "c"},
                                                                 {"d 1", missing, "", "d"},
                                                             }));
    EXPECT_EQ(ServiceMessages("/runscript '" + path + "'"),
              "KorvaService: \"a 1\" run: exit code 0\n"
              "KorvaService: \"b 1\" skipped: already done (\"b\" under " + std::string(kMarkerKey) + ")\n"
              "KorvaService: \"c 1\" failed with exit code 6\n"
              "KorvaService: \"d 1\" failed: \"" + missing + "\" could not be started\n"
              "KorvaService: not every item was done; \"" + path + "\" is kept\n");

    const std::string malformed = m_temp.Write("malformed.kvt", "\"Install\"\n{\n}\n");
    const std::pair<std::string, std::string> refusals[] = {
        {"", "KorvaService: usage: KorvaService /runscript \"<deferred-run file>\"\n"},
        {"'" + m_temp.File("none.kvt") + "'",  "KorvaService: usage: "},
        {"/runscript '" + m_temp.File("none.kvt") + "'",
         "KorvaService: cannot read the deferred-run file \"" + m_temp.File("none.kvt") + "\"\n"},
        {"/runscript '" + malformed + "'", "KorvaService: the deferred-run file \"" + malformed +
                                               "\" is malformed: it does not hold one \"Run Process\" block\n"},
    };
    for (const auto& refusal : refusals)
    {
        SCOPED_TRACE(refusal.first);
        EXPECT_EQ(ServiceMessages(refusal.first).rfind(refusal.second, 0), 0u) << ServiceMessages(refusal.first);
    }
}

} // namespace
#endif
