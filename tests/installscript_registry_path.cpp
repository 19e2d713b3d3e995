// Registry paths in scripts: root prefixes, key paths and value names.

#include <gtest/gtest.h>

#include <string.h>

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
    int eRoot; // -1: left untouched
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
        const bool bParsed =
            ParseRegistryPath(c.pchPath, &eRoot, szKey, sizeof(szKey), c.bWantValueName ? szValue : nullptr,
                              c.bWantValueName ? sizeof(szValue) : 0);
        EXPECT_EQ(bParsed, c.bParses);
        EXPECT_EQ(static_cast<int>(eRoot), c.eRoot);
        EXPECT_STREQ(szKey, c.pchKeyPath);
        EXPECT_STREQ(szValue, c.pchValueName);
    }
}

// A path that does not fit is refused whole, never cut into another key:
// false, and both outputs left empty.
TEST(RegistryPath, PathsThatDoNotFitTheirBuffersDoNotParse)
{
    struct LengthCase
    {
        std::string path;
        uint32_t cubKey;
        uint32_t cubValue; // 0: no value name wanted
        bool bParses;
    };
    const std::string longest = "HKLM\\" + std::string(506, 'k'); // 511 characters
    const LengthCase cases[] = {
        {"HKLM\\Software\\Example\\LongValueName", 8, 4, false}, // both too long
        {"HKLM\\Software\\Example\\Val", 17, 4, true},           // both fit exactly
        {"HKLM\\Software\\Example\\Val", 16, 4, false},          // key one too long
        {"HKLM\\Software\\Example\\Valu", 17, 4, false},         // value name one too long
        {"HKLM\\Software\\Example", 17, 0, true},                // no value name: whole key
        {"HKLM\\Software\\Example", 16, 0, false},
        {longest, 512, 0, true},
        {longest + "k", 512, 0, false},
        {std::string(511, 'K') + "\\Software", 512, 0, false}, // backslash past 511 characters
    };
    for (const LengthCase& c : cases)
    {
        SCOPED_TRACE(c.path.substr(0, 40) + " key " + std::to_string(c.cubKey) + " value " +
                     std::to_string(c.cubValue));
        RegistryRoot eRoot = static_cast<RegistryRoot>(-1);
        char szKey[512];
        char szValue[255];
        memset(szKey, 'x', sizeof(szKey));
        memset(szValue, 'x', sizeof(szValue));
        const bool bParsed =
            ParseRegistryPath(c.path.c_str(), &eRoot, szKey, c.cubKey, c.cubValue ? szValue : nullptr, c.cubValue);
        EXPECT_EQ(bParsed, c.bParses);
        if (!c.bParses)
        {
            EXPECT_STREQ(szKey, "");
            if (c.cubValue)
            {
                EXPECT_STREQ(szValue, "");
            }
            EXPECT_EQ(static_cast<int>(eRoot), -1);
        }
        else
        {
            EXPECT_EQ(strlen(szKey) + (c.cubValue ? strlen(szValue) + 1 : 0) + 5, c.path.size());
        }
    }
}

TEST(RegistryPath, NullPathIsReported)
{
    CSpewCapture spew;
    RegistryRoot eRoot;
    char szKey[16];
    EXPECT_FALSE(ParseRegistryPath(nullptr, &eRoot, szKey, sizeof(szKey), nullptr, 0));
    EXPECT_EQ(spew.Count("Assertion Failed: pchRegPath"), 1);
}

} // namespace
