// A whole install script through RunInstallScript, one entry in every install
// section, against the system's own registry (the store file on POSIX, the
// real registry under Wine) and a real install folder: what each section
// leaves behind, and a second install that every marker turns into a no-op.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "installscript/installscript_api.h"
#include "installscript/registry.h"
#include "platform/hostfs/hostfilesystem.h"
#include "platform/os/os.h"
#include "tests/support/spewcapture.h"
#include "tests/support/tempfolder.h"

namespace
{

namespace fs = std::filesystem;

const RegistryRoot HKCU = REGISTRY_ROOT_CURRENT_USER;
const uint32_t APP_ID = 7310;
const char* const TEST_KEY = "Software\\Nimbel\\KorvaTests\\InstallSections";
const char* const VALUES_KEY = "Software\\Nimbel\\KorvaTests\\InstallSections\\Values";
const char* const MARKERS_KEY = "Software\\Nimbel\\KorvaTests\\InstallSections\\Markers";

// Every install section once. The markers go under the test's own key, and the
// one Run Process entry asks for a system that no machine runs, so nothing is
// handed to the service.
const char* const SCRIPT = R"kv("InstallScript"
{
  "Delete Files"
  {
    "Stale" { "HasRunKey" "HKCU\\Software\\Nimbel\\KorvaTests\\InstallSections\\Markers"
              "File" "%INSTALLDIR%\\stale.txt" }
  }
  "Registry"
  {
    "HKCU\\Software\\Nimbel\\KorvaTests\\InstallSections\\Values"
    {
      "string" { "InstallPath" "%INSTALLDIR%" "(Default)" "unnamed" }
      "dword" { "Version" "7" }
      "string_from_regkey" { "Copied" "HKCU\\Software\\Nimbel\\KorvaTests\\InstallSections\\Source\\Text" }
    }
  }
  "Registry If Not Present"
  {
    "HKCU\\Software\\Nimbel\\KorvaTests\\InstallSections\\Values"
    {
      "dword" { "Version" "9" "Volume" "80" }
    }
  }
  "File Template"
  {
    "Config"
    {
      "HasRunKey" "HKCU\\Software\\Nimbel\\KorvaTests\\InstallSections\\Markers"
      "template_file" "%INSTALLDIR%\\config.tpl"
      "output_file" "%INSTALLDIR%\\generated\\config.txt"
      "KORVA_SECTIONS_COPIED" "HKCU\\Software\\Nimbel\\KorvaTests\\InstallSections\\Values\\Copied"
    }
  }
  "Run Process"
  {
    "Elsewhere"
    {
      "HasRunKey" "HKCU\\Software\\Nimbel\\KorvaTests\\InstallSections\\Markers"
      "process 1" "%INSTALLDIR%\\setup"
      "command 1" "/quiet"
      "Requirement_OS" { "OSType" "NoSuchSystem" }
    }
  }
  "Copy Folders"
  {
    "Tree" { "HasRunKey" "HKCU\\Software\\Nimbel\\KorvaTests\\InstallSections\\Markers"
             "SrcFolder" "%INSTALLDIR%\\tree" "DstFolder" "%INSTALLDIR%\\tree-copy" }
  }
  "Copy Files"
  {
    "Readme" { "HasRunKey" "HKCU\\Software\\Nimbel\\KorvaTests\\InstallSections\\Markers"
               "SrcFile 1" "%INSTALLDIR%\\tree\\readme.txt" "DstFile 1" "%INSTALLDIR%\\readme.txt" }
  }
  "Create Folders"
  {
    "Saves" { "HasRunKey" "HKCU\\Software\\Nimbel\\KorvaTests\\InstallSections\\Markers"
              "Folder" "%INSTALLDIR%\\saves\\slot1" }
  }
}
)kv";

std::string ReadText(const char* pchKey, const char* pchValueName)
{
    CRegistryDefault registry;
    char szText[512] = "";
    return registry.ReadString(HKCU, pchKey, pchValueName, szText, sizeof(szText)) ? szText : "<missing>";
}

uint32_t ReadNumber(const char* pchKey, const char* pchValueName)
{
    CRegistryDefault registry;
    uint32_t dwValue = 0;
    return registry.ReadDWORD(HKCU, pchKey, pchValueName, &dwValue) ? dwValue : 0xFFFFFFFFu;
}

class InstallSectionsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_registry.DeleteKey(HKCU, TEST_KEY);
        m_registry.WriteString(HKCU, "Software\\Nimbel\\KorvaTests\\InstallSections\\Source", "Text", "copied text");
        m_registry.WriteDWORD(HKCU, VALUES_KEY, "Volume", 35);
        m_folder.Write("config.tpl", "copied=%KORVA_SECTIONS_COPIED%\ndir=%INSTALLDIR%\n");
        m_folder.Write("tree/readme.txt", "read me\n");
        m_folder.Write("tree/sub/data.bin", std::string("\0\1\2\3", 4));
        m_folder.Write("stale.txt", "old");
        m_script = m_folder.Write("installscript.kv", SCRIPT);
    }
    void TearDown() override { m_registry.DeleteKey(HKCU, TEST_KEY); }

    bool Install()
    {
        CHostFileSystem fileSystem;
        return RunInstallScript(&fileSystem, APP_ID, m_folder.Path().c_str(), m_script.c_str());
    }
    std::string At(const std::string& name) const { return m_folder.File(name); }

    CRegistryDefault m_registry;
    CTempFolder m_folder;
    std::string m_script;
};

TEST_F(InstallSectionsTest, EverySectionDoesItsWorkOnceAndRecordsIt)
{
    CSpewCapture spew; // no client runs here; its report is not the subject
    ASSERT_TRUE(Install()) << spew.All();

    // Registry and Registry If Not Present.
    EXPECT_EQ(ReadText(VALUES_KEY, "InstallPath"), m_folder.Path());
    EXPECT_EQ(ReadText(VALUES_KEY, ""), "unnamed");
    EXPECT_EQ(ReadText(VALUES_KEY, "Copied"), "copied text");
    EXPECT_EQ(ReadNumber(VALUES_KEY, "Version"), 7u) << "an existing value is not replaced";
    EXPECT_EQ(ReadNumber(VALUES_KEY, "Volume"), 35u);

    // File Template, with a variable taken from the registry.
    EXPECT_EQ(CTempFolder::Read(At("generated/config.txt")), "copied=copied text\ndir=" + m_folder.Path() + "\n");

    // Copy Folders, Copy Files, Create Folders, Delete Files.
    EXPECT_EQ(CTempFolder::Read(At("tree-copy/readme.txt")), "read me\n");
    EXPECT_EQ(CTempFolder::Read(At("tree-copy/sub/data.bin")), std::string("\0\1\2\3", 4));
    EXPECT_EQ(CTempFolder::Read(At("readme.txt")), "read me\n");
    EXPECT_TRUE(fs::is_directory(At("saves/slot1")));
    EXPECT_FALSE(fs::exists(At("stale.txt")));

    // One marker per entry that did its work; the entry whose requirement
    // did not match the machine has none.
    for (const char* pchEntry : {"Config", "Tree", "Readme", "Saves", "Stale"})
        EXPECT_EQ(ReadNumber(MARKERS_KEY, pchEntry), 1u) << pchEntry;
    EXPECT_EQ(ReadNumber(MARKERS_KEY, "Elsewhere"), 0xFFFFFFFFu);

    // A second install: every marked entry is skipped, so what the user
    // changed since stays as it is. Registry values are written again.
    fs::remove_all(At("tree-copy"));
    m_folder.Write("generated/config.txt", "edited by the user");
    m_folder.Write("stale.txt", "new");
    m_registry.WriteString(HKCU, VALUES_KEY, "InstallPath", "changed");
    ASSERT_TRUE(Install()) << spew.All();
    EXPECT_FALSE(fs::exists(At("tree-copy")));
    EXPECT_EQ(CTempFolder::Read(At("generated/config.txt")), "edited by the user");
    EXPECT_EQ(CTempFolder::Read(At("stale.txt")), "new");
    EXPECT_EQ(ReadText(VALUES_KEY, "InstallPath"), m_folder.Path());
}

// One entry failing fails the run, and every section present from there on
// reports its failure; the sections before it do not.
TEST_F(InstallSectionsTest, AFailedEntryFailsTheRunAndReportsFromItsSectionOn)
{
    fs::remove(At("tree/readme.txt"));
    CSpewCapture spew;
    EXPECT_FALSE(Install());
    const std::string reports = spew.All();
    EXPECT_EQ(reports.find("Failed on Copy Folders action"), std::string::npos) << reports;
    EXPECT_NE(reports.find("Failed on Copy Files action (appID 7310)"), std::string::npos) << reports;
    EXPECT_NE(reports.find("Failed on Create Folders action (appID 7310)"), std::string::npos) << reports;
    EXPECT_NE(reports.find("Failed on Delete Files action (appID 7310)"), std::string::npos) << reports;
    // The later sections still did their work.
    EXPECT_TRUE(fs::is_directory(At("saves/slot1")));
    EXPECT_FALSE(fs::exists(At("stale.txt")));
}

} // namespace
