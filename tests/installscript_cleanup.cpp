// The uninstall clean-up: which markers go and under which keys, the Registry
// undo, files deleted on uninstall (never through a cut path), uninstall
// executables put aside after every other step, and the result that is true
// when an undo step failed.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "cobrel/keyvalues.h"
#include "installscript/cleanup.h"
#include "installscript/registry.h"
#include "installscript/runcontext.h"
#include "platform/hostfs/hostfilesystem.h"
#include "platform/mortaz/strtools.h"
#include "platform/os/os.h"
#include "tests/support/fakeregistry.h"
#include "tests/support/rootkey.h"
#include "tests/support/scripttext.h"
#include "tests/support/spewcapture.h"
#include "tests/support/tempfolder.h"

namespace
{

const RegistryRoot HKLM = REGISTRY_ROOT_LOCAL_MACHINE;
const RegistryRoot HKCU = REGISTRY_ROOT_CURRENT_USER;
const char* const kAppKey = "Software\\Nimbel\\Korva\\Apps\\70";
const char* const kGameKey = "Software\\Example\\Game";

// A registry in memory that can also delete a key the undo has emptied (its
// keys exist only through their values), and that notes whether executables
// were already put aside when a value was deleted.
class CCleanUpRegistry : public CFakeRegistry
{
public:
    bool m_bListBeforeDelete = false;

    bool DeleteKey(RegistryRoot eRoot, const char* pchKey) override
    {
        CFakeRegistry::DeleteKey(eRoot, pchKey);
        return true;
    }
    bool DeleteValue(RegistryRoot eRoot, const char* pchKey, const char* pchValueName) override
    {
        if (g_pDeferredRunList)
            m_bListBeforeDelete = true;
        return CFakeRegistry::DeleteValue(eRoot, pchKey, pchValueName);
    }
};

class CleanUpTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        g_nCurrentAppID = 70;
        DropList();
        os::SetEnvironmentVariable("KORVATEST_CLEANUP_DIR", m_folder.Path().c_str());
    }
    void TearDown() override
    {
        DropList();
        os::SetEnvironmentVariable("KORVATEST_CLEANUP_DIR", nullptr);
    }
    static void DropList()
    {
        if (g_pDeferredRunList)
            g_pDeferredRunList->Destroy();
        g_pDeferredRunList = nullptr;
        if (g_pUninstallMarkers)
            g_pUninstallMarkers->Destroy();
        g_pUninstallMarkers = nullptr;
    }

    // Runs the clean-up on the sections of a script, given as the text inside
    // its top-level block.
    bool CleanUp(const std::string& sections)
    {
        RootKey script("InstallScript");
        script->LoadFromBuffer("test", ("\"InstallScript\"\n{\n" + sections + "\n}\n").c_str());
        return CleanUpInstallScript(script.p, &m_filesystem);
    }

    bool Stored(RegistryRoot eRoot, const std::string& key, const std::string& name) const
    {
        return m_registry.Find(eRoot, key, name) != nullptr;
    }

    CCleanUpRegistry m_registry;
    CRegistryScope m_scope{&m_registry};
    CHostFileSystem m_filesystem;
    CTempFolder m_folder;
};

TEST_F(CleanUpTest, ScriptWithoutSectionsUndoesNothingAndSucceeds)
{
    EXPECT_FALSE(CleanUp(""));
    EXPECT_FALSE(CleanUp(R"("Strings" { "title" "Example" } "Create Folders" { "Entry" { } })"));
    EXPECT_TRUE(m_registry.Calls().empty());
    EXPECT_EQ(g_pDeferredRunList, nullptr);
}

// No script means nothing was undone: reported, and not taken for success.
TEST_F(CleanUpTest, NoScriptIsReportedAndCountsAsFailed)
{
    CSpewCapture spew;
    EXPECT_TRUE(CleanUpInstallScript(nullptr, &m_filesystem));
    EXPECT_EQ(spew.Count("Assertion Failed: pScript"), 1);
}

// Each row: one entry named "Entry" in one section, a marker stored in one
// place, and whether the marker survives the clean-up and the undo fails.
TEST_F(CleanUpTest, MarkersGoUnderTheEntrysKeyOrItsSectionsDefaultRoot)
{
    const std::string longKey = "HKCU\\Software\\" + std::string(300, 'k');
    // Where a marker key cut to its 254 characters would point.
    const std::string cutKeyPath = longKey.substr(5, 254 - 5);

    struct Case
    {
        const char* what;
        const char* section;
        std::string entryKeys;
        RegistryRoot eRoot;
        std::string markerKey; // empty: no marker stored
        bool bKept;
        bool bUndoFailed;
    } cases[] = {
        {"file template, per-user default", "File Template", "", HKCU, kAppKey, false, false},
        {"copy folders, per-user default", "Copy Folders", "", HKCU, kAppKey, false, false},
        {"copy files, per-user default", "Copy Files", "", HKCU, kAppKey, false, false},
        {"delete files, per-user default", "Delete Files", "", HKCU, kAppKey, false, false},
        {"run process, machine-wide default", "Run Process", "", HKLM, kAppKey, false, false},
        {"run process never clears the per-user default", "Run Process", "", HKCU, kAppKey, true, true},
        {"file template never clears the machine-wide key", "File Template", "", HKLM, kAppKey, true, true},
        {"run process under its own key", "Run Process", R"("HasRunKey" "HKCU\\Software\\Own")", HKCU, "Software\\Own",
         false, false},
        {"copy files under its own key", "Copy Files", R"("HasRunKey" "HKLM\\Software\\Own")", HKLM, "Software\\Own",
         false, false},
        {"create folders keeps its marker", "Create Folders", "", HKCU, kAppKey, true, false},
        {"NoCleanUp keeps the marker", "Copy Files", R"("NoCleanUp" "1")", HKCU, kAppKey, true, false},
        {"NoCleanUp 0 clears it", "Copy Files", R"("NoCleanUp" "0")", HKCU, kAppKey, false, false},
        {"marker never recorded", "Copy Files", "", HKCU, "", false, true},
        {"own key not a registry path", "Copy Files", R"("HasRunKey" "Software\\Own")", HKCU, "Software\\Own", true,
         true},
        {"own key too long is never cut", "Copy Files", "\"HasRunKey\" " + Quoted(longKey), HKCU, cutKeyPath, true,
         true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        CCleanUpRegistry registry;
        CRegistryScope scope(&registry);
        if (!c.markerKey.empty())
            registry.SetDWORD(c.eRoot, c.markerKey, "Entry", 1);

        EXPECT_EQ(CleanUp(Quoted(c.section) + " { \"Entry\" { " + c.entryKeys + " } }"), c.bUndoFailed);
        if (!c.markerKey.empty())
        {
            EXPECT_EQ(registry.Find(c.eRoot, c.markerKey, "Entry") != nullptr, c.bKept);
        }
    }
}

// The values a "Registry" entry names are deleted, and its key once empty;
// "Registry If Not Present" values stay; a name that is not a registry path is
// passed over without failing.
TEST_F(CleanUpTest, RegistryEntriesAreUndone)
{
    struct Case
    {
        const char* what;
        const char* section;
        const char* entryName; // as written in the script
        bool bCountStored;
        bool bPathLeft, bCountLeft;
        bool bUndoFailed;
    } cases[] = {
        {"both values deleted", "Registry", R"(HKLM\\Software\\Example\\Game)", true, false, false, false},
        {"a value that is not there fails", "Registry", R"(HKLM\\Software\\Example\\Game)", false, false, false, true},
        {"if-not-present values stay", "Registry If Not Present", R"(HKLM\\Software\\Example\\Game)", true, true, true,
         false},
        {"name without a root", "Registry", R"(Software\\Example\\Game)", true, true, true, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        CCleanUpRegistry registry;
        CRegistryScope scope(&registry);
        registry.SetString(HKLM, kGameKey, "Path", "C:\\Games\\Example");
        if (c.bCountStored)
            registry.SetDWORD(HKLM, kGameKey, "Count", 3);

        EXPECT_EQ(CleanUp(Quoted(c.section) + " { \"" + c.entryName +
                          "\" { \"string\" { \"Path\" \"x\" } \"dword\" { \"Count\" \"1\" } } }"),
                  c.bUndoFailed);
        EXPECT_EQ(registry.Find(HKLM, kGameKey, "Path") != nullptr, c.bPathLeft);
        EXPECT_EQ(registry.Find(HKLM, kGameKey, "Count") != nullptr, c.bCountLeft);
        EXPECT_EQ(registry.CountCalls("DeleteKey"), c.bPathLeft || c.bCountLeft ? 0 : 1);
    }
}

// A value that an entry names in a kind block, in its language block and in
// another kind block is deleted once; the uninstall does not report the value
// it has just deleted as a failed undo.
TEST_F(CleanUpTest, AValueNamedByManyBlocksIsUndoneOnce)
{
    m_registry.SetString(HKCU, "Software\\Nimbel\\Korva", "language", "german");
    m_registry.SetString(HKLM, kGameKey, "Path", "C:\\Games\\Example");
    EXPECT_FALSE(CleanUp(R"("Registry" { "HKLM\\Software\\Example\\Game" {
        "string" { "Path" "x" "german" { "PATH" "y" } } "dword" { "path" "1" } } })"));
    EXPECT_FALSE(Stored(HKLM, kGameKey, "Path"));
    EXPECT_EQ(m_registry.CountCalls("DeleteValue"), 1);
    EXPECT_EQ(m_registry.CountCalls("DeleteKey"), 1);
}

// A failed step stops nothing: every later entry and section is undone, and
// the result reports the failure.
TEST_F(CleanUpTest, AFailedStepStopsNothing)
{
    m_registry.SetDWORD(HKCU, kAppKey, "Second", 1);
    m_registry.SetDWORD(HKLM, kAppKey, "Setup", 1);
    m_registry.SetString(HKLM, kGameKey, "Path", "x");
    EXPECT_TRUE(CleanUp(R"(
        "Registry" { "HKLM\\Software\\Example\\Gone" { "string" { "Path" "x" } }
                     "HKLM\\Software\\Example\\Game" { "string" { "Path" "x" } } }
        "Copy Files" { "First" { } "Second" { } }
        "Run Process" { "Setup" { } })"));
    EXPECT_FALSE(Stored(HKLM, kGameKey, "Path"));
    EXPECT_FALSE(Stored(HKCU, kAppKey, "Second"));
    EXPECT_FALSE(Stored(HKLM, kAppKey, "Setup"));
}

// Each value's name is a file; its text plays no part. Read-only files go
// too. A path whose expansion does not fit in 259 characters is not deleted,
// not even where its first 259 characters name a file.
TEST_F(CleanUpTest, FilesListedForUninstallAreDeletedOnlyWhole)
{
    const std::string dir = m_folder.Path();
    const size_t cchName = 259 - dir.size() - 1;
    ASSERT_LT(cchName, 256u);
    const std::string exactA = std::string(cchName - 1, 'n') + "a"; // the whole path fills 259 characters
    const std::string exactB = std::string(cchName - 1, 'n') + "b";

    struct Case
    {
        std::string file;
        bool bDeleted;
    } cases[] = {
        {"settings.cfg", true}, {"locked.cfg", true}, {"block.cfg", false}, {exactA, true}, {exactB, false},
    };
    for (const Case& c : cases)
        m_folder.Write(c.file, "data");
    ASSERT_TRUE(os::SetFileAttributes(m_folder.File("locked.cfg").c_str(), os::ATTRIBUTE_READONLY));

    const std::string at = "%KORVATEST_CLEANUP_DIR%/";
    EXPECT_FALSE(CleanUp("\"Delete Files On Uninstall\" {\n" +               //
                         Quoted(at + "settings.cfg") + " \"locked.cfg\"\n" + // the text is not a file
                         Quoted(at + "locked.cfg") + " \"\"\n" +             //
                         Quoted(at + "missing.cfg") + " \"\"\n" +            // passed over
                         Quoted(at + "block.cfg") + " { }\n" +               // not a value
                         Quoted(at + exactA) + " \"\"\n" +                   //
                         Quoted(at + exactB + "x") + " \"\"\n}"));           // one too long
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.file);
        EXPECT_EQ(os::GetFileAttributes(m_folder.File(c.file).c_str()) == os::INVALID_ATTRIBUTES, c.bDeleted);
    }
    os::SetFileAttributes(m_folder.File("locked.cfg").c_str(), os::ATTRIBUTE_NORMAL);
}

// The uninstall executables go into the deferred-run list, marker or not,
// requirements permitting; the install section's executables do not. They
// are put aside only after every marker and value has been removed, wherever
// the section stands in the file.
TEST_F(CleanUpTest, UninstallExecutablesArePutAsideLast)
{
    m_registry.SetDWORD(HKLM, kAppKey, "Remove", 1);
    m_registry.SetDWORD(HKLM, kAppKey, "Setup", 1);
    m_registry.SetDWORD(HKCU, kAppKey, "Entry", 1);
    EXPECT_FALSE(CleanUp(R"(
        "Run Process On Uninstall"
        {
            "Remove" { "process 1" "%KORVATEST_CLEANUP_DIR%\\uninstall.exe" "command 1" "/x" }
            "Elsewhere" { "Requirement_OS" { "OSType" "NoSuchSystem" } "process 1" "never.exe" }
        }
        "Run Process" { "Setup" { "process 1" "setup.exe" } }
        "Copy Files" { "Entry" { } })"));

    EXPECT_FALSE(Stored(HKLM, kAppKey, "Setup"));
    EXPECT_FALSE(Stored(HKCU, kAppKey, "Entry"));
    // The service recorded "Remove" when an earlier uninstall ran it; without
    // its marker the service runs it again.
    EXPECT_FALSE(Stored(HKLM, kAppKey, "Remove"));
    EXPECT_FALSE(m_registry.m_bListBeforeDelete);

    ASSERT_NE(g_pDeferredRunList, nullptr);
    KeyValues* pItem = g_pDeferredRunList->FirstBlockKey();
    ASSERT_NE(pItem, nullptr);
    EXPECT_EQ(pItem->NextBlockKey(), nullptr);
    EXPECT_EQ(Q_stricmp(pItem->GetKeyName(), "Remove 1"), 0);
    EXPECT_EQ(std::string(pItem->GetStringValue("Process")), m_folder.Path() + "\\uninstall.exe");
    EXPECT_EQ(std::string(pItem->GetStringValue("Command")), "/x");
    EXPECT_EQ(std::string(pItem->GetStringValue("HasRunKey")), "HKEY_LOCAL_MACHINE\\" + std::string(kAppKey));
    EXPECT_EQ(std::string(pItem->GetStringValue("IsSet")), "Remove");
}

// Install and uninstall through the exports, against the system's own
// registry and a real install folder.
const char* const ROUND_TRIP_KEY = "Software\\Nimbel\\KorvaTests\\CleanUp";
const char* const ROUND_TRIP_VALUES = "Software\\Nimbel\\KorvaTests\\CleanUp\\Values";
const char* const ROUND_TRIP_MARKERS = "Software\\Nimbel\\KorvaTests\\CleanUp\\Markers";
const char* const ROUND_TRIP_SCRIPT = R"kv("InstallScript"
{
  "Registry"
  {
    "HKCU\\Software\\Nimbel\\KorvaTests\\CleanUp\\Values" { "string" { "InstallPath" "%INSTALLDIR%" } }
  }
  "Copy Files"
  {
    "Readme" { "HasRunKey" "HKCU\\Software\\Nimbel\\KorvaTests\\CleanUp\\Markers"
               "SrcFile" "%INSTALLDIR%\\readme.txt" "DstFile" "%INSTALLDIR%\\copy.txt" }
  }
  "Create Folders"
  {
    "Saves" { "HasRunKey" "HKCU\\Software\\Nimbel\\KorvaTests\\CleanUp\\Markers"
              "Folder" "%INSTALLDIR%\\saves" }
  }
  "Delete Files On Uninstall"
  {
    "%INSTALLDIR%\\settings.cfg" ""
  }
}
)kv";

TEST(CleanUpRoundTrip, UninstallUndoesWhatTheInstallRecordedAndReportsWhatItCouldNot)
{
    const uint32_t APP_ID = 7320;
    CRegistryDefault registry;
    registry.DeleteKey(HKCU, ROUND_TRIP_KEY);
    CTempFolder folder;
    folder.Write("readme.txt", "read me");
    const std::string script = folder.Write("installscript.kv", ROUND_TRIP_SCRIPT);
    CHostFileSystem fileSystem;
    CSpewCapture spew; // no client runs here; its report is not the subject
    auto Number = [&](const char* pchName)
    {
        uint32_t dwValue = 0;
        return registry.ReadDWORD(HKCU, ROUND_TRIP_MARKERS, pchName, &dwValue) ? static_cast<int>(dwValue) : -1;
    };
    auto HasInstallPath = [&]
    {
        char szText[260] = "";
        return registry.ReadString(HKCU, ROUND_TRIP_VALUES, "InstallPath", szText, sizeof(szText));
    };

    ASSERT_TRUE(RunInstallScript(&fileSystem, APP_ID, folder.Path().c_str(), script.c_str())) << spew.All();
    folder.Write("settings.cfg", "volume=3");
    ASSERT_TRUE(HasInstallPath());
    ASSERT_EQ(Number("Readme"), 1);
    ASSERT_EQ(Number("Saves"), 1);

    // Every undo succeeds: false.
    EXPECT_FALSE(RunInstallScriptCleanUp(&fileSystem, APP_ID, folder.Path().c_str(), script.c_str()));
    EXPECT_FALSE(HasInstallPath());
    EXPECT_EQ(Number("Readme"), -1);
    EXPECT_EQ(Number("Saves"), 1) << "a created folder's marker stays";
    EXPECT_EQ(CTempFolder::Read(folder.File("settings.cfg")), "<missing>");
    EXPECT_EQ(CTempFolder::Read(folder.File("copy.txt")), "read me") << "copied files stay";
    EXPECT_NE(os::GetFileAttributes(folder.File("saves").c_str()), os::INVALID_ATTRIBUTES);

    // Nothing is left to undo, so every undo fails: true.
    EXPECT_TRUE(RunInstallScriptCleanUp(&fileSystem, APP_ID, folder.Path().c_str(), script.c_str()));

    // A reinstall copies again but does not create the folder again.
    folder.Write("copy.txt", "edited");
    std::filesystem::remove(folder.File("saves"));
    EXPECT_TRUE(RunInstallScript(&fileSystem, APP_ID, folder.Path().c_str(), script.c_str())) << spew.All();
    EXPECT_EQ(CTempFolder::Read(folder.File("copy.txt")), "read me");
    EXPECT_EQ(os::GetFileAttributes(folder.File("saves").c_str()), os::INVALID_ATTRIBUTES);

    registry.DeleteKey(HKCU, ROUND_TRIP_KEY);
}

} // namespace
