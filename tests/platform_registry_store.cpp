// The registry store of POSIX systems: one REGEDIT4 text file, and a journal
// beside it that every write appends its change to until the journal is
// folded into the store. What it keeps, how it reads a file written or
// edited by hand, how it refuses a file it cannot read, what a journal cut
// short or left by another store gives, where a store behind a link or in a
// folder the user cannot write is read and written, and what concurrent and
// killed writers leave behind. Power cuts: platform_registry_crash.cpp.

#include "platform/platform.h"

#if !KORVA_PLATFORM_WINDOWS

#include <gtest/gtest.h>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/brendo/memalloc.h"
#include "platform/os/os.h"
#include "platform/os/os_posix_registry_reader.h"
#include "platform/os/os_posix_registry_store.h"
#include "tests/support/forwardingalloc.h"
#include "tests/support/registrystore.h"
#include "tests/support/spewcapture.h"
#include "tests/support/tempfolder.h"

namespace
{

struct ValueCase
{
    const char* pchWhat;
    std::string name;
    uint32_t dwType;
    std::string bytes;
};

std::vector<ValueCase> AwkwardValues()
{
    return {
        {"plain text", "Name", os::REGTYPE_SZ, Sz("hello")},
        {"empty text", "Empty", os::REGTYPE_SZ, Sz("")},
        {"unnamed value", "", os::REGTYPE_SZ, Sz("default")},
        {"quotes and backslashes", "q\"uo\\te", os::REGTYPE_SZ, Sz("C:\\Games\\\"A\"\\")},
        {"= ] [ in the name", "a=b]c[d", os::REGTYPE_SZ, Sz("x=y]z[")},
        {"name of a semicolon", ";not a comment", os::REGTYPE_SZ, Sz("; nor this")},
        {"non-ASCII bytes", "caf\xc3\xa9\xff", os::REGTYPE_SZ, Sz("\xe4\xb8\xad\x80\xfe")},
        {"line ends in text", "lines", os::REGTYPE_SZ, Sz("one\r\ntwo\tthree")},
        {"text without terminator", "bare", os::REGTYPE_SZ, "abc"},
        {"text with a zero inside", "zero", os::REGTYPE_SZ, std::string("a\0b", 3) + '\0'},
        {"expandable text", "expand", os::REGTYPE_EXPAND_SZ, Sz("%HOME%\\bin")},
        {"number", "dword", os::REGTYPE_DWORD, Dword(0x89ABCDEF)},
        {"number of 8 bytes", "dword8", os::REGTYPE_DWORD, std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8)},
        {"empty binary", "nothing", os::REGTYPE_BINARY, ""},
        {"binary", "bytes", os::REGTYPE_BINARY, std::string("\x00\xff\x10\x7f", 4)},
        {"long binary", "blob", os::REGTYPE_BINARY, std::string(1000, '\xa5')},
        {"very long text", "long", os::REGTYPE_SZ, Sz(std::string(200000, 'L'))},
        {"other type", "multi", 7, std::string("a\0b\0\0", 5)},
    };
}

// Every value is kept with its type and bytes, through the journal and
// through the file it is folded into: a second store file made from the
// first alone reads the same.
TEST(RegistryStore, ValuesOfEveryKindSurviveTheFile)
{
    CTempFolder folder;
    const std::vector<ValueCase> cases = AwkwardValues();
    const std::string key = "Software\\Awkward [key] = \"name\"\\caf\xc3\xa9";
    {
        CStoreFile store(folder.File("registry.reg"));
        for (const ValueCase& c : cases)
            ASSERT_EQ(Write(key, c.name, c.dwType, c.bytes), os::RESULT_SUCCESS) << c.pchWhat;
        ASSERT_EQ(os::FoldRegistryStore(), os::RESULT_SUCCESS);
    }
    const std::string text = CTempFolder::Read(folder.File("registry.reg"));
    ASSERT_EQ(text.compare(0, 10, "REGEDIT4\r\n"), 0) << text.substr(0, 40);
    EXPECT_NE(text.find("\r\n[HKEY_CURRENT_USER\\Software\\Awkward [key] = \"name\"\\caf\xc3\xa9]\r\n"),
              std::string::npos);
    EXPECT_NE(text.find("\r\n\"q\\\"uo\\\\te\"=\"C:\\\\Games\\\\\\\"A\\\"\\\\\"\r\n"), std::string::npos);
    EXPECT_NE(text.find("\r\n@=\"default\"\r\n"), std::string::npos);
    EXPECT_NE(text.find("\r\n\"dword\"=dword:89abcdef\r\n"), std::string::npos);
    EXPECT_NE(text.find("\r\n\"expand\"=hex(2):25,48,4f,4d,45,25,5c,62,69,6e,00\r\n"), std::string::npos);
    EXPECT_NE(text.find("\r\n\"bytes\"=hex:00,ff,10,7f\r\n"), std::string::npos);
    EXPECT_NE(text.find("\r\n\"nothing\"=hex:\r\n"), std::string::npos);

    folder.Write("copy.reg", text);
    CStoreFile copy(folder.File("copy.reg"));
    for (const ValueCase& c : cases)
    {
        SCOPED_TRACE(c.pchWhat);
        const Stored stored = Read(key, c.name);
        ASSERT_EQ(stored.lResult, os::RESULT_SUCCESS);
        EXPECT_EQ(stored.dwType, c.dwType);
        EXPECT_TRUE(stored.bytes == c.bytes) << stored.bytes.size() << " bytes";
    }
    EXPECT_EQ(CountValues(key), static_cast<int>(cases.size()));
}

// Names compare without regard to ASCII case and keep their first spelling;
// a value changes type in place.
TEST(RegistryStore, NamesIgnoreCaseAndKeepTheirSpelling)
{
    CTempFolder folder;
    CStoreFile store(folder.File("registry.reg"));
    ASSERT_EQ(Write("Software\\MixedCase", "Value", os::REGTYPE_SZ, Sz("text")), os::RESULT_SUCCESS);
    ASSERT_EQ(Write("SOFTWARE\\mixedcase", "VALUE", os::REGTYPE_DWORD, Dword(5)), os::RESULT_SUCCESS);

    const Stored stored = Read("software\\MIXEDCASE", "value");
    EXPECT_EQ(stored.lResult, os::RESULT_SUCCESS);
    EXPECT_EQ(stored.dwType, os::REGTYPE_DWORD);
    EXPECT_EQ(CountValues("Software\\MixedCase"), 1);
    ASSERT_EQ(os::FoldRegistryStore(), os::RESULT_SUCCESS);
    const std::string text = CTempFolder::Read(store.Path());
    EXPECT_NE(text.find("[HKEY_CURRENT_USER\\Software\\MixedCase]\r\n\"Value\"=dword:00000005\r\n"), std::string::npos)
        << text;
    // Non-ASCII letters are bytes: they do not fold.
    ASSERT_EQ(Write("Software\\MixedCase", "\xc3\xa9", os::REGTYPE_DWORD, Dword(1)), os::RESULT_SUCCESS);
    EXPECT_EQ(Read("Software\\MixedCase", "\xc3\x89").lResult, os::RESULT_FILE_NOT_FOUND);
}

TEST(RegistryStore, KeyPathsTheRegistryRefuses)
{
    CTempFolder folder;
    CStoreFile store(folder.File("registry.reg"));
    std::string deep;
    for (int i = 0; i < 513; ++i)
        deep += "k\\";
    const std::string paths[] = {
        "\\Software\\Leading", "Software\\\\Empty", "Software\\" + std::string(256, 'n'), "Software\\Control\x01", deep,
    };
    for (const std::string& path : paths)
    {
        SCOPED_TRACE(path.substr(0, 40));
        os::RegKey* hKey = nullptr;
        EXPECT_NE(os::RegCreateKeyEx(os::HIVE_CURRENT_USER, path.c_str(), os::ACCESS_KEY_ALL_ACCESS, &hKey),
                  os::RESULT_SUCCESS);
        EXPECT_EQ(hKey, nullptr);
    }
    // The longest component and a single trailing backslash are fine.
    EXPECT_EQ(Write("Software\\" + std::string(255, 'n') + "\\", "v", os::REGTYPE_DWORD, Dword(1)), os::RESULT_SUCCESS);
}

// A store written or edited by hand: comments, blank lines, spacing, both
// line ends, continued hex lines, deletions as registry editors import them.
TEST(RegistryStore, HandEditedStoreReadsRight)
{
    CTempFolder folder;
    const std::string text = "\xef\xbb\xbfREGEDIT4\n"
                             "; settings of the test\r\n"
                             "\n"
                             "[HKEY_CURRENT_USER\\Software\\Edited]\n"
                             "  \"Spaced\"  =  \"yes\"   \n"
                             "\"Number\"=dword:0000002A\r\n"
                             "@=\"unnamed\"\n"
                             "\"Bytes\"=hex:01,02,\\\n"
                             "    03,04\n"
                             "\"Gone\"=\"soon\"\n"
                             "\"gone\"=-\n"
                             "\"Expand\"=hex(2):41,00\n"
                             "\t[HKEY_CURRENT_USER\\Software\\Edited\\Child]\r\n"
                             "\"x\"=dword:1\n"
                             "[HKEY_CURRENT_USER\\Software\\Edited\\Removed]\n"
                             "\"y\"=dword:2\n"
                             "[-HKEY_CURRENT_USER\\Software\\Edited\\Removed]\n"
                             "[hkey_current_user\\SOFTWARE\\edited]\n"
                             "\"Later\"=\"merged\"\n";
    CStoreFile store(folder.Write("registry.reg", text));

    struct Expected
    {
        const char* pchKey;
        const char* pchName;
        long lResult;
        uint32_t dwType;
        std::string bytes;
    };
    const Expected rows[] = {
        {"Software\\Edited", "Spaced", os::RESULT_SUCCESS, os::REGTYPE_SZ, Sz("yes")},
        {"Software\\Edited", "Number", os::RESULT_SUCCESS, os::REGTYPE_DWORD, Dword(42)},
        {"Software\\Edited", "", os::RESULT_SUCCESS, os::REGTYPE_SZ, Sz("unnamed")},
        {"Software\\Edited", "Bytes", os::RESULT_SUCCESS, os::REGTYPE_BINARY, "\x01\x02\x03\x04"},
        {"Software\\Edited", "Gone", os::RESULT_FILE_NOT_FOUND, 0, ""},
        {"Software\\Edited", "Expand", os::RESULT_SUCCESS, os::REGTYPE_EXPAND_SZ, Sz("A")},
        {"Software\\Edited", "Later", os::RESULT_SUCCESS, os::REGTYPE_SZ, Sz("merged")},
        {"Software\\Edited\\Child", "x", os::RESULT_SUCCESS, os::REGTYPE_DWORD, Dword(1)},
        {"Software\\Edited\\Removed", "y", os::RESULT_FILE_NOT_FOUND, 0, ""},
    };
    CSpewCapture spew;
    for (const Expected& row : rows)
    {
        SCOPED_TRACE(std::string(row.pchKey) + " " + row.pchName);
        const Stored stored = Read(row.pchKey, row.pchName);
        EXPECT_EQ(stored.lResult, row.lResult);
        if (row.lResult == os::RESULT_SUCCESS)
        {
            EXPECT_EQ(stored.dwType, row.dwType);
            EXPECT_EQ(stored.bytes, row.bytes);
        }
    }
    EXPECT_EQ(spew.All(), "");
    // Reading changes nothing in the file.
    EXPECT_EQ(CTempFolder::Read(store.Path()), text);
}

// The text of a journal for a store text, holding whole changes.
std::string JournalFor(const std::string& store, const std::vector<std::string>& changes)
{
    std::vector<const char*> texts;
    std::vector<uint32_t> lengths;
    for (const std::string& change : changes)
    {
        texts.push_back(change.data());
        lengths.push_back(static_cast<uint32_t>(change.size()));
    }
    uint32_t cchJournal = 0;
    char* pchJournal =
        os::MakeRegistryJournalText(store.data(), static_cast<uint32_t>(store.size()), texts.data(), lengths.data(),
                                    static_cast<uint32_t>(texts.size()), &cchJournal, nullptr);
    const std::string journal(pchJournal, cchJournal);
    g_pMemAlloc->Free(pchJournal);
    return journal;
}

// An allocator that refuses its n-th plain allocation or growth (counted
// from 1) and passes everything else to the process allocator.
class CFailingAlloc : public CForwardingAlloc
{
public:
    CFailingAlloc(IMemAlloc* pReal, int nFailAt) : CForwardingAlloc(pReal), m_nLeft(nFailAt) {}
    using CForwardingAlloc::Alloc;
    bool m_bFailed = false;

    void* Alloc(size_t nSize) override { return Refuse() ? nullptr : m_pReal->Alloc(nSize); }
    void* Realloc(void* pMem, size_t nSize, const char* pchFileName, int nLine) override
    {
        return Refuse() ? nullptr : m_pReal->Realloc(pMem, nSize, pchFileName, nLine);
    }
    void* Realloc(void* pMem, size_t nSize) override { return Refuse() ? nullptr : m_pReal->Realloc(pMem, nSize); }

private:
    bool Refuse()
    {
        if (--m_nLeft != 0)
            return false;
        m_bFailed = true;
        return true;
    }
    int m_nLeft;
};

void SilentSpew(SpewType_t, const char*) {}

// Memory running out anywhere in reading a store and its journal, or in
// writing the tree back, is never taken for a text that reads and writes
// back whole, and leaves no block behind.
TEST(RegistryStore, ReaderThatRunsOutOfMemoryRefusesTheText)
{
    const std::string store = "REGEDIT4\r\n\r\n"
                              "[HKEY_CURRENT_USER\\Software\\Full]\r\n"
                              "\"Text\"=\"some text\"\r\n"
                              "\"Number\"=dword:0000002a\r\n"
                              "\"Bytes\"=hex:01,02,\\\r\n  03,04\r\n\r\n"
                              "[HKEY_CURRENT_USER\\Software\\Full\\Child]\r\n"
                              "@=hex(2):41,00\r\n\r\n";
    const std::string journal =
        JournalFor(store, {"[HKEY_CURRENT_USER\\Software\\Full]\r\n\"Text\"=-\r\n\"New\"=\"value\"\r\n\r\n",
                           "[-HKEY_CURRENT_USER\\Software\\Full\\Child]\r\n\r\n"});
    const SpewOutputFunc_t pfnWas = SpewOutputFunc(&SilentSpew);
    IMemAlloc* pReal = g_pMemAlloc;
    bool bFailed = true;
    int nFailAt = 1;
    for (; bFailed && nFailAt < 10000; ++nFailAt)
    {
        MemAllocStats_t before, after;
        pReal->GetStats(&before);
        CFailingAlloc failing(pReal, nFailAt);
        g_pMemAlloc = &failing;
        uint32_t nApplied = 0;
        bool bStable = false;
        const bool bRead =
            os::ParseRegistryStoreWithJournal(store.data(), static_cast<uint32_t>(store.size()), journal.data(),
                                              static_cast<uint32_t>(journal.size()), &nApplied, &bStable);
        g_pMemAlloc = pReal;
        pReal->GetStats(&after);
        bFailed = failing.m_bFailed;
        SCOPED_TRACE(nFailAt);
        EXPECT_EQ(after.nLiveBlocks, before.nLiveBlocks);
        if (bFailed)
            EXPECT_FALSE(bRead && bStable);
        else
        {
            EXPECT_TRUE(bRead && bStable);
            EXPECT_EQ(nApplied, 2u);
        }
    }
    SpewOutputFunc(pfnWas);
    // Every allocation the reading makes was refused once.
    EXPECT_FALSE(bFailed);
    EXPECT_GT(nFailAt, 20);
}

// A file that is not a store, or holds a line that cannot be read, or a
// journal beside it whose whole change cannot be read, is reported once and
// refused: no key opens, no write replaces it, and no part of the change is
// applied. Once the store is mended it is read again.
TEST(RegistryStore, MalformedStoreIsRefusedAndLeftAlone)
{
    const std::string section = "REGEDIT4\n[HKEY_CURRENT_USER\\Software\\Bad]\n";
    const std::string good = section + "\"v\"=dword:00000001\n";
    struct Case
    {
        const char* pchWhat;
        std::string text;
        std::string journal = "";
    };
    const Case cases[] = {
        {"another format", "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\Bad]\n"},
        {"binary garbage", std::string("\x7f"
                                       "ELF\x02\x01\x01\0\0\0",
                                       10)},
        {"value before any key", "REGEDIT4\n\"v\"=\"x\"\n"},
        {"unterminated quote", section + "\"v\"=\"x\n"},
        {"text after the quote", section + "\"v\"=\"x\" trailing\n"},
        {"bad hex", section + "\"v\"=hex:0g\n"},
        {"odd hex digit", section + "\"v\"=hex:012\n"},
        {"number too long", section + "\"v\"=dword:123456789\n"},
        {"number without digits", section + "\"v\"=dword:\n"},
        {"unknown value form", section + "\"v\"=float:1.5\n"},
        {"section without end", "REGEDIT4\n[HKEY_CURRENT_USER\\Software\\Bad\n"},
        {"empty key component", "REGEDIT4\n[HKEY_CURRENT_USER\\Software\\\\Bad]\n"},
        {"stray line", section + "this is not a value\n"},
        {"zero byte in a name", section + std::string("\"a\0b\"=dword:1\n", 14)},
        {"a journal change that cannot be read", good,
         JournalFor(good, {"[HKEY_CURRENT_USER\\Software\\Bad]\r\n\"v\"=dword:2\r\n\"w\"=float:1.5\r\n\r\n"})},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.pchWhat);
        CTempFolder folder;
        CStoreFile store(folder.Write("registry.reg", c.text));
        if (!c.journal.empty())
            folder.Write("registry.reg.journal", c.journal);
        CSpewCapture spew;

        os::RegKey* hKey = nullptr;
        EXPECT_EQ(os::RegOpenKeyEx(os::HIVE_CURRENT_USER, "Software", os::ACCESS_KEY_READ, &hKey),
                  os::RESULT_ACCESS_DENIED);
        EXPECT_NE(Write("Software\\New", "v", os::REGTYPE_DWORD, Dword(1)), os::RESULT_SUCCESS);
        EXPECT_EQ(Read("Software\\Bad", "v").lResult, os::RESULT_ACCESS_DENIED);
        EXPECT_EQ(CTempFolder::Read(store.Path()), c.text);
        EXPECT_EQ(CTempFolder::Read(store.Path() + ".journal"), c.journal.empty() ? "<missing>" : c.journal);
        EXPECT_EQ(spew.Count("cannot be read"), 1) << "the refusal is reported once, not once per call";

        folder.Write("registry.reg", "REGEDIT4\n[HKEY_CURRENT_USER\\Software\\Bad]\n\"v\"=dword:00000007\n");
        EXPECT_EQ(Read("Software\\Bad", "v").bytes, Dword(7)) << "the mended store is read";
    }
}

// The store is written as a new file that replaces the old one; a store
// whose folder does not exist yet is created with it.
TEST(RegistryStore, FirstWriteCreatesTheFolderAndLeavesNoTemporaryFile)
{
    CTempFolder folder;
    CStoreFile store(folder.File("data/korva/registry.reg"));
    EXPECT_EQ(Read("Software\\Nothing", "v").lResult, os::RESULT_FILE_NOT_FOUND);
    EXPECT_EQ(CTempFolder::Read(store.Path()), "<missing>") << "a read writes nothing";
    ASSERT_EQ(Write("Software\\First", "v", os::REGTYPE_DWORD, Dword(1)), os::RESULT_SUCCESS);
    EXPECT_EQ(CTempFolder::Read(store.Path()),
              "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software]\r\n\r\n[HKEY_CURRENT_USER\\Software\\First]\r\n"
              "\"v\"=dword:00000001\r\n\r\n");
    EXPECT_EQ(CTempFolder::Read(folder.File("data/korva/registry.reg.tmp." + std::to_string(getpid()))), "<missing>");
}

// A file layer that fails one kind of call on the store's files whose path
// holds a fragment, as a full disk fails it: opens for writing, flushes and
// renames fail, and each write writes half of what it is given until only a
// byte is left, which fails.
enum FailedCall
{
    FAIL_OPEN,
    FAIL_WRITE,
    FAIL_SYNC,
    FAIL_RENAME,
};

struct FailingFiles
{
    FailedCall eCall;
    const char* pchFragment;
    std::vector<std::string> fdPaths;

    static FailingFiles* s_pThis;

    bool Fails(FailedCall eCall, const std::string& path) const
    {
        return eCall == this->eCall && path.find(pchFragment) != std::string::npos;
    }
    std::string PathOf(int fd) const { return fd >= 0 && fd < static_cast<int>(fdPaths.size()) ? fdPaths[fd] : ""; }

    static int Open(const char* pchPath, int nFlags, mode_t nMode)
    {
        if ((nFlags & O_ACCMODE) != O_RDONLY && s_pThis->Fails(FAIL_OPEN, pchPath))
        {
            errno = ENOSPC;
            return -1;
        }
        const int fd = open(pchPath, nFlags, nMode);
        if (fd >= 0)
        {
            s_pThis->fdPaths.resize(std::max<size_t>(s_pThis->fdPaths.size(), fd + 1));
            s_pThis->fdPaths[fd] = pchPath;
        }
        return fd;
    }
    static ssize_t Write(int fd, const void* pBuffer, size_t cub, off_t nOffset)
    {
        if (!s_pThis->Fails(FAIL_WRITE, s_pThis->PathOf(fd)))
            return pwrite(fd, pBuffer, cub, nOffset);
        if (cub > 1)
            return pwrite(fd, pBuffer, cub / 2, nOffset);
        errno = ENOSPC;
        return -1;
    }
    static int Sync(int fd)
    {
        if (s_pThis->Fails(FAIL_SYNC, s_pThis->PathOf(fd)))
        {
            errno = EIO;
            return -1;
        }
        return fsync(fd);
    }
    static int Rename(const char* pchFrom, const char* pchTo)
    {
        if (s_pThis->Fails(FAIL_RENAME, pchFrom))
        {
            errno = ENOSPC;
            return -1;
        }
        return rename(pchFrom, pchTo);
    }
};

FailingFiles* FailingFiles::s_pThis = nullptr;

// A store that cannot be written keeps what it held, whether the write
// appends to the journal or folds it into a new store file, and the change
// is reported as failed at the close that would have written it. The next
// write works.
TEST(RegistryStore, FailedWriteIsReportedAndChangesNothing)
{
    struct Case
    {
        const char* pchWhat;
        FailedCall eCall;
        const char* pchFragment;
        bool bFolds;
    };
    const Case cases[] = {
        {"the journal cannot be opened", FAIL_OPEN, ".journal", false},
        {"the journal's record is written short", FAIL_WRITE, ".journal", false},
        {"the journal cannot be flushed", FAIL_SYNC, ".journal", false},
        {"the new store cannot be made", FAIL_OPEN, ".tmp.", true},
        {"the new store is written short", FAIL_WRITE, ".tmp.", true},
        {"the new store cannot be flushed", FAIL_SYNC, ".tmp.", true},
        {"the new store cannot take the old one's place", FAIL_RENAME, ".tmp.", true},
        {"the fold cannot be noted in the journal", FAIL_WRITE, ".journal", true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.pchWhat);
        CTempFolder folder;
        CStoreFile store(folder.File("registry.reg"));
        // A store file, and a journal holding a change.
        ASSERT_EQ(Write("Software\\Kept", "v", os::REGTYPE_DWORD, Dword(1)), os::RESULT_SUCCESS);
        ASSERT_EQ(Write("Software\\Kept", "w", os::REGTYPE_DWORD, Dword(1)), os::RESULT_SUCCESS);
        const std::string storeBefore = CTempFolder::Read(store.Path());
        const std::string journalBefore = CTempFolder::Read(store.Path() + ".journal");
        ASSERT_NE(journalBefore.find("\"w\"=dword:00000001"), std::string::npos) << journalBefore;
        // A value larger than the store makes the write a fold.
        const std::string bytes = c.bFolds ? std::string(2 * storeBefore.size(), 'x') : Dword(2);

        FailingFiles failing = {c.eCall, c.pchFragment, {}};
        FailingFiles::s_pThis = &failing;
        const os::RegistryStoreFileCalls calls = {FailingFiles::Open, pread, FailingFiles::Write,  ftruncate,
                                                  FailingFiles::Sync, close, FailingFiles::Rename, unlink};
        os::SetRegistryStoreFileCalls(&calls);
        CSpewCapture spew;
        EXPECT_EQ(Write("Software\\Kept", "v", os::REGTYPE_BINARY, bytes), os::RESULT_WRITE_FAULT);
        EXPECT_EQ(Write("Software\\Kept\\New", "x", os::REGTYPE_BINARY, bytes), os::RESULT_WRITE_FAULT);
        os::SetRegistryStoreFileCalls(nullptr);
        EXPECT_EQ(spew.Count("could not be written"), 2);
        EXPECT_EQ(CTempFolder::Read(store.Path()), storeBefore);
        EXPECT_EQ(CTempFolder::Read(store.Path() + ".journal"), journalBefore);
        // What this process holds is the store as it is, not the lost change.
        EXPECT_EQ(Read("Software\\Kept", "v").bytes, Dword(1));
        EXPECT_EQ(Read("Software\\Kept", "w").bytes, Dword(1));
        EXPECT_EQ(Read("Software\\Kept\\New", "x").lResult, os::RESULT_FILE_NOT_FOUND);

        ASSERT_EQ(Write("Software\\Kept", "v", os::REGTYPE_BINARY, bytes), os::RESULT_SUCCESS);
        CStoreFile again(folder.File("./registry.reg"));
        EXPECT_EQ(Read("Software\\Kept", "v").bytes, bytes) << "a later write is read by a later process";
        EXPECT_EQ(Read("Software\\Kept", "w").bytes, Dword(1));
    }
}

// ---------------------------------------------------------- the journal ---

// The records of a journal's text: its "; change" and "; folded" lines.
std::vector<std::string> RecordLines(const std::string& journal)
{
    std::vector<std::string> lines;
    for (size_t iAt = journal.find("\r\n; "); iAt != std::string::npos; iAt = journal.find("\r\n; ", iAt + 2))
    {
        const std::string line = journal.substr(iAt + 2, journal.find("\r\n", iAt + 2) - iAt - 2);
        if (line.compare(0, 9, "; change ") == 0 || line.compare(0, 9, "; folded ") == 0)
            lines.push_back(line.substr(0, 8));
    }
    return lines;
}

// A write leaves the store file alone and appends one record holding its
// change to the journal, until the journal's changes would outgrow the
// store: that write folds them into a new store file. Store and journal are
// REGEDIT4 text that reads, the journal after the store, as the registry.
TEST(RegistryStore, WritesGoToTheJournalUntilItOutgrowsTheStore)
{
    CTempFolder folder;
    CStoreFile store(folder.File("registry.reg"));
    ASSERT_EQ(Write("Software\\Journal", "ballast", os::REGTYPE_BINARY, std::string(1500, '\x42')), os::RESULT_SUCCESS);
    const std::string first = CTempFolder::Read(store.Path());
    ASSERT_GT(first.size(), 4500u);

    int iFold = -1;
    for (int i = 0; i < 200 && iFold < 0; ++i)
    {
        SCOPED_TRACE("write " + std::to_string(i));
        const std::string journalBefore = CTempFolder::Read(store.Path() + ".journal");
        ASSERT_EQ(Write("Software\\Journal", "v" + std::to_string(i), os::REGTYPE_DWORD, Dword(i)), os::RESULT_SUCCESS);
        const std::string journal = CTempFolder::Read(store.Path() + ".journal");
        if (CTempFolder::Read(store.Path()) != first)
        {
            iFold = i;
            // The journal's changes and this one would have outgrown the store.
            EXPECT_GT(journalBefore.size() + 60, first.size());
            std::vector<std::string> records(static_cast<size_t>(i), "; change");
            records.push_back("; folded");
            EXPECT_EQ(RecordLines(journal), records);
            break;
        }
        ASSERT_EQ(RecordLines(journal).size(), static_cast<size_t>(i + 1));
        if (i > 0)
        {
            EXPECT_EQ(journal.compare(0, journalBefore.size(), journalBefore), 0) << "the journal only grows";
        }
        EXPECT_NE(journal.find("\"v" + std::to_string(i) + "\"=dword:"), std::string::npos);
        if (i == 5)
        {
            // The store, then the journal's lines, read as one REGEDIT4 text,
            // hold what the registry holds.
            const std::string both = CTempFolder::Read(store.Path()) + journal.substr(journal.find("\r\n") + 2);
            CStoreFile imported(folder.Write("imported.reg", both));
            EXPECT_EQ(CountValues("Software\\Journal"), 1 + 6);
        }
    }
    ASSERT_GT(iFold, 10) << "the journal is folded only once it outgrows the store";

    // The new store file alone holds every value; the next write starts the
    // journal anew.
    CStoreFile alone(folder.Write("alone.reg", CTempFolder::Read(store.Path())));
    EXPECT_EQ(CountValues("Software\\Journal"), iFold + 2);
    ASSERT_EQ(Write("Software\\Journal", "after", os::REGTYPE_DWORD, Dword(1)), os::RESULT_SUCCESS);
    EXPECT_EQ(RecordLines(CTempFolder::Read(folder.File("alone.reg.journal"))), std::vector<std::string>{"; change"});
}

// A journal whose end is not a whole record (a write cut short by a crash,
// a record damaged, or one left by an earlier journal) is read up to its
// last whole record: a change is applied whole or not at all. The next
// write cuts the rest away, and its own record is read after the whole ones.
TEST(RegistryStore, JournalIsReadUpToItsLastWholeRecord)
{
    // A store, a change of two values, and a last change of two more; made
    // twice, the second journal being the same but for its id.
    const auto Make = [](std::string* pStore, std::string* pJournal)
    {
        CTempFolder made;
        CStoreFile store(made.File("registry.reg"));
        ASSERT_EQ(Write("Software\\Torn", "base", os::REGTYPE_BINARY, std::string(300, 'b')), os::RESULT_SUCCESS);
        os::RegKey* hKey = nullptr;
        for (const char* pchPair : {"ab", "cd"})
        {
            ASSERT_EQ(os::RegCreateKeyEx(os::HIVE_CURRENT_USER, "Software\\Torn", os::ACCESS_KEY_ALL_ACCESS, &hKey),
                      os::RESULT_SUCCESS);
            for (int i = 0; i < 2; ++i)
                os::RegSetValueEx(hKey, std::string(1, pchPair[i]).c_str(), os::REGTYPE_SZ, "text", 5);
            ASSERT_EQ(os::RegCloseKey(hKey), os::RESULT_SUCCESS);
        }
        *pStore = CTempFolder::Read(store.Path());
        *pJournal = CTempFolder::Read(store.Path() + ".journal");
        ASSERT_EQ(RecordLines(*pJournal), std::vector<std::string>(2, "; change")) << *pJournal;
    };
    std::string storeText, journalText, earlierStore, earlier;
    Make(&storeText, &journalText);
    Make(&earlierStore, &earlier);
    ASSERT_EQ(earlierStore, storeText);
    const size_t iLastRecord = journalText.rfind("; change ");

    struct Case
    {
        std::string what;
        std::string journal;
    };
    std::vector<Case> cases;
    for (size_t cch = iLastRecord; cch < journalText.size(); ++cch)
        cases.push_back({"cut after " + std::to_string(cch) + " bytes", journalText.substr(0, cch)});
    std::string flipped = journalText;
    flipped[journalText.size() - 5] ^= 0x20;
    cases.push_back({"a byte of the last change flipped", flipped});
    std::string zeros = journalText;
    std::fill(zeros.begin() + static_cast<long>(iLastRecord), zeros.end(), '\0');
    cases.push_back({"the last change's bytes never written", zeros});
    cases.push_back({"the last change left by an earlier journal",
                     journalText.substr(0, iLastRecord) + earlier.substr(iLastRecord)});
    std::string misnumbered = journalText;
    misnumbered[iLastRecord + 16] = '3';
    cases.push_back({"the last change misnumbered", misnumbered});

    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        CTempFolder folder;
        folder.Write("registry.reg", storeText);
        folder.Write("registry.reg.journal", c.journal);
        {
            CStoreFile store(folder.File("registry.reg"));
            CSpewCapture spew;
            EXPECT_EQ(Read("Software\\Torn", "b").bytes, Sz("text"));
            EXPECT_EQ(Read("Software\\Torn", "c").lResult, os::RESULT_FILE_NOT_FOUND);
            EXPECT_EQ(Read("Software\\Torn", "d").lResult, os::RESULT_FILE_NOT_FOUND);
            EXPECT_EQ(spew.All(), "");
            ASSERT_EQ(Write("Software\\Torn", "e", os::REGTYPE_DWORD, Dword(5)), os::RESULT_SUCCESS);
        }
        const std::string journal = CTempFolder::Read(folder.File("registry.reg.journal"));
        EXPECT_EQ(journal.compare(0, iLastRecord, journalText, 0, iLastRecord), 0);
        EXPECT_EQ(journal.find("; change ", iLastRecord), iLastRecord);
        const std::string last = "\"e\"=dword:00000005\r\n\r\n";
        EXPECT_EQ(journal.substr(journal.size() - last.size()), last) << "what followed is cut away";
        CStoreFile again(folder.File("./registry.reg"));
        EXPECT_EQ(Read("Software\\Torn", "e").bytes, Dword(5));
        EXPECT_EQ(Read("Software\\Torn", "d").lResult, os::RESULT_FILE_NOT_FOUND);
        EXPECT_EQ(CountValues("Software\\Torn"), 4);
    }
}

// A journal whose store file was replaced or edited by hand after the
// journal was started does not apply to it: the store is read as it is, the
// journal's changes are reported once and not applied, and the next write
// keeps them aside for a person to look at.
TEST(RegistryStore, JournalOfAnotherStoreIsNotApplied)
{
    struct Case
    {
        const char* pchWhat;
        bool bRemoveStore;
    };
    const Case cases[] = {
        {"the store edited by hand", false},
        {"the store removed by hand", true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.pchWhat);
        CTempFolder folder;
        std::string journal;
        {
            CStoreFile store(folder.File("registry.reg"));
            ASSERT_EQ(Write("Software\\Hand", "kept", os::REGTYPE_DWORD, Dword(1)), os::RESULT_SUCCESS);
            ASSERT_EQ(Write("Software\\Hand", "journaled", os::REGTYPE_DWORD, Dword(2)), os::RESULT_SUCCESS);
            journal = CTempFolder::Read(store.Path() + ".journal");
        }
        if (c.bRemoveStore)
            remove(folder.File("registry.reg").c_str());
        else
            folder.Write("registry.reg",
                         "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Hand]\r\n\"edited\"=dword:3\r\n");

        CStoreFile store(folder.File("registry.reg"));
        CSpewCapture spew;
        EXPECT_EQ(Read("Software\\Hand", "journaled").lResult, os::RESULT_FILE_NOT_FOUND);
        EXPECT_EQ(Read("Software\\Hand", "edited").lResult,
                  c.bRemoveStore ? os::RESULT_FILE_NOT_FOUND : os::RESULT_SUCCESS);
        EXPECT_EQ(spew.Count("changed by hand after its journal"), 1) << spew.All();
        ASSERT_EQ(Write("Software\\Hand", "new", os::REGTYPE_DWORD, Dword(4)), os::RESULT_SUCCESS);
        EXPECT_EQ(CTempFolder::Read(store.Path() + ".journal.unapplied"), journal);
        EXPECT_EQ(spew.Count("changed by hand after its journal"), 1);

        CStoreFile again(folder.File("./registry.reg"));
        EXPECT_EQ(Read("Software\\Hand", "new").bytes, Dword(4));
        EXPECT_EQ(Read("Software\\Hand", "journaled").lResult, os::RESULT_FILE_NOT_FOUND);
    }
}

// ------------------------------------------------ where the store lives ---

// A store path that is a symbolic link is read and written through: the
// link stays, the file it names is replaced by each new store, and the
// journal, the lock and the new stores live beside that file.
TEST(RegistryStore, StoreBehindALinkIsWrittenWhereTheLinkPoints)
{
    struct Case
    {
        const char* pchWhat;
        std::vector<std::pair<std::string, std::string>> links; // link, what it names
        bool bTargetExists;
    };
    CTempFolder folder;
    const Case cases[] = {
        {"a relative link", {{"registry.reg", "../dotfiles/registry.reg"}}, true},
        {"an absolute link", {{"registry.reg", folder.File("dotfiles/registry.reg")}}, true},
        {"a link to a link", {{"registry.reg", "middle.reg"}, {"middle.reg", "../dotfiles/registry.reg"}}, true},
        {"a link to a store not made yet", {{"registry.reg", "../dotfiles/registry.reg"}}, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.pchWhat);
        const std::string target = folder.File("dotfiles/registry.reg");
        const std::string home = folder.File("home");
        std::filesystem::remove_all(folder.File("dotfiles"));
        std::filesystem::remove_all(home);
        std::filesystem::create_directories(home);
        if (c.bTargetExists)
            folder.Write("dotfiles/registry.reg", "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Linked]\r\n"
                                                  "\"there\"=dword:00000001\r\n\r\n");
        else
            std::filesystem::create_directories(folder.File("dotfiles"));
        for (const auto& link : c.links)
            ASSERT_EQ(symlink(link.second.c_str(), (home + "/" + link.first).c_str()), 0);

        {
            CStoreFile store(home + "/registry.reg");
            ASSERT_EQ(Write("Software\\Linked", "first", os::REGTYPE_DWORD, Dword(2)), os::RESULT_SUCCESS);
            ASSERT_EQ(Write("Software\\Linked", "second", os::REGTYPE_DWORD, Dword(3)), os::RESULT_SUCCESS);
            ASSERT_EQ(os::FoldRegistryStore(), os::RESULT_SUCCESS);
            ASSERT_EQ(Write("Software\\Linked", "third", os::REGTYPE_DWORD, Dword(4)), os::RESULT_SUCCESS);
        }
        struct stat st;
        ASSERT_EQ(lstat((home + "/registry.reg").c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link stays a link";
        const std::string text = CTempFolder::Read(target);
        EXPECT_NE(text.find("\"second\"=dword:00000003"), std::string::npos) << text;
        EXPECT_NE(CTempFolder::Read(target + ".journal").find("\"third\"=dword:00000004"), std::string::npos);
        EXPECT_EQ(CTempFolder::Read(target + ".lock").size(), 8u);
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(home))
            names.push_back(entry.path().filename().string());
        EXPECT_EQ(names.size(), c.links.size()) << "nothing but the links beside the link";

        CStoreFile store(target);
        EXPECT_EQ(Read("Software\\Linked", "there").lResult,
                  c.bTargetExists ? os::RESULT_SUCCESS : os::RESULT_FILE_NOT_FOUND);
        EXPECT_EQ(Read("Software\\Linked", "third").bytes, Dword(4));
    }
}

// Takes away the right to write a folder for the life of the scope: its mode
// says so, and a test run by the administrator, whom modes do not stop, acts
// as the user "nobody" meanwhile.
class CFolderNotWritable
{
public:
    explicit CFolderNotWritable(const std::string& folder) : m_folder(folder)
    {
        chmod(folder.c_str(), 0555);
        m_bWasAdministrator = geteuid() == 0;
        if (m_bWasAdministrator)
        {
            EXPECT_EQ(seteuid(65534), 0);
        }
    }
    ~CFolderNotWritable()
    {
        if (m_bWasAdministrator)
        {
            EXPECT_EQ(seteuid(0), 0);
        }
        chmod(m_folder.c_str(), 0755);
    }

private:
    std::string m_folder;
    bool m_bWasAdministrator;
};

// A store, and its journal, in a folder the user cannot write are read, with
// or without a lock file beside them; a write fails and changes nothing.
TEST(RegistryStore, StoreInAFolderTheUserCannotWriteIsRead)
{
    for (bool bLockFile : {true, false})
    {
        SCOPED_TRACE(bLockFile ? "with a lock file" : "without a lock file");
        CTempFolder folder;
        const std::string path = folder.File("shared/registry.reg");
        {
            CStoreFile store(path);
            ASSERT_EQ(Write("Software\\Shared", "stored", os::REGTYPE_DWORD, Dword(1)), os::RESULT_SUCCESS);
            ASSERT_EQ(Write("Software\\Shared", "journaled", os::REGTYPE_DWORD, Dword(2)), os::RESULT_SUCCESS);
        }
        if (!bLockFile)
        {
            ASSERT_EQ(remove((path + ".lock").c_str()), 0);
        }
        const std::string store = CTempFolder::Read(path);
        const std::string journal = CTempFolder::Read(path + ".journal");
        {
            CFolderNotWritable notWritable(folder.File("shared"));
            CStoreFile reader(folder.File("shared/./registry.reg"));
            CSpewCapture spew;
            EXPECT_EQ(Read("Software\\Shared", "stored").bytes, Dword(1));
            EXPECT_EQ(Read("Software\\Shared", "journaled").bytes, Dword(2));
            EXPECT_EQ(Write("Software\\Shared", "written", os::REGTYPE_DWORD, Dword(3)), os::RESULT_ACCESS_DENIED);
            EXPECT_EQ(Read("Software\\Shared", "written").lResult, os::RESULT_FILE_NOT_FOUND);
            EXPECT_EQ(spew.All(), "");
        }
        EXPECT_EQ(CTempFolder::Read(path), store);
        EXPECT_EQ(CTempFolder::Read(path + ".journal"), journal);
        EXPECT_EQ(CTempFolder::Read(path + ".lock"), bLockFile ? CTempFolder::Read(path + ".lock") : "<missing>");
    }
}

// A FIFO in the place of the store, its journal or its lock file is refused
// at once: the registry call fails rather than waiting for a writer that
// never comes.
TEST(RegistryStore, FifoInPlaceOfAStoreFileIsRefusedAtOnce)
{
    for (const char* pchSuffix : {"", ".journal", ".lock"})
    {
        SCOPED_TRACE(std::string("registry.reg") + pchSuffix);
        CTempFolder folder;
        CStoreFile store(folder.File("registry.reg"));
        if (pchSuffix[0])
        {
            ASSERT_EQ(Write("Software\\Fifo", "v", os::REGTYPE_DWORD, Dword(1)), os::RESULT_SUCCESS);
        }
        remove((store.Path() + pchSuffix).c_str());
        ASSERT_EQ(mkfifo((store.Path() + pchSuffix).c_str(), 0600), 0);

        const pid_t pid = fork();
        if (pid == 0)
        {
            const bool bRefused = Read("Software\\Fifo", "v").lResult == os::RESULT_ACCESS_DENIED &&
                                  Write("Software\\Fifo", "w", os::REGTYPE_DWORD, Dword(2)) != os::RESULT_SUCCESS;
            _exit(bRefused ? 0 : 1);
        }
        int nStatus = 0;
        pid_t ended = 0;
        for (int i = 0; i < 500 && (ended = waitpid(pid, &nStatus, WNOHANG)) == 0; ++i)
            usleep(10000);
        if (ended == 0)
        {
            kill(pid, SIGKILL);
            waitpid(pid, &nStatus, 0);
            ADD_FAILURE() << "the registry call waited on the FIFO";
        }
        else
            EXPECT_TRUE(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0) << "the store was not refused";
    }
}

// ------------------------------------------------- several processes ---

// Starts a process that writes values v0, v1, ... of a key, each in an
// open-act-close of its own, and folds the journal into the store after
// every nFoldEvery-th write when asked.
pid_t StartWriter(const std::string& key, int nCount, int nFoldEvery = 0)
{
    const std::string count = std::to_string(nCount);
    const std::string foldEvery = std::to_string(nFoldEvery);
    const pid_t pid = fork();
    if (pid == 0)
    {
        execl(KORVA_REGISTRY_STRESS, KORVA_REGISTRY_STRESS, key.c_str(), count.c_str(), foldEvery.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    return pid;
}

int WaitFor(pid_t pid)
{
    int nStatus = 0;
    while (waitpid(pid, &nStatus, 0) < 0 && errno == EINTR)
    {
    }
    return nStatus;
}

// Processes that write at the same time lose nothing of each other's,
// whether a write appends to the journal, folds it into the store when it
// outgrows the store, or folds it on demand.
TEST(RegistryStore, ConcurrentWritersLoseNothing)
{
    CTempFolder folder;
    CStoreFile store(folder.File("registry.reg"));
    const int nCount = 100;
    const pid_t a = StartWriter("Software\\Stress\\A", nCount);
    const pid_t b = StartWriter("Software\\Stress\\B", nCount, 7);
    // This process writes too, into the same key as one of them.
    for (int i = 0; i < nCount; ++i)
        ASSERT_EQ(Write("Software\\Stress\\A", "mine" + std::to_string(i), os::REGTYPE_DWORD, Dword(i)),
                  os::RESULT_SUCCESS);
    const int nStatusA = WaitFor(a);
    const int nStatusB = WaitFor(b);
    ASSERT_TRUE(WIFEXITED(nStatusA) && WEXITSTATUS(nStatusA) == 0);
    ASSERT_TRUE(WIFEXITED(nStatusB) && WEXITSTATUS(nStatusB) == 0);

    EXPECT_EQ(CountValues("Software\\Stress\\A"), 2 * nCount);
    EXPECT_EQ(CountValues("Software\\Stress\\B"), nCount);
    for (int i = 0; i < nCount; i += 37)
    {
        EXPECT_EQ(Read("Software\\Stress\\A", "v" + std::to_string(i)).bytes, Dword(i));
        EXPECT_EQ(Read("Software\\Stress\\B", "v" + std::to_string(i)).bytes, Dword(i));
    }

    // Folded, the store file alone holds everything.
    ASSERT_EQ(os::FoldRegistryStore(), os::RESULT_SUCCESS);
    CStoreFile alone(folder.Write("alone.reg", CTempFolder::Read(store.Path())));
    EXPECT_EQ(CountValues("Software\\Stress\\A"), 2 * nCount);
    EXPECT_EQ(CountValues("Software\\Stress\\B"), nCount);
}

// A process that holds the store as it last read it sees what another
// process changed since: records appended to the journal (of which it reads
// just the new ones), a fold into a new store file, a journal started on
// that file, and a journal started anew in place (a fold into a store file
// that held all there was) after a change this process never read, grown
// past the end of the one it had read.
TEST(RegistryStore, ReaderSeesAnotherProcessesAppendsAndFolds)
{
    CTempFolder folder;
    CStoreFile store(folder.File("registry.reg"));
    ASSERT_EQ(Write("Software\\Follow", "ballast", os::REGTYPE_BINARY, std::string(2000, 'f')), os::RESULT_SUCCESS);

    const auto Set = [](const char* pchName, uint32_t dw)
    { return Write("Software\\Follow", pchName, os::REGTYPE_DWORD, Dword(dw)) == os::RESULT_SUCCESS; };
    const auto Delete = [](const char* pchName)
    {
        os::RegKey* hKey = nullptr;
        os::RegOpenKeyEx(os::HIVE_CURRENT_USER, "Software\\Follow", os::ACCESS_KEY_ALL_ACCESS, &hKey);
        const long lResult = os::RegDeleteValue(hKey, pchName);
        return os::RegCloseKey(hKey) == os::RESULT_SUCCESS && lResult == os::RESULT_SUCCESS;
    };
    struct Step
    {
        const char* pchWhat;
        std::function<bool()> fn;
    };
    const Step steps[] = {
        {"an append", [&] { return Set("a", 1); }},
        {"appends", [&] { return Set("b", 2) && Set("c", 3) && Delete("a"); }},
        {"a fold", [&] { return Set("d", 4) && os::FoldRegistryStore() == os::RESULT_SUCCESS; }},
        {"a journal started on the new store", [&] { return Set("gone", 5); }},
        // The store file holds all there is again: the fold starts the
        // journal anew, in the same file, which then grows past the old
        // one's end.
        {"the journal started anew in place, and grown",
         [&]
         {
             return Delete("gone") && os::FoldRegistryStore() == os::RESULT_SUCCESS && Set("e", 6) && Set("f", 7) &&
                    Set("g", 8) && Set("h", 9) && Set("i", 10);
         }},
    };
    for (const Step& step : steps)
    {
        SCOPED_TRACE(step.pchWhat);
        const std::string before = DumpRegistry();
        const std::string seen = folder.File("seen.txt");
        const pid_t pid = fork();
        if (pid == 0)
        {
            const bool bDone = step.fn();
            FILE* pFile = fopen(seen.c_str(), "wb");
            const std::string dump = DumpRegistry();
            fwrite(dump.data(), 1, dump.size(), pFile);
            fclose(pFile);
            _exit(bDone ? 0 : 1);
        }
        const int nStatus = WaitFor(pid);
        ASSERT_TRUE(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0);
        const std::string after = CTempFolder::Read(seen);
        ASSERT_NE(after, before);
        EXPECT_EQ(DumpRegistry(), after);
    }
}

// A writer killed at any moment, appending to the journal or folding it into
// the store, leaves a store that reads, holding the values it wrote in order
// up to some point and nothing torn.
TEST(RegistryStore, KilledWriterLeavesTheOldOrTheNewStore)
{
    CTempFolder folder;
    CStoreFile store(folder.File("registry.reg"));
    // A large value makes each write take long enough to be cut into.
    ASSERT_EQ(Write("Software\\Ballast", "big", os::REGTYPE_BINARY, std::string(400000, '\x5a')), os::RESULT_SUCCESS);

    int nPrevious = 0;
    for (int iRound = 0; iRound < 12; ++iRound)
    {
        SCOPED_TRACE("round " + std::to_string(iRound));
        const pid_t pid = StartWriter("Software\\Killed", 100000, iRound % 2 ? 3 : 0);
        usleep(static_cast<useconds_t>(20000 + 9000 * iRound));
        // The first writer gets at least one value in however loaded the
        // machine is, so that every later round has values to keep.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (iRound == 0 && CountValues("Software\\Killed") <= 0 && std::chrono::steady_clock::now() < deadline)
            usleep(2000);
        kill(pid, SIGKILL);
        WaitFor(pid);

        // The store reads; the writer's key exists once its first write is in.
        ASSERT_EQ(Read("Software\\Ballast", "big").lResult, os::RESULT_SUCCESS);
        const int nValues = std::max(CountValues("Software\\Killed"), 0);
        ASSERT_GE(nValues, nPrevious) << "a written value was lost";
        for (int i = 0; i < nValues; ++i)
            ASSERT_EQ(Read("Software\\Killed", "v" + std::to_string(i)).bytes, Dword(i));
        EXPECT_EQ(Read("Software\\Ballast", "big").bytes.size(), 400000u);
        // The writer starts again from v0: the values only ever grow.
        nPrevious = nValues;
    }
    EXPECT_GT(nPrevious, 0) << "no writer got far enough to test anything";

    // The next write clears away the new stores the killed writers left.
    ASSERT_EQ(Write("Software\\Killed", "after", os::REGTYPE_DWORD, Dword(1)), os::RESULT_SUCCESS);
    DIR* pDir = opendir(folder.Path().c_str());
    ASSERT_NE(pDir, nullptr);
    std::vector<std::string> names;
    while (struct dirent* pEntry = readdir(pDir))
        names.push_back(pEntry->d_name);
    closedir(pDir);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names,
              (std::vector<std::string>{".", "..", "registry.reg", "registry.reg.journal", "registry.reg.lock"}));
}

} // namespace

#endif // !KORVA_PLATFORM_WINDOWS
