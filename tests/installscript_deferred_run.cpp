// The deferred run end to end: a script's Run Process entries through
// RunInstallScript and RunInstallScriptCleanUp, the service that runs them and
// records their markers, and the install after that finds nothing to do.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "cobrel/keyvalues.h"
#include "installscript/installscript_api.h"
#include "installscript/runcontext.h"
#include "platform/hostfs/hostfilesystem.h"
#include "tests/support/childprogram.h"
#include "tests/support/deferredwait.h"
#include "tests/support/spewcapture.h"
#include "tests/support/tempfolder.h"

namespace
{

const RegistryRoot HKCU = REGISTRY_ROOT_CURRENT_USER;
const uint32_t APP_ID = 7320;
const char* const kMarkerKeyPath = "Software\\Nimbel\\KorvaTest\\DeferredRun";

// Quoted script text: backslashes and quotes escaped.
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

// One entry to run on install (slowly enough to be seen running) and one on
// uninstall, both the exitwith program ending with 0.
std::string Script()
{
    const std::string exitWith = Quoted(BinProgram("exitwith"));
    const std::string hasRunKey = Quoted(std::string("HKCU\\") + kMarkerKeyPath);
    return "\"InstallScript\"\n{\n"
           "  \"Run Process\"\n  {\n    \"Setup\"\n    {\n"
           "      \"HasRunKey\" " + hasRunKey + "\n"
           "      \"process 1\" " + exitWith + "\n"
           "      \"command 1\" " + Quoted(ExitWithCommand(0, 300)) + "\n"
           "    }\n  }\n"
           "  \"Run Process On Uninstall\"\n  {\n    \"Remove\"\n    {\n"
           "      \"HasRunKey\" " + hasRunKey + "\n"
           "      \"process 1\" " + exitWith + "\n"
           "      \"command 1\" " + Quoted(ExitWithCommand(0)) + "\n"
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
    }

    void TearDown() override
    {
        EXPECT_TRUE(WaitUntilDone());
        std::filesystem::current_path(m_previousFolder);
        if (g_pDeferredRunList)
            g_pDeferredRunList->Destroy();
        g_pDeferredRunList = nullptr;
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

    bool RunProcessFileExists() const
    {
        return CTempFolder::Read(m_folder + "/runprocess.kvt") != "<missing>";
    }

    static void InBuildFolder() { std::filesystem::current_path(ExecutableFolder() + "/.."); }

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

    // The uninstall removes the install's marker and runs its own executable.
    EXPECT_FALSE(CleanUp()) << "every undo step succeeded";
    EXPECT_EQ(Marker("Setup"), -1);
    ASSERT_TRUE(WaitUntilDone());
    EXPECT_EQ(Marker("Remove"), 1);

    // No service where the host runs: the install fails and its item waits.
    std::filesystem::current_path(m_temp.Path());
    EXPECT_FALSE(Install());
    EXPECT_TRUE(RunProcessFileExists());
    EXPECT_NE(g_pDeferredRunList, nullptr);

    // The next install hands over the waiting item with its own (the same
    // entry again): the service runs the first and skips the second, whose
    // marker the first recorded.
    InBuildFolder();
    EXPECT_TRUE(Install());
    EXPECT_EQ(g_pDeferredRunList, nullptr);
    ASSERT_TRUE(WaitUntilDone());
    EXPECT_EQ(Marker("Setup"), 1);
    EXPECT_FALSE(RunProcessFileExists());
}

} // namespace
