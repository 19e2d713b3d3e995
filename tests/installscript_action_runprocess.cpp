// The Run Process action: which entries put executables aside, and the exact
// items of the deferred-run list (names, keys in order, types and escapes).

#include <gtest/gtest.h>

#include <string>

#include "cobrel/keyvalues.h"
#include "cobrel/utlbuffer.h"
#include "installscript/actions.h"
#include "installscript/runcontext.h"
#include "platform/hostfs/hostfilesystem.h"
#include "platform/mortaz/ostype.h"
#include "platform/os/os.h"
#include "tests/installscript_action_markerstore.h"
#include "tests/support/rootkey.h"
#include "tests/support/spewcapture.h"

namespace
{

const RegistryRoot HKLM = REGISTRY_ROOT_LOCAL_MACHINE;
const RegistryRoot HKCU = REGISTRY_ROOT_CURRENT_USER;
const char* const kAppKey = "Software\\Nimbel\\Korva\\Apps\\70";
const char* const kMachineKey = "HKEY_LOCAL_MACHINE\\Software\\Nimbel\\Korva\\Apps\\70";

class RunProcessTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        g_nCurrentAppID = 70;
        DropList();
        os::SetEnvironmentVariable("KORVATEST_TOOLS", "C:\\Tools");
    }
    void TearDown() override
    {
        DropList();
        os::SetEnvironmentVariable("KORVATEST_TOOLS", nullptr);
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

    // Runs the action on an entry given as script text ("Name" { ... }).
    bool Run(const std::string& entryText, bool bUninstall = false)
    {
        RootKey entry("runprocess-test");
        entry->LoadFromBuffer("test", entryText.c_str());
        return RunProcessEntry(entry.p, &m_filesystem, bUninstall);
    }

    // The deferred-run list as the deferred run writes it; "" when there is none.
    static std::string ListText()
    {
        if (!g_pDeferredRunList)
            return "";
        CUtlTextBuffer buf;
        g_pDeferredRunList->SaveToBuffer(buf, 0);
        return std::string(static_cast<const char*>(buf.Data()), buf.TellMaxPut());
    }

    // The list's items, one line each: the item's name and escape flag, then
    // every value as name:type=value, each name spelled as the list holds it.
    static std::string Items()
    {
        std::string text;
        if (!g_pDeferredRunList)
            return text;
        for (KeyValues* pItem = g_pDeferredRunList->GetFirstSubKey(); pItem; pItem = pItem->GetNextKey())
        {
            text += std::string(pItem->GetKeyName()) + (pItem->GetEscapeSequences() ? " esc" : " raw");
            for (KeyValues* pValue = pItem->GetFirstSubKey(); pValue; pValue = pValue->GetNextKey())
            {
                const bool bInt = pValue->GetDataType() == KeyValues::TYPE_INT;
                text += " " + std::string(pValue->GetKeyName()) + (bInt ? ":int=" : ":str=") +
                        (bInt ? std::to_string(pValue->GetIntValue()) : std::string(pValue->GetStringValue()));
            }
            text += "\n";
        }
        return text;
    }

    // The names of the list's items, separated by '|'.
    static std::string ItemNames()
    {
        std::string names;
        for (KeyValues* pItem = g_pDeferredRunList ? g_pDeferredRunList->GetFirstSubKey() : nullptr; pItem;
             pItem = pItem->GetNextKey())
            names += std::string(names.empty() ? "" : "|") + pItem->GetKeyName();
        return names;
    }

    // The markers remembered for uninstall executables, "key|name" each,
    // separated by ';'.
    static std::string RememberedMarkers()
    {
        std::string markers;
        for (KeyValues* pMarker = g_pUninstallMarkers ? g_pUninstallMarkers->GetFirstSubKey() : nullptr; pMarker;
             pMarker = pMarker->GetNextKey())
            markers += std::string(markers.empty() ? "" : ";") + pMarker->GetStringValue("HasRunKey") + "|" +
                       pMarker->GetStringValue("IsSet");
        return markers;
    }

    CMarkerStore m_store;
    CHostFileSystem m_filesystem;
};

// One item per process value key, in document order: "process" followed by
// anything, in any case; the suffix starts after the separator, and a key
// named "process" alone has an empty one.
TEST_F(RunProcessTest, ItemsCarryExpandedTextsTheMarkerAndTheEntrysNumbers)
{
    EXPECT_TRUE(Run("\"Redist\"\n"
                    "{\n"
                    "  \"MinimumHasRunValue\" \"3\"\n"
                    "  \"IgnoreExitCode\" \"1\"\n"
                    "  \"Description\" \"not a process\"\n"
                    "  \"process 1\" \"%KORVATEST_TOOLS%\\\\setup.exe\"\n"
                    "  \"command 1\" \"/q /dir \\\"%KORVATEST_TOOLS%\\\\x\\\"\"\n"
                    "  \"Process 2\" \"second.exe\"\n"
                    "  \"processor\" \"third.exe\"\n"
                    "  \"command r\" \"-r\"\n"
                    "  \"process\" \"fourth.exe\"\n"
                    "  \"command \" \"-4\"\n"
                    "  \"Requirement_OS\" { }\n"
                    "}\n"));

    const std::string marker = " HasRunKey:str=" + std::string(kMachineKey) + " IsSet:str=Redist";
    const std::string numbers = " MinimumHasRunValue:int=3 IgnoreExitCode:int=1\n";
    EXPECT_EQ(Items(), "Redist 1 esc Process:str=C:\\Tools\\setup.exe Command:str=/q /dir \"C:\\Tools\\x\"" + marker +
                           numbers +                                                                //
                           "Redist 2 esc Process:str=second.exe Command:str=" + marker + numbers +  //
                           "Redist r esc Process:str=third.exe Command:str=-r" + marker + numbers + //
                           "Redist  esc Process:str=fourth.exe Command:str=-4" + marker + numbers);

    // The file the service reads: one "Run Process" key, backslashes and
    // quotation marks escaped, an empty command line left out; every key
    // spelled as the action names it ("Process"), not as the script spelled
    // its values ("process").
    const std::string q = "\"";
    auto line = [&](const char* pchName, const std::string& value)
    { return "\t\t" + q + pchName + q + "\t\t" + q + value + q + "\n"; };
    auto item = [&](const std::string& name, const std::string& process, const std::string& command)
    {
        return "\t" + q + name + q + "\n\t{\n" + line("Process", process) +
               (command.empty() ? "" : line("Command", command)) +
               line("HasRunKey", "HKEY_LOCAL_MACHINE\\\\Software\\\\Nimbel\\\\Korva\\\\Apps\\\\70") +
               line("IsSet", "Redist") + line("MinimumHasRunValue", "3") + line("IgnoreExitCode", "1") + "\t}\n";
    };
    EXPECT_EQ(ListText(), q + "Run Process" + q + "\n{\n" +
                              item("Redist 1", "C:\\\\Tools\\\\setup.exe", "/q /dir \\\"C:\\\\Tools\\\\x\\\"") +
                              item("Redist 2", "second.exe", "") + item("Redist r", "third.exe", "-r") +
                              item("Redist ", "fourth.exe", "-4") + "}\n");
    EXPECT_TRUE(g_pDeferredRunList->GetEscapeSequences());
    EXPECT_TRUE(m_store.m_log.empty()) << "the action never records a marker";
}

TEST_F(RunProcessTest, ItemsOfLaterEntriesFollowInOrderAndTakeTheirOwnMarker)
{
    EXPECT_TRUE(Run("\"First\" { \"process 1\" \"a.exe\" }"));
    EXPECT_TRUE(Run("\"Second\" { \"HasRunKey\" \"HKCU\\\\Software\\\\Own\" \"MinimumHasRunValue\" \"2\" "
                    "\"process 1\" \"b.exe\" \"process 2\" \"c.exe\" }"));
    EXPECT_TRUE(Run("\"Nothing\" { \"command 1\" \"-x\" }"));
    EXPECT_EQ(Items(),
              "First 1 esc Process:str=a.exe Command:str= HasRunKey:str=" + std::string(kMachineKey) +
                  " IsSet:str=First MinimumHasRunValue:int=1 IgnoreExitCode:int=0\n"
                  "Second 1 esc Process:str=b.exe Command:str= HasRunKey:str=HKCU\\Software\\Own IsSet:str=Second "
                  "MinimumHasRunValue:int=2 IgnoreExitCode:int=0\n"
                  "Second 2 esc Process:str=c.exe Command:str= HasRunKey:str=HKCU\\Software\\Own IsSet:str=Second "
                  "MinimumHasRunValue:int=2 IgnoreExitCode:int=0\n");
}

TEST_F(RunProcessTest, EntryWithoutProcessesMakesNoList)
{
    EXPECT_TRUE(Run("\"Empty\" { \"command 1\" \"-x\" \"Processes\" { \"process 1\" \"a.exe\" } }"));
    EXPECT_EQ(g_pDeferredRunList, nullptr);
}

// Install looks for the marker under the entry's key, and without one under
// both default keys; uninstall never looks.
TEST_F(RunProcessTest, SetMarkerSkipsTheEntryOnInstallOnly)
{
    struct Case
    {
        const char* what;
        const char* extraKeys; // inside the entry
        RegistryRoot eRoot;    // where a marker is stored
        const char* markerKey; // null: none stored
        uint32_t nMarker;
        bool bUninstall;
        bool bAdded;
    } cases[] = {
        {"no marker", "", HKLM, nullptr, 0, false, true},
        {"machine-wide default", "", HKLM, kAppKey, 1, false, false},
        {"per-user default", "", HKCU, kAppKey, 1, false, false},
        {"marker below the minimum", "\"MinimumHasRunValue\" \"2\"", HKCU, kAppKey, 1, false, true},
        {"marker above the minimum", "\"MinimumHasRunValue\" \"2\"", HKLM, kAppKey, 5, false, false},
        {"own key: the defaults do not count", "\"HasRunKey\" \"HKCU\\\\Software\\\\Own\"", HKLM, kAppKey, 1, false,
         true},
        {"own key set", "\"HasRunKey\" \"HKCU\\\\Software\\\\Own\"", HKCU, "Software\\Own", 1, false, false},
        {"uninstall ignores the marker", "", HKLM, kAppKey, 1, true, true},
        {"uninstall, per-user marker", "", HKCU, kAppKey, 1, true, true},
    };
    for (const Case& c : cases)
    {
        DropList();
        CMarkerStore store;
        if (c.markerKey)
            store.Set(c.eRoot, c.markerKey, "MarkedEntry", c.nMarker);
        EXPECT_TRUE(Run("\"MarkedEntry\" { " + std::string(c.extraKeys) + " \"process 1\" \"a.exe\" }", c.bUninstall));
        EXPECT_EQ(ItemNames(), c.bAdded ? "MarkedEntry 1" : "") << c.what;
        EXPECT_TRUE(store.m_log.empty()) << c.what;
    }
}

// An uninstall entry that puts executables aside has its marker remembered,
// once; an install entry that puts executables aside under a remembered
// marker, however spelled, has it forgotten. Entries that add nothing change
// nothing.
TEST_F(RunProcessTest, UninstallEntriesRememberTheirMarkerAndInstallEntriesForgetIt)
{
    EXPECT_TRUE(Run("\"Remove\" { \"process 1\" \"a.exe\" \"process 2\" \"b.exe\" }", true));
    EXPECT_TRUE(Run("\"Remove\" { \"process 3\" \"c.exe\" }", true));
    EXPECT_TRUE(
        Run("\"Elsewhere\" { \"Requirement_OS\" { \"OSType\" \"Windows 95\" } \"process 1\" \"a.exe\" }", true));
    EXPECT_TRUE(Run("\"Empty\" { }", true));
    EXPECT_TRUE(Run("\"Own\" { \"HasRunKey\" \"HKCU\\\\Software\\\\Own\" \"process 1\" \"o.exe\" }", true));
    EXPECT_EQ(RememberedMarkers(), std::string(kMachineKey) + "|Remove;HKCU\\Software\\Own|Own");

    // Install entries: one whose marker is set adds nothing and forgets
    // nothing; one that adds items forgets its marker.
    m_store.Set(HKCU, "Software\\Own", "Own", 1);
    EXPECT_TRUE(Run("\"Own\" { \"HasRunKey\" \"HKCU\\\\Software\\\\Own\" \"process 1\" \"o.exe\" }"));
    EXPECT_TRUE(Run(
        "\"REMOVE\" { \"HasRunKey\" \"hklm\\\\software\\\\nimbel\\\\korva\\\\apps\\\\70\" \"process 1\" \"s.exe\" }"));
    EXPECT_EQ(RememberedMarkers(), "HKCU\\Software\\Own|Own");
}

TEST_F(RunProcessTest, UnmetRequirementsAddNothingOnInstallAndUninstall)
{
    const std::string osName = GetNameFromOSType(GetOSType());
    for (bool bUninstall : {false, true})
    {
        DropList();
        EXPECT_TRUE(
            Run("\"Other\" { \"Requirement_OS\" { \"OSType\" \"Windows 95\" } \"process 1\" \"a.exe\" }", bUninstall));
        EXPECT_TRUE(Run("\"Own\" { \"Requirement_OS\" { \"OSType\" \"" + osName + "\" } \"process 1\" \"b.exe\" }",
                        bUninstall));
        EXPECT_EQ(ItemNames(), "Own 1") << bUninstall;
    }
}

// A text that does not fit its 255 characters whole leaves that item out,
// reported by name; the entry's other items are still added.
TEST_F(RunProcessTest, ItemWhoseTextDoesNotFitIsLeftOutAndReported)
{
    const std::string fits(254, 'p');
    const std::string tooLong(255, 'p');
    os::SetEnvironmentVariable("KORVATEST_LONG", std::string(250, 'l').c_str());
    struct Case
    {
        std::string keys;     // the value keys of item 2
        const char* reported; // what does not fit; null: the item is added
    } cases[] = {
        {"\"process 2\" \"" + fits + "\" \"command 2\" \"" + fits + "\"", nullptr},
        {"\"process 2\" \"" + tooLong + "\"", "its Process does not fit"},
        {"\"process 2\" \"bin\\\\%KORVATEST_LONG%.exe\"", "its Process does not fit"},
        {"\"process 2\" \"a.exe\" \"command 2\" \"" + tooLong + "\"", "its Command does not fit"},
        {"\"process 2\" \"a.exe\" \"command 2\" \"-x -y %KORVATEST_LONG%\"", "its Command does not fit"},
        {"\"HasRunKey\" \"HKLM\\\\Software\\\\" + std::string(241, 'k') + "\" \"process 2\" \"a.exe\"",
         "its HasRunKey does not fit"},
        {"\"process " + std::string(247, 's') + "\" \"a.exe\"", "its command key does not fit"},
    };
    for (const Case& c : cases)
    {
        DropList();
        CSpewCapture spew;
        EXPECT_TRUE(Run("\"Long\" { \"process 1\" \"one.exe\" " + c.keys + " }"));
        const bool bMarkerTooLong = c.reported && std::string(c.reported).find("HasRunKey") != std::string::npos;
        if (!c.reported)
        {
            EXPECT_EQ(ItemNames(), "Long 1|Long 2");
            EXPECT_EQ(spew.All(), "");
            ASSERT_NE(g_pDeferredRunList, nullptr);
            EXPECT_EQ(g_pDeferredRunList->LookupKey("long 2")->GetStringValue("Process"), fits);
            EXPECT_EQ(g_pDeferredRunList->LookupKey("long 2")->GetStringValue("Command"), fits);
        }
        else
        {
            // A marker key that does not fit leaves every item of the entry out.
            EXPECT_EQ(ItemNames(), bMarkerTooLong ? "" : "Long 1") << c.reported;
            EXPECT_EQ(spew.Count(c.reported), bMarkerTooLong ? 2 : 1) << c.reported;
            EXPECT_EQ(spew.Count("Assertion Failed: Run Process item \"Long "), bMarkerTooLong ? 2 : 1) << c.reported;
        }
    }
    os::SetEnvironmentVariable("KORVATEST_LONG", nullptr);
}

TEST_F(RunProcessTest, MissingArgumentsAreReported)
{
    CSpewCapture spew;
    EXPECT_TRUE(RunProcessEntry(nullptr, &m_filesystem, false));
    EXPECT_EQ(spew.Count("Assertion Failed: pRunExeKey"), 1);
    EXPECT_EQ(spew.Count("Assertion Failed: pFilesystem"), 0);

    RootKey entry("entry");
    entry->LoadFromBuffer("test", "\"Entry\" { \"process 1\" \"a.exe\" }");
    EXPECT_TRUE(RunProcessEntry(entry.p, nullptr, false));
    EXPECT_EQ(spew.Count("Assertion Failed: pFilesystem"), 1);
    EXPECT_EQ(g_pDeferredRunList == nullptr, false) << "the file system plays no part in the list";
}

} // namespace
