// Script loading: what the run's tree holds after the script file is read.

#include <gtest/gtest.h>

#include <string>

#include "cobrel/keyvalues.h"
#include "installscript/loader.h"
#include "tests/support/spewcapture.h"
#include "tests/support/tempfolder.h"

namespace
{

// Each test loads one script into a fresh tree, and TearDown destroys the tree afterwards.
class LoaderTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        // Null when the test never called Load.
        if (m_pScript)
            m_pScript->Destroy();
    }

    bool Load(const std::string& path)
    {
        // The tree is created before loading, so it exists even when LoadInstallScript returns
        // false on an unreadable file.
        m_pScript = CreateScriptTree();
        return LoadInstallScript(path.c_str(), m_pScript);
    }

    CTempFolder m_folder;
    CSpewCapture m_spew;
    KeyValues* m_pScript = nullptr;
};

TEST_F(LoaderTest, MissingFileLeavesAnEmptyInstallScriptTree)
{
    // A missing file gives false, an empty tree named InstallScript with escapes enabled, and no
    // report.
    EXPECT_FALSE(Load(m_folder.File("missing.kv")));
    EXPECT_STREQ(m_pScript->GetKeyName(), "InstallScript");
    EXPECT_EQ(m_pScript->GetFirstSubKey(), nullptr);
    EXPECT_TRUE(m_pScript->GetEscapeSequences());
    EXPECT_TRUE(m_spew.Entries().empty());
}

// The first top-level key becomes the tree itself, and each later top-level key hangs off it
// through GetNextKey.
TEST_F(LoaderTest, TreeTakesTheFirstTopLevelKeyAndChainsTheRest)
{
    EXPECT_TRUE(Load(m_folder.Write("script.kv", "\"InstallScript\" { \"Registry\" { } }\n"
                                                 "\"Second\" { \"x\" \"1\" }\n")));
    EXPECT_STREQ(m_pScript->GetKeyName(), "InstallScript");
    EXPECT_NE(m_pScript->LookupKey("Registry"), nullptr);
    ASSERT_NE(m_pScript->GetNextKey(), nullptr);
    EXPECT_STREQ(m_pScript->GetNextKey()->GetKeyName(), "Second");
    EXPECT_EQ(m_pScript->GetNextKey()->GetIntValue("x"), 1);
}

TEST_F(LoaderTest, QuotedTextDecodesBackslashEscapes)
{
    // The raw string puts doubled backslashes in the file, and loading turns each pair into one.
    EXPECT_TRUE(Load(m_folder.Write("script.kv", R"("S" { "path" "C:\\Games\\Example" })")));
    EXPECT_STREQ(m_pScript->GetStringValue("path"), "C:\\Games\\Example");
}

TEST_F(LoaderTest, IncludeLoadsNothingAndTheRestOfTheScriptLoads)
{
    // The included file exists, and still nothing of it arrives.
    m_folder.Write("other.kv", "\"Other\" { }\n");
    EXPECT_TRUE(Load(m_folder.Write("script.kv", "#include \"other.kv\"\n\"S\" { \"Copy Files\" { } }\n")));
    // The include is reported once as lacking a file system, and the load still returns true.
    EXPECT_EQ(m_spew.Count("Assertion Failed: pFileSystem"), 1);
    EXPECT_STREQ(m_pScript->GetKeyName(), "S");
    EXPECT_NE(m_pScript->LookupKey("Copy Files"), nullptr);
    // Nothing from other.kv is chained after the tree.
    EXPECT_EQ(m_pScript->GetNextKey(), nullptr);
}

TEST_F(LoaderTest, ParseProblemsNameTheTreeAsTheFile)
{
    // The value for "x" is missing, so a closing brace arrives where one was expected; the report
    // names the tree, InstallScript, where a file name would go.
    EXPECT_TRUE(Load(m_folder.Write("script.kv", "\"S\" { \"Registry\" { \"x\" } }")));
    const std::string warnings = m_spew.All();
    EXPECT_NE(warnings.find("KeyValues Error: RecursiveLoadFromBuffer:  got } in key in file InstallScript\n"),
              std::string::npos)
        << warnings;
}

} // namespace
