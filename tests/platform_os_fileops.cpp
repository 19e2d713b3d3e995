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
        {At("a.txt"), At("a.txt")},        // onto itself
        {At("a.txt"), At("dir/../a.txt")}, // onto itself, spelled otherwise
        {At("dir"), At("copy-of-dir")},    // a folder is not a file
        {At("a.txt"), At("dir")},          // nor is a folder a destination
        {At("missing.txt"), At("b.txt")},  {At("a.txt"), At("missing/b.txt")},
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

// A link is told from what it leads to, by its name and in a listing; a copy
// never writes through one, while folders on the way and a source that is a
// link are followed; two paths to one folder give one identity. (Wine shows
// only links to folders as links: see CTempFolder::Link.)
TEST_F(OsFileOpsTest, LinksAreToldFromWhatTheyLeadTo)
{
    m_tmp.Write("dir/a.txt", "alpha");
    m_tmp.Write("target.txt", "target");
    if (!m_tmp.Link("dir-link", "dir"))
        GTEST_SKIP() << "no links can be made here";
    const bool bFileLinks = m_tmp.Link("file-link", "target.txt") && m_tmp.Link("dangling", "missing");

    const struct
    {
        const char* rel;
        bool bLink;
        bool bFileLink;
    } names[] = {
        {"dir-link", true, false},    {"file-link", true, true}, {"dangling", true, true},
        {"target.txt", false, false}, {"dir", false, false},     {"dir-link/a.txt", false, false},
        {"missing", false, false},
    };
    std::set<std::string> expected;
    for (const auto& name : names)
    {
        if (name.bFileLink && !bFileLinks)
            continue;
        EXPECT_EQ(os::IsLink(At(name.rel).c_str()), name.bLink) << name.rel;
        if (name.bLink)
            expected.insert(name.rel);
    }

    std::set<std::string> listed;
    os::Find* hFind = nullptr;
    os::FindData found;
    ASSERT_EQ(os::FindFirstFile((At("") + "*.*").c_str(), &hFind, &found), os::RESULT_SUCCESS);
    do
    {
        if (found.bLink)
            listed.insert(found.szFileName);
    } while (os::FindNextFile(hFind, &found));
    os::FindClose(hFind);
    EXPECT_EQ(listed, expected);

    os::FileIdentity viaLink = {}, direct = {}, other = {};
    ASSERT_TRUE(os::GetFileIdentity(At("dir-link").c_str(), &viaLink));
    ASSERT_TRUE(os::GetFileIdentity(At("dir").c_str(), &direct));
    ASSERT_TRUE(os::GetFileIdentity(At("target.txt").c_str(), &other));
    EXPECT_TRUE(os::IsSameFile(viaLink, direct));
    EXPECT_FALSE(os::IsSameFile(direct, other));

    // Through a folder that is a link.
    EXPECT_TRUE(os::CopyFile(At("target.txt").c_str(), At("dir-link/b.txt").c_str()));
    EXPECT_EQ(CTempFolder::Read(m_tmp.File("dir/b.txt")), "target");
    if (!bFileLinks)
        return;

    // Onto a link: refused, and nothing changes where it leads. From a link:
    // the file it leads to.
    EXPECT_FALSE(os::GetFileIdentity(At("dangling").c_str(), &other));
    EXPECT_FALSE(os::CopyFile(At("dir/a.txt").c_str(), At("file-link").c_str()));
    EXPECT_FALSE(os::CopyFile(At("dir/a.txt").c_str(), At("dangling").c_str()));
    EXPECT_EQ(CTempFolder::Read(m_tmp.File("target.txt")), "target");
    EXPECT_FALSE(fs::exists(m_tmp.File("missing")));
    EXPECT_TRUE(os::IsLink(At("file-link").c_str()));
    EXPECT_TRUE(os::CopyFile(At("file-link").c_str(), At("c.txt").c_str()));
    EXPECT_EQ(CTempFolder::Read(m_tmp.File("c.txt")), "target");
}

} // namespace
