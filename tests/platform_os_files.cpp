// Files of the operating-system layer: whole transfers, truncation, files that
// cannot be opened, and opens that share nothing.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/brendo/memalloc.h"
#include "platform/os/os.h"
#include "tests/support/tempfolder.h"

namespace
{

// Blocks held in the process allocator, where file objects live.
size_t LiveBlocks()
{
    MemAllocStats_t stats = {};
    g_pMemAlloc->GetStats(&stats);
    return stats.nLiveBlocks;
}

// Reads a whole file through the layer, or "<unopened>".
std::string ReadThroughLayer(const std::string& path)
{
    os::File* pFile = os::OpenFileForReading(path.c_str());
    if (!pFile)
        return "<unopened>";
    std::string bytes(os::GetFileSize(pFile), '\0');
    uint32_t cubRead = 0;
    const bool bOk = os::ReadFile(pFile, &bytes[0], static_cast<uint32_t>(bytes.size()), &cubRead);
    os::CloseFile(pFile);
    return bOk ? bytes.substr(0, cubRead) : "<read failed>";
}

bool WriteThroughLayer(const std::string& path, const std::string& bytes)
{
    os::File* pFile = os::CreateFileForWriting(path.c_str());
    if (!pFile)
        return false;
    uint32_t cubWritten = 0;
    const bool bOk = os::WriteFile(pFile, bytes.data(), static_cast<uint32_t>(bytes.size()), &cubWritten);
    os::CloseFile(pFile);
    return bOk && cubWritten == bytes.size();
}

} // namespace

TEST(OsFiles, WholeFileMovesInOneCallEachWay)
{
    CTempFolder folder;
    // Every byte value, line ends of both kinds and enough of it that a
    // transfer cannot be a single buffer's worth by accident.
    std::string bytes;
    for (int i = 0; i < 300000; ++i)
        bytes += static_cast<char>((i * 7) & 0xFF);
    bytes += "\r\n\n\0end";
    const std::string path = folder.File("data.bin");
    const size_t nLiveBefore = LiveBlocks();

    os::File* pOut = os::CreateFileForWriting(path.c_str());
    ASSERT_NE(pOut, nullptr);
    uint32_t cubWritten = 0;
    EXPECT_TRUE(os::WriteFile(pOut, bytes.data(), static_cast<uint32_t>(bytes.size()), &cubWritten));
    EXPECT_EQ(cubWritten, bytes.size());
    EXPECT_TRUE(os::FlushFileBuffers(pOut));
    os::CloseFile(pOut);

    os::File* pIn = os::OpenFileForReading(path.c_str());
    ASSERT_NE(pIn, nullptr);
    EXPECT_EQ(os::GetFileSize(pIn), bytes.size());
    // Asking for more than there is reads what there is and succeeds.
    std::string read(bytes.size() + 100, '\x55');
    uint32_t cubRead = 0;
    EXPECT_TRUE(os::ReadFile(pIn, &read[0], static_cast<uint32_t>(read.size()), &cubRead));
    EXPECT_EQ(cubRead, bytes.size());
    EXPECT_EQ(read.substr(0, cubRead), bytes);
    // At the end of the file a read succeeds with nothing.
    cubRead = 123;
    EXPECT_TRUE(os::ReadFile(pIn, &read[0], 10, &cubRead));
    EXPECT_EQ(cubRead, 0u);
    os::CloseFile(pIn);
    EXPECT_EQ(CTempFolder::Read(path), bytes);
    EXPECT_EQ(LiveBlocks(), nLiveBefore);
}

TEST(OsFiles, CreatingReplacesTheWholeOldFile)
{
    CTempFolder folder;
    const std::string path = folder.Write("settings.cfg", std::string(5000, 'x'));
    ASSERT_TRUE(WriteThroughLayer(path, "short"));
    EXPECT_EQ(CTempFolder::Read(path), "short");

    // An empty file stays empty, with size 0.
    ASSERT_TRUE(WriteThroughLayer(path, ""));
    os::File* pIn = os::OpenFileForReading(path.c_str());
    ASSERT_NE(pIn, nullptr);
    EXPECT_EQ(os::GetFileSize(pIn), 0u);
    os::CloseFile(pIn);
}

TEST(OsFiles, WhatCannotBeOpenedGivesNull)
{
    CTempFolder folder;
    const std::string sub = folder.File("sub");
    std::filesystem::create_directories(sub);

    // A path that fits no buffer of the file calls; its first 259 characters
    // must not be taken for it either. (The folders are made only on POSIX:
    // the Windows runtime cannot list or remove such folders afterwards.)
    const std::string longPath = folder.File(std::string(80, 'a')) + "/" + std::string(80, 'b') + "/" +
                                 std::string(80, 'c') + "/" + std::string(os::MAX_PATH_CHARS, 'd');
    if (!KORVA_PLATFORM_WINDOWS)
        std::filesystem::create_directories(longPath.substr(0, longPath.rfind('/')));
    ASSERT_GT(longPath.size(), static_cast<size_t>(os::MAX_PATH_CHARS));

    struct Case
    {
        const char* name;
        std::string path;
        bool bForWriting;
    } cases[] = {
        {"a missing file", folder.File("missing.txt"), false},
        {"a folder, for reading", sub, false},
        {"a folder, for writing", sub, true},
        {"a file in a missing folder", folder.File("nowhere/new.txt"), true},
        {"an overlong path, for reading", longPath, false},
        {"an overlong path, for writing", longPath, true},
    };
    const size_t nLiveBefore = LiveBlocks();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        os::File* pFile =
            c.bForWriting ? os::CreateFileForWriting(c.path.c_str()) : os::OpenFileForReading(c.path.c_str());
        EXPECT_EQ(pFile, nullptr);
        os::CloseFile(pFile);
    }
    EXPECT_EQ(LiveBlocks(), nLiveBefore);
    EXPECT_TRUE(std::filesystem::is_directory(sub));
    std::error_code ec;
    EXPECT_FALSE(std::filesystem::exists(longPath.substr(0, os::MAX_PATH_CHARS), ec));
}

TEST(OsFiles, CallsWithoutAFileFail)
{
    char buffer[4];
    uint32_t cub = 7;
    EXPECT_EQ(os::GetFileSize(nullptr), 0xFFFFFFFFu);
    EXPECT_FALSE(os::ReadFile(nullptr, buffer, sizeof(buffer), &cub));
    EXPECT_EQ(cub, 0u);
    cub = 7;
    EXPECT_FALSE(os::WriteFile(nullptr, buffer, sizeof(buffer), &cub));
    EXPECT_EQ(cub, 0u);
    EXPECT_FALSE(os::FlushFileBuffers(nullptr));
    os::CloseFile(nullptr);
}

// A file held open by one opener cannot be opened again, in either mode, and a
// refused create leaves its content as it was.
TEST(OsFiles, AnOpenFileIsNotShared)
{
    CTempFolder folder;
    const std::string path = folder.Write("held.txt", "original content");

    for (const bool bHeldForWriting : {false, true})
    {
        SCOPED_TRACE(bHeldForWriting ? "held for writing" : "held for reading");
        os::File* pHeld =
            bHeldForWriting ? os::CreateFileForWriting(path.c_str()) : os::OpenFileForReading(path.c_str());
        ASSERT_NE(pHeld, nullptr);
        if (bHeldForWriting)
        {
            uint32_t cub = 0;
            ASSERT_TRUE(os::WriteFile(pHeld, "original content", 16, &cub));
        }

        EXPECT_EQ(os::OpenFileForReading(path.c_str()), nullptr);
        EXPECT_EQ(os::CreateFileForWriting(path.c_str()), nullptr);

        os::CloseFile(pHeld);
        // Once the holder has closed it, the file opens again, whole.
        EXPECT_EQ(ReadThroughLayer(path), "original content");
    }
}

TEST(OsFiles, BackslashesSeparateFolders)
{
    CTempFolder folder;
    std::filesystem::create_directories(folder.File("a/b"));
    const std::string path = folder.Path() + "\\a\\b\\file.txt";

    ASSERT_TRUE(WriteThroughLayer(path, "through backslashes"));
    EXPECT_EQ(CTempFolder::Read(folder.File("a/b/file.txt")), "through backslashes");
    EXPECT_EQ(ReadThroughLayer(path), "through backslashes");
}

// A held file is seen as held by every other opener, in this process or
// another, and shares only reading and deletion: more holders may read it,
// an opener that shares nothing is refused (and keeps holders out while it
// has the file). Let go of, it is no longer held.
TEST(OsFiles, AHeldFileIsSeenHeldUntilItIsLetGo)
{
    CTempFolder folder;
    const std::string path = folder.Write("runprocess.kvt", "held content");
    EXPECT_FALSE(os::IsFileHeld(path.c_str()));

    os::File* pHeld = os::OpenFileForHolding(path.c_str());
    ASSERT_NE(pHeld, nullptr);
    EXPECT_TRUE(os::IsFileHeld(path.c_str()));
    EXPECT_EQ(ReadThroughLayer(path), "<unopened>");
    EXPECT_EQ(os::CreateFileForWriting(path.c_str()), nullptr);
    EXPECT_EQ(CTempFolder::Read(path), "held content");

    // A second holder reads it whole, and letting go of one leaves it held.
    os::File* pSecond = os::OpenFileForHolding(path.c_str());
    ASSERT_NE(pSecond, nullptr);
    std::string bytes(os::GetFileSize(pSecond), '\0');
    uint32_t cubRead = 0;
    EXPECT_TRUE(os::ReadFile(pSecond, &bytes[0], static_cast<uint32_t>(bytes.size()), &cubRead));
    EXPECT_EQ(bytes.substr(0, cubRead), "held content");
    os::CloseFile(pSecond);
    EXPECT_TRUE(os::IsFileHeld(path.c_str()));

    os::CloseFile(pHeld);
    EXPECT_FALSE(os::IsFileHeld(path.c_str()));
    EXPECT_EQ(ReadThroughLayer(path), "held content");

    // While an opener that shares nothing has it, it is held, and no holder
    // gets in.
    os::File* pReader = os::OpenFileForReading(path.c_str());
    ASSERT_NE(pReader, nullptr);
    EXPECT_TRUE(os::IsFileHeld(path.c_str()));
    EXPECT_EQ(os::OpenFileForHolding(path.c_str()), nullptr);
    os::CloseFile(pReader);
}

TEST(OsFiles, WhatIsNoFileIsNeitherHeldNorHeldUp)
{
    CTempFolder folder;
    std::filesystem::create_directories(folder.File("sub"));
    const size_t nLiveBefore = LiveBlocks();
    for (const std::string& path : {folder.File("missing.kvt"), folder.File("sub")})
    {
        SCOPED_TRACE(path);
        EXPECT_EQ(os::OpenFileForHolding(path.c_str()), nullptr);
        EXPECT_FALSE(os::IsFileHeld(path.c_str()));
    }
    EXPECT_EQ(LiveBlocks(), nLiveBefore);
}

// The holder may delete its file, and may replace it: by holding the new file
// first, trying the move, and, where the system refuses to replace a held
// file (Windows), letting go of the old one and moving again. The new file is
// then held under the name.
TEST(OsFiles, AHolderDeletesAndReplacesItsFile)
{
    CTempFolder folder;
    const std::string path = folder.Write("runprocess.kvt", "old");
    const std::string newPath = folder.Write("runprocess.kvt.new", "new");

    os::File* pHeld = os::OpenFileForHolding(path.c_str());
    ASSERT_NE(pHeld, nullptr);
    EXPECT_TRUE(os::IsFileAtPath(pHeld, path.c_str()));
    os::File* pNewHeld = os::OpenFileForHolding(newPath.c_str());
    ASSERT_NE(pNewHeld, nullptr);
    bool bMoved = os::MoveFileReplacing(newPath.c_str(), path.c_str());
    EXPECT_EQ(bMoved, !KORVA_PLATFORM_WINDOWS) << "Windows refuses to replace a held file";
    if (!bMoved)
    {
        EXPECT_EQ(CTempFolder::Read(path), "old");
        os::CloseFile(pHeld);
        pHeld = nullptr;
        bMoved = os::MoveFileReplacing(newPath.c_str(), path.c_str());
    }
    EXPECT_TRUE(bMoved);
    EXPECT_TRUE(os::IsFileHeld(path.c_str())) << "the new file is held under the name";
    EXPECT_TRUE(os::IsFileAtPath(pNewHeld, path.c_str()));
    EXPECT_FALSE(os::IsFileAtPath(pHeld, path.c_str()));
    os::CloseFile(pHeld);
    EXPECT_EQ(CTempFolder::Read(newPath), "<missing>");

    // Deleted while held: on Windows the name goes when the last handle is
    // closed.
    EXPECT_TRUE(os::DeleteFile(path.c_str()));
    os::CloseFile(pNewHeld);
    EXPECT_EQ(CTempFolder::Read(path), "<missing>");
    EXPECT_FALSE(os::IsFileHeld(path.c_str()));
}

TEST(OsFiles, AMoveReplacesWholeOrNotAtAll)
{
    CTempFolder folder;
    const std::string to = folder.Write("to.txt", "old");
    EXPECT_TRUE(os::MoveFileReplacing(folder.Write("from.txt", "new").c_str(), to.c_str()));
    EXPECT_EQ(CTempFolder::Read(to), "new");
    EXPECT_EQ(CTempFolder::Read(folder.File("from.txt")), "<missing>");

    // Refused: a missing source; the destination stays as it was.
    EXPECT_FALSE(os::MoveFileReplacing(folder.File("from.txt").c_str(), to.c_str()));
    EXPECT_EQ(CTempFolder::Read(to), "new");

    // Windows refuses to replace a read-only file, and the POSIX stand-in
    // does as Windows does. (Wine replaces it, so the row is POSIX's alone.)
    if (!KORVA_PLATFORM_WINDOWS)
    {
        ASSERT_TRUE(os::SetFileAttributes(to.c_str(), os::ATTRIBUTE_READONLY));
        EXPECT_FALSE(os::MoveFileReplacing(folder.Write("from.txt", "newer").c_str(), to.c_str()));
        ASSERT_TRUE(os::SetFileAttributes(to.c_str(), os::ATTRIBUTE_NORMAL));
        EXPECT_EQ(CTempFolder::Read(to), "new");
        EXPECT_EQ(CTempFolder::Read(folder.File("from.txt")), "newer");
    }
}

#if !KORVA_PLATFORM_WINDOWS
#include <sys/stat.h>

#include <functional>

#include "platform/hostfs/hostfilesystem.h"
#include "tests/support/deadline.h"

// A FIFO without a writer (or a reader) would hang an open that waits for
// one. No call of the layer waits on a FIFO, and none takes it for a file:
// not to hold, read, write, copy from or copy to, nor a host file system's
// open of a template or an output file.
TEST(OsFiles, AFifoNeverHoldsUpTheCaller)
{
    CTempFolder folder;
    const std::string fifo = folder.File("runprocess.kvt");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string file = folder.Write("file.txt", "bytes");

    const struct
    {
        const char* what;
        std::function<bool()> call; // true when the FIFO was taken for a file
    } cases[] = {
        {"hold",
         [fifo]
         {
             os::File* p = os::OpenFileForHolding(fifo.c_str());
             os::CloseFile(p);
             return p != nullptr;
         }},
        {"ask whether held", [fifo] { return os::IsFileHeld(fifo.c_str()); }},
        {"read",
         [fifo]
         {
             os::File* p = os::OpenFileForReading(fifo.c_str());
             os::CloseFile(p);
             return p != nullptr;
         }},
        {"write",
         [fifo]
         {
             os::File* p = os::CreateFileForWriting(fifo.c_str());
             os::CloseFile(p);
             return p != nullptr;
         }},
        {"copy from", [fifo, copy = folder.File("copy.txt")] { return os::CopyFile(fifo.c_str(), copy.c_str()); }},
        {"copy to", [fifo, file] { return os::CopyFile(file.c_str(), fifo.c_str()); }},
        {"host open to read",
         [fifo]
         {
             CHostFileSystem hostfs;
             FileHandle_t h = hostfs.Open(fifo.c_str(), "rb", nullptr);
             hostfs.Close(h);
             return h != nullptr;
         }},
        {"host open to write",
         [fifo]
         {
             CHostFileSystem hostfs;
             FileHandle_t h = hostfs.Open(fifo.c_str(), "w+b", nullptr);
             hostfs.Close(h);
             return h != nullptr;
         }},
    };
    for (const auto& c : cases)
    {
        bool bTaken = true;
        EXPECT_TRUE(EndsWithin(std::chrono::seconds(5), c.call, &bTaken)) << c.what << ": waited on the FIFO";
        EXPECT_FALSE(bTaken) << c.what;
    }
    struct stat st;
    EXPECT_TRUE(stat(fifo.c_str(), &st) == 0 && S_ISFIFO(st.st_mode));
    EXPECT_FALSE(std::filesystem::exists(folder.File("copy.txt")));
}
#endif
