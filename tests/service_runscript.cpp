// KorvaService on deferred-run files: which items run, which markers are
// recorded, when the file goes, and the exit status that tells the caller.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <stdio.h>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#if !KORVA_PLATFORM_WINDOWS
#include <sys/stat.h>
#endif

#include "cobrel/utlbuffer.h"
#include "installscript/runcontext.h"
#include "platform/os/os.h"
#include "tests/support/childprogram.h"
#include "tests/support/deadline.h"
#include "tests/support/scripttext.h"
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

struct Item
{
    std::string name;
    std::string process;
    std::string command;
    std::string isSet;
    int nMinimum = 1;
    int nIgnoreExitCode = 0;
    std::string hasRunKey = kMarkerKey;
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
        text += "\t\t\"HasRunKey\"\t\t" + Quoted(item.hasRunKey) + "\n";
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

    bool FileKept() const { return FileText() != "<missing>"; }
    std::string FileText() const { return CTempFolder::Read(m_temp.File("runprocess.kvt")); }

    // Starts the service on a file without waiting for it; null when it
    // cannot be started.
    os::Process* Launch(const std::vector<Item>& items)
    {
        const std::string path = m_temp.Write("runprocess.kvt", RunProcessFile(items));
        return os::LaunchService(BinProgram("KorvaService").c_str(),
                                 ("/runscript \"" + WindowsPath(path) + "\"").c_str());
    }

    // Waits until the file is held, as a service holds it; false after 10 s.
    bool WaitUntilHeld() const
    {
        for (int i = 0; i < 500; ++i)
        {
            if (os::IsFileHeld(m_temp.File("runprocess.kvt").c_str()))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    // Waits until the launched service has ended and closes it.
    static void WaitForEnd(os::Process* pProcess)
    {
        bool bEnded = false;
        for (int i = 0; i < 300 && !bEnded; ++i)
            bEnded = os::WaitForProcess(pProcess, 100) == os::WAIT_PROCESS_ENDED;
        EXPECT_TRUE(bEnded);
        os::CloseProcess(pProcess);
    }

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
        {"a set marker skips the item (it would fail)",
         1,
         {"a 1", exitWith, ExitWithCommand(5), "a"},
         EXIT_ALL_DONE,
         1,
         false},
        {"a failing exit code records nothing",
         -1,
         {"a 1", exitWith, ExitWithCommand(5), "a"},
         EXIT_ITEM_NOT_DONE,
         -1,
         true},
        {"IgnoreExitCode counts a failing exit as done",
         -1,
         {"a 1", exitWith, ExitWithCommand(5), "a", 1, 1},
         EXIT_ALL_DONE,
         1,
         false},
        {"a marker below the minimum runs and is raised",
         1,
         {"a 1", exitWith, ExitWithCommand(0), "a", 3},
         EXIT_ALL_DONE,
         3,
         false},
        {"a marker below the minimum that fails keeps its number",
         1,
         {"a 1", exitWith, ExitWithCommand(4), "a", 3},
         EXIT_ITEM_NOT_DONE,
         1,
         true},
        {"a missing executable records nothing", -1, {"a 1", missing, "", "a"}, EXIT_ITEM_NOT_DONE, -1, true},
        {"without a command line the program runs alone",
         -1,
         {"a 1", exitWith, "", "a", 1, 1},
         EXIT_ALL_DONE,
         1,
         false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        GetDefaultRegistry()->DeleteKey(HKCU, kMarkerKeyPath);
        if (c.nMarkerBefore >= 0)
        {
            ASSERT_TRUE(
                GetDefaultRegistry()->WriteDWORD(HKCU, kMarkerKeyPath, "a", static_cast<uint32_t>(c.nMarkerBefore)));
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

// The two programs of one entry carry one marker: they are one unit, run
// together and recorded once, after the last, only when both succeeded.
TEST_F(ServiceTest, TheItemsOfOneMarkerAreDoneTogetherOrNotAtAll)
{
    const std::string exitWith = BinProgram("exitwith");
    const std::string ok = ExitWithCommand(0);
    const std::string fail = ExitWithCommand(5);
    auto setup = [&](int n, const std::string& command, int nMinimum = 1) {
        return Item{"Setup " + std::to_string(n), exitWith, command, "Setup", nMinimum};
    };
    const Item notStarted{"Setup 2", m_temp.File("no-such-program"), "", "Setup"};
    struct Case
    {
        const char* label;
        long long nMarkerBefore; // -1: none
        Item first;
        Item second;
        uint32_t nExpectedExit;
        long long nExpectedMarker;
    };
    const Case cases[] = {
        {"both succeed: one record", -1, setup(1, ok), setup(2, ok), EXIT_ALL_DONE, 1},
        {"the second fails: nothing recorded", -1, setup(1, ok), setup(2, fail), EXIT_ITEM_NOT_DONE, -1},
        {"the first fails: nothing recorded", -1, setup(1, fail), setup(2, ok), EXIT_ITEM_NOT_DONE, -1},
        {"the second cannot be started", -1, setup(1, ok), notStarted, EXIT_ITEM_NOT_DONE, -1},
        {"a set marker skips both", 1, setup(1, fail), setup(2, fail), EXIT_ALL_DONE, 1},
        // Items edited to different minimums: the largest decides for both.
        {"below the largest minimum both run", 2, setup(1, fail, 1), setup(2, ok, 3), EXIT_ITEM_NOT_DONE, 2},
        {"and the largest is recorded", 2, setup(1, ok, 1), setup(2, ok, 3), EXIT_ALL_DONE, 3},
        {"at the largest both are skipped", 3, setup(1, fail, 1), setup(2, fail, 3), EXIT_ALL_DONE, 3},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        GetDefaultRegistry()->DeleteKey(HKCU, kMarkerKeyPath);
        if (c.nMarkerBefore >= 0)
        {
            ASSERT_TRUE(GetDefaultRegistry()->WriteDWORD(HKCU, kMarkerKeyPath, "Setup",
                                                         static_cast<uint32_t>(c.nMarkerBefore)));
        }

        EXPECT_EQ(Run({c.first, c.second}), c.nExpectedExit);
        EXPECT_EQ(Marker("Setup"), c.nExpectedMarker);
        EXPECT_EQ(FileText(), c.nExpectedExit == EXIT_ALL_DONE ? "<missing>" : RunProcessFile({c.first, c.second}));
    }
}

// A unit not done stays in the file whole, in the layout the library writes,
// and the units done leave it; run again, the unit runs whole and is recorded.
TEST_F(ServiceTest, TheFileKeepsExactlyTheUnitsNotDone)
{
    const std::string exitWith = BinProgram("exitwith");
    // A program that is not there yet: its item fails until it is put there.
    const std::string tool = m_temp.File(std::string("tool") + (KORVA_PLATFORM_WINDOWS ? ".exe" : ""));
    const Item bad1{"Bad 1", tool, "\"" + tool + "\" 0", "Bad"};
    const Item good{"Good 1", exitWith, ExitWithCommand(0), "Good"};
    const Item bad2{"Bad 2", exitWith, ExitWithCommand(0), "Bad", 1, 1};

    EXPECT_EQ(Run({bad1, good, bad2}), static_cast<uint32_t>(EXIT_ITEM_NOT_DONE));
    EXPECT_EQ(Marker("Bad"), -1);
    EXPECT_EQ(Marker("Good"), 1);
    EXPECT_EQ(FileText(), RunProcessFile({bad1, bad2}));
    EXPECT_EQ(CTempFolder::Read(m_temp.File("runprocess.kvt.new")), "<missing>");

    std::filesystem::copy_file(exitWith, tool);
    EXPECT_EQ(RunService("/runscript \"" + WindowsPath(m_temp.File("runprocess.kvt")) + "\""),
              static_cast<uint32_t>(EXIT_ALL_DONE));
    EXPECT_EQ(Marker("Bad"), 1);
    EXPECT_FALSE(FileKept());
}

// Whether a unit was done is decided before anything runs: an item that
// records its marker does not make a later item of its unit look done, also
// when that item spells the marker another way (a root by another name, key
// and name in other letter cases).
TEST_F(ServiceTest, UnitsAreJudgedByTheirMarkersAsTheyStoodAtTheStart)
{
    const std::string exitWith = BinProgram("exitwith");
    ASSERT_TRUE(GetDefaultRegistry()->WriteDWORD(HKCU, kMarkerKeyPath, "Tool", 2));
    const Item setup1{"Setup 1", exitWith, ExitWithCommand(0), "Setup"};
    const Item tool{"Tool 1", exitWith, ExitWithCommand(5), "Tool"};
    const std::string otherSpelling = "HKCU\\software\\nimbel\\KORVATEST\\service";
    const Item setup2{"Setup 2", exitWith, ExitWithCommand(4), "SETUP", 1, 0, otherSpelling};

    EXPECT_EQ(Run({setup1, tool, setup2}), static_cast<uint32_t>(EXIT_ITEM_NOT_DONE));
    EXPECT_EQ(Marker("Setup"), -1);
    EXPECT_EQ(Marker("Tool"), 2);
    EXPECT_EQ(FileText(), RunProcessFile({setup1, setup2}));
}

// The service holds its file from start to end: another process sees it held,
// and a reader that shares nothing is refused; once the service has ended the
// file is neither held nor there.
TEST_F(ServiceTest, TheFileIsHeldWhileTheServiceWorksOnIt)
{
    os::Process* pProcess = Launch({{"slow 1", BinProgram("exitwith"), ExitWithCommand(0, 1500), "slow"}});
    ASSERT_NE(pProcess, nullptr);
    EXPECT_TRUE(WaitUntilHeld());
    CUtlTextBuffer buf;
    EXPECT_FALSE(ReadFileToBuffer(m_temp.File("runprocess.kvt").c_str(), buf, true));

    WaitForEnd(pProcess);
    EXPECT_FALSE(os::IsFileHeld(m_temp.File("runprocess.kvt").c_str()));
    EXPECT_FALSE(FileKept());
    EXPECT_EQ(Marker("slow"), 1);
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

#if !KORVA_PLATFORM_WINDOWS
// A FIFO never holds the service up. In the deferred-run file's place it is
// no file to run, and nothing runs; in the place of the new file the service
// writes beside its file, the file is not rewritten and keeps every item.
TEST_F(ServiceTest, AFifoNeverHoldsUpTheService)
{
    const std::string path = m_temp.File("runprocess.kvt");
    const std::string arguments = "/runscript \"" + WindowsPath(path) + "\"";
    const std::vector<Item> items = {{"a 1", BinProgram("exitwith"), ExitWithCommand(3), "a"}};
    const struct
    {
        const char* what;
        std::string fifo;
        uint32_t nExpected;
    } cases[] = {
        {"the file is a FIFO", path, EXIT_BAD_FILE},
        {"a FIFO stands where the new file goes", path + ".new", EXIT_ITEM_NOT_DONE},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        std::remove(path.c_str());
        if (c.fifo != path)
            m_temp.Write("runprocess.kvt", RunProcessFile(items));
        ASSERT_EQ(mkfifo(c.fifo.c_str(), 0600), 0);

        uint32_t nExit = 0;
        EXPECT_TRUE(EndsWithin(
            std::chrono::seconds(30), [arguments] { return RunService(arguments); }, &nExit))
            << "the service waited on the FIFO";
        EXPECT_EQ(nExit, c.nExpected);
        if (c.fifo != path)
        {
            EXPECT_EQ(FileText(), RunProcessFile(items));
        }
        std::remove(c.fifo.c_str());
    }
    EXPECT_EQ(Marker("a"), -1);
}
#endif

TEST_F(ServiceTest, BadArgumentsAreRefused)
{
    const std::string path =
        m_temp.Write("runprocess.kvt", RunProcessFile({{"a 1", BinProgram("exitwith"), ExitWithCommand(0), "a"}}));
    const std::string quoted = "\"" + WindowsPath(path) + "\"";
    const std::string cases[] = {
        "", "/runscript", "/runscript \"\"", quoted, "/run " + quoted, "/runscript " + quoted + " more",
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

TEST_F(ServiceTest, EveryItemGetsOneLineThatSaysWhatBecameOfItsUnit)
{
    ASSERT_TRUE(GetDefaultRegistry()->WriteDWORD(HKCU, kMarkerKeyPath, "Tool", 2));
    const std::string exitWith = BinProgram("exitwith");
    const std::string missing = m_temp.File("no-such-program");
    const std::vector<Item> items = {
        {"Talk 1", "/bin/sh", "sh -c \"echo said by the program >&2\"", "Talk"},
        {"Setup 1", exitWith, ExitWithCommand(0), "Setup"},
        {"Tool 1", exitWith, ExitWithCommand(0), "Tool"},
        {"Setup 2", exitWith, ExitWithCommand(0), "Setup"},
        {"Bad 1", exitWith, ExitWithCommand(3), "Bad"},
        {"Bad 2", exitWith, ExitWithCommand(0), "Bad"},
        {"Gone 1", missing, "", "Gone"},
        {"Odd 1", exitWith, ExitWithCommand(7), "Odd", 1, 1},
    };
    const std::string path = m_temp.Write("runprocess.kvt", RunProcessFile(items));
    const std::string under = " under " + std::string(kMarkerKey) + "): ";
    // What a program writes to the channel stands before the item's line.
    std::string expected = "said by the program\n";
    const std::string lines[] = {
        "\"Talk 1\" (item 1 of 1 of \"Talk\"" + under + "run, exit code 0; \"Talk\" is done: 1 recorded",
        "\"Setup 1\" (item 1 of 2 of \"Setup\"" + under + "run, exit code 0",
        "\"Tool 1\" (item 1 of 1 of \"Tool\"" + under +
            "skipped: \"Tool\" was done before (marker 2, at least 1 needed)",
        "\"Setup 2\" (item 2 of 2 of \"Setup\"" + under + "run, exit code 0; \"Setup\" is done: 1 recorded",
        "\"Bad 1\" (item 1 of 2 of \"Bad\"" + under + "failed with exit code 3; \"Bad\" is not done: nothing recorded",
        "\"Bad 2\" (item 2 of 2 of \"Bad\"" + under +
            "run, exit code 0; \"Bad\" is not done (an item failed): nothing recorded",
        "\"Gone 1\" (item 1 of 1 of \"Gone\"" + under + "failed: \"" + missing +
            "\" could not be started; \"Gone\" is not done: nothing recorded",
        "\"Odd 1\" (item 1 of 1 of \"Odd\"" + under + "run, exit code 7 (ignored); \"Odd\" is done: 1 recorded",
        "2 of 6 units not done; \"" + path + "\" now holds only their 3 items",
    };
    for (const std::string& line : lines)
        expected += "KorvaService: " + line + "\n";
    EXPECT_EQ(ServiceMessages("/runscript '" + path + "'"), expected);

    const std::string done = m_temp.Write("done.kvt", RunProcessFile({{"Tool 1", exitWith, "", "Tool"}}));
    EXPECT_EQ(ServiceMessages("/runscript '" + done + "'"),
              "KorvaService: \"Tool 1\" (item 1 of 1 of \"Tool\"" + under +
                  "skipped: \"Tool\" was done before (marker 2, at least 1 needed)\nKorvaService: every unit was "
                  "done (1 unit); \"" +
                  done + "\" is deleted\n");

    const std::string malformed = m_temp.Write("malformed.kvt", "\"Install\"\n{\n}\n");
    const std::pair<std::string, std::string> refusals[] = {
        {"", "KorvaService: usage: KorvaService /runscript \"<deferred-run file>\"\n"},
        {"'" + m_temp.File("none.kvt") + "'", "KorvaService: usage: "},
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

// A later install or uninstall deletes the file and writes its own while the
// service still runs (POSIX lets it; Windows keeps the held name until the
// service lets go): the service neither deletes nor replaces that file.
TEST_F(ServiceTest, AFilePutInThePlaceOfTheHeldOneIsLeftAlone)
{
    for (const int nExitCode : {0, 5})
    {
        SCOPED_TRACE(nExitCode);
        GetDefaultRegistry()->DeleteKey(HKCU, kMarkerKeyPath);
        os::Process* pProcess = Launch({{"slow 1", BinProgram("exitwith"), ExitWithCommand(nExitCode, 1000), "slow"}});
        ASSERT_NE(pProcess, nullptr);
        EXPECT_TRUE(WaitUntilHeld());
        std::remove(m_temp.File("runprocess.kvt").c_str());
        m_temp.Write("runprocess.kvt", "another call's file");

        WaitForEnd(pProcess);
        EXPECT_EQ(FileText(), "another call's file");
        EXPECT_EQ(CTempFolder::Read(m_temp.File("runprocess.kvt.new")), "<missing>");
    }
}

} // namespace
#endif
