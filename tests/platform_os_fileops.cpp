// File and folder calls of the operating-system layer: what a copy refuses,
// the results of folder creation, deletion and attributes, and folder
// listings, the same on Windows and in the POSIX stand-in.

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "platform/os/os.h"
#include "tests/support/tempfolder.h"

namespace fs = std::filesystem;

namespace
{

class OsFileOpsTest : public ::testing::Test
{
protected:
    // A path below the scratch folder in the system's own spelling.
    std::string At(const std::string& rel) const { return m_tmp.SystemFile(rel); }
    void MakeReadOnly(const std::string& rel) const
    {
        fs::permissions(m_tmp.File(rel), fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                        fs::perm_options::remove);
    }

    CTempFolder m_tmp;
};

TEST_F(OsFileOpsTest, CopyRefusesWhatWouldLoseData)
{
    m_tmp.Write("a.txt", "alpha");
    m_tmp.Write("dir/inner.txt", "i");
    struct Case
    {
        std::string source;
        std::string dest;
    } cases[] = {
        {At("a.txt"), At("a.txt")},                        // onto itself
        {At("a.txt"), At("dir/../a.txt")},                 // onto itself, spelled otherwise
        {At("dir"), At("copy-of-dir")},                    // a folder is not a file
        {At("a.txt"), At("dir")},                          // nor is a folder a destination
        {At("missing.txt"), At("b.txt")},
        {At("a.txt"), At("missing/b.txt")},
    };
    for (const Case& c : cases)
    {
        EXPECT_FALSE(os::CopyFile(c.source.c_str(), c.dest.c_str())) << c.source << " -> " << c.dest;
        EXPECT_EQ(CTempFolder::Read(m_tmp.File("a.txt")), "alpha");
    }
    EXPECT_FALSE(fs::exists(m_tmp.File("copy-of-dir")));
    EXPECT_FALSE(fs::exists(m_tmp.File("b.txt")));
    EXPECT_EQ(CTempFolder::Read(m_tmp.File("dir/inner.txt")), "i");
}

// Files whose size the system does not know beforehand arrive whole too.
TEST_F(OsFileOpsTest, CopyTakesFilesOfUnknownSize)
{
    if (KORVA_PLATFORM_WINDOWS)
        GTEST_SKIP() << "no such files";
    const std::string expected = CTempFolder::Read("/proc/version");
    ASSERT_NE(expected, "<missing>");
    ASSERT_FALSE(expected.empty());
    ASSERT_TRUE(os::CopyFile("/proc/version", At("version").c_str()));
    EXPECT_EQ(CTempFolder::Read(m_tmp.File("version")), expected);
}

TEST_F(OsFileOpsTest, CopyKeepsTheReadOnlyAttribute)
{
    m_tmp.Write("ro.txt", "r");
    MakeReadOnly("ro.txt");
    ASSERT_TRUE(os::CopyFile(At("ro.txt").c_str(), At("copy.txt").c_str()));
    EXPECT_EQ(CTempFolder::Read(m_tmp.File("copy.txt")), "r");
    EXPECT_NE(os::GetFileAttributes(At("copy.txt").c_str()) & os::ATTRIBUTE_READONLY, 0u);
}

TEST_F(OsFileOpsTest, FolderCreationTellsWhatStoodInTheWay)
{
    m_tmp.Write("file", "f");
    struct Case
    {
        std::string path;
        long nExpected;
    } cases[] = {
        {At("new"), os::RESULT_SUCCESS},
        {At("new"), os::RESULT_ALREADY_EXISTS},
        {At("file"), os::RESULT_ALREADY_EXISTS},
        {At("missing/child"), os::RESULT_PATH_NOT_FOUND},
    };
    for (const Case& c : cases)
        EXPECT_EQ(os::CreateDirectory(c.path.c_str()), c.nExpected) << c.path;
    EXPECT_TRUE(fs::is_directory(m_tmp.File("new")));
}

TEST_F(OsFileOpsTest, AttributesAndDeletion)
{
    m_tmp.Write("plain.txt", "p");
    m_tmp.Write("ro.txt", "r");
    m_tmp.Write("dir/x", "x");
    MakeReadOnly("ro.txt");

    EXPECT_EQ(os::GetFileAttributes(At("missing").c_str()), static_cast<uint32_t>(os::INVALID_ATTRIBUTES));
    EXPECT_NE(os::GetFileAttributes(At("dir").c_str()) & os::ATTRIBUTE_DIRECTORY, 0u);
    EXPECT_EQ(os::GetFileAttributes(At("plain.txt").c_str()) & (os::ATTRIBUTE_DIRECTORY | os::ATTRIBUTE_READONLY), 0u);
    EXPECT_NE(os::GetFileAttributes(At("ro.txt").c_str()) & os::ATTRIBUTE_READONLY, 0u);

    EXPECT_FALSE(os::DeleteFile(At("dir").c_str()));
    EXPECT_FALSE(os::DeleteFile(At("missing").c_str()));
    EXPECT_TRUE(os::DeleteFile(At("plain.txt").c_str()));
    EXPECT_FALSE(fs::exists(m_tmp.File("plain.txt")));

    // Read-only until made normal.
    if (!KORVA_PLATFORM_WINDOWS)
    {
        // Windows refuses itself; Wine run by root does not.
        EXPECT_FALSE(os::DeleteFile(At("ro.txt").c_str()));
    }
    EXPECT_TRUE(os::SetFileAttributes(At("ro.txt").c_str(), os::ATTRIBUTE_NORMAL));
    EXPECT_EQ(os::GetFileAttributes(At("ro.txt").c_str()) & os::ATTRIBUTE_READONLY, 0u);
    EXPECT_TRUE(os::DeleteFile(At("ro.txt").c_str()));
    EXPECT_TRUE(fs::is_directory(m_tmp.File("dir")));
}

TEST_F(OsFileOpsTest, ListingMatchesItsPattern)
{
    m_tmp.Write("list/a.txt", "a");
    m_tmp.Write("list/noext", "n");
    m_tmp.Write("list/.dot", "d");
    m_tmp.Write("list/sub/inner", "i");
    struct Case
    {
        std::string pattern;
        long nExpected;
        std::set<std::string> names; // a trailing '/' marks a folder
    } cases[] = {
        {At("list") + "\\*.*", os::RESULT_SUCCESS, {"./", "../", "a.txt", "noext", ".dot", "sub/"}},
        {At("list") + "\\*.txt", os::RESULT_SUCCESS, {"a.txt"}},
        {At("list") + "\\*.none", os::RESULT_FILE_NOT_FOUND, {}},
        {At("missing") + "\\*.*", os::RESULT_PATH_NOT_FOUND, {}},
    };
    for (const Case& c : cases)
    {
        os::Find* hFind = nullptr;
        os::FindData found;
        EXPECT_EQ(os::FindFirstFile(c.pattern.c_str(), &hFind, &found), c.nExpected) << c.pattern;
        std::set<std::string> names;
        if (hFind)
        {
            do
            {
                names.insert(std::string(found.szFileName) +
                             ((found.dwFileAttributes & os::ATTRIBUTE_DIRECTORY) ? "/" : ""));
            } while (os::FindNextFile(hFind, &found));
            os::FindClose(hFind);
        }
        EXPECT_EQ(names, c.names) << c.pattern;
        EXPECT_EQ(hFind != nullptr, c.nExpected == os::RESULT_SUCCESS) << c.pattern;
    }
}

} // namespace
