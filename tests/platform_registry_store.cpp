// The registry store of POSIX systems: one REGEDIT4 text file that every
// registry call reads, changes and writes whole. What it keeps, how it reads
// a file written or edited by hand, how it refuses a file it cannot read, and
// what concurrent and killed writers leave behind.

#include "platform/platform.h"

#if !KORVA_PLATFORM_WINDOWS

#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/os/os.h"
#include "tests/support/spewcapture.h"
#include "tests/support/tempfolder.h"

namespace
{

// Points the store at a file of the test's own for the life of the scope.
class CStoreFile
{
public:
    explicit CStoreFile(const std::string& path) : m_path(path)
    {
        const char* pchWas = getenv("KORVA_REGISTRY_FILE");
        m_bHadWas = pchWas != nullptr;
        m_was = pchWas ? pchWas : "";
        setenv("KORVA_REGISTRY_FILE", path.c_str(), 1);
    }
    ~CStoreFile()
    {
        if (m_bHadWas)
            setenv("KORVA_REGISTRY_FILE", m_was.c_str(), 1);
        else
            unsetenv("KORVA_REGISTRY_FILE");
    }
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
    std::string m_was;
    bool m_bHadWas;
};

struct Stored
{
    long lResult;
    uint32_t dwType;
    std::string bytes;
};

long Write(const std::string& key, const std::string& name, uint32_t dwType, const std::string& bytes)
{
    os::RegKey* hKey = nullptr;
    long lResult = os::RegCreateKeyEx(os::HIVE_CURRENT_USER, key.c_str(), os::ACCESS_KEY_ALL_ACCESS, &hKey);
    if (lResult != os::RESULT_SUCCESS)
        return lResult;
    lResult = os::RegSetValueEx(hKey, name.c_str(), dwType, bytes.data(), static_cast<uint32_t>(bytes.size()));
    const long lClose = os::RegCloseKey(hKey);
    return lResult != os::RESULT_SUCCESS ? lResult : lClose;
}

Stored Read(const std::string& key, const std::string& name)
{
    Stored stored = {0, 0, ""};
    os::RegKey* hKey = nullptr;
    stored.lResult = os::RegOpenKeyEx(os::HIVE_CURRENT_USER, key.c_str(), os::ACCESS_KEY_READ, &hKey);
    if (stored.lResult != os::RESULT_SUCCESS)
        return stored;
    uint32_t cbData = 0;
    stored.lResult = os::RegQueryValueEx(hKey, name.c_str(), &stored.dwType, nullptr, &cbData);
    if (stored.lResult == os::RESULT_SUCCESS)
    {
        stored.bytes.resize(cbData);
        stored.lResult = os::RegQueryValueEx(hKey, name.c_str(), &stored.dwType, &stored.bytes[0], &cbData);
    }
    os::RegCloseKey(hKey);
    return stored;
}

std::string Dword(uint32_t dw)
{
    return std::string(reinterpret_cast<const char*>(&dw), 4);
}

std::string Sz(const std::string& text)
{
    return text + '\0';
}

// The number of values of a key, or -1 when it cannot be opened.
int CountValues(const std::string& key)
{
    os::RegKey* hKey = nullptr;
    if (os::RegOpenKeyEx(os::HIVE_CURRENT_USER, key.c_str(), os::ACCESS_KEY_READ, &hKey) != os::RESULT_SUCCESS)
        return -1;
    uint32_t nValues = 0;
    os::RegQueryInfoKey(hKey, nullptr, nullptr, &nValues, nullptr, nullptr);
    os::RegCloseKey(hKey);
    return static_cast<int>(nValues);
}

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

// Every value is kept with its type and bytes, through the file: a second
// store file made from the first reads the same.
TEST(RegistryStore, ValuesOfEveryKindSurviveTheFile)
{
    CTempFolder folder;
    const std::vector<ValueCase> cases = AwkwardValues();
    const std::string key = "Software\\Awkward [key] = \"name\"\\caf\xc3\xa9";
    {
        CStoreFile store(folder.File("registry.reg"));
        for (const ValueCase& c : cases)
            ASSERT_EQ(Write(key, c.name, c.dwType, c.bytes), os::RESULT_SUCCESS) << c.pchWhat;
    }
    const std::string text = CTempFolder::Read(folder.File("registry.reg"));
    ASSERT_EQ(text.compare(0, 10, "REGEDIT4\r\n"), 0) << text.substr(0, 40);
    EXPECT_NE(text.find("\r\n[HKEY_CURRENT_USER\\Software\\Awkward [key] = \"name\"\\caf\xc3\xa9]\r\n"), std::string::npos);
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
    const std::string text = CTempFolder::Read(store.Path());
    EXPECT_NE(text.find("[HKEY_CURRENT_USER\\Software\\MixedCase]\r\n\"Value\"=dword:00000005\r\n"),
              std::string::npos)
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
        "\\Software\\Leading",
        "Software\\\\Empty",
        "Software\\" + std::string(256, 'n'),
        "Software\\Control\x01",
        deep,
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
    EXPECT_EQ(Write("Software\\" + std::string(255, 'n') + "\\", "v", os::REGTYPE_DWORD, Dword(1)),
              os::RESULT_SUCCESS);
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

// A file that is not a store, or holds a line that cannot be read, is
// reported once and refused: no key opens, and no write replaces it. Once it
// is mended it is read again.
TEST(RegistryStore, MalformedStoreIsRefusedAndLeftAlone)
{
    const std::string section = "REGEDIT4\n[HKEY_CURRENT_USER\\Software\\Bad]\n";
    struct Case
    {
        const char* pchWhat;
        std::string text;
    };
    const Case cases[] = {
        {"another format", "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\Bad]\n"},
        {"binary garbage", std::string("\x7f" "ELF\x02\x01\x01\0\0\0", 10)},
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
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.pchWhat);
        CTempFolder folder;
        CStoreFile store(folder.Write("registry.reg", c.text));
        CSpewCapture spew;

        os::RegKey* hKey = nullptr;
        EXPECT_EQ(os::RegOpenKeyEx(os::HIVE_CURRENT_USER, "Software", os::ACCESS_KEY_READ, &hKey),
                  os::RESULT_ACCESS_DENIED);
        EXPECT_NE(Write("Software\\New", "v", os::REGTYPE_DWORD, Dword(1)), os::RESULT_SUCCESS);
        EXPECT_EQ(Read("Software\\Bad", "v").lResult, os::RESULT_ACCESS_DENIED);
        EXPECT_EQ(CTempFolder::Read(store.Path()), c.text);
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
    EXPECT_EQ(CTempFolder::Read(folder.File("data/korva/registry.reg.tmp." + std::to_string(getpid()))),
              "<missing>");
}

// A store that cannot be written keeps what it held, and the change is
// reported as failed at the close that would have written it.
TEST(RegistryStore, FailedWriteIsReportedAndChangesNothing)
{
    CTempFolder folder;
    CStoreFile store(folder.File("registry.reg"));
    ASSERT_EQ(Write("Software\\Kept", "v", os::REGTYPE_DWORD, Dword(1)), os::RESULT_SUCCESS);
    const std::string before = CTempFolder::Read(store.Path());
    // The new store cannot be made where it is written first.
    const std::string temp = store.Path() + ".tmp." + std::to_string(getpid());
    ASSERT_EQ(mkdir(temp.c_str(), 0700), 0);

    CSpewCapture spew;
    EXPECT_EQ(Write("Software\\Kept", "v", os::REGTYPE_DWORD, Dword(2)), os::RESULT_WRITE_FAULT);
    EXPECT_EQ(Write("Software\\Kept\\New", "w", os::REGTYPE_DWORD, Dword(3)), os::RESULT_WRITE_FAULT);
    EXPECT_EQ(spew.Count("could not be written"), 2);
    EXPECT_EQ(CTempFolder::Read(store.Path()), before);
    // What this process holds is the store as it is, not the lost change.
    EXPECT_EQ(Read("Software\\Kept", "v").bytes, Dword(1));
    EXPECT_EQ(Read("Software\\Kept\\New", "w").lResult, os::RESULT_FILE_NOT_FOUND);
    rmdir(temp.c_str());
}

// ------------------------------------------------- several processes ---

pid_t StartWriter(const std::string& key, int nCount)
{
    const pid_t pid = fork();
    if (pid == 0)
    {
        execl(KORVA_REGISTRY_STRESS, KORVA_REGISTRY_STRESS, key.c_str(), std::to_string(nCount).c_str(),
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

// Two processes that write at the same time lose nothing of each other's.
TEST(RegistryStore, ConcurrentWritersLoseNothing)
{
    CTempFolder folder;
    CStoreFile store(folder.File("registry.reg"));
    const int nCount = 100;
    const pid_t a = StartWriter("Software\\Stress\\A", nCount);
    const pid_t b = StartWriter("Software\\Stress\\B", nCount);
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
}

// A writer killed at any moment leaves a store that reads, holding the
// values it wrote in order up to some point and nothing torn.
TEST(RegistryStore, KilledWriterLeavesTheOldOrTheNewStore)
{
    CTempFolder folder;
    CStoreFile store(folder.File("registry.reg"));
    // A large value makes each write take long enough to be cut into.
    ASSERT_EQ(Write("Software\\Ballast", "big", os::REGTYPE_BINARY, std::string(400000, '\x5a')),
              os::RESULT_SUCCESS);

    int nPrevious = 0;
    for (int iRound = 0; iRound < 12; ++iRound)
    {
        SCOPED_TRACE("round " + std::to_string(iRound));
        const pid_t pid = StartWriter("Software\\Killed", 100000);
        usleep(static_cast<useconds_t>(20000 + 9000 * iRound));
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
    EXPECT_EQ(names, (std::vector<std::string>{".", "..", "registry.reg", "registry.reg.lock"}));
}

} // namespace

#endif // !KORVA_PLATFORM_WINDOWS
