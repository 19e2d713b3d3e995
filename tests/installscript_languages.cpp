// Languages: the language table and its lookups, the client's language for
// the current application, the localized strings of a script, and the
// languages a script provides.

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "cobrel/keyvalues.h"
#include "installscript/installscript_api.h"
#include "installscript/language.h"
#include "installscript/runcontext.h"
#include "platform/brendo/memalloc.h"
#include "platform/os/os.h"
#include "platform/platform.h"
#include "tests/support/forwardingalloc.h"
#include "tests/support/refusingregistry.h"
#include "tests/support/spewcapture.h"
#include "tests/support/tempfolder.h"

namespace
{

// A registry holding the two language values: the client-wide text and a
// number per application key. Reads of any other value fail.
class CLanguageRegistry : public CRefusingRegistry
{
public:
    std::string m_clientLanguage = "<none>";
    // Looked up by exact key path only, so a read of another application's key finds nothing
    // unless that key was put here.
    std::map<std::string, uint32_t> m_appLanguages; // by key path
    // Each read is recorded before its outcome is decided, so failed reads appear too; tests
    // compare the whole list, order included.
    std::vector<std::string> m_reads;

    bool ReadString(RegistryRoot eRoot, const char* pchKey, const char* pchValueName, char* pchOut,
                    uint32_t cubOut) override
    {
        // The buffer size is logged as well, so a test can check the size the library asks with
        // (32 in the application-language test).
        m_reads.push_back("ReadString " + std::to_string(eRoot) + " " + pchKey + " " + pchValueName + " " +
                          std::to_string(cubOut));
        // A text that does not fit the buffer is a failed read.
        if (m_clientLanguage == "<none>" || std::strcmp(pchKey, "Software\\Nimbel\\Korva") != 0 ||
            std::strcmp(pchValueName, "language") != 0 || m_clientLanguage.size() + 1 > cubOut)
            return false;
        // The size check above guarantees room for the terminator: "french" needs 7 bytes, so a
        // 32-byte buffer takes it.
        std::memcpy(pchOut, m_clientLanguage.c_str(), m_clientLanguage.size() + 1);
        return true;
    }
    bool ReadDWORD(RegistryRoot eRoot, const char* pchKey, const char* pchValueName, uint32_t* pdwOut) override
    {
        // Logged before the lookup so that reads of unknown keys are still seen.
        m_reads.push_back("ReadDWORD " + std::to_string(eRoot) + " " + pchKey + " " + pchValueName);
        auto it = m_appLanguages.find(pchKey);
        // A known key still refuses any value name other than "language".
        if (it == m_appLanguages.end() || std::strcmp(pchValueName, "language") != 0)
            return false;
        *pdwOut = it->second;
        return true;
    }
};

const uint32_t APP_ID = 620;
// Built from the same number as APP_ID; the library must read exactly this path for the current
// application.
const char* const APP_KEY = "Software\\Nimbel\\Korva\\Apps\\620";
// A neighbouring application's key, filled with a language in each case, so reading the wrong ID
// would show up as a wrong answer.
const char* const OTHER_APP_KEY = "Software\\Nimbel\\Korva\\Apps\\621";

// Compared as a whole line, so the library's assertion text must match to the character.
const std::string MISMATCH_REPORT =
    "Assertion Failed: !\"enum ELanguage order mismatched from Language_t s_LanguageNames, fix it!\"";

// The assertion reports captured, each from "Assertion Failed: " to the end
// of its line.
std::vector<std::string> Reports(const CSpewCapture& spew)
{
    std::vector<std::string> reports;
    // Only assertion output is looked at; other spew does not count as a report.
    for (const std::string& text : spew.Texts(SPEW_ASSERT))
    {
        const size_t at = text.find("Assertion Failed: ");
        // A text without the marker is kept whole; otherwise it is cut at its newline, or runs to
        // the end when there is none.
        reports.push_back(at == std::string::npos ? text : text.substr(at, text.find('\n') - at));
    }
    return reports;
}

// The library's registry is the test's own for the life of each test.
class LanguageTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The library's registry and current application ID are globals, so both are saved before
        // being swapped for the test's own.
        m_pSavedRegistry = g_pRegistry;
        SetRegistryInterface(&m_registry);
        m_nSavedAppID = g_nCurrentAppID;
        g_nCurrentAppID = APP_ID;
    }
    void TearDown() override
    {
        // Restored in the same order of state, so later tests in the process see the registry and
        // ID they had before.
        SetRegistryInterface(m_pSavedRegistry);
        g_nCurrentAppID = m_nSavedAppID;
    }

    // Parses script text into a fresh script tree, as a run loads its script.
    static KeyValues* Parse(const char* pchText)
    {
        KeyValues* pScript = new KeyValues("InstallScript");
        // Escape sequences must be on before loading: the script text's doubled backslash then
        // becomes one, so "%KORVATEST_LANGUAGE_DIR%\\bin" yields "C:\Korva\bin".
        pScript->SetEscapeSequences(true);
        pScript->LoadFromBuffer("InstallScript", pchText);
        // The caller owns the tree and must Destroy it.
        return pScript;
    }

    CLanguageRegistry m_registry;
    IRegistryInterface* m_pSavedRegistry = nullptr;
    uint32_t m_nSavedAppID = 0;
};

// ------------------------------------------------------ language table ---

TEST(LanguageTable, EveryValueAndItsShortNameLeadToEachOther)
{
    CSpewCapture spew;
    // Every value from k_Lang_None up to but not including k_Lang_MAX must survive the trip to its
    // short name and back, with no report.
    for (int v = k_Lang_None; v < k_Lang_MAX; ++v)
    {
        EXPECT_EQ(GetLanguageFromName(GetLanguageShortName(static_cast<ELanguage>(v))), v) << v;
    }
    EXPECT_EQ(spew.All(), "");

    // A sample of fixed short names; Korean's is "koreana", not "korean".
    const struct
    {
        ELanguage eLanguage;
        const char* pchShortName;
    } names[] = {
        {k_Lang_None, "none"},
        {k_Lang_English, "english"},
        {k_Lang_Korean, "koreana"},
        {k_Lang_Simplified_Chinese, "schinese"},
        {k_Lang_Traditional_Chinese, "tchinese"},
        {k_Lang_Czech, "czech"},
    };
    for (const auto& name : names)
        EXPECT_STREQ(GetLanguageShortName(name.eLanguage), name.pchShortName);
    // Czech being 19 pins the table's length, which is why 20 is the first value outside it below.
    EXPECT_EQ(k_Lang_Czech, 19);
}

TEST(LanguageTable, ValueOutsideTheTableIsNoneWithAReport)
{
    // Values on both sides of the table, near and far.
    for (int v : {20, -2, 1000, -1000})
    {
        SCOPED_TRACE(v);
        // A fresh capture per value, so each must produce exactly one report of its own.
        CSpewCapture spew;
        EXPECT_STREQ(GetLanguageShortName(static_cast<ELanguage>(v)), "none");
        EXPECT_EQ(Reports(spew), std::vector<std::string>{MISMATCH_REPORT});
    }
}

TEST(LanguageTable, NamesCompareWithoutCaseAndUnknownNamesAreEnglish)
{
    // Lookups ignore case but do not trim, so "german " misses; unknown names, the empty name and
    // null all give English (0), while "none" gives -1.
    const struct
    {
        const char* pchName;
        int eExpected;
    } cases[] = {
        {"KOREANA", 4}, {"koreana", 4}, {"korean", 0},  {"latin", 0}, {"None", -1}, {"NONE", -1},
        {"German", 1},  {"czech", 19},  {"english", 0}, {"", 0},      {nullptr, 0}, {"german ", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GetLanguageFromName(c.pchName), c.eExpected) << (c.pchName ? c.pchName : "(null)");
}

// ------------------------------------------------- application language ---

TEST_F(LanguageTest, ApplicationsNumberOverridesTheClientsTextUnlessNegative)
{
    struct Case
    {
        const char* pchClient; // "<none>": no value
        // Wider than uint32_t so that -2 can mean "no value" while every 32-bit number, 0xFFFFFFFF
        // included, stays testable.
        int64_t nApp;          // -2: no value
        const char* pchExpected;
        bool bReport;
    };
    // A present application number wins unless it is 0xFFFFFFFF; 0 gives English, not the client's
    // text; 25 lies outside the table and gives "none" with one report.
    const Case cases[] = {
        {"<none>", -2, "english", false},
        {"french", -2, "french", false},
        {"french", 1, "german", false},
        {"french", 0, "english", false},
        {"french", 0xFFFFFFFF, "french", false}, // -1
        {"<none>", 4, "koreana", false},
        {"klingon", -2, "klingon", false},                            // any text is taken as it is
        {"a-client-language-text-of-32-chars", -2, "english", false}, // does not fit
        {"french", 25, "none", true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.pchClient) + " / " + std::to_string(c.nApp));
        m_registry.m_clientLanguage = c.pchClient;
        m_registry.m_appLanguages.clear();
        // Filled in every case so that reading the wrong key would yield French here.
        m_registry.m_appLanguages[OTHER_APP_KEY] = 2;
        if (c.nApp != -2)
            m_registry.m_appLanguages[APP_KEY] = static_cast<uint32_t>(c.nApp);
        // Cleared so the comparison below covers only this call's reads.
        m_registry.m_reads.clear();

        CSpewCapture spew;
        EXPECT_STREQ(GetAppLanguage(), c.pchExpected);
        EXPECT_EQ(Reports(spew), c.bReport ? std::vector<std::string>{MISMATCH_REPORT} : std::vector<std::string>{});
        // Exactly two reads in this order every time: the client text with a 32-byte buffer, then
        // the application number, even when the client text was found.
        EXPECT_EQ(m_registry.m_reads, (std::vector<std::string>{
                                          "ReadString 1 Software\\Nimbel\\Korva language 32",
                                          std::string("ReadDWORD 1 ") + APP_KEY + " language",
                                      }));
    }
}

// No answer is kept between calls; each change to the registry shows at once.
TEST_F(LanguageTest, ApplicationLanguageIsReadAnewOnEveryCall)
{
    m_registry.m_clientLanguage = "french";
    EXPECT_STREQ(GetAppLanguage(), "french");
    m_registry.m_appLanguages[APP_KEY] = 1;
    EXPECT_STREQ(GetAppLanguage(), "german");
    m_registry.m_appLanguages.clear();
    m_registry.m_clientLanguage = "<none>";
    EXPECT_STREQ(GetAppLanguage(), "english");
}

// ----------------------------------------------------- localized strings ---

const char* const STRINGS_SCRIPT = R"("InstallScript" {
    "Strings" {
        "title" "a value straight in the section"
        "string" {
            "title" "Hello"
            "path"  "%KORVATEST_LANGUAGE_DIR%\\bin"
            "German" { "title" "Hallo" }
            "spanish" { "other" "x" }
            "italian" { "title" "" }
            "swedish" { "title" { } }
        }
        "strings" { "title" "not a string block" }
    }
    "Later" {
        "STRING" { "title" "first" "note" "eins" "german" { "title" "erste" } }
        "string" { "title" "second" }
    }
    "Plain" { "title" "no string block" }
    "string" { "title" "a string block outside every section" }
})";

// The last match in document order wins. A language block replaces its
// "string" block's text only for a key it holds a text for, so a partial
// translation leaves the other texts as they are; a "string" block without the
// key empties the buffer.
TEST_F(LanguageTest, StringLookupTakesTheLastMatchInTheApplicationsLanguage)
{
    // Set so the "path" key's variable expands; cleared again at the end of the test.
    os::SetEnvironmentVariable("KORVATEST_LANGUAGE_DIR", "C:\\Korva");
    struct Case
    {
        const char* pchLanguage; // client-wide text
        const char* pchSection;
        const char* pchKey;
        uint32_t cubOut;
        const char* pchExpected; // "keep": the buffer as the caller passed it
    };
    // Language, section and key all match without case; the buffer size 5 cuts "C:\Korva\bin" to
    // four characters plus the terminator, giving "C:\K".
    const Case cases[] = {
        {"german", "Strings", "title", 64, "Hallo"},
        {"GERMAN", "strings", "TITLE", 64, "Hallo"},
        {"french", "Strings", "title", 64, "Hello"},
        {"spanish", "Strings", "title", 64, "Hello"}, // its block lacks the key
        {"swedish", "Strings", "title", 64, "Hello"}, // its block holds no text for it
        {"italian", "Strings", "title", 64, ""},      // an empty text replaces all the same
        {"german", "Strings", "missing", 64, ""},
        {"german", "Strings", "path", 64, "C:\\Korva\\bin"}, // its block lacks the key
        {"french", "Strings", "path", 64, "C:\\Korva\\bin"},
        {"french", "Strings", "path", 5, "C:\\K"},
        {"german", "Later", "title", 64, "second"},
        {"german", "Later", "note", 64, ""}, // the later "string" block lacks the key
        {"german", "Missing", "title", 64, "keep"},
        {"german", "Plain", "title", 64, "keep"},
        {"german", nullptr, "title", 64, "keep"},
        {"german", "Strings", nullptr, 64, "keep"},
    };
    // One tree serves every case, so no lookup may change it.
    KeyValues* pScript = Parse(STRINGS_SCRIPT);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.pchLanguage) + " " + (c.pchSection ? c.pchSection : "(null)") + " " +
                     (c.pchKey ? c.pchKey : "(null)") + " " + std::to_string(c.cubOut));
        m_registry.m_clientLanguage = c.pchLanguage;
        char szOut[80];
        // Bytes past "keep" hold '#', so any write beyond the allowed size is caught below.
        std::memset(szOut, '#', sizeof(szOut));
        std::strcpy(szOut, "keep");
        GetLocalizedScriptString(pScript, c.pchSection, c.pchKey, szOut, c.cubOut);
        EXPECT_STREQ(szOut, c.pchExpected);
        // Checking starts at 5 at the least, since "keep" and its terminator fill the first 5
        // bytes whatever the case; with cubOut 64 it starts at 64.
        for (size_t i = c.cubOut > 5 ? c.cubOut : 5; i < sizeof(szOut); ++i)
            ASSERT_EQ(szOut[i], '#') << "written past the buffer at " << i;
    }
    // The environment variable is removed so later tests see no leftover expansion.
    pScript->Destroy();
    os::SetEnvironmentVariable("KORVATEST_LANGUAGE_DIR", nullptr);
}

// --------------------------------------------------- supported languages ---

TEST_F(LanguageTest, SupportedLanguagesAreTheRegistrySectionsLanguageBlocksAfterEnglish)
{
    struct Case
    {
        const char* pchName;
        const char* pchScript;
        std::vector<int32_t> expected;
    };
    // English (0) always comes first; "latin" adds nothing because its name lookup already gives
    // English, and "CZECH" adds nothing after "czech" because names compare without case.
    const Case cases[] = {
        {"no Registry section", R"("S" { "Strings" { "string" { "german" { "t" "x" } } } })", {0}},
        {"string and dword blocks",
         R"("S" { "Registry" { "HKCU\\Software\\A" {
            "string" { "german" { "v" "1" } "french" { "v" "2" } }
            "dword" { "german" { "n" "3" } } } } })",
         {0, 1, 2}},
        {"none adds -1, latin and english add nothing",
         R"("S" { "Registry" { "HKCU\\Software\\A" {
            "string" { "latin" {} "none" {} "english" {} "koreana" {} } } } })",
         {0, -1, 4}},
        {"first seen order across entries",
         R"("S" { "Registry" {
            "HKCU\\Software\\A" { "string" { "czech" {} } }
            "HKCU\\Software\\B" { "any kind" { "french" {} "CZECH" {} } } } })",
         {0, 19, 2}},
        {"values at every level are not blocks",
         R"("S" { "Registry" {
            "german" "a value in the section"
            "HKCU\\Software\\A" { "french" "a value in the entry" "string" { "italian" "a value in the kind" } } } })",
         {0}},
        {"only the first Registry section",
         R"("S" {
            "Registry" { "HKCU\\Software\\A" { "string" { "german" {} } } }
            "Registry" { "HKCU\\Software\\B" { "string" { "french" {} } } }
            "Registry If Not Present" { "HKCU\\Software\\C" { "string" { "thai" {} } } } })",
         {0, 1}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.pchName);
        KeyValues* pScript = Parse(c.pchScript);
        // Starts at -7 so a count left unwritten cannot pass for a real one.
        int32_t nCount = -7;
        int32_t* pLanguages = CollectSupportedLanguages(pScript, &nCount);
        ASSERT_NE(pLanguages, nullptr);
        EXPECT_EQ(std::vector<int32_t>(pLanguages, pLanguages + nCount), c.expected);
        // The array is taken from g_pMemAlloc with room for exactly the count, and the caller
        // frees it there.
        EXPECT_EQ(g_pMemAlloc->GetSize(pLanguages), c.expected.size() * sizeof(int32_t));
        g_pMemAlloc->Free(pLanguages);
        pScript->Destroy();
    }
}

// An allocator that refuses plain allocations while armed and passes
// everything else to the process allocator.
class CRefusingAlloc : public CForwardingAlloc
{
public:
    using CForwardingAlloc::Alloc;
    using CForwardingAlloc::CForwardingAlloc;
    bool m_bRefuse = false;
    int m_nRefused = 0;

    // Only the one-argument Alloc is replaced; the using declaration keeps the other overloads
    // reachable and forwarding.
    void* Alloc(size_t nSize) override
    {
        if (!m_bRefuse)
            return m_pReal->Alloc(nSize);
        // Counted so the test can check how many times the library tried.
        ++m_nRefused;
        return nullptr;
    }
};

TEST_F(LanguageTest, NoCountPointerOrNoMemoryGivesNoArray)
{
    KeyValues* pScript = Parse(R"("S" { "Registry" { "HKCU\\Software\\A" { "string" { "german" {} } } } })");

    // Without a count pointer nothing is allocated for the caller.
    MemAllocStats_t before, after;
    // Equal live block counts before and after show nothing was left allocated.
    g_pMemAlloc->GetStats(&before);
    EXPECT_EQ(CollectSupportedLanguages(pScript, nullptr), nullptr);
    g_pMemAlloc->GetStats(&after);
    EXPECT_EQ(after.nLiveBlocks, before.nLiveBlocks);

    // A count without an array would send the caller through null.
    IMemAlloc* pReal = g_pMemAlloc;
    CRefusingAlloc refusing(pReal);
    refusing.m_bRefuse = true;
    // The allocator is swapped only around the one call and put back at once, so nothing else runs
    // against the refusing one.
    g_pMemAlloc = &refusing;
    int32_t nCount = -7;
    int32_t* pLanguages = CollectSupportedLanguages(pScript, &nCount);
    g_pMemAlloc = pReal;
    EXPECT_EQ(pLanguages, nullptr);
    // The count is set to 0, not left at -7, so a caller looping over it never reads through the
    // null array.
    EXPECT_EQ(nCount, 0);
    // Exactly one attempt: the library does not retry a refused allocation.
    EXPECT_EQ(refusing.m_nRefused, 1);

    pScript->Destroy();
}

// ------------------------------------------------------------- exports ---

TEST_F(LanguageTest, ExportsReadTheScriptFileAndAnswerFromIt)
{
    CTempFolder folder;
    // The Registry section's French block makes the languages {0, 2}; the Strings block puts the
    // French title ahead of the default.
    const std::string script = folder.Write("installscript.kv", R"("InstallScript" {
        "Registry" { "HKEY_CURRENT_USER\\Software\\Example" { "string" { "french" { "Greeting" "Bonjour" } } } }
        "Strings" { "string" { "readme" "%INSTALLDIR%\\readme.txt" "french" { "title" "Bonjour" } "title" "Hello" } }
    })");
    // The install folder in the host platform's own form, since it is expanded into the result as
    // it is.
    const std::string installDir = KORVA_PLATFORM_WINDOWS ? "C:\\Games\\Example" : "/games/example";
    m_registry.m_clientLanguage = "french";

    CSpewCapture quiet; // the client connection reports that no client runs

    int32_t nCount = 0;
    // The export loads the script from its path and answers from the tree it reads.
    int32_t* pLanguages = GetInstallScriptSupportedLanguages(script.c_str(), &nCount);
    ASSERT_NE(pLanguages, nullptr);
    EXPECT_EQ(std::vector<int32_t>(pLanguages, pLanguages + nCount), (std::vector<int32_t>{0, 2}));
    g_pMemAlloc->Free(pLanguages);

    // A script that cannot be read provides English alone.
    pLanguages = GetInstallScriptSupportedLanguages(folder.File("missing.kv").c_str(), &nCount);
    ASSERT_NE(pLanguages, nullptr);
    EXPECT_EQ(std::vector<int32_t>(pLanguages, pLanguages + nCount), (std::vector<int32_t>{0}));
    g_pMemAlloc->Free(pLanguages);

    // A language block wins over its own block's default wherever it stands
    // in the block; the run's own variables expand.
    char szOut[260] = "keep";
    // Called without a file system; with the client text French, the French title wins though the
    // default comes later in its block.
    EXPECT_TRUE(GetInstallScriptString(nullptr, APP_ID, installDir.c_str(), script.c_str(), "Strings", "title", szOut,
                                       sizeof(szOut)));
    EXPECT_STREQ(szOut, "Bonjour");
    m_registry.m_clientLanguage = "english";
    EXPECT_TRUE(GetInstallScriptString(nullptr, APP_ID, installDir.c_str(), script.c_str(), "Strings", "readme", szOut,
                                       sizeof(szOut)));
    // %INSTALLDIR% expands to the folder passed in, and the file's doubled backslash reads back as
    // one.
    EXPECT_EQ(std::string(szOut), installDir + "\\readme.txt");
    std::strcpy(szOut, "keep");
    // A missing script still reports success but leaves the buffer as the caller passed it.
    EXPECT_TRUE(GetInstallScriptString(nullptr, APP_ID, installDir.c_str(), folder.File("missing.kv").c_str(),
                                       "Strings", "title", szOut, sizeof(szOut)));
    EXPECT_STREQ(szOut, "keep");
}

} // namespace
