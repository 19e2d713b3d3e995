// Script variables: what a run publishes as environment variables from its
// install folder, the known folders, the client's recorded folder and the
// signed-in user, what it reports, and what it leaves alone when a source
// fails.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/korva/client_api.h"
#include "installscript/runcontext.h"
#include "installscript/variables.h"
#include "platform/os/os.h"
#include "platform/platform.h"
#include "tests/support/refusingregistry.h"
#include "tests/support/spewcapture.h"
#include "tests/testclient/testclient.h"

namespace
{

// The published variables, and the settings of the POSIX known folders.
const char* const SAVED[] = {
    "INSTALLDIR", "ROOTDRIVE", "USER_MYDOCS",       "COMMON_MYDOCS",          "LOCAL_APPDATA", "APPDATA",
    "KORVADIR",   "KORVAID",   "XDG_DOCUMENTS_DIR", "KORVA_COMMON_DOCUMENTS", "XDG_DATA_HOME", "XDG_CONFIG_HOME"};

// Returns "<unset>" when the variable cannot be read, so an absent variable compares as an
// ordinary string in the expectations.
std::string Variable(const char* pchName)
{
    char szValue[4096];
    return os::GetEnvironmentVariable(pchName, szValue, sizeof(szValue)) ? szValue : "<unset>";
}

void SetVariable(const char* pchName, const std::string& value)
{
    // Maps the "<unset>" marker produced by Variable back to null rather than storing it as a
    // literal value.
    os::SetEnvironmentVariable(pchName, value == "<unset>" ? nullptr : value.c_str());
}

// A registry that holds at most the client's folder, and records how it was
// asked for it.
class CKorvaPathRegistry : public CRefusingRegistry
{
public:
    std::string m_korvaPath = "<none>";
    std::vector<std::string> m_reads;

    bool ReadString(RegistryRoot eRoot, const char* pchKey, const char* pchValueName, char* pchOut,
                    uint32_t cubOut) override
    {
        // Every read is recorded before deciding, including failing ones, so tests can check the
        // root, key, value name and buffer size asked for.
        m_reads.push_back(std::to_string(eRoot) + " " + pchKey + " " + pchValueName + " " + std::to_string(cubOut));
        // Succeeds only for the exact key and value name and when the path plus its terminator
        // fits. For example, a 9-character path needs cubOut of at least 10.
        if (m_korvaPath == "<none>" || std::strcmp(pchKey, "Software\\Nimbel\\Korva") != 0 ||
            std::strcmp(pchValueName, "KorvaPath") != 0 || m_korvaPath.size() + 1 > cubOut)
            return false;
        std::memcpy(pchOut, m_korvaPath.c_str(), m_korvaPath.size() + 1);
        return true;
    }
};

// Puts the variables and the library's registry back as they were.
class ScriptVariablesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // An absent variable is saved as "<unset>", so TearDown can make it absent again.
        for (const char* pchName : SAVED)
            m_saved.push_back(Variable(pchName));
        // The current global registry is saved before the recorder replaces it, so later tests see
        // the registry they had.
        m_pSavedRegistry = g_pRegistry;
        SetRegistryInterface(&m_registry);
    }

    void TearDown() override
    {
        // TearDown restores by index, relying on m_saved having been filled in SAVED order.
        SetRegistryInterface(m_pSavedRegistry);
        for (size_t i = 0; i < m_saved.size(); ++i)
            SetVariable(SAVED[i], m_saved[i]);
    }

    // The assertion reports of one call, each from "Assertion Failed: " on.
    std::vector<std::string> Publish(const char* pchInstallPath)
    {
        // The capture lives only for this call, so the reports belong to this one publication.
        CSpewCapture spew;
        SetupScriptVariables(pchInstallPath);
        std::vector<std::string> reports;
        for (const std::string& text : spew.Texts(SPEW_ASSERT))
        {
            const size_t at = text.find("Assertion Failed: ");
            reports.push_back(at == std::string::npos ? text : text.substr(at, text.find('\n') - at));
        }
        return reports;
    }

    CKorvaPathRegistry m_registry;
    IRegistryInterface* m_pSavedRegistry = nullptr;
    std::vector<std::string> m_saved;
};

// Expected report texts. Each case lists them in the order the checks fire, so a null path reports
// all three.
const std::string NULL_PATH = "Assertion Failed: pchInstallPath";
const std::string EMPTY_PATH = "Assertion Failed: Q_strlen( pchInstallPath ) > 0";
const std::string RELATIVE_PATH = "Assertion Failed: Q_IsAbsolutePath( pchInstallPath )";

TEST_F(ScriptVariablesTest, InstallFolderIsCheckedAndPublishedWithItsDrive)
{
    // ROOTDRIVE is expected to be the path's first character: "C" on Windows and "/" on POSIX.
    const std::string absolute = KORVA_PLATFORM_WINDOWS ? "C:\\Games\\Example" : "/opt/games/example";
    // Longer than the copy kept in g_szInstallPath, which is expected to hold the first 259
    // characters while INSTALLDIR gets the whole path.
    const std::string overlong = absolute + "\\" + std::string(300, 'x');
    // A drive-letter path counts as absolute only on Windows; elsewhere it is reported as relative
    // but still published.
    const std::vector<std::string> driveLetterReports =
        KORVA_PLATFORM_WINDOWS ? std::vector<std::string>{} : std::vector<std::string>{RELATIVE_PATH};
    struct Case
    {
        const char* pchPath;
        std::string installDir;
        std::string rootDrive;
        std::string installCopy;
        std::vector<std::string> reports;
    };
    // A relative or drive-letter path is published all the same, with its first letter upper-cased
    // for ROOTDRIVE ("d:" gives "D", "games" gives "G"). An empty or null path publishes empty
    // strings.
    const Case cases[] = {
        {absolute.c_str(), absolute, absolute.substr(0, 1), absolute, {}},
        {"d:\\Games\\Example", "d:\\Games\\Example", "D", "d:\\Games\\Example", driveLetterReports},
        {"games\\example", "games\\example", "G", "games\\example", {RELATIVE_PATH}},
        {"", "", "", "", {EMPTY_PATH, RELATIVE_PATH}},
        {nullptr, "", "", "", {NULL_PATH, EMPTY_PATH, RELATIVE_PATH}},
        {overlong.c_str(), overlong, absolute.substr(0, 1), overlong.substr(0, 259), {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.pchPath ? c.pchPath : "(null)");
        // Both variables are seeded with "earlier" so that a case publishing empty strings shows
        // it overwrote them.
        SetVariable("INSTALLDIR", "earlier");
        SetVariable("ROOTDRIVE", "earlier");
        EXPECT_EQ(Publish(c.pchPath), c.reports);
        EXPECT_EQ(Variable("INSTALLDIR"), c.installDir);
        EXPECT_EQ(Variable("ROOTDRIVE"), c.rootDrive);
        EXPECT_EQ(std::string(g_szInstallPath), c.installCopy);
    }
}

TEST_F(ScriptVariablesTest, KnownFoldersArePublishedUnderTheirNames)
{
    // Distinct folders, so that a folder published under another's name shows.
    if (!KORVA_PLATFORM_WINDOWS)
    {
        // On POSIX the known folders come from these settings, and each is given a distinct path.
        SetVariable("XDG_DOCUMENTS_DIR", "/korva-test/documents");
        SetVariable("KORVA_COMMON_DOCUMENTS", "/korva-test/shared");
        SetVariable("XDG_DATA_HOME", "/korva-test/local");
        SetVariable("XDG_CONFIG_HOME", "/korva-test/roaming");
    }
    const struct
    {
        const char* pchVariable;
        int nFolder;
    } folders[] = {
        {"USER_MYDOCS", os::FOLDER_PERSONAL},
        {"COMMON_MYDOCS", os::FOLDER_COMMON_DOCUMENTS},
        {"LOCAL_APPDATA", os::FOLDER_LOCAL_APPDATA},
        {"APPDATA", os::FOLDER_APPDATA},
    };
    // Cleared first, so a value found afterwards was published by this run and not left over.
    for (const auto& folder : folders)
        SetVariable(folder.pchVariable, "<unset>");

    EXPECT_TRUE(Publish(KORVA_PLATFORM_WINDOWS ? "C:\\Games" : "/games").empty());
    for (const auto& folder : folders)
    {
        char szPath[260];
        // Each variable is compared with what os::SHGetFolderPath itself reports for the same
        // folder.
        ASSERT_GE(os::SHGetFolderPath(folder.nFolder, szPath), 0);
        EXPECT_EQ(Variable(folder.pchVariable), szPath) << folder.pchVariable;
    }
    if (!KORVA_PLATFORM_WINDOWS)
    {
        EXPECT_EQ(Variable("USER_MYDOCS"), "/korva-test/documents");
        EXPECT_EQ(Variable("APPDATA"), "/korva-test/roaming");

        // A folder that cannot be had leaves its variable as it was.
        SetVariable("USER_MYDOCS", "earlier");
        // "/" plus 300 characters is a 301-character path, longer than a 260-character folder
        // buffer. USER_MYDOCS keeps "earlier" while APPDATA, from another setting, is still
        // published.
        SetVariable("XDG_DOCUMENTS_DIR", "/" + std::string(300, 'd'));
        Publish("/games");
        EXPECT_EQ(Variable("USER_MYDOCS"), "earlier");
        EXPECT_EQ(Variable("APPDATA"), "/korva-test/roaming");
    }
}

TEST_F(ScriptVariablesTest, ClientFolderComesFromTheCurrentUsersRegistry)
{
    struct Case
    {
        const char* pchName;
        std::string registry; // "<none>": no value
        std::string earlier;
        std::string expected;
    };
    // The cases cover a first recording, a replacement, nothing ever set, and an earlier run's
    // value surviving a missing record.
    const Case cases[] = {
        {"recorded", "C:\\Program Files\\Korva", "<unset>", "C:\\Program Files\\Korva"},
        {"recorded replaces an earlier run's", "D:\\Korva", "C:\\old", "D:\\Korva"},
        {"not recorded, never set", "<none>", "<unset>", "<unset>"},
        {"not recorded, an earlier run's stays", "<none>", "C:\\old", "C:\\old"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.pchName);
        m_registry.m_korvaPath = c.registry;
        m_registry.m_reads.clear();
        SetVariable("KORVADIR", c.earlier);
        Publish(KORVA_PLATFORM_WINDOWS ? "C:\\Games" : "/games");
        EXPECT_EQ(Variable("KORVADIR"), c.expected);
        // Exactly one read per run, from the current user's root (1) with a 260-byte buffer,
        // whether or not a value is found.
        EXPECT_EQ(m_registry.m_reads, (std::vector<std::string>{"1 Software\\Nimbel\\Korva KorvaPath 260"}));
    }

    // Expanded text that names the variable keeps it when it was never set.
    m_registry.m_korvaPath = "<none>";
    SetVariable("KORVADIR", "<unset>");
    Publish(KORVA_PLATFORM_WINDOWS ? "C:\\Games" : "/games");
    char szOut[64];
    os::ExpandEnvironmentStrings("%KORVADIR%\\bin", szOut, sizeof(szOut));
    EXPECT_STREQ(szOut, "%KORVADIR%\\bin");
}

// ---------------------------------------------------------- account ID ---

const char* const ACTIVE_PROCESS_KEY = "Software\\Nimbel\\Korva\\ActiveProcess";

// Opens the parent key and removes ActiveProcess beneath it. When the parent cannot be opened
// there is nothing to remove and nothing is reported.
void DeleteActiveProcessKey()
{
    os::RegKey* hKey = nullptr;
    if (os::RegOpenKeyEx(os::HIVE_CURRENT_USER, "Software\\Nimbel\\Korva", os::ACCESS_KEY_ALL_ACCESS, &hKey) ==
        os::RESULT_SUCCESS)
    {
        os::SHDeleteKey(hKey, "ActiveProcess");
        os::RegCloseKey(hKey);
    }
}

// The published account ID, through the test client standing in for the
// running client.
class AccountIDTest : public ScriptVariablesTest
{
protected:
    void SetUp() override
    {
        ScriptVariablesTest::SetUp();
        // Removed before the client is loaded, so a key left by another run cannot point the
        // connection at some other module.
        DeleteActiveProcessKey();

        char szFolder[260];
        ASSERT_TRUE(os::GetExecutableFolder(szFolder, sizeof(szFolder)));
        char szName[64];
        os::FormatModuleFileName(TESTCLIENT_BASE_NAME, szName, sizeof(szName));
        // The test client is expected beside the test executable; on Windows the joining slash is
        // turned into a backslash like the rest of the path.
        m_clientPath = std::string(szFolder) + "/" + szName;
        if (KORVA_PLATFORM_WINDOWS)
            for (char& ch : m_clientPath)
                if (ch == '/')
                    ch = '\\';

        m_hTestClient = os::LoadModule(m_clientPath.c_str());
        ASSERT_NE(m_hTestClient, nullptr) << m_clientPath << ": " << os::GetModuleError();
        auto pfnControl =
            reinterpret_cast<TestClient_Control_t>(os::GetModuleSymbol(m_hTestClient, "TestClient_Control"));
        ASSERT_NE(pfnControl, nullptr);
        m_pControl = pfnControl();
        // The signed-in cases run with step 0, while the no-user case sets 2.
        m_pControl->nNullAtStep = 0;
        m_pControl->hPipe = 0x1234;
        m_pControl->hUser = 0x55;
    }

    void TearDown() override
    {
        // The connection is shut down and the key removed before the module is freed, and only
        // then are the base class's registry and variables restored.
        ClientAPI_Shutdown();
        DeleteActiveProcessKey();
        if (m_hTestClient)
            os::FreeModule(m_hTestClient);
        ScriptVariablesTest::TearDown();
    }

    // Writes the client module's path, with its terminator counted, and this process's ID as a
    // DWORD under ActiveProcess. The cases that skip this get no client user.
    void PublishTestClient()
    {
        os::RegKey* hKey = nullptr;
        ASSERT_EQ(os::RegCreateKeyEx(os::HIVE_CURRENT_USER, ACTIVE_PROCESS_KEY, os::ACCESS_KEY_ALL_ACCESS, &hKey),
                  os::RESULT_SUCCESS);
        const uint32_t nProcessID = os::GetCurrentProcessId();
        EXPECT_EQ(os::RegSetValueEx(hKey, "KorvaClientDll", os::REGTYPE_SZ, m_clientPath.c_str(),
                                    static_cast<uint32_t>(m_clientPath.size() + 1)),
                  os::RESULT_SUCCESS);
        EXPECT_EQ(os::RegSetValueEx(hKey, "pid", os::REGTYPE_DWORD, &nProcessID, sizeof(nProcessID)),
                  os::RESULT_SUCCESS);
        os::RegCloseKey(hKey);
    }

    std::string m_clientPath;
    os::Module* m_hTestClient = nullptr;
    TestClientControl_t* m_pControl = nullptr;
};

TEST_F(AccountIDTest, SignedInUsersIDIsPublishedInFullAsAnUnsignedNumber)
{
    struct Case
    {
        uint64_t ulAccountID;
        const char* pchExpected;
    };
    // 0xFEDCBA9876543210 is above the largest signed 64-bit value, so a signed format would print
    // a negative number. 0x100000000 needs 33 bits, so cutting it to 32 would print 0.
    const Case cases[] = {
        {0xFEDCBA9876543210ull, "18364758544493064720"},
        {0x100000000ull, "4294967296"},
        {76561197960287930ull, "76561197960287930"},
        {7, "7"},
    };
    PublishTestClient();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.pchExpected);
        m_pControl->ulAccountID = c.ulAccountID;
        SetVariable("KORVAID", "<unset>");
        // Each case connects anew and shuts down afterwards, so the ID written to the control
        // block just before is the one the connection sees.
        ClientAPI_Init();
        ASSERT_NE(GetClientUser(), nullptr);
        EXPECT_TRUE(Publish(KORVA_PLATFORM_WINDOWS ? "C:\\Games" : "/games").empty());
        EXPECT_EQ(Variable("KORVAID"), c.pchExpected);
        ClientAPI_Shutdown();
    }
}

TEST_F(AccountIDTest, WithoutAClientUserTheIDIsLeftAsItWas)
{
    struct Case
    {
        const char* pchName;
        bool bPublished;
        int nNullAtStep;
        std::string earlier;
    };
    const Case cases[] = {
        {"client not running, never set", false, 0, "<unset>"},
        {"client not running, an earlier run's stays", false, 0, "76561197960287930"},
        {"client yields no user", true, 2, "<unset>"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.pchName);
        DeleteActiveProcessKey();
        if (c.bPublished)
            PublishTestClient();
        m_pControl->nNullAtStep = c.nNullAtStep;
        // 42 differs from every earlier value, so a wrongly published ID would show.
        m_pControl->ulAccountID = 42;
        SetVariable("KORVAID", c.earlier);
        {
            CSpewCapture quiet; // the connection reports why it failed
            ClientAPI_Init();
        }
        ASSERT_EQ(GetClientUser(), nullptr);
        EXPECT_TRUE(Publish(KORVA_PLATFORM_WINDOWS ? "C:\\Games" : "/games").empty());
        // With no client user, KORVAID is neither set nor cleared: the earlier value, or its
        // absence, stays as it was.
        EXPECT_EQ(Variable("KORVAID"), c.earlier);
        ClientAPI_Shutdown();
    }
}

} // namespace
