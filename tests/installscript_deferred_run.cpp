// The deferred run end to end: a script's Run Process entries through
// RunInstallScript and RunInstallScriptCleanUp, the service that runs them and
// records their markers, and the install after that finds nothing to do.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "cobrel/keyvalues.h"
#include "installscript/installscript_api.h"
#include "installscript/runcontext.h"
#include "platform/brendo/trace.h"
#include "platform/hostfs/hostfilesystem.h"
#include "platform/os/os.h"
#include "tests/support/childprogram.h"
#include "tests/support/deferredwait.h"
#include "tests/support/scripttext.h"
#include "tests/support/spewcapture.h"
#include "tests/support/tempfolder.h"

namespace
{

const RegistryRoot HKCU = REGISTRY_ROOT_CURRENT_USER;
const uint32_t APP_ID = 7320;
const char* const kMarkerKeyPath = "Software\\Nimbel\\KorvaTest\\DeferredRun";

// The ID of the last service launched, as the operation trace names it.
uint32_t g_nLastServiceID = 0;

void NoteServiceLaunch(const TraceEvent_t& event)
{
    if (event.eKind == TRACE_PROCESS && event.bSucceeded && strcmp(event.pchOperation, "LaunchService") == 0)
        sscanf(event.pchResult, "process %u", &g_nLastServiceID);
}

// One entry to run on install (slowly enough to be seen running) and one on
// uninstall, both the exitwith program ending with 0, under one marker key.
std::string Script(const std::string& uninstallEntry = "Remove")
{
    const std::string exitWith = Quoted(BinProgram("exitwith"));
    const std::string hasRunKey = Quoted(std::string("HKCU\\") + kMarkerKeyPath);
    return "\"InstallScript\"\n{\n"
           "  \"Run Process\"\n  {\n    \"Setup\"\n    {\n"
           "      \"HasRunKey\" " +
           hasRunKey +
           "\n"
           "      \"process 1\" " +
           exitWith +
           "\n"
           "      \"command 1\" " +
           Quoted(ExitWithCommand(0, 300)) +
           "\n"
           "    }\n  }\n"
           "  \"Run Process On Uninstall\"\n  {\n    " +
           Quoted(uninstallEntry) +
           "\n    {\n"
           "      \"HasRunKey\" " +
           hasRunKey +
           "\n"
           "      \"process 1\" " +
           exitWith +
           "\n"
           "      \"command 1\" " +
           Quoted(ExitWithCommand(0)) +
           "\n"
           "    }\n  }\n}\n";
}

class DeferredRunEndToEnd : public ::testing::Test
{
protected:
    void SetUp() override
    {
        GetDefaultRegistry()->DeleteKey(HKCU, kMarkerKeyPath);
        m_previousFolder = std::filesystem::current_path();
        m_script = m_temp.Write("installscript.kv", Script());
        m_folder = m_temp.File("game");
        std::filesystem::create_directories(m_folder);
        m_pfnPreviousTrace = SetTraceFunc(NoteServiceLaunch);
    }

    void TearDown() override
    {
        EXPECT_TRUE(WaitUntilDone());
        SetTraceFunc(m_pfnPreviousTrace);
        std::filesystem::current_path(m_previousFolder);
        if (g_pDeferredRunList)
            g_pDeferredRunList->Destroy();
        g_pDeferredRunList = nullptr;
        if (g_pUninstallMarkers)
            g_pUninstallMarkers->Destroy();
        g_pUninstallMarkers = nullptr;
        GetDefaultRegistry()->DeleteKey(HKCU, kMarkerKeyPath);
    }

    bool Install()
    {
        CHostFileSystem fileSystem;
        return RunInstallScript(&fileSystem, APP_ID, m_folder.c_str(), m_script.c_str());
    }

    bool CleanUp()
    {
        CHostFileSystem fileSystem;
        return RunInstallScriptCleanUp(&fileSystem, APP_ID, m_folder.c_str(), m_script.c_str());
    }

    static long long Marker(const char* pchIsSet)
    {
        uint32_t dwValue = 0;
        if (!GetDefaultRegistry()->ReadDWORD(HKCU, kMarkerKeyPath, pchIsSet, &dwValue))
            return -1;
        return dwValue;
    }

    bool RunProcessFileExists() const { return CTempFolder::Read(m_folder + "/runprocess.kvt") != "<missing>"; }

    static void InBuildFolder() { std::filesystem::current_path(ExecutableFolder() + "/.."); }

    // Waits for the service's end as a host that never polls might: until
    // the file is gone (the service deletes it last thing before it lets go
    // of it) and the service's process has ended. IsInstallScriptDone is not
    // called.
    void WaitWithoutPolling() const
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (RunProcessFileExists() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_FALSE(RunProcessFileExists());
        ASSERT_NE(g_nLastServiceID, 0u) << "the trace named no service";
        while (os::IsProcessRunning(g_nLastServiceID) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_FALSE(os::IsProcessRunning(g_nLastServiceID));
    }

    TraceFunc_t m_pfnPreviousTrace = nullptr;
    CTempFolder m_temp;
    std::string m_script;
    std::string m_folder;
    std::filesystem::path m_previousFolder;
    // Runs without a running client report so; that is not looked at here.
    CSpewCapture m_spew;
};

TEST_F(DeferredRunEndToEnd, InstallRunsOnceUninstallRunsItsOwnAndAFailedLaunchIsRetried)
{
    InBuildFolder();

    // The install hands its executable to the service, which runs it and
    // records its marker, then removes the file.
    EXPECT_TRUE(Install());
    EXPECT_FALSE(IsInstallScriptDone()) << "the service is still running the item";
    ASSERT_TRUE(WaitUntilDone());
    EXPECT_EQ(Marker("Setup"), 1);
    EXPECT_FALSE(RunProcessFileExists());

    // The next install finds the marker set: nothing is launched.
    EXPECT_TRUE(Install());
    EXPECT_TRUE(IsInstallScriptDone());
    EXPECT_FALSE(RunProcessFileExists());

    // The uninstall removes the install's marker and runs its own executable,
    // whose record is gone once the service is seen to end.
    EXPECT_FALSE(CleanUp()) << "every undo step succeeded";
    EXPECT_EQ(Marker("Setup"), -1);
    ASSERT_TRUE(WaitUntilDone());
    EXPECT_FALSE(RunProcessFileExists()) << "the service ran it";
    EXPECT_EQ(Marker("Remove"), -1);

    // No service where the host runs: the install fails and its item waits.
    std::filesystem::current_path(m_temp.Path());
    EXPECT_FALSE(Install());
    EXPECT_TRUE(RunProcessFileExists());
    EXPECT_NE(g_pDeferredRunList, nullptr);

    // The next install hands over the waiting item with its own (the same
    // entry again): one marker, one unit; the service runs both and records
    // the marker once.
    InBuildFolder();
    EXPECT_TRUE(Install());
    EXPECT_EQ(g_pDeferredRunList, nullptr);
    ASSERT_TRUE(WaitUntilDone());
    EXPECT_EQ(Marker("Setup"), 1);
    EXPECT_FALSE(RunProcessFileExists());
}

// An uninstall entry named like an install entry under the same key: the
// service records the one marker for the uninstall program too, and the
// library removes that record once it sees the service end, whether the host
// polls or calls again later, so a reinstall runs the install program again.
TEST_F(DeferredRunEndToEnd, AnUninstallProgramLeavesNoRecordThatWouldSkipTheReinstall)
{
    m_script = m_temp.Write("installscript.kv", Script("Setup"));
    InBuildFolder();
    for (const bool bHostPolls : {true, false})
    {
        SCOPED_TRACE(bHostPolls ? "the host polls" : "the host never polls");
        GetDefaultRegistry()->DeleteKey(HKCU, kMarkerKeyPath);
        EXPECT_TRUE(Install());
        ASSERT_TRUE(WaitUntilDone());
        EXPECT_EQ(Marker("Setup"), 1);

        EXPECT_FALSE(CleanUp());
        if (bHostPolls)
        {
            ASSERT_TRUE(WaitUntilDone());
            EXPECT_EQ(Marker("Setup"), -1);
        }
        else
        {
            WaitWithoutPolling();
            EXPECT_EQ(Marker("Setup"), 1) << "recorded by the service, whose end nobody has seen yet";
        }

        // The reinstall hands the install program to a service again.
        EXPECT_TRUE(Install());
        EXPECT_FALSE(IsInstallScriptDone()) << "the service is running the install program";
        ASSERT_TRUE(WaitUntilDone());
        EXPECT_EQ(Marker("Setup"), 1);
    }
}

} // namespace
