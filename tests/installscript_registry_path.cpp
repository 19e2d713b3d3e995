// Registry paths in scripts: root prefixes, key paths and value names.

#include <gtest/gtest.h>

#include <string>

#include "installscript/registry.h"
#include "tests/support/spewcapture.h"

namespace
{

struct PathCase
{
    const char* pchPath;
    bool bWantValueName;
    bool bParses;
    int eRoot;                  // -1: left untouched
    const char* pchKeyPath;
    const char* pchValueName;
};

const PathCase s_cases[] = {
    {"HKLM\\Software\\A\\B", false, true, 0, "Software\\A\\B", ""},
    {"HKLM\\Software\\A\\B", true, true, 0, "Software\\A", "B"},
    {"hklm\\Software", false, true, 0, "Software", ""},
    {"Hkey_Local_Machine\\Software", false, true, 0, "Software", ""},
    {"HKEY_CURRENT_USER\\Software\\Nimbel", false, true, 1, "Software\\Nimbel", ""},
    {"hkcu\\x", false, true, 1, "x", ""},
    {"HKEY_CLASSES_ROOT\\.txt", false, true, 2, ".txt", ""},
    {"HKCR\\.txt", false, true, 2, ".txt", ""},
    // A root and one component, with a value name wanted: the root's own key.
    {"HKCU\\Value", true, true, 1, "", "Value"},
    // A trailing backslash names the key's unnamed value.
    {"HKCU\\Software\\Key\\", true, true, 1, "Software\\Key", ""},
    // Unknown roots fill the buffers but do not parse.
    {"HKU\\Software", false, false, -1, "Software", ""},
    {"Software\\Nimbel", false, false, -1, "Nimbel", ""},
    {"HKLM", false, false, -1, "", ""},
    {"HKLM\\", false, false, -1, "", ""},
    {"", false, false, -1, "", ""},
};

TEST(RegistryPath, SplitsRootKeyAndValueName)
{
    for (const PathCase& c : s_cases)
    {
        SCOPED_TRACE(c.pchPath);
        RegistryRoot eRoot = static_cast<RegistryRoot>(-1);
        char szKey[255] = "";
        char szValue[255] = "";
        const bool bParsed = ParseRegistryPath(c.pchPath, &eRoot, szKey, sizeof(szKey),
                                               c.bWantValueName ? szValue : nullptr, c.bWantValueName ? sizeof(szValue) : 0);
        EXPECT_EQ(bParsed, c.bParses);
        EXPECT_EQ(static_cast<int>(eRoot), c.eRoot);
        EXPECT_STREQ(szKey, c.pchKeyPath);
        EXPECT_STREQ(szValue, c.pchValueName);
    }
}

TEST(RegistryPath, OutputsAreCutToTheirBuffers)
{
    RegistryRoot eRoot;
    char szKey[8];
    char szValue[4];
    ASSERT_TRUE(ParseRegistryPath("HKLM\\Software\\Example\\LongValueName", &eRoot, szKey, sizeof(szKey), szValue,
                                  sizeof(szValue)));
    EXPECT_STREQ(szKey, "Softwar");
    EXPECT_STREQ(szValue, "Lon");
}

TEST(RegistryPath, OnlyTheFirst511CharactersCount)
{
    // The backslash stands beyond the 511 characters that are looked at.
    const std::string path = std::string(511, 'K') + "\\Software";
    RegistryRoot eRoot;
    char szKey[512];
    EXPECT_FALSE(ParseRegistryPath(path.c_str(), &eRoot, szKey, sizeof(szKey), nullptr, 0));
}

TEST(RegistryPath, NullPathIsReported)
{
    CSpewCapture spew;
    RegistryRoot eRoot;
    char szKey[16];
    EXPECT_FALSE(ParseRegistryPath(nullptr, &eRoot, szKey, sizeof(szKey), nullptr, 0));
    EXPECT_EQ(spew.Count("Assertion Failed: pchRegPath"), 1);
}

}  // namespace
