// Paths and shared libraries of the operating-system layer.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/brendo/memalloc.h"
#include "platform/os/os.h"
#include "tests/support/tempfolder.h"

namespace
{

// Runs a scope with the current folder set to a given one.
class CCurrentFolder
{
public:
    // Saves the current folder before switching. If switching throws, the object is never built
    // and the current folder is left as it was.
    explicit CCurrentFolder(const std::string& path) : m_previous(std::filesystem::current_path())
    {
        std::filesystem::current_path(path);
    }
    // Restores the saved folder, even when a failed ASSERT leaves the test early, so later tests
    // resolve relative paths from where they started.
    ~CCurrentFolder() { std::filesystem::current_path(m_previous); }

private:
    // Absolute current folder as it was at construction.
    std::filesystem::path m_previous;
};

// Returns "<failed>" rather than the uninitialised buffer when GetFullPathName refuses, so a
// failing case shows up as a plain string mismatch.
std::string FullPath(const char* pchPath)
{
    char szFull[1024];
    return os::GetFullPathName(pchPath, szFull, sizeof(szFull)) ? szFull : "<failed>";
}

// Joins components with the system's separator.
std::string Join(std::initializer_list<std::string> parts)
{
    // A separator goes only before the second and later parts. With '/' as separator, Join({"sub",
    // "readme.txt"}) gives "sub/readme.txt".
    std::string path;
    for (const std::string& part : parts)
        path += (path.empty() ? "" : std::string(1, os::PATH_SEPARATOR)) + part;
    return path;
}

} // namespace

// --------------------------------------------------------------- paths ---

TEST(OsPaths, FullPathsAreTakenFromTheCurrentFolder)
{
    CTempFolder folder;
    CCurrentFolder current(folder.Path());
    // Taken from current_path() after the switch rather than from folder.Path(), so the expected
    // paths use the system's own spelling of the current folder.
    const std::string base = std::filesystem::current_path().string();
    const std::string parent = std::filesystem::current_path().parent_path().string();

    // Each row shows one rule. "." and doubled separators drop out, backslashes separate folders,
    // "b\..\c" cancels to "c", a trailing separator is kept, and "sub/../.." climbs past the
    // current folder to its parent.
    struct Case
    {
        const char* path;
        std::string expected;
    } cases[] = {
        {"game", Join({base, "game"})},
        {"./a//b", Join({base, "a", "b"})},
        {"a\\.\\b\\..\\c", Join({base, "a", "c"})},
        {"a/b/", Join({base, "a", "b"}) + os::PATH_SEPARATOR},
        {"..", parent},
        {"sub/../..", parent},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FullPath(c.path), c.expected) << c.path;

    // An absolute path keeps its own root; ".." never climbs above it.
    if (!KORVA_PLATFORM_WINDOWS)
    {
        // ".." removes the folder before it, so "game" goes and "tools" takes its place under
        // "/opt".
        EXPECT_EQ(FullPath("/opt/game/../tools"), "/opt/tools");
        // On POSIX a leading backslash is read as the root.
        EXPECT_EQ(FullPath("\\opt\\game"), "/opt/game");
        // ".." at the root stays at the root.
        EXPECT_EQ(FullPath("/../.."), "/");
    }

    // Eight bytes cannot hold the temp folder's full path plus "/game", so the call must fail
    // rather than cut the result. An empty path fails as well.
    char szSmall[8];
    EXPECT_FALSE(os::GetFullPathName("game", szSmall, sizeof(szSmall)));
    EXPECT_FALSE(os::GetFullPathName("", szSmall, sizeof(szSmall)));
}

TEST(OsPaths, FileExistsOnlyForFiles)
{
    CTempFolder folder;
    const std::string file = folder.Write("sub/readme.txt", "text");
    // Every '/' becomes '\', to show FileExists accepts either separator.
    std::string backslashed = file;
    for (char& ch : backslashed)
        ch = (ch == '/') ? '\\' : ch;

    EXPECT_TRUE(os::FileExists(file.c_str()));
    EXPECT_TRUE(os::FileExists(backslashed.c_str()));
    EXPECT_FALSE(os::FileExists(folder.File("sub").c_str()));
    EXPECT_FALSE(os::FileExists(folder.File("sub/missing.txt").c_str()));
    EXPECT_FALSE(os::FileExists(""));
    EXPECT_FALSE(os::FileExists(nullptr));
}

TEST(OsPaths, CurrentFolderIsSetOnlyToAFolder)
{
    CTempFolder folder;
    folder.Write("sub/readme.txt", "text");
    // Constructed from the present folder, so its own switch changes nothing. It is there so that
    // SetCurrentFolder's changes below are undone when the test ends.
    CCurrentFolder restore(std::filesystem::current_path().string());

    // Either separator enters the folder; relative paths then start there.
    std::string backslashed = folder.File("sub");
    for (char& ch : backslashed)
        ch = (ch == '/') ? '\\' : ch;
    ASSERT_TRUE(os::SetCurrentFolder(backslashed.c_str()));
    EXPECT_TRUE(os::FileExists("readme.txt"));
    // ".." from "sub" returns to the temp folder, which the relative check on the next line
    // confirms.
    ASSERT_TRUE(os::SetCurrentFolder(".."));
    EXPECT_TRUE(os::FileExists(Join({"sub", "readme.txt"}).c_str()));

    // A missing folder, a file and no path leave the current folder as it was.
    EXPECT_FALSE(os::SetCurrentFolder(folder.File("missing").c_str()));
    EXPECT_FALSE(os::SetCurrentFolder(folder.File("sub/readme.txt").c_str()));
    EXPECT_FALSE(os::SetCurrentFolder(""));
    EXPECT_FALSE(os::SetCurrentFolder(nullptr));
    // The temp folder is still current after all four refusals.
    EXPECT_TRUE(os::FileExists(Join({"sub", "readme.txt"}).c_str()));
}

TEST(OsPaths, FilesAndTheNullDeviceAreNoTerminals)
{
    CTempFolder folder;
    // Write creates the empty file and returns its path, and fopen reopens it for writing.
    FILE* pFile = fopen(folder.Write("out.txt", "").c_str(), "w");
    ASSERT_NE(pFile, nullptr);
    EXPECT_FALSE(os::IsTerminal(pFile));
    fclose(pFile);

    // The null device is a character device on both systems, but no terminal.
    FILE* pNull = fopen(KORVA_PLATFORM_WINDOWS ? "NUL" : "/dev/null", "w");
    ASSERT_NE(pNull, nullptr);
    EXPECT_FALSE(os::IsTerminal(pNull));
    fclose(pNull);
    // No stream at all is also no terminal.
    EXPECT_FALSE(os::IsTerminal(nullptr));
}

TEST(OsPaths, SystemPathsAreNeverCut)
{
    // The 8 bytes hold at most 7 characters plus the terminator: "1234567" fits, while "12345678"
    // would need 9 and is refused instead of cut.
    char szOut[8];
    EXPECT_TRUE(os::ToSystemPath("a\\b/c", szOut, sizeof(szOut)));
    EXPECT_EQ(std::string(szOut), KORVA_PLATFORM_WINDOWS ? "a\\b/c" : "a/b/c");
    EXPECT_TRUE(os::ToSystemPath("1234567", szOut, sizeof(szOut)));
    EXPECT_FALSE(os::ToSystemPath("12345678", szOut, sizeof(szOut)));
}

// ------------------------------------------------------------- modules ---

TEST(OsModules, RuntimeLibraryBesideTheExecutableLoads)
{
    char szFolder[1024];
    ASSERT_TRUE(os::GetExecutableFolder(szFolder, sizeof(szFolder)));
    const std::string folder = szFolder;
    ASSERT_FALSE(folder.empty());
    // The folder ends without a separator, so the one added below gives exactly one.
    EXPECT_NE(folder.back(), os::PATH_SEPARATOR);

    char szName[64];
    os::FormatModuleFileName("brendo_s", szName, sizeof(szName));
    EXPECT_EQ(std::string(szName), KORVA_PLATFORM_WINDOWS ? "brendo_s.dll" : "libbrendo_s.so");
    const std::string path = folder + os::PATH_SEPARATOR + szName;

    os::Module* pModule = os::LoadModule(path.c_str());
    ASSERT_NE(pModule, nullptr) << path << ": " << os::GetModuleError();
    // The exported variable holds the very allocator this program uses. (Its
    // address may differ: an executable can keep its own copy of a library's
    // variable.)
    void* pSymbol = os::GetModuleSymbol(pModule, "g_pMemAlloc");
    ASSERT_NE(pSymbol, nullptr) << os::GetModuleError();
    // Compares the pointers stored in the variables, not the variables' addresses.
    EXPECT_EQ(*static_cast<IMemAlloc**>(pSymbol), g_pMemAlloc);

    // A failed lookup also leaves error text behind.
    EXPECT_EQ(os::GetModuleSymbol(pModule, "NoSuchExport"), nullptr);
    EXPECT_STRNE(os::GetModuleError(), "");
    os::FreeModule(pModule);

    char szTiny[4];
    // Four bytes cannot hold any executable folder, so the call fails.
    EXPECT_FALSE(os::GetExecutableFolder(szTiny, sizeof(szTiny)));
}

TEST(OsModules, MissingLibraryGivesNullAndAReason)
{
    CTempFolder folder;
    char szName[64];
    os::FormatModuleFileName("notthere", szName, sizeof(szName));
    const std::string path = folder.File(szName);

    EXPECT_EQ(os::LoadModule(path.c_str()), nullptr);
    EXPECT_STRNE(os::GetModuleError(), "");

    // A file that is not a library is refused as well.
    const std::string notLibrary = folder.Write(std::string("text-") + szName, "not a library");
    EXPECT_EQ(os::LoadModule(notLibrary.c_str()), nullptr);
    EXPECT_STRNE(os::GetModuleError(), "");
    // Called with null to show that freeing no module is accepted.
    os::FreeModule(nullptr);
}
