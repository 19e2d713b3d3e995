// The default registry: every operation on the system's registry (the store
// file on POSIX, the real registry under Wine), the type checks and their
// reports, and the failures of a root that does not exist.

#include <gtest/gtest.h>

#include "platform/platform.h"

#include <string.h>
#if !KORVA_PLATFORM_WINDOWS
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <functional>
#include <string>

#include "installscript/registry.h"
#include "platform/os/os.h"
#include "tests/support/spewcapture.h"

namespace
{

// Every test here writes under the current user root.
const RegistryRoot HKCU = REGISTRY_ROOT_CURRENT_USER;
// Root of everything these tests write; the fixture deletes it before and after each test.
const char* const TEST_KEY = "Software\\Nimbel\\KorvaTests\\RegistryDefault";

// Builds a key path under TEST_KEY, joined with a backslash.
std::string Key(const std::string& below)
{
    return std::string(TEST_KEY) + "\\" + below;
}

// Writes a value of any type with any bytes, past the interface's own writers.
void SetRaw(const std::string& key, const char* pchName, uint32_t dwType, const void* pData, uint32_t cbData)
{
    os::RegKey* hKey = nullptr;
    ASSERT_EQ(os::RegCreateKeyEx(os::HIVE_CURRENT_USER, key.c_str(), os::ACCESS_KEY_ALL_ACCESS, &hKey),
              os::RESULT_SUCCESS);
    EXPECT_EQ(os::RegSetValueEx(hKey, pchName, dwType, pData, cbData), os::RESULT_SUCCESS);
    EXPECT_EQ(os::RegCloseKey(hKey), os::RESULT_SUCCESS);
}

// The type and size of a stored value, read past the interface.
bool QueryRaw(const std::string& key, const char* pchName, uint32_t* pdwType, uint32_t* pcbData)
{
    os::RegKey* hKey = nullptr;
    if (os::RegOpenKeyEx(os::HIVE_CURRENT_USER, key.c_str(), os::ACCESS_KEY_READ, &hKey) != os::RESULT_SUCCESS)
        return false;
    *pcbData = 0;
    const bool bFound = os::RegQueryValueEx(hKey, pchName, pdwType, nullptr, pcbData) == os::RESULT_SUCCESS;
    os::RegCloseKey(hKey);
    return bFound;
}

// Deleting the test key in both SetUp and TearDown keeps one test's leftovers out of the next,
// even after a failure; the result is ignored because the key is often absent.
class RegistryDefaultTest : public ::testing::Test
{
protected:
    void SetUp() override { m_registry.DeleteKey(HKCU, TEST_KEY); }
    void TearDown() override { m_registry.DeleteKey(HKCU, TEST_KEY); }

    CRegistryDefault m_registry;
};

TEST_F(RegistryDefaultTest, WrittenValuesReadBackByAnyLetterCase)
{
    const std::string key = Key("Values");
    ASSERT_TRUE(m_registry.WriteString(HKCU, key.c_str(), "Text", "hello, world"));
    ASSERT_TRUE(m_registry.WriteDWORD(HKCU, key.c_str(), "Number", 0xDEADBEEF));
    // Zero and 0xFF bytes, at the ends and in the middle, check that binary data comes back
    // unchanged.
    const uint8_t rgBytes[] = {0, 1, 0xFF, 0x7F, 0};
    ASSERT_TRUE(m_registry.WriteBinary(HKCU, key.c_str(), "Bytes", rgBytes, sizeof(rgBytes)));
    // An empty name addresses the key's unnamed value.
    ASSERT_TRUE(m_registry.WriteString(HKCU, key.c_str(), "", "unnamed"));
    // A second write replaces the value, whatever the spelling of its name.
    ASSERT_TRUE(m_registry.WriteDWORD(HKCU, key.c_str(), "NUMBER", 7));

    CSpewCapture spew;
    // Key path and value names in a different letter case must still find the values.
    const std::string upper = "SOFTWARE\\NIMBEL\\KORVATESTS\\REGISTRYDEFAULT\\VALUES";
    char szText[64];
    EXPECT_TRUE(m_registry.ReadString(HKCU, upper.c_str(), "TEXT", szText, sizeof(szText)));
    EXPECT_STREQ(szText, "hello, world");
    EXPECT_TRUE(m_registry.ReadString(HKCU, key.c_str(), "", szText, sizeof(szText)));
    EXPECT_STREQ(szText, "unnamed");
    uint32_t dwValue = 0;
    EXPECT_TRUE(m_registry.ReadDWORD(HKCU, key.c_str(), "number", &dwValue));
    EXPECT_EQ(dwValue, 7u);
    uint8_t rgRead[16] = {};
    uint32_t cubRead = sizeof(rgRead);
    EXPECT_TRUE(m_registry.ReadBinary(HKCU, key.c_str(), "bytes", rgRead, &cubRead));
    ASSERT_EQ(cubRead, sizeof(rgBytes));
    EXPECT_EQ(memcmp(rgRead, rgBytes, sizeof(rgBytes)), 0);
    // None of the reads above may produce a report.
    EXPECT_EQ(spew.All(), "");

    // The text is stored with its terminator.
    uint32_t dwType = 0, cbData = 0;
    ASSERT_TRUE(QueryRaw(key, "Text", &dwType, &cbData));
    EXPECT_EQ(dwType, os::REGTYPE_SZ);
    // "hello, world" is 12 characters, so 13 bytes are stored.
    EXPECT_EQ(cbData, strlen("hello, world") + 1);

    uint32_t nValues = 0, cchMaxName = 0, cbMax = 0;
    EXPECT_TRUE(m_registry.GetValueInfo(HKCU, key.c_str(), &nValues, &cchMaxName, &cbMax));
    // Four values: Text, Number, Bytes and the unnamed one; writing "NUMBER" replaced Number
    // instead of adding a fifth.
    EXPECT_EQ(nValues, 4u);
    // Longest name: "Number" at 6, ahead of "Bytes" at 5 and "Text" at 4.
    EXPECT_EQ(cchMaxName, strlen("Number"));
    // Windows may count the largest data as its wide-character form.
    EXPECT_GE(cbMax, strlen("hello, world") + 1);
}

TEST_F(RegistryDefaultTest, ReadsOfWhatIsNotThereFailQuietly)
{
    const std::string key = Key("Sparse");
    ASSERT_TRUE(m_registry.WriteDWORD(HKCU, key.c_str(), "there", 1));
    // A DWORD read asks for 4 bytes: a larger value does not fit.
    const uint8_t rgEight[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // Stored as binary so the reads below meet a value larger than either read allows.
    ASSERT_TRUE(m_registry.WriteBinary(HKCU, key.c_str(), "eight", rgEight, sizeof(rgEight)));

    CSpewCapture spew;
    const std::string missing = Key("Missing");
    char szText[16];
    uint32_t dwValue;
    uint8_t rgBytes[4];
    uint32_t cubBytes = sizeof(rgBytes);
    uint32_t nCount, cchMax, cbMax;
    char szName[32];
    // Each read, enumeration and deletion here fails, and none of them reports anything.
    EXPECT_FALSE(m_registry.ReadString(HKCU, key.c_str(), "absent", szText, sizeof(szText)));
    EXPECT_FALSE(m_registry.ReadDWORD(HKCU, missing.c_str(), "there", &dwValue));
    // The eight-byte value does not fit the four bytes a DWORD read asks for.
    EXPECT_FALSE(m_registry.ReadDWORD(HKCU, key.c_str(), "eight", &dwValue));
    // The buffer holds 4 bytes and the value has 8, so the read fails.
    EXPECT_FALSE(m_registry.ReadBinary(HKCU, key.c_str(), "eight", rgBytes, &cubBytes));
    EXPECT_FALSE(m_registry.GetSubKeyInfo(HKCU, missing.c_str(), &nCount, &cchMax));
    EXPECT_FALSE(m_registry.GetValueInfo(HKCU, missing.c_str(), &nCount, &cchMax, &cbMax));
    // An enumeration of a missing key returns a length of 0.
    EXPECT_EQ(m_registry.EnumKey(HKCU, missing.c_str(), 0, szName, sizeof(szName)), 0);
    EXPECT_EQ(m_registry.EnumValue(HKCU, missing.c_str(), 0, szName, sizeof(szName), &dwValue), 0);
    EXPECT_FALSE(m_registry.DeleteKey(HKCU, missing.c_str()));
    EXPECT_EQ(spew.All(), "");
}

// A read of the wrong type is reported and still succeeds with the stored
// bytes.
TEST_F(RegistryDefaultTest, ReadOfAnotherTypeIsReportedAndSucceeds)
{
    const std::string key = Key("Types");
    const uint32_t dwNumber = 0x64636261; // "abcd"
    // Read as a little-endian 32-bit number these bytes give 0x12345678, the value the cases
    // expect.
    const uint8_t rgFour[4] = {0x78, 0x56, 0x34, 0x12};
    ASSERT_TRUE(m_registry.WriteDWORD(HKCU, key.c_str(), "number", dwNumber));
    ASSERT_TRUE(m_registry.WriteBinary(HKCU, key.c_str(), "four", rgFour, sizeof(rgFour)));
    ASSERT_TRUE(m_registry.WriteString(HKCU, key.c_str(), "text", "abc"));

    struct Case
    {
        const char* pchRead; // "string", "dword" or "binary"
        const char* pchValue;
        const char* pchReport;
        uint32_t dwExpected; // the first four bytes read
    };
    // "abc" is stored with its terminator, bytes 61 62 63 00, so its first four bytes read as
    // 0x00636261.
    const Case cases[] = {
        {"dword", "four", "Assertion Failed: REG_DWORD == dwType", 0x12345678},
        {"dword", "text", "Assertion Failed: REG_DWORD == dwType", 0x00636261},
        {"string", "four", "Assertion Failed: REG_SZ == dwType || REG_EXPAND_SZ == dwType", 0x12345678},
        {"binary", "number", "Assertion Failed: REG_BINARY == dwType", dwNumber},
        {"binary", "text", "Assertion Failed: REG_BINARY == dwType", 0x00636261},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.pchRead) + " of " + c.pchValue);
        CSpewCapture spew;
        // Zeroed, so bytes the read does not write compare as zero.
        uint8_t rgBuffer[16] = {};
        uint32_t cubBuffer = sizeof(rgBuffer);
        bool bRead = false;
        if (!strcmp(c.pchRead, "dword"))
            bRead = m_registry.ReadDWORD(HKCU, key.c_str(), c.pchValue, reinterpret_cast<uint32_t*>(rgBuffer));
        else if (!strcmp(c.pchRead, "string"))
            bRead = m_registry.ReadString(HKCU, key.c_str(), c.pchValue, reinterpret_cast<char*>(rgBuffer),
                                          sizeof(rgBuffer));
        else
            bRead = m_registry.ReadBinary(HKCU, key.c_str(), c.pchValue, rgBuffer, &cubBuffer);
        EXPECT_TRUE(bRead);
        uint32_t dwRead;
        // Copies the first four bytes out instead of reading the buffer through a cast.
        memcpy(&dwRead, rgBuffer, sizeof(dwRead));
        EXPECT_EQ(dwRead, c.dwExpected);
        // Exactly one report per mismatched read.
        ASSERT_EQ(spew.Entries().size(), 1u) << spew.All();
        EXPECT_NE(spew.Entries()[0].text.find(c.pchReport), std::string::npos) << spew.All();
        // The report ends with the expected assertion text, with only newlines after it.
        EXPECT_EQ(spew.Entries()[0].text.find(c.pchReport) + strlen(c.pchReport),
                  spew.Entries()[0].text.find_last_not_of("\n") + 1)
            << spew.All();
    }
}

TEST_F(RegistryDefaultTest, ExpandableTextIsReadAsStored)
{
    const std::string key = Key("Expand");
    const char szStored[] = "%SystemRoot%\\%NO_SUCH_VARIABLE%";
    // sizeof includes the terminator, so the stored size counts it.
    SetRaw(key, "path", os::REGTYPE_EXPAND_SZ, szStored, sizeof(szStored));

    CSpewCapture spew;
    char szText[64];
    // No expansion: %SystemRoot% and the unknown variable come back as written, and the expandable
    // type is accepted without a report.
    EXPECT_TRUE(m_registry.ReadString(HKCU, key.c_str(), "path", szText, sizeof(szText)));
    EXPECT_STREQ(szText, szStored);
    EXPECT_EQ(spew.All(), "");
}

// Whatever is stored, a successful ReadString leaves terminated text within
// the buffer; text that fills the buffer without a terminator is not read.
TEST_F(RegistryDefaultTest, ReadStringAlwaysHandsBackTerminatedText)
{
    const std::string key = Key("Termination");
    // Four bytes and no terminator; the next line stores "abc" plus its terminator, also four
    // bytes.
    SetRaw(key, "bare", os::REGTYPE_SZ, "abcd", 4); // no terminator stored
    SetRaw(key, "whole", os::REGTYPE_SZ, "abc", 4); // terminator stored

    struct Case
    {
        const char* pchValue;
        uint32_t cubBuffer;
        bool bRead;
        const char* pchText;
    };
    // bare into 5: four bytes plus an added terminator fit, so "abcd"; bare into 4: no room for
    // the terminator, so the read fails; whole into 3: the four stored bytes do not fit.
    const Case cases[] = {
        {"bare", 8, true, "abcd"},    {"bare", 5, true, "abcd"}, {"bare", 4, false, nullptr},
        {"bare", 2, false, nullptr},  {"whole", 4, true, "abc"}, // fills the buffer exactly, terminator included
        {"whole", 3, false, nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.pchValue) + " into " + std::to_string(c.cubBuffer));
        char szBuffer[16];
        // Filled with 'x' so a terminator that was never written would be missed by the check
        // below.
        memset(szBuffer, 'x', sizeof(szBuffer));
        const bool bRead = m_registry.ReadString(HKCU, key.c_str(), c.pchValue, szBuffer, c.cubBuffer);
        EXPECT_EQ(bRead, c.bRead);
        if (c.bRead)
        {
            EXPECT_STREQ(szBuffer, c.pchText);
        }
        // Failed reads are checked too: a terminator must lie within the first cubBuffer bytes.
        EXPECT_NE(memchr(szBuffer, '\0', c.cubBuffer), nullptr) << "no terminator within the buffer";
    }
}

TEST_F(RegistryDefaultTest, DeleteValueCreatesAMissingKeyAndFails)
{
    const std::string key = Key("Created\\ByDelete");
    uint32_t nSubKeys = 99, cchMax = 99;
    // The key must be absent before the delete for the test to show that the delete created it.
    ASSERT_FALSE(m_registry.GetSubKeyInfo(HKCU, key.c_str(), &nSubKeys, &cchMax));

    EXPECT_FALSE(m_registry.DeleteValue(HKCU, key.c_str(), "nothing"));
    // The key now exists, with no sub-keys.
    EXPECT_TRUE(m_registry.GetSubKeyInfo(HKCU, key.c_str(), &nSubKeys, &cchMax));
    EXPECT_EQ(nSubKeys, 0u);

    ASSERT_TRUE(m_registry.WriteDWORD(HKCU, key.c_str(), "marker", 1));
    // The letter case of the name does not matter for deletion; a second delete of the same value
    // fails.
    EXPECT_TRUE(m_registry.DeleteValue(HKCU, key.c_str(), "MARKER"));
    uint32_t dwValue;
    EXPECT_FALSE(m_registry.ReadDWORD(HKCU, key.c_str(), "marker", &dwValue));
    EXPECT_FALSE(m_registry.DeleteValue(HKCU, key.c_str(), "marker"));
}

TEST_F(RegistryDefaultTest, DeleteKeyTakesItsValuesAndSubKeys)
{
    const std::string app = Key("App");
    ASSERT_TRUE(m_registry.WriteDWORD(HKCU, app.c_str(), "top", 1));
    ASSERT_TRUE(m_registry.WriteString(HKCU, (app + "\\Child").c_str(), "name", "x"));
    ASSERT_TRUE(m_registry.WriteString(HKCU, (app + "\\Child\\Grandchild").c_str(), "", "y"));
    // Sibling lies outside App and must survive App's deletion.
    ASSERT_TRUE(m_registry.WriteDWORD(HKCU, Key("Sibling").c_str(), "kept", 2));

    EXPECT_TRUE(m_registry.DeleteKey(HKCU, app.c_str()));

    uint32_t dwValue, nSubKeys, cchMax;
    char szText[8];
    EXPECT_FALSE(m_registry.ReadDWORD(HKCU, app.c_str(), "top", &dwValue));
    EXPECT_FALSE(m_registry.ReadString(HKCU, (app + "\\Child").c_str(), "name", szText, sizeof(szText)));
    EXPECT_FALSE(m_registry.GetSubKeyInfo(HKCU, (app + "\\Child\\Grandchild").c_str(), &nSubKeys, &cchMax));
    EXPECT_FALSE(m_registry.GetSubKeyInfo(HKCU, (app + "\\Child").c_str(), &nSubKeys, &cchMax));
    EXPECT_TRUE(m_registry.ReadDWORD(HKCU, Key("Sibling").c_str(), "kept", &dwValue));
    // The key itself goes too; Wine's shell empties it but leaves it in place.
    uint32_t nValues = 0;
    // The key still opens only on a Windows build, where it must be empty; otherwise it is gone,
    // TEST_KEY has only Sibling left, and deleting App again fails.
    if (m_registry.GetSubKeyInfo(HKCU, app.c_str(), &nSubKeys, &cchMax))
    {
        EXPECT_TRUE(KORVA_PLATFORM_WINDOWS);
        EXPECT_EQ(nSubKeys, 0u);
        EXPECT_TRUE(m_registry.GetValueInfo(HKCU, app.c_str(), &nValues, &cchMax, &dwValue));
        EXPECT_EQ(nValues, 0u);
    }
    else
    {
        EXPECT_TRUE(m_registry.GetSubKeyInfo(HKCU, TEST_KEY, &nSubKeys, &cchMax));
        EXPECT_EQ(nSubKeys, 1u);
        EXPECT_FALSE(m_registry.DeleteKey(HKCU, app.c_str()));
    }
}

TEST_F(RegistryDefaultTest, EnumerationsGiveNamesLengthsAndTypes)
{
    const std::string key = Key("Enum");
    ASSERT_TRUE(m_registry.WriteString(HKCU, key.c_str(), "", "default"));
    ASSERT_TRUE(m_registry.WriteDWORD(HKCU, key.c_str(), "Count", 3));
    // Two bytes, 01 and 02.
    ASSERT_TRUE(m_registry.WriteBinary(HKCU, key.c_str(), "Blob", "\x01\x02", 2));
    ASSERT_TRUE(m_registry.WriteDWORD(HKCU, (key + "\\Beta").c_str(), "v", 1));
    ASSERT_TRUE(m_registry.WriteDWORD(HKCU, (key + "\\Alphabet").c_str(), "v", 1));

    uint32_t nSubKeys = 0, cchMaxSubKey = 0;
    EXPECT_TRUE(m_registry.GetSubKeyInfo(HKCU, key.c_str(), &nSubKeys, &cchMaxSubKey));
    EXPECT_EQ(nSubKeys, 2u);
    // "Alphabet" at 8 characters is the longer sub-key name.
    EXPECT_EQ(cchMaxSubKey, strlen("Alphabet"));

    // Sub-keys come in the order of their names.
    char szName[32];
    // EnumKey returns the name's length: 8 for Alphabet, 4 for Beta, and 0 for index 2, past the
    // end.
    EXPECT_EQ(m_registry.EnumKey(HKCU, key.c_str(), 0, szName, sizeof(szName)), 8);
    EXPECT_STREQ(szName, "Alphabet");
    EXPECT_EQ(m_registry.EnumKey(HKCU, key.c_str(), 1, szName, sizeof(szName)), 4);
    EXPECT_STREQ(szName, "Beta");
    EXPECT_EQ(m_registry.EnumKey(HKCU, key.c_str(), 2, szName, sizeof(szName)), 0);
    // A name that does not fit with its terminator is not handed out.
    EXPECT_EQ(m_registry.EnumKey(HKCU, key.c_str(), 0, szName, 8), 0);

    // Values: the unnamed one has length 0, as when there is none.
    uint32_t nValues = 0;
    // Null pointers are passed for the figures the test does not need.
    EXPECT_TRUE(m_registry.GetValueInfo(HKCU, key.c_str(), &nValues, nullptr, nullptr));
    ASSERT_EQ(nValues, 3u);
    int nUnnamed = 0;
    std::string named;
    for (uint32_t i = 0; i < nValues; ++i)
    {
        uint32_t dwType = 99;
        // A length of 0 is returned for the unnamed value and for no value alike, so the type is
        // checked to tell them apart.
        const int cch = m_registry.EnumValue(HKCU, key.c_str(), i, szName, sizeof(szName), &dwType);
        if (cch == 0)
        {
            ++nUnnamed;
            EXPECT_EQ(dwType, os::REGTYPE_SZ);
            continue;
        }
        EXPECT_EQ(cch, static_cast<int>(strlen(szName)));
        named += std::string(szName) + ":" + std::to_string(dwType) + " ";
    }
    EXPECT_EQ(nUnnamed, 1);
    // The order of the named values is not fixed, so both orders are accepted.
    EXPECT_TRUE(named == "Count:4 Blob:3 " || named == "Blob:3 Count:4 ") << named;
    uint32_t dwType;
    // Index 3 is past the three values, so the length is 0.
    EXPECT_EQ(m_registry.EnumValue(HKCU, key.c_str(), 3, szName, sizeof(szName), &dwType), 0);
}

#if !KORVA_PLATFORM_WINDOWS
// On POSIX a change is kept only when the store is written at the close of
// the key; a store that cannot be written makes the write fail.
TEST_F(RegistryDefaultTest, WriteThatIsNotKeptFails)
{
    const std::string key = Key("Unwritable");
    ASSERT_TRUE(m_registry.WriteDWORD(HKCU, key.c_str(), "v", 1));
    char szStore[512];
    ASSERT_TRUE(os::GetRegistryStorePath(szStore, sizeof(szStore)));
    // While a directory exists at the store path with this suffix, every write and deletion below
    // is expected to fail.
    const std::string temp = std::string(szStore) + ".tmp." + std::to_string(getpid());
    ASSERT_EQ(mkdir(temp.c_str(), 0700), 0);

    CSpewCapture spew;
    EXPECT_FALSE(m_registry.WriteDWORD(HKCU, key.c_str(), "v", 2));
    EXPECT_FALSE(m_registry.WriteString(HKCU, key.c_str(), "s", "x"));
    EXPECT_FALSE(m_registry.WriteBinary(HKCU, key.c_str(), "b", "x", 1));
    EXPECT_FALSE(m_registry.DeleteValue(HKCU, key.c_str(), "v"));
    EXPECT_FALSE(m_registry.DeleteKey(HKCU, key.c_str()));
    // The directory goes before the read-back, which shows the failed write of 2 left the value at
    // 1.
    rmdir(temp.c_str());

    uint32_t dwValue = 0;
    EXPECT_TRUE(m_registry.ReadDWORD(HKCU, key.c_str(), "v", &dwValue));
    EXPECT_EQ(dwValue, 1u);
}
#endif

// A root selector that names no root reaches no key: each operation fails
// and reports it once.
TEST_F(RegistryDefaultTest, UnknownRootFailsEveryOperation)
{
    // A root selector made from 3, which the test treats as naming no root.
    const RegistryRoot eBad = static_cast<RegistryRoot>(3);
    char szText[16];
    uint32_t dw = 0, cub = sizeof(szText), n1, n2, n3;
    // The enumerations count as success when they return a nonzero length.
    const std::function<bool()> operations[] = {
        [&] { return m_registry.ReadString(eBad, TEST_KEY, "v", szText, sizeof(szText)); },
        [&] { return m_registry.ReadDWORD(eBad, TEST_KEY, "v", &dw); },
        [&] { return m_registry.ReadBinary(eBad, TEST_KEY, "v", szText, &cub); },
        [&] { return m_registry.WriteString(eBad, TEST_KEY, "v", "x"); },
        [&] { return m_registry.WriteDWORD(eBad, TEST_KEY, "v", 1); },
        [&] { return m_registry.WriteBinary(eBad, TEST_KEY, "v", "x", 1); },
        [&] { return m_registry.DeleteValue(eBad, TEST_KEY, "v"); },
        [&] { return m_registry.DeleteKey(eBad, TEST_KEY); },
        [&] { return m_registry.GetSubKeyInfo(eBad, TEST_KEY, &n1, &n2); },
        [&] { return m_registry.GetValueInfo(eBad, TEST_KEY, &n1, &n2, &n3); },
        [&] { return m_registry.EnumKey(eBad, TEST_KEY, 0, szText, sizeof(szText)) != 0; },
        [&] { return m_registry.EnumValue(eBad, TEST_KEY, 0, szText, sizeof(szText), &dw) != 0; },
    };
    int iOperation = 0;
    for (const auto& operation : operations)
    {
        SCOPED_TRACE("operation " + std::to_string(iOperation++));
        CSpewCapture spew;
        EXPECT_FALSE(operation());
        EXPECT_EQ(spew.Entries().size(), 1u) << spew.All();
        // The single report is "Assertion Failed: false".
        EXPECT_EQ(spew.Count("Assertion Failed: false"), 1) << spew.All();
    }
    // Nothing was written under any root.
    for (RegistryRoot eRoot : {REGISTRY_ROOT_LOCAL_MACHINE, REGISTRY_ROOT_CURRENT_USER, REGISTRY_ROOT_CLASSES_ROOT})
        EXPECT_FALSE(m_registry.ReadDWORD(eRoot, TEST_KEY, "v", &dw));
}

} // namespace
