// The standalone host file system, used the way the library uses a host's:
// templates read with "rb", generated files written with "w+b".

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/hostfs/hostfilesystem.h"
#include "tests/support/tempfolder.h"

TEST(HostFileSystem, WrittenFileReadsBack)
{
    CTempFolder folder;
    CHostFileSystem fs;
    const std::string path = folder.File("out.cfg");
    // 31 bytes holding CRLF, a lone LF and a NUL. Binary modes must keep each byte, and the
    // explicit length keeps the NUL and what follows inside the string.
    const std::string text = std::string("line one\r\nline two\n\0after a NUL", 31);

    FileHandle_t out = fs.Open(path.c_str(), "w+b", nullptr);
    ASSERT_NE(out, nullptr);
    // Write answers nonzero when all bytes were written.
    EXPECT_NE(fs.Write(text.data(), static_cast<int32_t>(text.size()), out), 0);
    // The size counts what was written even before it reaches the disk.
    EXPECT_EQ(fs.Size(out), text.size());
    EXPECT_EQ(fs.Tell(out), text.size());
    // "w+b" reads too: back to the start and through the end.
    fs.Seek(out, 0, FILESYSTEM_SEEK_HEAD);
    // The buffer asks for one byte more than the file holds, so the read stops short at 31 and
    // reaches end of file, which EndOfFile then reports.
    std::string again(text.size() + 1, '\0');
    EXPECT_EQ(fs.Read(&again[0], static_cast<int32_t>(again.size()), out), static_cast<int32_t>(text.size()));
    EXPECT_EQ(again.substr(0, text.size()), text);
    EXPECT_TRUE(fs.EndOfFile(out));
    EXPECT_TRUE(fs.IsOk(out));
    fs.Close(out);
    // The file is read through another path after Close, proving the bytes reached the disk.
    EXPECT_EQ(CTempFolder::Read(path), text);

    // As a template is read: size, then size + 1 bytes into a zeroed buffer.
    FileHandle_t in = fs.Open(path.c_str(), "rb", nullptr);
    ASSERT_NE(in, nullptr);
    const uint32_t cubSize = fs.Size(in);
    EXPECT_EQ(cubSize, text.size());
    // Asking for size + 1 bytes returns only size, leaving the last zero in place as a terminator
    // after the template's text.
    std::string buffer(cubSize + 1, '\0');
    EXPECT_EQ(fs.Read(&buffer[0], static_cast<int32_t>(cubSize + 1), in), static_cast<int32_t>(cubSize));
    EXPECT_EQ(buffer.substr(0, cubSize), text);
    // Three bytes back from the tail of a 31-byte file is position 28.
    fs.Seek(in, -3, FILESYSTEM_SEEK_TAIL);
    EXPECT_EQ(fs.Tell(in), cubSize - 3);
    fs.Close(in);
}

TEST(HostFileSystem, OpeningForWritingReplacesTheFile)
{
    CTempFolder folder;
    CHostFileSystem fs;
    const std::string path = folder.Write("old.txt", std::string(4096, 'o'));

    // The third argument, here GAME, does not change where the file opens: reading the full path
    // afterwards finds new.
    FileHandle_t out = fs.Open(path.c_str(), "w+b", "GAME");
    ASSERT_NE(out, nullptr);
    EXPECT_NE(fs.Write("new", 3, out), 0);
    // An empty write has nothing left unwritten.
    EXPECT_NE(fs.Write("", 0, out), 0);
    fs.Close(out);
    EXPECT_EQ(CTempFolder::Read(path), "new");
}

TEST(HostFileSystem, FailedOpensGiveNull)
{
    CTempFolder folder;
    CHostFileSystem fs;
    const std::string existing = folder.Write("exists.txt", "x");

    // Each bad path or mode gives a null handle. A mode is refused for an unknown letter, a
    // repeated letter, emptiness, or both b and t.
    struct Case
    {
        const char* name;
        std::string path;
        const char* mode;
    } cases[] = {
        {"missing file", folder.File("missing.txt"), "rb"},
        {"missing folder", folder.File("nowhere/out.txt"), "w+b"},
        {"unknown mode letter", existing, "q"},
        {"doubled flag", existing, "rbb"},
        {"empty mode", existing, ""},
        {"binary and text at once", existing, "rbt"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        FileHandle_t file = fs.Open(c.path.c_str(), c.mode, nullptr);
        EXPECT_EQ(file, nullptr);
        // Closing the null handle from a failed open must be harmless.
        fs.Close(file);
    }
    EXPECT_EQ(fs.Open(nullptr, "rb", nullptr), nullptr);
    EXPECT_EQ(fs.Open(existing.c_str(), nullptr, nullptr), nullptr);
    // The failed opens on the existing file, whatever their mode, leave its contents alone.
    EXPECT_EQ(CTempFolder::Read(existing), "x");
}

TEST(HostFileSystem, FileExistsOnlyForFiles)
{
    CTempFolder folder;
    CHostFileSystem fs;
    const std::string file = folder.Write("data/template.txt", "t");
    std::string backslashed = file;
    // This gives the same path with every forward slash turned into a backslash, and FileExists
    // and Open must find the file through it.
    for (char& ch : backslashed)
        ch = (ch == '/') ? '\\' : ch;

    struct Case
    {
        std::string path;
        bool bExists;
    } cases[] = {
        {file, true},
        {backslashed, true},
        {folder.File("data"), false},
        {folder.File("data/missing.txt"), false},
    };
    // Only regular files count: the data folder exists but gives false.
    for (const Case& c : cases)
        EXPECT_EQ(fs.FileExists(c.path.c_str(), nullptr), c.bExists) << c.path;
    EXPECT_FALSE(fs.FileExists(nullptr, nullptr));

    // A name with backslashes opens the same file.
    FileHandle_t in = fs.Open(backslashed.c_str(), "rb", nullptr);
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(fs.Size(in), 1u);
    fs.Close(in);
}

// On a null handle each call gives a neutral answer: 0 from Read, Write, Tell and Size, true from
// EndOfFile and false from IsOk, with the buffer left untouched.
TEST(HostFileSystem, NullHandleIsNoFile)
{
    CHostFileSystem fs;
    char buffer[8] = "unused";
    EXPECT_EQ(fs.Read(buffer, sizeof(buffer), nullptr), 0);
    EXPECT_EQ(fs.Write(buffer, sizeof(buffer), nullptr), 0);
    fs.Seek(nullptr, 10, FILESYSTEM_SEEK_HEAD);
    EXPECT_EQ(fs.Tell(nullptr), 0u);
    fs.Flush(nullptr);
    EXPECT_EQ(fs.Size(nullptr), 0u);
    EXPECT_TRUE(fs.EndOfFile(nullptr));
    EXPECT_FALSE(fs.IsOk(nullptr));
    fs.Close(nullptr);
    EXPECT_STREQ(buffer, "unused");
}
