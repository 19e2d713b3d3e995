// The runner: section order, one running boolean for the whole run, and which
// sections report once it is false.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cobrel/keyvalues.h"
#include "installscript/runcontext.h"
#include "installscript/runner.h"
#include "tests/support/spewcapture.h"

namespace
{

// Records every entry handed to an action as "<section>:<entry>" (registry
// entries with their parsed root, key path and overwrite flag), and fails the
// entries whose name holds "fail".
std::vector<std::string> g_calls;

// Finds the section's name by index in the real install table, appends "<name>:<entry><detail>" to
// g_calls and returns false only when the entry's name contains "fail". The index matches because
// SetUp copies the rows in the real table's order.
bool Record(int iSection, KeyValues* pEntry, const std::string& detail)
{
    int nSections;
    InstallSection_t* pSections = GetInstallSections(&nSections);
    g_calls.push_back(std::string(pSections[iSection].pchName) + ":" + pEntry->GetKeyName() + detail);
    return std::string(pEntry->GetKeyName()).find("fail") == std::string::npos;
}

// The action signature carries no section index, so SECTION fixes it at compile time: one
// instantiation per table row, each reporting its own section's name.
template <int SECTION> bool RecordingAction(KeyValues* pEntry, IHostFileSystem*)
{
    return Record(SECTION, pEntry, "");
}

// The detail holds the parsed root as an integer, the key path the runner passed and "overwrite"
// or "keep". For example, "HKLM\Software\A" in the Registry section arrives as root 0, key
// "Software\A" and overwrite.
template <int SECTION>
bool RecordingRegistryAction(RegistryRoot eRoot, const char* pchKeyPath, KeyValues* pEntry, bool bOverwrite)
{
    return Record(SECTION, pEntry,
                  " -> " + std::to_string(eRoot) + " " + pchKeyPath + (bOverwrite ? " overwrite" : " keep"));
}

// The real section table with recording actions in place of the real ones.
class RunnerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        g_calls.clear();
        InstallSection_t* pReal = GetInstallSections(&m_nSections);
        // The fake arrays below hold exactly eight actions, so a table of any other size would
        // index past them.
        ASSERT_EQ(m_nSections, 8);
        bool (*const fakes[8])(KeyValues*, IHostFileSystem*) = {
            RecordingAction<0>, RecordingAction<1>, RecordingAction<2>, RecordingAction<3>,
            RecordingAction<4>, RecordingAction<5>, RecordingAction<6>, RecordingAction<7>,
        };
        // Indexed by the row number, so only rows 0 and 1 may carry a registry action; in the real
        // table these are Registry and Registry If Not Present.
        bool (*const registryFakes[2])(RegistryRoot, const char*, KeyValues*, bool) = {
            RecordingRegistryAction<0>,
            RecordingRegistryAction<1>,
        };
        for (int i = 0; i < m_nSections; ++i)
        {
            // The real row is copied first so its name, flags and undo stay. Only the kind of
            // action the real row uses is swapped, so the runner still chooses the same path for
            // each section.
            m_sections[i] = pReal[i];
            if (pReal[i].pfnRegistryAction)
                m_sections[i].pfnRegistryAction = registryFakes[i];
            else
                m_sections[i].pfnAction = fakes[i];
        }
        // Every report is expected to end with "(appID 70)", taken from this value.
        g_nCurrentAppID = 70;
    }

    // Parses the script text and runs the sections over it.
    bool Run(const char* pchScript)
    {
        KeyValues* pScript = new KeyValues("InstallScript");
        // The raw strings below hold doubled backslashes. With escape sequences on,
        // "HKLM\\Software\\A" is loaded as a key named with single backslashes, which is what the
        // expected calls spell.
        pScript->SetEscapeSequences(true);
        pScript->LoadFromBuffer("InstallScript", pchScript);
        // The result is kept before Destroy releases the tree, since the run must finish with the
        // script still alive.
        const bool bResult = ExecuteInstallSections(pScript, nullptr, m_sections, m_nSections);
        pScript->Destroy();
        return bResult;
    }

    std::vector<std::string> Reports() const
    {
        std::vector<std::string> reports;
        for (const std::string& text : m_spew.Texts(SPEW_ASSERT))
        {
            const size_t at = text.find("Assertion Failed: ");
            // Each report is cut from "Assertion Failed: " to the end of its line, so the file and
            // line prefix does not tie the expectations. A text without the marker is kept whole.
            reports.push_back(at == std::string::npos ? text : text.substr(at, text.find('\n') - at));
        }
        return reports;
    }

    CSpewCapture m_spew;
    InstallSection_t m_sections[8];
    int m_nSections = 0;
};

TEST_F(RunnerTest, SectionsRunInTableOrderWhateverTheirOrderInTheFile)
{
    EXPECT_TRUE(Run(R"("S" {
        "Delete Files" { "d" {} }
        "Copy Files" { "c" {} }
        "Registry If Not Present" { "HKCU\\Software\\B" {} }
        "Registry" { "HKLM\\Software\\A" {} }
        "Unknown Section" { "u" {} }
        "File Template" { "t1" {} "t2" {} }
    })"));
    // The unknown section is never called, and both File Template entries run in file order inside
    // their slot of the table order.
    EXPECT_EQ(g_calls,
              (std::vector<std::string>{"Registry:HKLM\\Software\\A -> 0 Software\\A overwrite",
                                        "Registry If Not Present:HKCU\\Software\\B -> 1 Software\\B keep",
                                        "File Template:t1", "File Template:t2", "Copy Files:c", "Delete Files:d"}));
    EXPECT_TRUE(Reports().empty());
}

TEST_F(RunnerTest, OnlyBlockEntriesOfTheFirstSectionOfANameRun)
{
    EXPECT_TRUE(Run(R"("S" {
        "Copy Files" { "first copy" {} "plain value" "x" "second copy" {} }
        "Copy Files" { "duplicate section" {} }
    })"));
    // The value "plain value" is not a block and is skipped; the second section named Copy Files
    // is never visited.
    EXPECT_EQ(g_calls, (std::vector<std::string>{"Copy Files:first copy", "Copy Files:second copy"}));
}

TEST_F(RunnerTest, FailedEntryDoesNotStopItsSectionAndReportsOnceAfterIt)
{
    EXPECT_FALSE(Run(R"("S" { "Registry" { "HKLM\\fail" {} "HKCU\\ok" {} } })"));
    EXPECT_EQ(g_calls, (std::vector<std::string>{"Registry:HKLM\\fail -> 0 fail overwrite",
                                                 "Registry:HKCU\\ok -> 1 ok overwrite"}));
    // Both entries were attempted, yet the section reports a single time.
    EXPECT_EQ(Reports(), (std::vector<std::string>{"Assertion Failed: Failed on Registry action (appID 70)"}));
}

TEST_F(RunnerTest, OnceFailedEveryLaterPresentSectionReports)
{
    // Copy Folders is present but empty, Copy Files succeeds, Create Folders is
    // absent: the two present sections report all the same.
    EXPECT_FALSE(Run(R"("S" {
        "File Template" { "fail template" {} }
        "Copy Folders" {}
        "Copy Files" { "fine" {} }
        "Delete Files" {}
    })"));
    // Create Folders is absent, so the only thing missing from this list is a report for it.
    EXPECT_EQ(Reports(), (std::vector<std::string>{
                             "Assertion Failed: Failed on File Template action (appID 70)",
                             "Assertion Failed: Failed on Copy Folders action (appID 70)",
                             "Assertion Failed: Failed on Copy Files action (appID 70)",
                             "Assertion Failed: Failed on Delete Files action (appID 70)",
                         }));
}

TEST_F(RunnerTest, EmptyPresentSectionWithoutEarlierFailureIsQuiet)
{
    EXPECT_TRUE(Run(R"("S" { "Copy Folders" {} })"));
    EXPECT_TRUE(Run(R"("S" { })"));
    EXPECT_TRUE(Reports().empty());
    EXPECT_TRUE(g_calls.empty());
}

TEST_F(RunnerTest, RegistryEntryWhoseNameIsNotARegistryPathIsSkipped)
{
    // Each of these names would fail if called, since the first contains "fail", so an empty call
    // list shows the entries never reached an action.
    EXPECT_TRUE(Run(R"("S" { "Registry" { "Software\\fail" {} "NoBackslash" {} "HKLM\\" {} } })"));
    EXPECT_TRUE(g_calls.empty());
    EXPECT_TRUE(Reports().empty());
}

TEST_F(RunnerTest, ReportsCarryTheCurrentApplicationAndTheRunnerSource)
{
    // 4000000000 − 2^32 = −294967296, which is the number the report must carry.
    g_nCurrentAppID = 4000000000u; // formatted as a signed number, as the messages always were
    EXPECT_FALSE(Run(R"("S" { "Run Process" { "fail" {} } })"));
    ASSERT_EQ(m_spew.Texts(SPEW_ASSERT).size(), 1u);
    const std::string text = m_spew.Texts(SPEW_ASSERT)[0];
    EXPECT_NE(text.find("Assertion Failed: Failed on Run Process action (appID -294967296)"), std::string::npos)
        << text;
    // The report names the runner's own source file, not this test's.
    EXPECT_NE(text.find("installscript/runner.cpp"), std::string::npos) << text;
}

TEST_F(RunnerTest, NullScriptIsReportedAndRunsNothing)
{
    EXPECT_FALSE(ExecuteInstallSections(nullptr, nullptr, m_sections, m_nSections));
    EXPECT_EQ(Reports(), (std::vector<std::string>{"Assertion Failed: pScript"}));
}

} // namespace
