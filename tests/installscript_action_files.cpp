// The file and folder sections: which values are paths, how sources pair with
// destinations, what a copy, a creation and a deletion do on disk, when the
// entry's marker is recorded, and that a path too long for its buffer is
// never acted on cut.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "cobrel/keyvalues.h"
#include "installscript/actions.h"
#include "installscript/runcontext.h"
#include "installscript/runner.h"
#include "platform/os/os.h"
#include "tests/installscript_action_markerstore.h"
#include "tests/support/deadline.h"
#include "tests/support/rootkey.h"
#include "tests/support/spewcapture.h"
#include "tests/support/tempfolder.h"

namespace fs = std::filesystem;

namespace
{

const RegistryRoot HKCU = REGISTRY_ROOT_CURRENT_USER;
const char* const kAppKey = "Software\\Nimbel\\Korva\\Apps\\70";

typedef std::vector<std::pair<std::string, std::string>> Values;

// A path in the system's own spelling.
std::string Native(std::string path)
{
    for (char& ch : path)
    {
        if (ch == '/' || ch == '\\')
            ch = os::PATH_SEPARATOR;
    }
    return path;
}

class FileActionsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        g_nCurrentAppID = 70;
        m_root = Native(m_tmp.Path());
        os::SetEnvironmentVariable("KORVA_TEST_ROOT", m_root.c_str());
        m_tmp.Write("src/a.txt", "alpha");
        m_tmp.Write("src/sub/b.txt", "beta");
    }
    void TearDown() override { os::SetEnvironmentVariable("KORVA_TEST_ROOT", nullptr); }

    // A script path below the scratch folder, written as scripts write them.
    static std::string P(const std::string& rel) { return "%KORVA_TEST_ROOT%\\" + rel; }
    std::string At(const std::string& rel) const { return m_tmp.File(rel); }
    bool Exists(const std::string& rel) const { return fs::exists(At(rel)); }
    std::string Read(const std::string& rel) const { return CTempFolder::Read(At(rel)); }
    void MakeReadOnly(const std::string& rel) const
    {
        fs::permissions(At(rel), fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                        fs::perm_options::remove);
    }
    int64_t Marker(const std::string& entry) const { return m_store.Get(HKCU, kAppKey, entry); }

    // Runs one entry with its values, in order, through an action.
    static bool Run(bool (*pfnAction)(KeyValues*), const char* pchEntry, const Values& values)
    {
        RootKey entry(pchEntry);
        for (const auto& value : values)
            entry->SetStringValue(value.first.c_str(), value.second.c_str());
        return pfnAction(entry.p);
    }

    CTempFolder m_tmp;
    std::string m_root;
    CMarkerStore m_store;
};

TEST_F(FileActionsTest, CopyFoldersCopiesTheWholeTreeExceptDotNames)
{
    const std::string binary("\0\r\n\xff\x1a end", 9);
    m_tmp.Write("src/bin.dat", binary);
    m_tmp.Write("src/sub/deeper/c.txt", "gamma");
    m_tmp.Write("src/.hidden", "h");
    m_tmp.Write("src/.git/config", "g");
    m_tmp.Write("src/sub/.cache/x", "x");
    m_tmp.Write("out/deep/a.txt", "old and longer than alpha");

    EXPECT_TRUE(Run(CopyFoldersEntry, "tree", {{"SrcFolder", P("src\\")}, {"DstFolder", P("out\\deep\\")}}));
    EXPECT_EQ(Read("out/deep/a.txt"), "alpha");
    EXPECT_EQ(Read("out/deep/bin.dat"), binary);
    EXPECT_EQ(Read("out/deep/sub/b.txt"), "beta");
    EXPECT_EQ(Read("out/deep/sub/deeper/c.txt"), "gamma");
    for (const char* dotName : {"out/deep/.hidden", "out/deep/.git", "out/deep/sub/.cache"})
        EXPECT_FALSE(Exists(dotName)) << dotName;
    EXPECT_EQ(Marker("tree"), 1);
}

// Which values are taken, how they pair, and what the entry then returns and
// records, for both copy sections.
TEST_F(FileActionsTest, CopySourcesPairWithTheirDestinations)
{
    struct Case
    {
        const char* what;
        bool (*pfnAction)(KeyValues*);
        Values values;
        bool bExpected;
        std::vector<std::string> made;
        size_t nMarkerWrites;
    } cases[] = {
        {"empty suffix", CopyFoldersEntry, {{"SrcFolder", P("src")}, {"DstFolder", P("o1")}}, true, {"o1/a.txt"}, 1},
        {"suffix, any case",
         CopyFoldersEntry,
         {{"mySrcFolderA", P("src\\sub")}, {"dstfolderA", P("o1")}, {"DSTFOLDER", P("o2")}},
         true,
         {"o1/b.txt"},
         1},
        {"only the second copies",
         CopyFoldersEntry,
         {{"SrcFolder1", P("missing")}, {"DstFolder1", P("o1")}, {"SrcFolder2", P("src")}, {"DstFolder2", P("o2")}},
         true,
         {"o2/a.txt"},
         1},
        {"both copy, one marker write",
         CopyFoldersEntry,
         {{"SrcFolder1", P("src")}, {"DstFolder1", P("o1")}, {"SrcFolder2", P("src")}, {"DstFolder2", P("o2")}},
         true,
         {"o1/a.txt", "o2/a.txt"},
         1},
        {"no source value", CopyFoldersEntry, {{"Folder", P("src")}, {"DstFolder", P("o1")}}, false, {}, 0},
        {"no destination", CopyFoldersEntry, {{"SrcFolder", P("src")}}, false, {}, 0},
        {"source is a file", CopyFoldersEntry, {{"SrcFolder", P("src\\a.txt")}, {"DstFolder", P("o1")}}, false, {}, 0},
        {"ignore exit code, nothing copied",
         CopyFoldersEntry,
         {{"SrcFolder", P("missing")}, {"DstFolder", P("o1")}, {"IgnoreExitCode", "1"}},
         true,
         {},
         1},
        {"ignore exit code, no source", CopyFoldersEntry, {{"IgnoreExitCode", "1"}}, true, {}, 1},
        {"file, suffix",
         CopyFilesEntry,
         {{"SrcFileX", P("src\\a.txt")}, {"DstFileX", P("a.copy")}},
         true,
         {"a.copy"},
         1},
        {"file, destination folder missing",
         CopyFilesEntry,
         {{"SrcFile", P("src\\a.txt")}, {"DstFile", P("nowhere\\a.copy")}},
         false,
         {},
         0},
        {"file, source missing", CopyFilesEntry, {{"SrcFile", P("missing")}, {"DstFile", P("a.copy")}}, false, {}, 0},
        {"file, ignore exit code",
         CopyFilesEntry,
         {{"SrcFile", P("missing")}, {"DstFile", P("a.copy")}, {"IgnoreExitCode", "1"}},
         true,
         {},
         1},
        // Create Folders and Delete Files do not read it.
        {"create folders ignores it", CreateFoldersEntry, {{"IgnoreExitCode", "1"}}, false, {}, 0},
        {"delete files ignores it", DeleteFilesEntry, {{"File", P("missing")}, {"IgnoreExitCode", "1"}}, false, {}, 0},
    };
    for (const Case& c : cases)
    {
        CMarkerStore store;
        const fs::path cwd = fs::current_path();
        fs::current_path(m_tmp.Path());
        EXPECT_EQ(Run(c.pfnAction, "entry", c.values), c.bExpected) << c.what;
        fs::current_path(cwd);
        for (const std::string& made : c.made)
            EXPECT_TRUE(Exists(made)) << c.what << ": " << made;
        EXPECT_EQ(store.m_log.size(), c.nMarkerWrites) << c.what;
        EXPECT_EQ(store.Get(HKCU, kAppKey, "entry"), c.nMarkerWrites ? 1 : -1) << c.what;
        // Nothing lands beside the sources (a missing destination is not the
        // current folder).
        EXPECT_FALSE(Exists("a.txt")) << c.what;
        EXPECT_FALSE(Exists("sub")) << c.what;
        fs::remove_all(At("o1"));
        fs::remove_all(At("o2"));
        fs::remove(At("a.copy"));
    }
}

TEST_F(FileActionsTest, CopyFilesKeepsTheBytesAndReplacesTheDestination)
{
    std::string bytes;
    for (uint32_t i = 0; i < 300000; ++i)
        bytes += static_cast<char>((i * 7919u) >> 3);
    m_tmp.Write("big.bin", bytes);
    m_tmp.Write("out/big.bin", "an older and different file");

    EXPECT_TRUE(Run(CopyFilesEntry, "file", {{"SrcFile", P("big.bin")}, {"DstFile", P("out\\big.bin")}}));
    EXPECT_TRUE(Read("out/big.bin") == bytes);
    EXPECT_EQ(Marker("file"), 1);
}

// Refusing is the system's own doing on Windows (and Wine run by root does
// not refuse); the POSIX layer imitates it.
TEST_F(FileActionsTest, ReadOnlyDestinationIsNotOverwritten)
{
    if (KORVA_PLATFORM_WINDOWS)
        GTEST_SKIP() << "the system's own behaviour";
    m_tmp.Write("locked.txt", "keep me");
    MakeReadOnly("locked.txt");
    EXPECT_FALSE(Run(CopyFilesEntry, "file", {{"SrcFile", P("src\\a.txt")}, {"DstFile", P("locked.txt")}}));
    EXPECT_EQ(Read("locked.txt"), "keep me");
    EXPECT_EQ(Marker("file"), -1);
}

TEST_F(FileActionsTest, MarkerDecidesWhetherTheEntryRuns)
{
    struct Case
    {
        int64_t stored;      // -1: none
        const char* minimum; // null: not given (1)
        bool bCopies;
        int64_t after;
    } cases[] = {
        {-1, nullptr, true, 1},
        {1, nullptr, false, 1},
        {1, "2", true, 2},
        {3, "2", false, 3},
    };
    for (const Case& c : cases)
    {
        CMarkerStore store;
        if (c.stored >= 0)
            store.Set(HKCU, kAppKey, "copy", static_cast<uint32_t>(c.stored));
        Values values = {{"SrcFile", P("src\\a.txt")}, {"DstFile", P("a.copy")}};
        if (c.minimum)
            values.push_back({"MinimumHasRunValue", c.minimum});
        EXPECT_TRUE(Run(CopyFilesEntry, "copy", values));
        EXPECT_EQ(Exists("a.copy"), c.bCopies) << c.stored;
        EXPECT_EQ(store.Get(HKCU, kAppKey, "copy"), c.after);
        fs::remove(At("a.copy"));
    }
}

TEST_F(FileActionsTest, EntryWithItsOwnKeyKeepsItsMarkerThere)
{
    EXPECT_TRUE(Run(CreateFoldersEntry, "made", {{"Folder", P("made")}, {"HasRunKey", "HKLM\\Software\\Example"}}));
    EXPECT_EQ(m_store.Get(REGISTRY_ROOT_LOCAL_MACHINE, "Software\\Example", "made"), 1);
    EXPECT_EQ(Marker("made"), -1);
}

// The same name in two sections under the same key is one marker: once the
// folder has been created, the deletion of the same name does not run.
TEST_F(FileActionsTest, EntriesOfTheSameNameShareTheirMarker)
{
    m_tmp.Write("victim.txt", "v");
    EXPECT_TRUE(Run(CreateFoldersEntry, "shared", {{"Folder", P("made")}}));
    EXPECT_TRUE(Run(DeleteFilesEntry, "shared", {{"File", P("victim.txt")}}));
    EXPECT_TRUE(Exists("victim.txt"));
    EXPECT_EQ(m_store.m_log.size(), 1u);
}

TEST_F(FileActionsTest, CreateFoldersMakesEveryFolderOnThePath)
{
    struct Case
    {
        std::string value;
        bool bExpected;
        std::string folder; // exists as a folder afterwards
    };
    std::vector<Case> cases = {
        {P("new\\deep\\er"), true, "new/deep/er"},
        {P("src"), true, "src"},
        {P("trail\\ing\\"), true, "trail/ing"},
        // A file in the folder's place is not the folder.
        {P("src\\a.txt"), false, ""},
        {P("src\\a.txt\\below"), false, ""},
    };
    // Where the system's own separator is '/', it separates folders too.
    if (os::PATH_SEPARATOR == '/')
        cases.push_back({P("mixed/slash\\es"), true, "mixed/slash/es"});
    for (const Case& c : cases)
    {
        CMarkerStore store;
        EXPECT_EQ(Run(CreateFoldersEntry, "folders", {{"Folder", c.value}}), c.bExpected) << c.value;
        if (!c.folder.empty())
        {
            EXPECT_TRUE(fs::is_directory(At(c.folder))) << c.value;
        }
        EXPECT_EQ(store.Get(HKCU, kAppKey, "folders"), c.bExpected ? 1 : -1) << c.value;
    }
}

// Any value whose name holds the section's word, inside a longer word too,
// is a path; the others are not.
TEST_F(FileActionsTest, PathsAreTheValuesWhoseNameHoldsTheWord)
{
    m_tmp.Write("one.txt", "1");
    m_tmp.Write("two.txt", "2");
    m_tmp.Write("kept.txt", "k");
    EXPECT_TRUE(Run(CreateFoldersEntry, "folders",
                    {{"InstallFolders", P("f1")}, {"subfolder", P("f2")}, {"Path", P("f3")}, {"Fold", P("f4")}}));
    EXPECT_TRUE(Run(DeleteFilesEntry, "files",
                    {{"ConfigFiles", P("one.txt")}, {"profile", P("two.txt")}, {"Target", P("kept.txt")}}));
    EXPECT_TRUE(Exists("f1") && Exists("f2"));
    EXPECT_FALSE(Exists("f3") || Exists("f4"));
    EXPECT_FALSE(Exists("one.txt") || Exists("two.txt"));
    EXPECT_TRUE(Exists("kept.txt"));
}

TEST_F(FileActionsTest, DeleteFilesRemovesReadOnlyFilesButNotFolders)
{
    struct Case
    {
        std::string rel;
        bool bReadOnly;
        bool bExpected;
    } cases[] = {
        {"plain.txt", false, true},
        {"readonly.txt", true, true},
        {"missing.txt", false, false},
        {"src/sub", false, false},
    };
    for (const Case& c : cases)
    {
        CMarkerStore store;
        if (c.rel != "missing.txt" && c.rel != "src/sub")
            m_tmp.Write(c.rel, "x");
        if (c.bReadOnly)
            MakeReadOnly(c.rel);
        EXPECT_EQ(Run(DeleteFilesEntry, "delete", {{"File", P(c.rel)}}), c.bExpected) << c.rel;
        EXPECT_EQ(Exists(c.rel), c.rel == "src/sub") << c.rel;
        EXPECT_EQ(store.Get(HKCU, kAppKey, "delete"), c.bExpected ? 1 : -1) << c.rel;
    }
}

// A path whose expansion does not fit its buffer fails and touches nothing,
// also where its cut form names something that exists.
TEST_F(FileActionsTest, PathsTooLongForTheirBufferAreNeverUsedCut)
{
    // What stands at the path's cut form, which is as long as the buffer
    // allows: a file that a cut deletion or copy would take, a folder that a
    // cut copy would take, or nothing, which a cut creation would make.
    enum Cut
    {
        CUT_FILE,
        CUT_FOLDER,
        CUT_NOTHING
    };
    struct Case
    {
        bool (*pfnAction)(KeyValues*);
        const char* pathValue;
        const char* destValue;
        size_t cchBuffer;
        Cut cut;
    } cases[] = {
        {DeleteFilesEntry, "File", nullptr, 260, CUT_FILE},
        {CreateFoldersEntry, "Folder", nullptr, 255, CUT_NOTHING},
        {CopyFilesEntry, "SrcFile", "DstFile", 255, CUT_FILE},
        {CopyFoldersEntry, "SrcFolder", "DstFolder", 255, CUT_FOLDER},
    };
    for (const Case& c : cases)
    {
        CMarkerStore store;
        const std::string name(c.cchBuffer - 1 - m_root.size() - 1, 'n');
        ASSERT_EQ(Native(At(name)).size(), c.cchBuffer - 1);
        if (c.cut == CUT_FILE)
            m_tmp.Write(name, "cut target");
        else if (c.cut == CUT_FOLDER)
            m_tmp.Write(name + "/inside.txt", "i");

        Values values = {{c.pathValue, P(name + "tail")}};
        if (c.destValue)
            values.push_back({c.destValue, P("dest")});
        EXPECT_FALSE(Run(c.pfnAction, "long", values)) << c.pathValue;
        if (c.cut == CUT_FILE)
        {
            EXPECT_EQ(Read(name), "cut target") << c.pathValue;
        }
        else
        {
            EXPECT_EQ(Exists(name), c.cut == CUT_FOLDER) << c.pathValue;
        }
        EXPECT_FALSE(Exists("dest")) << c.pathValue;
        EXPECT_TRUE(store.m_log.empty()) << c.pathValue;
        fs::remove_all(At(name));
    }

    // A destination too long for its buffer: the source is not copied.
    const std::string longDest = P(std::string(300, 'd'));
    EXPECT_FALSE(Run(CopyFilesEntry, "longdest", {{"SrcFile", P("src\\a.txt")}, {"DstFile", longDest}}));
    EXPECT_TRUE(m_store.m_log.empty());
}

// A marker key too long for its buffer is not cut into another key: the
// entry fails, does none of its work and touches no marker.
TEST_F(FileActionsTest, MarkerKeyTooLongFailsTheEntryUntouched)
{
    const std::string longKey = "HKCU\\Software\\" + std::string(300, 'k');
    EXPECT_FALSE(Run(CreateFoldersEntry, "made", {{"Folder", P("made")}, {"HasRunKey", longKey}}));
    EXPECT_FALSE(fs::exists(At("made")));
    EXPECT_TRUE(m_store.m_log.empty());
}

TEST_F(FileActionsTest, CopyFolderTreeNeedsAFolderToCopy)
{
    m_tmp.Write("empty/.keep", "");
    fs::remove(At("empty/.keep"));
    struct Case
    {
        std::string src;
        bool bExpected;
        bool bDestMade;
    } cases[] = {
        {Native(At("src/a.txt")), false, false},
        {Native(At("missing")), false, false},
        {Native(At("empty")), true, true},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(CopyFolderTree(c.src.c_str(), Native(At("dest")).c_str()), c.bExpected) << c.src;
        EXPECT_EQ(fs::is_directory(At("dest")), c.bDestMade) << c.src;
        fs::remove_all(At("dest"));
    }
}

// A name joined to a folder into a path too long to hold is not copied under
// a cut name: the copy fails and the destination stays empty.
TEST_F(FileActionsTest, CopyFolderTreeNeverCutsAJoinedPath)
{
    const std::string name(30, 'f');
    m_tmp.Write("src2/" + name, "long");
    m_tmp.Write("src2/short", "s");
    const std::string dest = Native(At("d")) + std::string(240 - Native(At("d")).size(), 'd');
    ASSERT_EQ(dest.size(), 240u);

    EXPECT_FALSE(CopyFolderTree(Native(At("src2")).c_str(), dest.c_str()));
    std::vector<std::string> copied;
    for (const auto& entry : fs::directory_iterator(dest))
        copied.push_back(entry.path().filename().string());
    EXPECT_EQ(copied, std::vector<std::string>{"short"});
}

// Two links that lead back up, one to the folder above it and one above the
// copy's own folder: the copy ends, leaves both out and says so, and copies
// everything else.
TEST_F(FileActionsTest, CopyFoldersEndsWhereLinksLeadBackUp)
{
    if (!m_tmp.Link("src/sub/up", "..") || !m_tmp.Link("src/sub/top", "../.."))
        GTEST_SKIP() << "no links can be made here";
    CSpewCapture spew;
    const std::string src = Native(At("src"));
    const std::string dest = Native(At("out"));
    bool bCopied = true;
    ASSERT_TRUE(EndsWithin(
        std::chrono::seconds(30), [src, dest] { return CopyFolderTree(src.c_str(), dest.c_str()); }, &bCopied))
        << "the copy goes round the links";
    EXPECT_FALSE(bCopied);
    EXPECT_EQ(spew.Count("Assertion Failed: Copy Folders left out"), 2) << spew.All();
    EXPECT_EQ(Read("out/a.txt"), "alpha");
    EXPECT_EQ(Read("out/sub/b.txt"), "beta");
    EXPECT_FALSE(Exists("out/sub/up"));
    EXPECT_FALSE(Exists("out/sub/top"));
}

// A copy takes what lies inside the folder it copies and writes only inside
// the folder it copies into: below them it follows no link and writes through
// none, leaves the name out and says so. The folders it is given may be links
// themselves, or lie below one: an install folder or a library moved to
// another disk.
TEST_F(FileActionsTest, CopyFoldersFollowsNoLinkBelowTheFoldersItIsGiven)
{
    typedef std::vector<std::pair<std::string, std::string>> Pairs;
    struct Case
    {
        const char* what;
        Pairs links; // name, target relative to the link's folder
        std::string src;
        std::string dest;
        bool bExpected;
        Pairs files; // what each file holds afterwards
    } cases[] = {
        {"a file link in the source that leads out",
         {{"src/passwd", "../outside/secret.txt"}},
         "src",
         "out",
         false,
         {{"out/a.txt", "alpha"}, {"out/passwd", "<missing>"}}},
        {"a folder link in the source that leads out",
         {{"src/etc", "../outside"}},
         "src",
         "out",
         false,
         {{"out/sub/b.txt", "beta"}, {"out/etc/secret.txt", "<missing>"}}},
        {"a link in the source that leads nowhere",
         {{"src/gone", "nothing"}},
         "src",
         "out",
         false,
         {{"out/a.txt", "alpha"}}},
        {"a file link in the destination",
         {{"out/a.txt", "../outside/secret.txt"}},
         "src",
         "out",
         false,
         {{"outside/secret.txt", "secret"}, {"out/sub/b.txt", "beta"}}},
        {"a folder link in the destination",
         {{"out/sub", "../outside"}},
         "src",
         "out",
         false,
         {{"outside/b.txt", "<missing>"}, {"out/a.txt", "alpha"}}},
        {"the source is a link", {{"moved-src", "src"}}, "moved-src", "out", true, {{"out/sub/b.txt", "beta"}}},
        {"the destination is a link",
         {{"game", "disk2/game"}},
         "src",
         "game",
         true,
         {{"disk2/game/sub/b.txt", "beta"}}},
        {"a folder above the destination is a link",
         {{"library", "disk2"}},
         "src",
         "library/game/data",
         true,
         {{"disk2/game/data/a.txt", "alpha"}}},
    };
    // Rows whose links cannot be made here (under Wine: links to files, and
    // links that lead nowhere) are left out.
    int nRun = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        CTempFolder tmp;
        tmp.Write("src/a.txt", "alpha");
        tmp.Write("src/sub/b.txt", "beta");
        tmp.Write("outside/secret.txt", "secret");
        fs::create_directories(tmp.File("disk2/game"));
        bool bLinked = true;
        for (const auto& link : c.links)
            bLinked = bLinked && tmp.Link(link.first, link.second);
        if (!bLinked)
            continue;
        ++nRun;

        CSpewCapture spew;
        EXPECT_EQ(CopyFolderTree(tmp.SystemFile(c.src).c_str(), tmp.SystemFile(c.dest).c_str()), c.bExpected);
        EXPECT_EQ(spew.Count("Assertion Failed: Copy Folders left out"), c.bExpected ? 0 : 1) << spew.All();
        for (const auto& file : c.files)
            EXPECT_EQ(CTempFolder::Read(tmp.File(file.first)), file.second) << file.first;
        // A link is left as it stands, never replaced.
        for (const auto& link : c.links)
            EXPECT_TRUE(os::IsLink(tmp.File(link.first).c_str())) << link.first;
    }
    if (nRun == 0)
        GTEST_SKIP() << "no links can be made here";
}

// A folder the copy is already in is never entered again, however the path to
// it is spelled: a destination inside the source (there from an earlier copy),
// reached straight or through a link, and a destination that is the source.
TEST_F(FileActionsTest, AFolderIsNeverCopiedIntoItself)
{
    struct Case
    {
        const char* what;
        const char* link; // a link to the source, or null
        const char* dest;
    } cases[] = {
        {"inside the source", nullptr, "src/copy"},
        {"inside the source, through a link", "to-src", "to-src/copy"},
        {"the source itself", nullptr, "src"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        CTempFolder tmp;
        tmp.Write("src/a.txt", "alpha");
        tmp.Write("src/sub/b.txt", "beta");
        fs::create_directories(tmp.File("src/copy"));
        if (c.link && !tmp.Link(c.link, "src"))
            GTEST_SKIP() << "no links can be made here";

        CSpewCapture spew;
        EXPECT_FALSE(CopyFolderTree(tmp.SystemFile("src").c_str(), tmp.SystemFile(c.dest).c_str()));
        EXPECT_EQ(spew.Count("Assertion Failed: Copy Folders left out"), 1) << spew.All();
        EXPECT_FALSE(fs::exists(tmp.File("src/copy/copy")));
        EXPECT_EQ(CTempFolder::Read(tmp.File("src/a.txt")), "alpha");
        if (std::string(c.dest) != "src")
        {
            EXPECT_EQ(CTempFolder::Read(tmp.File("src/copy/sub/b.txt")), "beta");
        }
    }
}

TEST_F(FileActionsTest, MissingArgumentsAreReported)
{
    CSpewCapture spew;
    EXPECT_FALSE(CopyFoldersEntry(nullptr));
    EXPECT_FALSE(CopyFilesEntry(nullptr));
    EXPECT_FALSE(CreateFoldersEntry(nullptr));
    EXPECT_FALSE(DeleteFilesEntry(nullptr));
    EXPECT_FALSE(CreateFolderPath(nullptr));
    for (const char* text :
         {"Assertion Failed: pCopyFoldersKey", "Assertion Failed: pCopyFilesKey", "Assertion Failed: pCreateFoldersKey",
          "Assertion Failed: pDeleteFilesKey", "Assertion Failed: pchDir"})
        EXPECT_EQ(spew.Count(text), 1) << text;
}

// The sections as a script writes them, through the runner.
TEST_F(FileActionsTest, ScriptSectionsRunThroughTheRunner)
{
    m_tmp.Write("old.log", "o");
    const char* const kScript = R"("InstallScript" {
        "Delete Files"   { "logs"  { "File"  "%KORVA_TEST_ROOT%\\old.log" } }
        "Copy Files"     { "cfg"   { "SrcFile" "%KORVA_TEST_ROOT%\\made\\a.txt"  "DstFile" "%KORVA_TEST_ROOT%\\a.copy" } }
        "Create Folders" { "dirs"  { "Folder" "%KORVA_TEST_ROOT%\\saves\\slot1" } }
        "Copy Folders"   { "tree"  { "SrcFolder" "%KORVA_TEST_ROOT%\\src"  "DstFolder" "%KORVA_TEST_ROOT%\\made" } }
    })";
    RootKey script("InstallScript");
    ASSERT_TRUE(script->LoadFromBuffer("InstallScript", kScript));

    EXPECT_TRUE(ExecuteInstallScript(script.p, nullptr));
    EXPECT_EQ(Read("made/sub/b.txt"), "beta");
    EXPECT_EQ(Read("a.copy"), "alpha");
    EXPECT_TRUE(fs::is_directory(At("saves/slot1")));
    EXPECT_FALSE(Exists("old.log"));
    for (const char* entry : {"logs", "cfg", "dirs", "tree"})
        EXPECT_EQ(Marker(entry), 1) << entry;

    // A second install finds every marker and does nothing.
    m_tmp.Write("old.log", "o");
    EXPECT_TRUE(ExecuteInstallScript(script.p, nullptr));
    EXPECT_TRUE(Exists("old.log"));
}

} // namespace
