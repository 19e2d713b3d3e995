// The deferred elevated run: the file the service is given, the launch of the
// service from the current folder, how its end is watched, and that the list
// of deferred executables is never lost when the hand-over fails.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "cobrel/keyvalues.h"
#include "installscript/deferred.h"
#include "installscript/installscript_api.h"
#include "installscript/runcontext.h"
#include "platform/mortaz/strtools.h"
#include "platform/os/os.h"
#include "tests/support/childprogram.h"
#include "tests/support/deferredwait.h"
#include "tests/support/tempfolder.h"

namespace
{

const RegistryRoot HKCU = REGISTRY_ROOT_CURRENT_USER;
const char* const kMarkerKeyPath = "Software\\Nimbel\\KorvaTest\\Deferred";
const char* const kMarkerKey = "HKEY_CURRENT_USER\\Software\\Nimbel\\KorvaTest\\Deferred";

// Appends one item to the deferred-run list, as the Run Process action does.
void Defer(const std::string& name, const std::string& process, const std::string& command, int nIgnoreExitCode = 0)
{
    KeyValues* pItem = new KeyValues(name.c_str());
    pItem->SetEscapeSequences(true);
    pItem->SetStringValue("Process", process.c_str());
    pItem->SetStringValue("Command", command.c_str());
    pItem->SetStringValue("HasRunKey", kMarkerKey);
    pItem->SetStringValue("IsSet", name.c_str());
    pItem->SetIntValue("MinimumHasRunValue", 1);
    pItem->SetIntValue("IgnoreExitCode", nIgnoreExitCode);
    if (!g_pDeferredRunList)
    {
        g_pDeferredRunList = new KeyValues("Run Process");
        g_pDeferredRunList->SetEscapeSequences(true);
    }
    g_pDeferredRunList->AppendSubKey(pItem);
}

// The names of the items waiting in the list, joined by commas.
std::string ListedItems()
{
    std::string names;
    for (KeyValues* pItem = g_pDeferredRunList ? g_pDeferredRunList->GetFirstSubKey() : nullptr; pItem;
         pItem = pItem->GetNextKey())
        names += (names.empty() ? "" : ",") + std::string(pItem->GetKeyName());
    return names;
}

class DeferredRunTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ClearList();
        GetDefaultRegistry()->DeleteKey(HKCU, kMarkerKeyPath);
        m_previousFolder = std::filesystem::current_path();
        m_nOpenProcesses = os::GetOpenProcessCount();
        SetInstallFolder(m_temp.Path());
    }

    void TearDown() override
    {
        EXPECT_TRUE(WaitUntilDone());
        EXPECT_EQ(os::GetOpenProcessCount(), m_nOpenProcesses) << "every service handle is closed in the end";
        std::filesystem::current_path(m_previousFolder);
        ClearList();
        GetDefaultRegistry()->DeleteKey(HKCU, kMarkerKeyPath);
        g_szInstallPath[0] = '\0';
    }

    static void ClearList()
    {
        if (g_pDeferredRunList)
            g_pDeferredRunList->Destroy();
        g_pDeferredRunList = nullptr;
        if (g_pUninstallMarkers)
            g_pUninstallMarkers->Destroy();
        g_pUninstallMarkers = nullptr;
    }

    static void SetInstallFolder(const std::string& folder)
    {
        Q_strncpy(g_szInstallPath, folder.c_str(), sizeof(g_szInstallPath));
    }

    // The service resolves from the current folder: the build folder has
    // bin/KorvaService, the scratch folder has none.
    static void InBuildFolder() { std::filesystem::current_path(ExecutableFolder() + "/.."); }
    void WithoutService() { std::filesystem::current_path(m_temp.Path()); }

    std::string RunProcessFile() const { return CTempFolder::Read(m_temp.File("runprocess.kvt")); }

    static long long Marker(const std::string& isSet)
    {
        uint32_t dwValue = 0;
        if (!GetDefaultRegistry()->ReadDWORD(HKCU, kMarkerKeyPath, isSet.c_str(), &dwValue))
            return -1;
        return dwValue;
    }

    CTempFolder m_temp;
    std::filesystem::path m_previousFolder;
    int m_nOpenProcesses = 0;
};

TEST_F(DeferredRunTest, NothingDeferredRemovesAnOldFileAndLaunchesNothing)
{
    m_temp.Write("runprocess.kvt", "left from an earlier run");
    InBuildFolder();
    EXPECT_TRUE(RunDeferredProcesses());
    EXPECT_EQ(RunProcessFile(), "<missing>");
    EXPECT_EQ(os::GetOpenProcessCount(), m_nOpenProcesses);
    EXPECT_TRUE(IsInstallScriptDone());
}

// A line of a text value in an item, as the writer lays it out: backslashes
// and quotes escaped. An empty text is left out.
std::string ValueLine(const char* pchName, const std::string& text)
{
    if (text.empty())
        return "";
    std::string escaped;
    for (char ch : text)
    {
        if (ch == '\\' || ch == '"')
            escaped += '\\';
        escaped += ch;
    }
    return "\t\t\"" + std::string(pchName) + "\"\t\t\"" + escaped + "\"\n";
}

// A block of the file for one item of Defer.
std::string ItemText(const std::string& name, const std::string& process, const std::string& command,
                     int nIgnoreExitCode)
{
    return "\t\"" + name + "\"\n\t{\n" + ValueLine("Process", process) + ValueLine("Command", command) +
           ValueLine("HasRunKey", kMarkerKey) + ValueLine("IsSet", name) + ValueLine("MinimumHasRunValue", "1") +
           ValueLine("IgnoreExitCode", std::to_string(nIgnoreExitCode)) + "\t}\n";
}

TEST_F(DeferredRunTest, AFailedLaunchKeepsTheFileAndTheListForTheNextCall)
{
    Defer("first 1", "C:\\Games\\first.exe", "first.exe /quiet \"x\"");
    Defer("second 2", "D:\\second.exe", "", 1);
    const std::string twoItems = "\"Run Process\"\n{\n" +
                                 ItemText("first 1", "C:\\Games\\first.exe", "first.exe /quiet \"x\"", 0) +
                                 ItemText("second 2", "D:\\second.exe", "", 1);

    // No service in the current folder: the file stays, and so does the list.
    WithoutService();
    EXPECT_FALSE(RunDeferredProcesses());
    EXPECT_EQ(RunProcessFile(), twoItems + "}\n");
    EXPECT_EQ(ListedItems(), std::string("first 1,second 2"));
    EXPECT_EQ(os::GetOpenProcessCount(), m_nOpenProcesses);
    EXPECT_TRUE(IsInstallScriptDone());

    // The next call hands the earlier items over with its own, in order. The
    // service cannot start the first two; the third one runs and is recorded,
    // which shows the service was given this file. The file it keeps holds
    // exactly the two it could not start, as the library wrote them.
    const std::string exitWith = BinProgram("exitwith");
    Defer("third 3", exitWith, ExitWithCommand(0));
    InBuildFolder();
    EXPECT_TRUE(RunDeferredProcesses());
    EXPECT_EQ(g_pDeferredRunList, nullptr);
    ASSERT_TRUE(WaitUntilDone());
    EXPECT_EQ(RunProcessFile(), twoItems + "}\n");
    EXPECT_EQ(Marker("third 3"), 1);
    EXPECT_EQ(Marker("first 1"), -1);
}

// The markers of uninstall executables travel with the list: they stay with
// it when the launch fails, go with the service launched on it, and are
// removed once that service is seen to end, after it recorded them.
TEST_F(DeferredRunTest, UninstallMarkersGoWithTheListAndAreRemovedWhenItsServiceEnds)
{
    Defer("Remove 1", BinProgram("exitwith"), ExitWithCommand(0));
    RememberUninstallMarker(kMarkerKey, "Remove 1");

    WithoutService();
    EXPECT_FALSE(RunDeferredProcesses());
    EXPECT_NE(g_pUninstallMarkers, nullptr);

    InBuildFolder();
    EXPECT_TRUE(RunDeferredProcesses());
    EXPECT_EQ(g_pUninstallMarkers, nullptr);
    ASSERT_TRUE(WaitUntilDone());
    EXPECT_EQ(RunProcessFile(), "<missing>") << "the service ran the item";
    EXPECT_EQ(Marker("Remove 1"), -1);
}

TEST_F(DeferredRunTest, NoFileWithoutAWholePathInTheInstallFolder)
{
    // A folder that leaves room for only part of "runprocess.kvt": a cut path
    // would name "runpr" inside it.
    const std::string roomy = m_temp.Path() + "/" + std::string(250 - m_temp.Path().size() - 1, 'f');
    std::filesystem::create_directories(roomy);
    ASSERT_EQ(roomy.size(), 250u);
    struct Case
    {
        const char* label;
        std::string folder;
    };
    const Case cases[] = {
        {"a folder too long for the file's path", roomy},
        {"a folder that does not exist", m_temp.File("missing")},
        {"no folder", ""},
    };
    InBuildFolder();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        ClearList();
        Defer("only 1", BinProgram("exitwith"), ExitWithCommand(0));
        SetInstallFolder(c.folder);

        EXPECT_FALSE(RunDeferredProcesses());
        EXPECT_EQ(ListedItems(), "only 1");
        EXPECT_EQ(os::GetOpenProcessCount(), m_nOpenProcesses);
        EXPECT_TRUE(std::filesystem::is_empty(roomy));
    }
}

TEST_F(DeferredRunTest, IsInstallScriptDoneFollowsTheNewestService)
{
    const std::string exitWith = BinProgram("exitwith");
    InBuildFolder();
    EXPECT_TRUE(IsInstallScriptDone()) << "nothing launched yet";

    // A slow service, given an uninstall program's marker: not done while it
    // runs. It ends when the test creates its release file.
    CTempFolder gate;
    const std::string release = gate.File("release");
    Defer("slow 1", exitWith, ExitWhenFileExists(0, release));
    RememberUninstallMarker(kMarkerKey, "slow 1");
    ASSERT_TRUE(RunDeferredProcesses());
    EXPECT_EQ(os::GetOpenProcessCount(), m_nOpenProcesses + 1);
    EXPECT_FALSE(IsInstallScriptDone());

    // A call that defers nothing keeps the handle.
    CTempFolder other;
    SetInstallFolder(other.Path());
    EXPECT_TRUE(RunDeferredProcesses());
    EXPECT_FALSE(IsInstallScriptDone());

    // A quick service launched meanwhile is the one watched (the slow one
    // cannot end before the release); the slow one is kept, with its marker,
    // until it is seen to end.
    Defer("quick 1", exitWith, ExitWithCommand(0));
    ASSERT_TRUE(RunDeferredProcesses());
    EXPECT_EQ(os::GetOpenProcessCount(), m_nOpenProcesses + 2);
    ASSERT_TRUE(WaitUntilDone()) << "the slow service is not the one watched";
    EXPECT_EQ(Marker("quick 1"), 1);
    EXPECT_EQ(os::GetOpenProcessCount(), m_nOpenProcesses + 1) << "the slow service is still held";
    EXPECT_TRUE(IsInstallScriptDone()) << "and on every later call";

    // The slow service ends, having recorded its marker; the next look lets
    // go of it and removes the marker.
    gate.Write("release", "");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (os::GetOpenProcessCount() != m_nOpenProcesses && std::chrono::steady_clock::now() < deadline)
    {
        EXPECT_TRUE(IsInstallScriptDone());
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(os::GetOpenProcessCount(), m_nOpenProcesses);
    EXPECT_EQ(Marker("slow 1"), -1);
}

} // namespace
