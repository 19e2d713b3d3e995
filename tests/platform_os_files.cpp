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
