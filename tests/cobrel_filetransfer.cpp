// Whole-file transfer between text buffers and files: round trips, empty and
// missing files, truncation, text mode, overlong paths and exclusive opens.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "cobrel/utlbuffer.h"
#include "platform/os/os.h"
#include "tests/support/tempfolder.h"

#if !KORVA_PLATFORM_WINDOWS
#include <signal.h>
#include <sys/resource.h>
#endif

namespace
{

std::string Contents(const CUtlTextBuffer& buf)
{
    return std::string(static_cast<const char*>(buf.Data()), static_cast<size_t>(buf.TellMaxPut()));
}

// A path inside the folder of exactly nLength characters, made of nested
// folders that exist and a file name.
std::string PathOfLength(const CTempFolder& temp, size_t nLength)
{
    std::string path = temp.Path();
    while (path.size() + 1 + 40 < nLength)
        path += "/" + std::string(39, 'd');
    temp.Write(path.substr(temp.Path().size() + 1) + "/probe", "");
    path += "/";
    path += std::string(nLength - path.size(), 'f');
    return path;
}

} // namespace

TEST(FileTransfer, WritesAndReadsBackEveryByte)
{
    CTempFolder temp;
    const std::string bytes = std::string("line one\r\nline two\n\0binary\xff", 28);
    struct Case
    {
        bool bText;
        const char* name;
    };
    for (const Case& c : {Case{true, "text.kv"}, Case{false, "binary.bin"}})
    {
        CUtlTextBuffer out;
        out.PutBytes(bytes.data(), static_cast<int>(bytes.size()));
        const std::string path = temp.File(c.name);
        ASSERT_TRUE(WriteBufferToFile(out, path.c_str(), WRITE_BUFFER_FLUSH));
        EXPECT_EQ(bytes, CTempFolder::Read(path));

        CUtlTextBuffer in;
        ASSERT_TRUE(ReadFileToBuffer(path.c_str(), in, c.bText));
        EXPECT_EQ(c.bText, in.IsText());
        EXPECT_EQ(bytes, Contents(in));
        EXPECT_FALSE(in.HasError());
        if (c.bText)
        {
            // Text mode keeps a NUL just after the data.
            ASSERT_GT(in.Size(), static_cast<int>(bytes.size()));
            EXPECT_EQ('\0', static_cast<const char*>(in.Data())[bytes.size()]);
        }
    }

    // Either separator names the same file.
    CUtlTextBuffer in;
    std::string backslashed = temp.File("text.kv");
    for (char& ch : backslashed)
        ch = ch == '/' ? '\\' : ch;
    EXPECT_TRUE(ReadFileToBuffer(backslashed.c_str(), in, true));
    EXPECT_EQ(bytes, Contents(in));
}

TEST(FileTransfer, EmptyAndMissingFiles)
{
    CTempFolder temp;
    const std::string empty = temp.Write("empty.kv", "");

    CUtlTextBuffer in;
    EXPECT_TRUE(ReadFileToBuffer(empty.c_str(), in, true));
    EXPECT_EQ(0, in.TellMaxPut());
    in.SkipWhitespace();
    EXPECT_TRUE(in.HasError());

    CUtlTextBuffer missing;
    EXPECT_FALSE(ReadFileToBuffer(temp.File("missing.kv").c_str(), missing, true));
    EXPECT_EQ(0, missing.TellMaxPut());

    // An empty buffer makes an empty file; a missing folder makes none.
    CUtlTextBuffer nothing;
    EXPECT_TRUE(WriteBufferToFile(nothing, temp.File("made.kv").c_str(), 0));
    EXPECT_EQ("", CTempFolder::Read(temp.File("made.kv")));
    EXPECT_FALSE(WriteBufferToFile(nothing, temp.File("no/such/folder/x.kv").c_str(), 0));
}

TEST(FileTransfer, WritingReplacesAnExistingFileEntirely)
{
    CTempFolder temp;
    const std::string path = temp.Write("runprocess.kvt", std::string(1000, 'o'));
    CUtlTextBuffer out;
    out.PutString("new");
    ASSERT_TRUE(WriteBufferToFile(out, path.c_str(), 0));
    EXPECT_EQ("new", CTempFolder::Read(path));
}

TEST(FileTransfer, RefusesPathsLongerThan259Characters)
{
    CTempFolder temp;
    // A file whose path has exactly 259 characters works; the same path with
    // more after it is refused, not cut back to that file.
    const std::string path259 = PathOfLength(temp, 259);
    ASSERT_EQ(259u, path259.size());
    CUtlTextBuffer out;
    out.PutString("kept");
    ASSERT_TRUE(WriteBufferToFile(out, path259.c_str(), 0));

    const std::string longer = path259 + "/more.kv";
    CUtlTextBuffer other;
    other.PutString("lost");
    EXPECT_FALSE(WriteBufferToFile(other, longer.c_str(), 0));
    EXPECT_EQ("kept", CTempFolder::Read(path259));

    CUtlTextBuffer in;
    EXPECT_FALSE(ReadFileToBuffer(longer.c_str(), in, true));
    EXPECT_EQ(0, in.TellMaxPut());
    EXPECT_TRUE(ReadFileToBuffer(path259.c_str(), in, true));
    EXPECT_EQ("kept", Contents(in));
}

TEST(FileTransfer, FailsWhileAnotherOpenerHoldsTheFile)
{
    CTempFolder temp;
    const std::string path = temp.Write("held.kv", "content");

    os::File* pHeld = os::OpenFileForReading(path.c_str());
    ASSERT_NE(nullptr, pHeld);
    CUtlTextBuffer in;
    EXPECT_FALSE(ReadFileToBuffer(path.c_str(), in, true));
    CUtlTextBuffer out;
    out.PutString("other");
    EXPECT_FALSE(WriteBufferToFile(out, path.c_str(), 0));
    os::CloseFile(pHeld);

    EXPECT_EQ("content", CTempFolder::Read(path));
    EXPECT_TRUE(ReadFileToBuffer(path.c_str(), in, true));
    EXPECT_EQ("content", Contents(in));
}

#if !KORVA_PLATFORM_WINDOWS
// A file that may not grow past two bytes: the open succeeds, the write stops
// short. (A device that takes no bytes, such as /dev/full, is no file and is
// refused at the open.)
TEST(FileTransfer, ShortWriteIsAFailure)
{
    CTempFolder temp;
    const std::string path = temp.File("short.txt");
    CUtlTextBuffer out;
    out.PutString("data");

    struct rlimit limit;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &limit), 0);
    const struct rlimit small = {2, limit.rlim_max};
    void (*pfnPrevious)(int) = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool bWritten = WriteBufferToFile(out, path.c_str(), 0);
    setrlimit(RLIMIT_FSIZE, &limit);
    signal(SIGXFSZ, pfnPrevious);

    EXPECT_FALSE(bWritten);
    EXPECT_EQ(CTempFolder::Read(path), "da");
    std::error_code ec;
    if (std::filesystem::exists("/dev/full", ec))
    {
        EXPECT_FALSE(WriteBufferToFile(out, "/dev/full", 0));
    }
}
#endif
