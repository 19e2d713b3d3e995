// The connection to the running client, made against the test client library:
// the registry values the running client publishes, what is loaded, which
// client operations are called with which arguments, and what is reported.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "common/korva/client_api.h"
#include "installscript/installscript_api.h"
#include "installscript/runcontext.h"
#include "platform/brendo/memalloc.h"
#include "platform/os/os.h"
#include "tests/support/spewcapture.h"
#include "tests/support/tempfolder.h"
#include "tests/testclient/testclient.h"

namespace
{

const char* const KORVA_KEY = "Software\\Nimbel\\Korva";
const char* const ACTIVE_PROCESS_KEY = "Software\\Nimbel\\Korva\\ActiveProcess";

// An ID that no process has (above every system's largest process ID).
const uint32_t DEAD_PROCESS_ID = 0x7FFFFFF0;

// Kept in the test client's control block by the test's own load; a fresh
// load of the library starts without it.
const uint64_t LOADED_MARKER = 0x5EEDF00DCAFEull;

std::string ExecutableFolder()
{
    char szFolder[260];
    EXPECT_TRUE(os::GetExecutableFolder(szFolder, sizeof(szFolder)));
    return szFolder;
}

std::string ModuleFileName(const char* pchBaseName)
{
    char szName[64];
    os::FormatModuleFileName(pchBaseName, szName, sizeof(szName));
    return szName;
}

// Backslashes on Windows, as the client writes its paths there.
std::string SystemPath(std::string path)
{
    if (KORVA_PLATFORM_WINDOWS)
        for (char& ch : path)
            if (ch == '/')
                ch = '\\';
    return path;
}

std::string ModulePath(const char* pchBaseName)
{
    return SystemPath(ExecutableFolder() + "/" + ModuleFileName(pchBaseName));
}

void DeleteActiveProcessKey()
{
    os::RegKey* hKey = nullptr;
    if (os::RegOpenKeyEx(os::HIVE_CURRENT_USER, KORVA_KEY, os::ACCESS_KEY_ALL_ACCESS, &hKey) == os::RESULT_SUCCESS)
    {
        os::SHDeleteKey(hKey, "ActiveProcess");
        os::RegCloseKey(hKey);
    }
}

// Publishes the client's values as the running client does; null leaves a
// value out.
void PublishClient(const char* pchClientDll, const uint32_t* pnProcessID)
{
    os::RegKey* hKey = nullptr;
    ASSERT_EQ(os::RegCreateKeyEx(os::HIVE_CURRENT_USER, ACTIVE_PROCESS_KEY, os::ACCESS_KEY_ALL_ACCESS, &hKey),
              os::RESULT_SUCCESS);
    if (pchClientDll)
    {
        EXPECT_EQ(os::RegSetValueEx(hKey, "KorvaClientDll", os::REGTYPE_SZ, pchClientDll,
                                    static_cast<uint32_t>(strlen(pchClientDll) + 1)),
                  os::RESULT_SUCCESS);
    }
    if (pnProcessID)
    {
        EXPECT_EQ(os::RegSetValueEx(hKey, "pid", os::REGTYPE_DWORD, pnProcessID, sizeof(*pnProcessID)),
                  os::RESULT_SUCCESS);
    }
    os::RegCloseKey(hKey);
}

// Publishes the library value as raw bytes of a type, with a running client.
void PublishClientBytes(const std::string& bytes, uint32_t dwType)
{
    os::RegKey* hKey = nullptr;
    ASSERT_EQ(os::RegCreateKeyEx(os::HIVE_CURRENT_USER, ACTIVE_PROCESS_KEY, os::ACCESS_KEY_ALL_ACCESS, &hKey),
              os::RESULT_SUCCESS);
    const uint32_t nSelf = os::GetCurrentProcessId();
    EXPECT_EQ(os::RegSetValueEx(hKey, "KorvaClientDll", dwType, bytes.data(), static_cast<uint32_t>(bytes.size())),
              os::RESULT_SUCCESS);
    EXPECT_EQ(os::RegSetValueEx(hKey, "pid", os::REGTYPE_DWORD, &nSelf, sizeof(nSelf)), os::RESULT_SUCCESS);
    os::RegCloseKey(hKey);
}

// One expected client call.
struct Call
{
    int eCall;
    int32_t hUser;
    int32_t hPipe;
    const char* pchVersion; // null: no version text
};

const int32_t PIPE = 0x1234;
const int32_t USER = 0x55;
const uint64_t ACCOUNT_ID = 0x0110000100000042ull;

// The calls of a connection that gets through, in order.
const Call CONNECT_CALLS[] = {
    {TESTCLIENT_CREATE_INTERFACE, 0, 0, "CLIENTENGINE_INTERFACE_VERSION001"},
    {TESTCLIENT_OPEN_PIPE, 0, 0, nullptr},
    {TESTCLIENT_ATTACH_GLOBAL_USER, 0, PIPE, nullptr},
    {TESTCLIENT_GET_USER, USER, PIPE, nullptr},
    {TESTCLIENT_GET_FRIENDS, USER, PIPE, nullptr},
    {TESTCLIENT_GET_BILLING, USER, PIPE, nullptr},
    {TESTCLIENT_GET_UTILS, 0, PIPE, nullptr},
    {TESTCLIENT_GET_MATCHMAKING, USER, PIPE, nullptr},
    {TESTCLIENT_GET_APPS, USER, PIPE, nullptr},
    {TESTCLIENT_GET_MATCHMAKING_SERVERS, USER, PIPE, "CLIENTMATCHMAKINGSERVERS_INTERFACE_VERSION001"},
    {TESTCLIENT_GET_USER_STATS, USER, PIPE, "CLIENTUSERSTATS_INTERFACE_VERSION002"},
    {TESTCLIENT_GET_REMOTE_STORAGE, USER, PIPE, "CLIENTUSERSTATS_INTERFACE_VERSION002"},
    {TESTCLIENT_GET_USER_ITEMS, USER, PIPE, "CLIENTUSERITEMS_INTERFACE_VERSION001"},
    {TESTCLIENT_GET_GAME_SERVER_ITEMS, USER, PIPE, "CLIENTGAMESERVERITEMS_INTERFACE_VERSION001"},
};

class ClientConnectionTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        DeleteActiveProcessKey();
        m_clientPath = ModulePath(TESTCLIENT_BASE_NAME);
        LoadTestClient();
        ASSERT_NE(m_pControl, nullptr);
        Configure();
    }

    void TearDown() override
    {
        ClientAPI_Shutdown();
        DeleteActiveProcessKey();
        os::FreeModule(m_hTestClient);
    }

    // The answers of a client with a signed-in user, and the marker.
    void Configure()
    {
        m_pControl->hPipe = PIPE;
        m_pControl->hUser = USER;
        m_pControl->ulAccountID = LOADED_MARKER;
    }

    void LoadTestClient()
    {
        m_hTestClient = os::LoadModule(m_clientPath.c_str());
        ASSERT_NE(m_hTestClient, nullptr) << m_clientPath << ": " << os::GetModuleError();
        auto pfnControl =
            reinterpret_cast<TestClient_Control_t>(os::GetModuleSymbol(m_hTestClient, "TestClient_Control"));
        ASSERT_NE(pfnControl, nullptr);
        m_pControl = pfnControl();
    }

    // Whether someone besides this test holds the test client: the test lets
    // go of its own load and loads it again; a library that stayed loaded
    // still has the marker. A fresh load is configured again.
    bool ClientHeldElsewhere()
    {
        os::FreeModule(m_hTestClient);
        m_hTestClient = nullptr;
        m_pControl = nullptr;
        LoadTestClient();
        if (!m_pControl)
            return false;
        const bool bHeld = m_pControl->ulAccountID == LOADED_MARKER;
        if (!bHeld)
            Configure();
        m_pControl->ulAccountID = LOADED_MARKER;
        return bHeld;
    }

    void PublishTestClient(uint32_t nProcessID = os::GetCurrentProcessId())
    {
        PublishClient(m_clientPath.c_str(), &nProcessID);
    }

    // The calls recorded from index iFirst on.
    std::vector<TestClientCall_t> CallsFrom(int iFirst) const
    {
        return std::vector<TestClientCall_t>(m_pControl->rgLog + iFirst, m_pControl->rgLog + m_pControl->nLog);
    }

    void ExpectCalls(const Call* pExpected, size_t nExpected, int iFirst = 0) const
    {
        const std::vector<TestClientCall_t> calls = CallsFrom(iFirst);
        ASSERT_EQ(calls.size(), nExpected);
        for (size_t i = 0; i < nExpected; ++i)
        {
            SCOPED_TRACE("call " + std::to_string(i));
            EXPECT_EQ(calls[i].eCall, pExpected[i].eCall);
            EXPECT_EQ(calls[i].hUser, pExpected[i].hUser);
            EXPECT_EQ(calls[i].hPipe, pExpected[i].hPipe);
            EXPECT_EQ(calls[i].bVersion, pExpected[i].pchVersion != nullptr);
            if (pExpected[i].pchVersion)
            {
                EXPECT_STREQ(calls[i].szVersion, pExpected[i].pchVersion);
            }
            EXPECT_FALSE(calls[i].bReturnCode);
        }
    }

    int Calls(int eCall) const { return m_pControl->rgnCalls[eCall]; }

    std::string m_clientPath;
    os::Module* m_hTestClient = nullptr;
    TestClientControl_t* m_pControl = nullptr;
};

const std::string NO_ENGINE_REPORT = "Assertion Failed: ClientAPI_Init: InternalAPI_Init_Internal returned NULL.\n";

TEST_F(ClientConnectionTest, ClientNotPublishedOrNotRunningIsNotLoaded)
{
    const uint32_t nDead = DEAD_PROCESS_ID;
    const uint32_t nZero = 0;
    const uint32_t nSelf = os::GetCurrentProcessId();
    struct Case
    {
        const char* pchName;
        bool bKey;
        bool bClientDll;
        const uint32_t* pnProcessID;
    } cases[] = {
        {"no key", false, false, nullptr},          {"no library value", true, false, &nSelf},
        {"no process ID", true, true, nullptr},     {"process ID 0", true, true, &nZero},
        {"process has exited", true, true, &nDead},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.pchName);
        DeleteActiveProcessKey();
        if (c.bKey)
            PublishClient(c.bClientDll ? m_clientPath.c_str() : nullptr, c.pnProcessID);

        CSpewCapture spew;
        EXPECT_FALSE(ClientAPI_Init());
        ASSERT_EQ(spew.Entries().size(), 1u);
        EXPECT_EQ(spew.Entries()[0].type, SPEW_ASSERT);
        EXPECT_NE(spew.Entries()[0].text.find(NO_ENGINE_REPORT), std::string::npos) << spew.All();
        EXPECT_EQ(GetClientUser(), nullptr);
        EXPECT_EQ(m_pControl->nLog, 0);
        EXPECT_FALSE(ClientHeldElsewhere());

        ClientAPI_Shutdown();
        EXPECT_EQ(m_pControl->nLog, 0);
    }
}

TEST_F(ClientConnectionTest, FullConnectionCallsEveryStepAndShutdownLetsGo)
{
    PublishTestClient();
    m_pControl->ulAccountID = ACCOUNT_ID;

    CSpewCapture spew;
    EXPECT_TRUE(ClientAPI_Init());
    EXPECT_EQ(spew.All(), "");
    ExpectCalls(CONNECT_CALLS, std::size(CONNECT_CALLS));
    EXPECT_EQ(Calls(TESTCLIENT_RESERVED), 0);

    IClientUser* pUser = GetClientUser();
    ASSERT_NE(pUser, nullptr);
    EXPECT_EQ(pUser->GetAccountID(), ACCOUNT_ID);

    const int iShutdown = m_pControl->nLog;
    ClientAPI_Shutdown();
    const Call shutdownCalls[] = {
        {TESTCLIENT_DETACH_USER, USER, PIPE, nullptr},
        {TESTCLIENT_CLOSE_PIPE, 0, PIPE, nullptr},
    };
    ExpectCalls(shutdownCalls, std::size(shutdownCalls), iShutdown);
    EXPECT_EQ(GetClientUser(), nullptr);

    // A second shutdown has nothing to let go of.
    ClientAPI_Shutdown();
    EXPECT_EQ(m_pControl->nLog, iShutdown + 2);

    // The connection's load of the library was freed.
    m_pControl->ulAccountID = LOADED_MARKER;
    EXPECT_FALSE(ClientHeldElsewhere());
}

TEST_F(ClientConnectionTest, SecondInitCallsTheClientOnce)
{
    PublishTestClient();
    EXPECT_TRUE(ClientAPI_Init());
    const int nCalls = m_pControl->nLog;
    EXPECT_TRUE(ClientAPI_Init());
    EXPECT_EQ(m_pControl->nLog, nCalls);
    EXPECT_EQ(Calls(TESTCLIENT_CREATE_INTERFACE), 1);
}

TEST_F(ClientConnectionTest, ShutdownWithoutConnectionCallsNothing)
{
    PublishTestClient();
    ClientAPI_Shutdown();
    EXPECT_EQ(m_pControl->nLog, 0);
    EXPECT_FALSE(ClientHeldElsewhere());
}

// A step that yields null: it is reported once, later steps are not taken,
// and what was obtained before stays until the shutdown lets go of it.
TEST_F(ClientConnectionTest, NullStepIsReportedAndStopsTheConnection)
{
    PublishTestClient();
    const char* const messages[] = {
        "ClientAPI_Init: InternalAPI_Init_Internal returned NULL.\n",
        "ClientAPI_Init: GetIClientUser returned NULL.\n",
        "ClientAPI_Init: GetIClientFriends returned NULL.\n",
        "ClientAPI_Init: GetIClientBilling returned NULL.\n",
        "ClientAPI_Init: GetIClientUtils returned NULL.\n",
        "ClientAPI_Init: GetIClientMatchmaking returned NULL.\n",
        "ClientAPI_Init: GetIClientApps returned NULL.\n",
        "ClientAPI_Init: GetIClientMatchmakingServers returned NULL.\n",
        "ClientAPI_Init: GetIClientUserStats returned NULL.\n",
        "ClientAPI_InitGlobalInstance: GetIClientRemoteStorage returned NULL.\n",
        "ClientAPI_Init: GetIClientUserItems returned NULL.\n",
        "ClientAPI_Init: GetIClientGameServerItems returned NULL.\n",
    };
    for (int nStep = 1; nStep <= 12; ++nStep)
    {
        SCOPED_TRACE("null at step " + std::to_string(nStep));
        memset(m_pControl->rgnCalls, 0, sizeof(m_pControl->rgnCalls));
        m_pControl->nLog = 0;
        m_pControl->nNullAtStep = nStep;
        m_pControl->ulAccountID = ACCOUNT_ID;

        CSpewCapture spew;
        EXPECT_FALSE(ClientAPI_Init());
        ASSERT_EQ(spew.Entries().size(), 1u);
        const std::string& report = spew.Entries()[0].text;
        EXPECT_EQ(spew.Entries()[0].type, SPEW_ASSERT);
        EXPECT_EQ(report.rfind("common/korva/client_api.cpp(", 0), 0u) << report;
        EXPECT_NE(report.find(std::string("): Assertion Failed: ") + messages[nStep - 1]), std::string::npos) << report;

        // The steps up to the failed one, nothing after it. Step n is call
        // n + 1 of the list, after the pipe and the user.
        const size_t nExpected = nStep == 1 ? 1 : static_cast<size_t>(nStep) + 2;
        ExpectCalls(CONNECT_CALLS, nExpected);

        // The user interface stays usable once its step passed.
        IClientUser* pUser = GetClientUser();
        if (nStep > 2)
        {
            ASSERT_NE(pUser, nullptr);
            EXPECT_EQ(pUser->GetAccountID(), ACCOUNT_ID);
        }
        else
        {
            EXPECT_EQ(pUser, nullptr);
        }

        // A library that yielded no engine stays loaded until the shutdown.
        m_pControl->ulAccountID = LOADED_MARKER;
        EXPECT_TRUE(ClientHeldElsewhere());
        ClientAPI_Shutdown();
        EXPECT_FALSE(ClientHeldElsewhere());
    }
}

TEST_F(ClientConnectionTest, ShutdownLetsGoOnlyOfHandlesTheEngineGave)
{
    PublishTestClient();
    struct Case
    {
        int32_t hPipe;
        int32_t hUser;
        int nDetachUser;
        int nClosePipe;
    } cases[] = {
        {PIPE, USER, 1, 1},
        {PIPE, 0, 0, 1},
        {0, USER, 0, 0},
        {0, 0, 0, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE("pipe " + std::to_string(c.hPipe) + ", user " + std::to_string(c.hUser));
        // Each case starts with a fresh load of the client.
        ASSERT_FALSE(ClientHeldElsewhere());
        m_pControl->hPipe = c.hPipe;
        m_pControl->hUser = c.hUser;
        EXPECT_TRUE(ClientAPI_Init());
        ClientAPI_Shutdown();
        EXPECT_EQ(Calls(TESTCLIENT_DETACH_USER), c.nDetachUser);
        EXPECT_EQ(Calls(TESTCLIENT_CLOSE_PIPE), c.nClosePipe);
    }
}

TEST_F(ClientConnectionTest, LibraryWithoutEntryPointGivesNoEngine)
{
    const std::string runtimePath = ModulePath("brendo_s");
    const uint32_t nSelf = os::GetCurrentProcessId();
    PublishClient(runtimePath.c_str(), &nSelf);

    CSpewCapture spew;
    EXPECT_FALSE(ClientAPI_Init());
    EXPECT_EQ(spew.Count(NO_ENGINE_REPORT), 1);
    EXPECT_EQ(GetClientUser(), nullptr);
    ClientAPI_Shutdown();
}

// The client library's folder joins the library search path only for the
// load, and only when the path names a folder. A probe library that lies in a
// folder of its own shows whether the search path still holds that folder.
TEST_F(ClientConnectionTest, LibrarySearchPathIsResetAfterTheLoad)
{
    CTempFolder probeFolder;
    const std::string probeName = ModuleFileName("korvasearchprobe");
    std::filesystem::copy_file(ModulePath(TESTCLIENT_BASE_NAME), probeFolder.File(probeName));
    const os::PFNSetDllDirectory pfnSetDllDirectory = os::GetSetDllDirectory();
    EXPECT_EQ(pfnSetDllDirectory != nullptr, KORVA_PLATFORM_WINDOWS != 0);

    auto ProbeFound = [&]()
    {
        os::Module* hProbe = os::LoadModule(probeName.c_str());
        os::FreeModule(hProbe);
        return hProbe != nullptr;
    };

    struct Case
    {
        const char* pchName;
        std::string clientDll;
        uint32_t nProcessID;
        bool bSearchPathKept;
    } cases[] = {
        {"file name alone", ModuleFileName(TESTCLIENT_BASE_NAME), os::GetCurrentProcessId(), false},
        {"full path", m_clientPath, os::GetCurrentProcessId(), false},
        {"client has exited", m_clientPath, DEAD_PROCESS_ID, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.pchName);
        PublishClient(c.clientDll.c_str(), &c.nProcessID);
        if (pfnSetDllDirectory)
        {
            ASSERT_TRUE(pfnSetDllDirectory(SystemPath(probeFolder.Path()).c_str()));
            ASSERT_TRUE(ProbeFound());
        }

        EXPECT_EQ(ClientAPI_Init(), c.nProcessID != DEAD_PROCESS_ID);
        if (c.nProcessID != DEAD_PROCESS_ID)
        {
            EXPECT_EQ(Calls(TESTCLIENT_CREATE_INTERFACE), 1);
        }
        ClientAPI_Shutdown();
        EXPECT_EQ(ProbeFound(), pfnSetDllDirectory && c.bSearchPathKept);

        if (pfnSetDllDirectory)
            pfnSetDllDirectory(nullptr);
        memset(m_pControl->rgnCalls, 0, sizeof(m_pControl->rgnCalls));
        m_pControl->nLog = 0;
    }
}

// The exports that work on a script connect at their start and let go before
// they return, with the connection open while the script variables are
// published: the signed-in user's 64-bit account ID arrives whole. The other
// exports never connect.
TEST_F(ClientConnectionTest, ScriptRunsConnectAndOtherExportsDoNot)
{
    PublishTestClient();
    CTempFolder folder;
    const std::string installDir = folder.Path();
    const std::string script = folder.Write("installscript.kv", "\"InstallScript\"\n{\n}\n");
    const std::string accountID = std::to_string(ACCOUNT_ID);

    struct Case
    {
        const char* pchName;
        std::function<void()> call;
        bool bConnects;
    } cases[] = {
        {"RunInstallScript", [&] { RunInstallScript(nullptr, 10, installDir.c_str(), script.c_str()); }, true},
        {"RunInstallScriptCleanUp", [&] { RunInstallScriptCleanUp(nullptr, 10, installDir.c_str(), script.c_str()); },
         true},
        {"GetInstallScriptString",
         [&]
         {
             char szText[32] = "";
             GetInstallScriptString(nullptr, 10, installDir.c_str(), script.c_str(), "Strings", "title", szText,
                                    sizeof(szText));
         },
         true},
        {"GetInstallScriptSupportedLanguages",
         [&]
         {
             int32_t nCount = 0;
             g_pMemAlloc->Free(GetInstallScriptSupportedLanguages(script.c_str(), &nCount));
         },
         false},
        {"IsInstallScriptDone", [] { IsInstallScriptDone(); }, false},
        {"SetRegistryInterface", [] { SetRegistryInterface(g_pRegistry); }, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.pchName);
        memset(m_pControl->rgnCalls, 0, sizeof(m_pControl->rgnCalls));
        m_pControl->nLog = 0;
        m_pControl->ulAccountID = ACCOUNT_ID;
        os::SetEnvironmentVariable("KORVAID", nullptr);

        c.call();

        const int nConnections = c.bConnects ? 1 : 0;
        EXPECT_EQ(Calls(TESTCLIENT_CREATE_INTERFACE), nConnections);
        EXPECT_EQ(Calls(TESTCLIENT_GET_GAME_SERVER_ITEMS), nConnections);
        EXPECT_EQ(Calls(TESTCLIENT_DETACH_USER), nConnections);
        EXPECT_EQ(Calls(TESTCLIENT_CLOSE_PIPE), nConnections);
        EXPECT_EQ(GetClientUser(), nullptr);

        char szPublished[32] = "";
        os::GetEnvironmentVariable("KORVAID", szPublished, sizeof(szPublished));
        EXPECT_EQ(szPublished, c.bConnects ? accountID : "");

        m_pControl->ulAccountID = LOADED_MARKER;
        EXPECT_FALSE(ClientHeldElsewhere());
    }
}

// The library value is read into 260 bytes. A path of 259 characters with its
// terminator fits; a value that fills the buffer without a terminator is
// refused, not cut to the 259 characters before it, though these name a library.
TEST_F(ClientConnectionTest, LibraryPathMustFitWithItsTerminator)
{
    // The test client's own path, padded to 259 characters with "/." steps.
    const std::string folder = SystemPath(ExecutableFolder());
    const std::string separator = SystemPath("/");
    const std::string name = ModuleFileName(TESTCLIENT_BASE_NAME);
    ASSERT_LT(folder.size() + 2 * separator.size() + name.size(), 259u);
    const size_t nPad = 259 - folder.size() - separator.size() - name.size();
    std::string padded = folder;
    if (nPad % 2)
        padded += separator;
    for (size_t i = 0; i < nPad / 2; ++i)
        padded += separator + ".";
    padded += separator + name;
    ASSERT_EQ(padded.size(), 259u);

    struct Case
    {
        const char* pchName;
        std::string bytes;
        bool bLoaded;
    } cases[] = {
        {"259 characters and terminator", padded + '\0', true},
        {"260 characters without terminator", padded + 'x', false},
        {"260 characters and terminator", padded + 'x' + '\0', false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.pchName);
        memset(m_pControl->rgnCalls, 0, sizeof(m_pControl->rgnCalls));
        m_pControl->nLog = 0;
        PublishClientBytes(c.bytes, os::REGTYPE_BINARY);

        CSpewCapture spew;
        EXPECT_EQ(ClientAPI_Init(), c.bLoaded);
        EXPECT_EQ(Calls(TESTCLIENT_CREATE_INTERFACE), c.bLoaded ? 1 : 0);
        EXPECT_EQ(spew.Count(NO_ENGINE_REPORT), c.bLoaded ? 0 : 1);

        ClientAPI_Shutdown();
        EXPECT_FALSE(ClientHeldElsewhere());
    }
}

// A library that gave no engine stays loaded until the shutdown; trying again
// before the shutdown holds it once, not once per try.
TEST_F(ClientConnectionTest, RetryWithoutEngineHoldsTheLibraryOnce)
{
    PublishTestClient();
    m_pControl->nNullAtStep = 1;

    CSpewCapture spew;
    EXPECT_FALSE(ClientAPI_Init());
    EXPECT_FALSE(ClientAPI_Init());
    EXPECT_EQ(Calls(TESTCLIENT_CREATE_INTERFACE), 2);

    ClientAPI_Shutdown();
    m_pControl->ulAccountID = LOADED_MARKER;
    EXPECT_FALSE(ClientHeldElsewhere());
}

TEST(ClientProcess, RunningProcesses)
{
    struct Case
    {
        uint32_t nProcessID;
        bool bRunning;
    } cases[] = {
        {os::GetCurrentProcessId(), true},
        {DEAD_PROCESS_ID, false},
        // IDs that name no single process (on POSIX: a whole process group,
        // or every process).
        {0, false},
        {0xFFFFFFFFu, false},
        {0x80000000u, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(os::IsProcessRunning(c.nProcessID), c.bRunning) << c.nProcessID;
}

} // namespace
