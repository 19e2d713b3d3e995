// Environment variables and known folders of the operating-system layer: the
// expansion that script values go through, names that ignore case, results
// cut to the caller's buffer, and where the known folders lie.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/mortaz/strtools.h"
#include "platform/os/os.h"
#include "platform/platform.h"
#include "tests/support/tempfolder.h"

namespace
{

// "<unset>" for a variable that is not set.
std::string Variable(const char* pchName)
{
    // Returns true with the value when the variable is set. A value longer than the 4096-byte
    // buffer comes back cut to fit, as the four-byte case further down shows.
    char szValue[4096];
    return os::GetEnvironmentVariable(pchName, szValue, sizeof(szValue)) ? szValue : "<unset>";
}

// Sets a variable (null removes it) for the life of a scope and puts back
// what was there before.
class CScopedVariable
{
public:
    // m_previous is captured in the initializer list, before the body sets the new value, so the
    // destructor puts back what stood there before this object rather than the test's own value.
    CScopedVariable(const char* pchName, const char* pchValue) : m_name(pchName), m_previous(Variable(pchName))
    {
        EXPECT_TRUE(os::SetEnvironmentVariable(pchName, pchValue)) << pchName;
    }
    ~CScopedVariable()
    {
        // A variable that was unset is removed again by passing null; any other value, an empty
        // one included, is put back as it was.
        os::SetEnvironmentVariable(m_name.c_str(), m_previous == "<unset>" ? nullptr : m_previous.c_str());
    }
    // Copying is deleted so that no second object restores the same variable when it is destroyed.
    CScopedVariable(const CScopedVariable&) = delete;
    CScopedVariable& operator=(const CScopedVariable&) = delete;

private:
    std::string m_name;
    std::string m_previous;
};

// The members are built before each test and destroyed after it. Every test sees ALPHA as first,
// BETA as second, PERCENT holding the literal text %KORVATEST_ALPHA% and UNSET removed, and the
// earlier environment comes back afterwards.
class EnvironmentTest : public ::testing::Test
{
protected:
    CScopedVariable m_alpha{"KORVATEST_ALPHA", "first"};
    CScopedVariable m_beta{"KORVATEST_BETA", "second"};
    CScopedVariable m_percent{"KORVATEST_PERCENT", "%KORVATEST_ALPHA%"};
    CScopedVariable m_unset{"KORVATEST_UNSET", nullptr};
};

TEST_F(EnvironmentTest, ExpansionReplacesSetNamesInAnyCaseAndKeepsEverythingElse)
{
    struct Case
    {
        const char* pchSource;
        const char* pchExpected;
    };
    // Only a set name closed by a second percent sign is replaced. An unset name keeps its percent
    // signs, and a percent sign with no closed name after it stays as text. In %KORVATEST_ALPHA%%
    // the first pair encloses the name, giving first, and the third percent sign is left over.
    const Case cases[] = {
        {"", ""},
        {"plain text", "plain text"},
        {"%KORVATEST_ALPHA%", "first"},
        {"%korvatest_Alpha%\\bin", "first\\bin"},
        {"[%KORVATEST_ALPHA%%KORVATEST_BETA%]", "[firstsecond]"},
        {"%KORVATEST_UNSET%\\x", "%KORVATEST_UNSET%\\x"},
        {"a%KORVATEST_UNSET%%KORVATEST_BETA%b", "a%KORVATEST_UNSET%secondb"},
        {"100% sure", "100% sure"},
        {"50%% off", "50%% off"},
        {"%KORVATEST_ALPHA", "%KORVATEST_ALPHA"},
        {"%KORVATEST_ALPHA%%", "first%"},
        // A value is put in as it is, not expanded again.
        {"%KORVATEST_PERCENT%", "%KORVATEST_ALPHA%"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.pchSource);
        char szOut[256];
        const uint32_t cchNeeded = os::ExpandEnvironmentStrings(c.pchSource, szOut, sizeof(szOut));
        EXPECT_STREQ(szOut, c.pchExpected);
        // The return counts the terminator: first\bin is nine characters, so 10 is expected, and
        // the empty source gives 1.
        EXPECT_EQ(cchNeeded, strlen(c.pchExpected) + 1);
    }
}

// Whatever the buffer's size, the return stays 11. A buffer of n bytes gets up to n-1 characters
// and a terminator, so 10 gives first-tai and 1 gives an empty string, while 0 writes nothing at
// all.
TEST_F(EnvironmentTest, ExpansionThatDoesNotFitIsCutTerminatedAndStaysInsideTheBuffer)
{
    // The whole result, "first-tail", needs 11 bytes.
    struct Case
    {
        uint32_t cchDest;
        const char* pchExpected; // null: nothing written
    };
    const Case cases[] = {
        {64, "first-tail"}, {11, "first-tail"}, {10, "first-tai"}, {6, "first"}, {3, "fi"}, {1, ""}, {0, nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.cchDest);
        // The 80 bytes start as '#', so any byte written at or past cchDest shows up in the loop
        // below.
        std::vector<char> buffer(80, '#');
        const uint32_t cchNeeded = os::ExpandEnvironmentStrings("%KORVATEST_ALPHA%-tail", buffer.data(), c.cchDest);
        EXPECT_EQ(cchNeeded, 11u);
        if (c.pchExpected)
            EXPECT_STREQ(buffer.data(), c.pchExpected);
        else
            EXPECT_EQ(buffer[0], '#');
        for (size_t i = c.cchDest; i < buffer.size(); ++i)
            ASSERT_EQ(buffer[i], '#') << "written past the buffer at " << i;
    }
}

TEST_F(EnvironmentTest, SourceTooLongForTheSystemIsRefusedWhole)
{
    // The longest source the system's expansion takes, then one character
    // more: refused with an empty result, whatever the buffer's size (under
    // Wine a longer source made the system read through a wild pointer).
    const uint32_t cchLimit = os::EXPAND_SOURCE_LIMIT_CHARS;
    std::vector<char> out(cchLimit + 64, '#');
    // The name takes 17 characters, so this source is cchLimit - 1 characters long. Expanding
    // turns those 17 into the five of first, so the result needs (cchLimit - 1 - 17) + 5 + 1
    // bytes, which is cchLimit - 17 + 5.
    const std::string longest = "%KORVATEST_ALPHA%" + std::string(cchLimit - 1 - 17, 'x');
    EXPECT_EQ(os::ExpandEnvironmentStrings(longest.c_str(), out.data(), static_cast<uint32_t>(out.size())),
              cchLimit - 17 + 5);
    EXPECT_EQ(std::string(out.data()), "first" + std::string(cchLimit - 1 - 17, 'x'));

    // One character past the limit, and a source of over 200000 characters, are both refused. The
    // call returns 0, which no successful expansion returns, since even an empty result counts 1.
    for (const std::string& source : {longest + "x", "%KORVATEST_ALPHA%" + std::string(200000, 'y')})
    {
        out.assign(out.size(), '#');
        EXPECT_EQ(os::ExpandEnvironmentStrings(source.c_str(), out.data(), static_cast<uint32_t>(out.size())), 0u);
        EXPECT_EQ(out[0], '\0');
        EXPECT_EQ(os::ExpandEnvironmentStrings(source.c_str(), nullptr, 0), 0u);
    }
}

TEST(Environment, NamesIgnoreCaseAndOneNameHoldsOneValue)
{
    CScopedVariable scope("KORVATEST_CASE", nullptr);

    EXPECT_EQ(Variable("KORVATEST_CASE"), "<unset>");
    // The name is set in one spelling and read in others: names compare without case, and every
    // spelling reaches one variable, the second set replacing the first.
    ASSERT_TRUE(os::SetEnvironmentVariable("KorvaTest_Case", "one"));
    EXPECT_EQ(Variable("KORVATEST_CASE"), "one");
    ASSERT_TRUE(os::SetEnvironmentVariable("KORVATEST_CASE", "two"));
    EXPECT_EQ(Variable("korvatest_case"), "two");
    EXPECT_EQ(Variable("KorvaTest_Case"), "two");

    // An empty value is a value; a null one removes the variable in every
    // spelling.
    ASSERT_TRUE(os::SetEnvironmentVariable("korvatest_case", ""));
    EXPECT_EQ(Variable("KORVATEST_CASE"), "");
    ASSERT_TRUE(os::SetEnvironmentVariable("KORVATEST_CASE", nullptr));
    EXPECT_EQ(Variable("KorvaTest_Case"), "<unset>");

    // A four-byte buffer takes three characters and a terminator, so longer comes back as lon
    // while the call still reports success.
    char szOut[4] = "xyz";
    ASSERT_TRUE(os::SetEnvironmentVariable("KORVATEST_CASE", "longer"));
    EXPECT_TRUE(os::GetEnvironmentVariable("KORVATEST_CASE", szOut, sizeof(szOut)));
    EXPECT_STREQ(szOut, "lon");

    EXPECT_FALSE(os::SetEnvironmentVariable("", "x"));
    EXPECT_FALSE(os::SetEnvironmentVariable("KORVA=TEST", "x"));
}

// ------------------------------------------------------- known folders ---

const int KNOWN_FOLDERS[] = {os::FOLDER_PERSONAL, os::FOLDER_COMMON_DOCUMENTS, os::FOLDER_LOCAL_APPDATA,
                             os::FOLDER_APPDATA};

// The four known folders, "<failed>" for a failed query.
std::vector<std::string> KnownFolders()
{
    std::vector<std::string> folders;
    for (int nFolder : KNOWN_FOLDERS)
    {
        char szPath[260];
        // A negative result is a failed query. The path goes through a 260-byte buffer, so the
        // 301-character overlong paths below must fail rather than be cut.
        folders.push_back(os::SHGetFolderPath(nFolder, szPath) >= 0 ? szPath : "<failed>");
    }
    return folders;
}

TEST(KnownFolders, UnknownFolderFails)
{
    char szPath[260];
    EXPECT_LT(os::SHGetFolderPath(0x7F, szPath), 0);
}

TEST(KnownFolders, EveryFolderIsAnAbsolutePath)
{
    for (const std::string& folder : KnownFolders())
    {
        EXPECT_TRUE(Q_IsAbsolutePath(folder.c_str())) << folder;
    }
}

TEST(KnownFolders, PosixFoldersComeFromTheXdgSettings)
{
    if (KORVA_PLATFORM_WINDOWS)
        GTEST_SKIP() << "the Windows shell knows its own folders";

    CTempFolder home;
    const std::string h = home.Path();
    const std::string overlong = "/" + std::string(300, 'x');
    struct Case
    {
        const char* pchName;
        const char* pchDocuments;          // XDG_DOCUMENTS_DIR
        const char* pchConfig;             // XDG_CONFIG_HOME
        const char* pchData;               // XDG_DATA_HOME
        const char* pchCommon;             // KORVA_COMMON_DOCUMENTS
        const char* pchUserDirs;           // the text of $HOME/.config/user-dirs.dirs, or null
        // The cases fix the order of choice for documents: first an absolute XDG_DOCUMENTS_DIR,
        // then an indented or plain user-dirs.dirs line starting with $HOME or '/', then
        // $HOME/Documents. Relative or empty variables count as unset.
        std::vector<std::string> expected; // documents, common documents, local data, roaming data
    };
    // clang-format off
    const Case cases[] = {
        {"defaults below home", nullptr, nullptr, nullptr, nullptr, nullptr,
         {h + "/Documents", "/usr/local/share/documents", h + "/.local/share", h + "/.config"}},
        {"variables with absolute paths", "/data/docs", "/data/config", "/data/share", "/srv/shared", nullptr,
         {"/data/docs", "/srv/shared", "/data/share", "/data/config"}},
        {"relative or empty variables are not used", "docs", "config", "", "shared", nullptr,
         {h + "/Documents", "/usr/local/share/documents", h + "/.local/share", h + "/.config"}},
        {"the desktop's documents folder", nullptr, nullptr, nullptr, nullptr,
         "# written by the desktop\nXDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n  XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n",
         {h + "/Dokumente", "/usr/local/share/documents", h + "/.local/share", h + "/.config"}},
        {"the desktop's documents folder as an absolute path", nullptr, nullptr, nullptr, nullptr,
         "XDG_DOCUMENTS_DIR=\"/mnt/papers\"\n",
         {"/mnt/papers", "/usr/local/share/documents", h + "/.local/share", h + "/.config"}},
        {"the variable over the desktop's file", "/data/docs", nullptr, nullptr, nullptr,
         "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n",
         {"/data/docs", "/usr/local/share/documents", h + "/.local/share", h + "/.config"}},
        {"a desktop line of another form is not used", nullptr, nullptr, nullptr, nullptr,
         "XDG_DOCUMENTS_DIR=\"Dokumente\"\n",
         {h + "/Documents", "/usr/local/share/documents", h + "/.local/share", h + "/.config"}},
        {"a path too long fails rather than being cut", overlong.c_str(), nullptr, overlong.c_str(), nullptr,
         nullptr, {"<failed>", "/usr/local/share/documents", "<failed>", h + "/.config"}},
    };
    // clang-format on
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.pchName);
        // Each iteration sets all five variables afresh, a null value removing one, so nothing
        // carries over from the previous case; the scopes end with the iteration.
        CScopedVariable homeVariable("HOME", h.c_str());
        CScopedVariable documents("XDG_DOCUMENTS_DIR", c.pchDocuments);
        CScopedVariable config("XDG_CONFIG_HOME", c.pchConfig);
        CScopedVariable data("XDG_DATA_HOME", c.pchData);
        CScopedVariable common("KORVA_COMMON_DOCUMENTS", c.pchCommon);
        if (c.pchUserDirs)
        {
            home.Write(".config/user-dirs.dirs", c.pchUserDirs);
        }
        else
        {
            // Removing the file keeps an earlier case's user-dirs.dirs from reaching a case that
            // has none; when no file is there, the failed remove is ignored.
            std::remove(home.File(".config/user-dirs.dirs").c_str());
        }
        EXPECT_EQ(KnownFolders(), c.expected);
    }
}

} // namespace
