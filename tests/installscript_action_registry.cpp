// The registry sections: string, number and copied values, their language
// blocks, "(Default)", what "Registry If Not Present" leaves alone (also a
// value too long for its presence read), texts too long to be written whole,
// and the undo that deletes each value once and the emptied key.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cobrel/keyvalues.h"
#include "installscript/actions.h"
#include "installscript/registry.h"
#include "installscript/runcontext.h"
#include "installscript/runner.h"
#include "platform/os/os.h"
#include "tests/support/fakeregistry.h"
#include "tests/support/rootkey.h"
#include "tests/support/spewcapture.h"

namespace
{

const RegistryRoot HKLM = REGISTRY_ROOT_LOCAL_MACHINE;
const RegistryRoot HKCU = REGISTRY_ROOT_CURRENT_USER;
const char* const kKey = "Software\\Example\\Game";

// A registry in memory that can refuse the writes of one value name.
class CActionRegistry : public CFakeRegistry
{
public:
    std::string m_failWritesOf;

    bool WriteString(RegistryRoot eRoot, const char* pchKey, const char* pchValueName, const char* pchValue) override
    {
        if (!m_failWritesOf.empty() && m_failWritesOf == pchValueName)
            return false;
        return CFakeRegistry::WriteString(eRoot, pchKey, pchValueName, pchValue);
    }
    // Keys of the memory registry exist only through their values; a key the
    // undo has emptied is still there to be deleted.
    bool DeleteKey(RegistryRoot eRoot, const char* pchKey) override
    {
        CFakeRegistry::DeleteKey(eRoot, pchKey);
        return true;
    }
};

// What a value holds: "sz:text", "dword:5", or "<none>".
std::string Show(const CFakeRegistry& registry, RegistryRoot eRoot, const std::string& key, const std::string& name)
{
    const CFakeRegistry::Value* pValue = registry.Find(eRoot, key, name);
    if (!pValue)
        return "<none>";
    if (pValue->type == 4)
        return "dword:" + std::to_string(*reinterpret_cast<const uint32_t*>(pValue->bytes.data()));
    return "sz:" + std::string(pValue->bytes.c_str());
}

class RegistryActionTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        g_nCurrentAppID = 70;
        SetLanguage("english");
        os::SetEnvironmentVariable("KORVA_TEST_GAME", "C:\\Games\\Example");
    }
    void TearDown() override { os::SetEnvironmentVariable("KORVA_TEST_GAME", nullptr); }

    void SetLanguage(const char* pchLanguage)
    {
        m_registry.SetString(HKCU, "Software\\Nimbel\\Korva", "language", pchLanguage);
    }
    // Runs an entry written as key-value text ("entry" { "string" { ... } }).
    bool Process(const std::string& entryText, bool bOverwrite)
    {
        RootKey entry;
        entry->LoadFromBuffer("test", entryText.c_str());
        return ProcessRegistryKey(HKLM, kKey, entry.p, bOverwrite);
    }
    bool Undo(const std::string& entryText)
    {
        RootKey entry;
        entry->LoadFromBuffer("test", entryText.c_str());
        return UndoRegistryKey(HKLM, kKey, entry.p);
    }
    std::string Value(const std::string& name) const { return Show(m_registry, HKLM, kKey, name); }

    CActionRegistry m_registry;
    CRegistryScope m_scope{&m_registry};
};

// Under "Registry" the language block's value is written after the block's
// own and wins; under "Registry If Not Present" the first write makes the value
// present, so the language block's value is passed over.
TEST_F(RegistryActionTest, LanguageBlocksFollowTheClientLanguage)
{
    const std::string entry = R"kv("entry" {
        "string" { "Title" "Plain"  "german" { "Title" "Deutsch" }  "FRENCH" { "Title" "Francais" } }
        "dword"  { "Count" "1"      "german" { "Count" "2" } }
    })kv";
    struct Case
    {
        const char* pchLanguage;
        bool bOverwrite;
        const char* pchTitle;
        const char* pchCount;
    };
    const Case cases[] = {
        {"german", true, "sz:Deutsch", "dword:2"},
        {"french", true, "sz:Francais", "dword:1"},
        {"english", true, "sz:Plain", "dword:1"},
        {"german", false, "sz:Plain", "dword:1"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.pchLanguage) + (c.bOverwrite ? " overwrite" : " if not present"));
        m_registry.DeleteKey(HKLM, kKey);
        SetLanguage(c.pchLanguage);
        EXPECT_TRUE(Process(entry, c.bOverwrite));
        EXPECT_EQ(Value("Title"), c.pchTitle);
        EXPECT_EQ(Value("Count"), c.pchCount);
    }
}

// "Registry If Not Present" never replaces a value that exists, whatever its
// type and however long it is; "Registry" replaces every one.
TEST_F(RegistryActionTest, IfNotPresentLeavesEveryExistingValueAlone)
{
    static const std::string kLong(600, 'L');
    const char* const kText = R"kv("e" { "string" { "Path" "new" } })kv";
    const char* const kDefault = R"kv("e" { "string" { "(Default)" "new" } })kv";
    const char* const kNumber = R"kv("e" { "dword" { "Path" "9" } })kv";
    struct Case
    {
        const char* pchName;
        const char* pchEntry;
        void (*pfnExisting)(CFakeRegistry&);
        const char* pchValueName; // the registry value the entry writes
        std::string kept;         // if not present
        std::string overwritten;  // overwrite
    };
    const Case cases[] = {
        {"short text", kText, [](CFakeRegistry& r) { r.SetString(HKLM, kKey, "Path", "old"); }, "Path", "sz:old",
         "sz:new"},
        {"text too long for the presence read", kText, [](CFakeRegistry& r) { r.SetString(HKLM, kKey, "Path", kLong); },
         "Path", "sz:" + kLong, "sz:new"},
        {"number under a text's name", kText, [](CFakeRegistry& r) { r.SetDWORD(HKLM, kKey, "PATH", 7); }, "Path",
         "dword:7", "sz:new"},
        {"long unnamed value", kDefault, [](CFakeRegistry& r) { r.SetString(HKLM, kKey, "", kLong); }, "",
         "sz:" + kLong, "sz:new"},
        {"number", kNumber, [](CFakeRegistry& r) { r.SetDWORD(HKLM, kKey, "Path", 3); }, "Path", "dword:3", "dword:9"},
        {"long text under a number's name", kNumber, [](CFakeRegistry& r) { r.SetString(HKLM, kKey, "Path", kLong); },
         "Path", "sz:" + kLong, "dword:9"},
        {"nothing", kText, [](CFakeRegistry&) {}, "Path", "sz:new", "sz:new"},
    };
    for (const Case& c : cases)
    {
        for (bool bOverwrite : {false, true})
        {
            SCOPED_TRACE(std::string(c.pchName) + (bOverwrite ? ", overwrite" : ", if not present"));
            m_registry.DeleteKey(HKLM, kKey);
            m_registry.SetString(HKLM, kKey, "Other", "x");
            c.pfnExisting(m_registry);
            EXPECT_TRUE(Process(c.pchEntry, bOverwrite));
            EXPECT_EQ(Value(c.pchValueName), bOverwrite ? c.overwritten : c.kept);
        }
    }
}

// "(Default)" is the key's unnamed value under "string" and
// "string_from_regkey", and an ordinary name under "dword"; the undo deletes
// what the install wrote, and then the emptied key.
TEST_F(RegistryActionTest, DefaultNamesTheUnnamedValueForTextOnly)
{
    m_registry.SetString(HKCU, "Software\\Source", "Where", "copied");
    struct Case
    {
        const char* pchEntry;
        const char* pchWrittenName;
        const char* pchExpected;
    };
    const Case cases[] = {
        {R"kv("e" { "string" { "(Default)" "text" } })kv", "", "sz:text"},
        {R"kv("e" { "string" { "(default)" "text" } })kv", "", "sz:text"},
        {R"kv("e" { "string_from_regkey" { "(Default)" "HKCU\\Software\\Source\\Where" } })kv", "", "sz:copied"},
        {R"kv("e" { "dword" { "(Default)" "5" } })kv", "(Default)", "dword:5"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.pchEntry);
        EXPECT_TRUE(Process(c.pchEntry, true));
        EXPECT_EQ(Value(c.pchWrittenName), c.pchExpected);
        EXPECT_EQ(m_registry.Find(HKLM, kKey, c.pchWrittenName[0] ? "" : "(Default)"), nullptr);

        const int nDeleteKeys = m_registry.CountCalls("DeleteKey");
        EXPECT_TRUE(Undo(c.pchEntry));
        EXPECT_EQ(Value(c.pchWrittenName), "<none>");
        EXPECT_EQ(m_registry.CountCalls("DeleteKey"), nDeleteKeys + 1);
    }
}

// Values copied from elsewhere in the registry: a missing source is passed
// over, a source path that is not a registry path fails the entry, and a
// source too long to copy whole fails it too, without a cut copy.
TEST_F(RegistryActionTest, StringFromRegKeyCopiesWholeValuesOnly)
{
    m_registry.SetString(HKCU, "Software\\Source", "Short", "%KORVA_TEST_GAME%");
    m_registry.SetString(HKCU, "Software\\Source", "Long", std::string(300, 'x'));
    m_registry.SetString(HKCU, "Software\\Source", "Fits", std::string(254, 'y'));
    struct Case
    {
        const char* pchSource;
        bool bResult;
        std::string expected;
    };
    const Case cases[] = {
        {"HKCU\\Software\\Source\\Short", true, "sz:%KORVA_TEST_GAME%"}, // copied as it is, not expanded
        {"hkey_current_user\\Software\\Source\\Fits", true, "sz:" + std::string(254, 'y')},
        {"HKCU\\Software\\Source\\Missing", true, "<none>"},
        {"HKCU\\Software\\Missing\\Short", true, "<none>"},
        {"Software\\Source\\Short", false, "<none>"},
        {"HKU\\Software\\Source\\Short", false, "<none>"},
        {"HKCU\\Software\\Source\\Long", false, "<none>"},
    };
    for (const Case& c : cases)
    {
        for (bool bOverwrite : {true, false})
        {
            SCOPED_TRACE(std::string(c.pchSource) + (bOverwrite ? "" : ", if not present"));
            m_registry.DeleteKey(HKLM, kKey);
            RootKey entry("e");
            entry->LookupKey("string_from_regkey", true)->SetStringValue("Copy", c.pchSource);
            EXPECT_EQ(ProcessRegistryKey(HKLM, kKey, entry.p, bOverwrite), c.bResult);
            EXPECT_EQ(Value("Copy"), c.expected);
        }
    }
}

// String values are expanded before they are written; one whose expansion
// does not fit its 512 characters is not written at all and fails the entry,
// and the values after it are still written. A number-like text is read back
// as the tree formats numbers.
TEST_F(RegistryActionTest, StringTextsAreExpandedAndNeverWrittenCut)
{
    os::SetEnvironmentVariable("KORVA_TEST_LONG", std::string(500, 'z').c_str());
    const std::string entry = R"kv("e" { "string" {
        "Folder" "%KORVA_TEST_GAME%\\bin"
        "Unset" "%KORVA_TEST_UNSET%"
        "TooLong" "%KORVA_TEST_LONG%\\%KORVA_TEST_LONG%"
        "JustFits" "%KORVA_TEST_LONG%0123456789a"
        "Version" "1.5"
    } })kv";
    EXPECT_FALSE(Process(entry, true));
    os::SetEnvironmentVariable("KORVA_TEST_LONG", nullptr);

    EXPECT_EQ(Value("Folder"), "sz:C:\\Games\\Example\\bin");
    EXPECT_EQ(Value("Unset"), "sz:%KORVA_TEST_UNSET%");
    EXPECT_EQ(Value("TooLong"), "<none>");
    EXPECT_EQ(Value("JustFits"), "sz:" + std::string(500, 'z') + "0123456789a");
    EXPECT_EQ(Value("Version"), "sz:1.500000");
}

// A write that fails fails the entry; the other values are written all the
// same, and an entry with nothing to write succeeds.
TEST_F(RegistryActionTest, FailedWriteFailsTheEntryAndWritingGoesOn)
{
    m_registry.m_failWritesOf = "Broken";
    EXPECT_FALSE(Process(R"kv("e" { "string" { "Broken" "a" "Fine" "b" } "dword" { "N" "4" } })kv", true));
    EXPECT_EQ(Value("Fine"), "sz:b");
    EXPECT_EQ(Value("N"), "dword:4");

    EXPECT_TRUE(Process(R"kv("e" { "other" { "Ignored" "x" } "loose" "value" })kv", true));
    EXPECT_EQ(Value("Ignored"), "<none>");
}

// The undo deletes the values of every block and of the language block of the
// client's language, and removes the key only when nothing is left in it: not
// while a value or sub key remains, also one the name enumeration cannot show
// (the unnamed value, a name too long for its buffer).
TEST_F(RegistryActionTest, UndoRemovesOnlyAnEmptiedKey)
{
    SetLanguage("german");
    const std::string entry = R"kv("e" {
        "string" { "Title" "t"  "german" { "Sub" "s" }  "french" { "Other" "o" } }
        "dword" { "Count" "1" }
    })kv";
    struct Case
    {
        const char* pchName;
        void (*pfnLeftOver)(CFakeRegistry&);
        bool bKeyRemoved;
    };
    const Case cases[] = {
        {"nothing else", [](CFakeRegistry&) {}, true},
        {"a value of another language", [](CFakeRegistry& r) { r.SetString(HKLM, kKey, "Other", "o"); }, false},
        {"a sub key", [](CFakeRegistry& r) { r.SetString(HKLM, std::string(kKey) + "\\Child", "v", "c"); }, false},
        {"the unnamed value", [](CFakeRegistry& r) { r.SetString(HKLM, kKey, "", "u"); }, false},
        {"a long value name", [](CFakeRegistry& r) { r.SetDWORD(HKLM, kKey, std::string(300, 'n'), 1); }, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.pchName);
        m_registry.DeleteKey(HKLM, kKey);
        ASSERT_TRUE(Process(entry, true));
        c.pfnLeftOver(m_registry);

        const int nDeleteKeys = m_registry.CountCalls("DeleteKey");
        EXPECT_TRUE(Undo(entry));
        EXPECT_EQ(Value("Title"), "<none>");
        EXPECT_EQ(Value("Sub"), "<none>");
        EXPECT_EQ(Value("Count"), "<none>");
        EXPECT_EQ(m_registry.CountCalls("DeleteKey"), nDeleteKeys + (c.bKeyRemoved ? 1 : 0));
        if (!c.bKeyRemoved)
        {
            uint32_t cValues = 0, cchName = 0, cbData = 0, cSubKeys = 0;
            m_registry.GetValueInfo(HKLM, kKey, &cValues, &cchName, &cbData);
            m_registry.GetSubKeyInfo(HKLM, kKey, &cSubKeys, &cchName);
            EXPECT_EQ(cValues + cSubKeys, 1u);
        }
    }
}

// A value the undo cannot delete (it is not there) fails the undo; the
// others are deleted all the same.
TEST_F(RegistryActionTest, UndoOfAMissingValueFails)
{
    ASSERT_TRUE(Process(R"kv("e" { "string" { "A" "a" } })kv", true));
    EXPECT_FALSE(Undo(R"kv("e" { "string" { "Gone" "x" "A" "a" } })kv"));
    EXPECT_EQ(Value("A"), "<none>");
}

// Each value name is deleted once per undo, however many blocks name it: a
// second delete would find nothing and fail the undo of a value that is gone.
// Names compare without regard to case; "(Default)" is the unnamed value under
// "string" and "string_from_regkey" and a value of that name under "dword". A
// name whose delete failed is not tried again.
TEST_F(RegistryActionTest, UndoDeletesEachValueNameOnce)
{
    SetLanguage("german");
    m_registry.SetString(HKCU, "Software\\Source", "Where", "copied");
    const char* const kDefaults = R"kv("e" {
        "string" { "(Default)" "t" }
        "dword" { "(Default)" "5" }
        "string_from_regkey" { "(DEFAULT)" "HKCU\\Software\\Source\\Where" }
    })kv";
    const char* const kTitles = R"kv("e" { "string" { "Title" "t" "german" { "TITLE" "x" } } })kv";
    const char* const kCounts = R"kv("e" { "string" { "Count" "t" } "dword" { "count" "1" } })kv";
    const char* const kGone = R"kv("e" { "string" { "Gone" "x" "german" { "gone" "y" } } "dword" { "GONE" "1" } })kv";
    struct Case
    {
        const char* pchName;
        const char* pchEntry;
        bool bInstalled;
        std::vector<std::string> deletes; // the names, in call order
        bool bResult;
    };
    const Case cases[] = {
        {"a kind block and its language block", kTitles, true, {"TITLE"}, true},
        {"a text and a number", kCounts, true, {"Count"}, true},
        {"(Default) under each kind", kDefaults, true, {"", "(Default)"}, true},
        {"a failed delete", kGone, false, {"gone"}, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.pchName);
        m_registry.DeleteKey(HKLM, kKey);
        if (c.bInstalled)
        {
            ASSERT_TRUE(Process(c.pchEntry, true));
        }

        const size_t nCalls = m_registry.Calls().size();
        EXPECT_EQ(Undo(c.pchEntry), c.bResult);
        std::vector<std::string> deletes;
        for (size_t i = nCalls; i < m_registry.Calls().size(); ++i)
        {
            if (m_registry.Calls()[i].operation == "DeleteValue")
                deletes.push_back(m_registry.Calls()[i].valueName);
        }
        EXPECT_EQ(deletes, c.deletes);
        EXPECT_EQ(m_registry.Find(HKLM, kKey, ""), nullptr);
        EXPECT_EQ(m_registry.Find(HKLM, kKey, "Title"), nullptr);
        EXPECT_EQ(m_registry.Find(HKLM, kKey, "Count"), nullptr);
        EXPECT_EQ(m_registry.Find(HKLM, kKey, "(Default)"), nullptr);
    }
}

TEST_F(RegistryActionTest, MissingArgumentsAreReported)
{
    RootKey entry;
    struct Case
    {
        const char* pchName;
        bool (*pfnCall)(KeyValues*);
    };
    const Case cases[] = {
        {"install without path", [](KeyValues* p) { return ProcessRegistryKey(HKLM, nullptr, p, true); }},
        {"install without entry", [](KeyValues*) { return ProcessRegistryKey(HKLM, kKey, nullptr, true); }},
        {"undo without path", [](KeyValues* p) { return UndoRegistryKey(HKLM, nullptr, p); }},
        {"undo without entry", [](KeyValues*) { return UndoRegistryKey(HKLM, kKey, nullptr); }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.pchName);
        CSpewCapture spew;
        EXPECT_FALSE(c.pfnCall(entry.p));
        EXPECT_EQ(spew.Count("Assertion Failed: pchPath && pRegistryKey"), 1);
        EXPECT_TRUE(m_registry.Calls().empty());
    }
}

// Through the runner: entry names are parsed into root and key, and "Registry
// If Not Present" runs after "Registry".
TEST_F(RegistryActionTest, SectionsRunThroughTheRunner)
{
    RootKey script("InstallScript");
    script->LoadFromBuffer("InstallScript", R"kv("InstallScript" {
        "Registry If Not Present" { "HKCU\\Software\\Example\\Game" { "string" { "A" "second" "B" "second" } } }
        "Registry" { "HKEY_CURRENT_USER\\Software\\Example\\Game" { "string" { "A" "first" } } }
    })kv");
    EXPECT_TRUE(ExecuteInstallScript(script.p, nullptr));
    EXPECT_EQ(Show(m_registry, HKCU, kKey, "A"), "sz:first");
    EXPECT_EQ(Show(m_registry, HKCU, kKey, "B"), "sz:second");
}

// ------------------------------------------------ the system's registry ---

// The presence check and the emptied-key check on the system's registry
// (the store on POSIX, the registry under Wine), whose reads fail for a value
// too long for their buffer.
class RegistryActionDefaultTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        g_nCurrentAppID = 70;
        m_registry.DeleteKey(HKCU, kTestKey);
        m_registry.m_nDeleteKeys = 0;
    }
    void TearDown() override { m_registry.DeleteKey(HKCU, kTestKey); }

    bool Process(KeyValues* pEntry, bool bOverwrite) { return ProcessRegistryKey(HKCU, kTestKey, pEntry, bOverwrite); }
    std::string ReadText(const char* pchName)
    {
        char szText[2048] = "";
        return m_registry.ReadString(HKCU, kTestKey, pchName, szText, sizeof(szText)) ? szText : "<none>";
    }

    // Counts the deletes of whole keys (Wine's shell empties a deleted key but
    // leaves it in place, so what is left does not show it).
    class CCountingRegistry : public CRegistryDefault
    {
    public:
        int m_nDeleteKeys = 0;
        bool DeleteKey(RegistryRoot eRoot, const char* pchKey) override
        {
            ++m_nDeleteKeys;
            return CRegistryDefault::DeleteKey(eRoot, pchKey);
        }
    };

    static constexpr const char* kTestKey = "Software\\Nimbel\\KorvaTests\\RegistryAction";
    CCountingRegistry m_registry;
    CRegistryScope m_scope{&m_registry};
};

TEST_F(RegistryActionDefaultTest, LongValuesStayAndTheUnnamedValueKeepsTheKey)
{
    const std::string longText(1000, 'L');
    ASSERT_TRUE(m_registry.WriteString(HKCU, kTestKey, "Named", longText.c_str()));
    ASSERT_TRUE(m_registry.WriteString(HKCU, kTestKey, "", longText.c_str()));
    ASSERT_TRUE(m_registry.WriteString(HKCU, kTestKey, "AsNumber", longText.c_str()));

    RootKey entry("e");
    KeyValues* pString = entry->LookupKey("string", true);
    pString->SetStringValue("Named", "new");
    pString->SetStringValue("(Default)", "new");
    pString->SetStringValue("Fresh", "new");
    entry->LookupKey("dword", true)->SetStringValue("AsNumber", "3");
    EXPECT_TRUE(Process(entry.p, false));
    EXPECT_EQ(ReadText("Named"), longText);
    EXPECT_EQ(ReadText(""), longText);
    EXPECT_EQ(ReadText("AsNumber"), longText);
    EXPECT_EQ(ReadText("Fresh"), "new");

    // Undo without "(Default)": the unnamed value stays, and so does the key.
    RootKey undo("e");
    KeyValues* pUndoString = undo->LookupKey("string", true);
    pUndoString->SetStringValue("Named", "");
    pUndoString->SetStringValue("Fresh", "");
    undo->LookupKey("dword", true)->SetStringValue("AsNumber", "");
    EXPECT_TRUE(UndoRegistryKey(HKCU, kTestKey, undo.p));
    EXPECT_EQ(ReadText(""), longText);

    // With it, the key goes.
    pUndoString->SetStringValue("(Default)", "");
    EXPECT_EQ(m_registry.m_nDeleteKeys, 0);
    EXPECT_FALSE(UndoRegistryKey(HKCU, kTestKey, undo.p));
    EXPECT_EQ(m_registry.m_nDeleteKeys, 1);
}

} // namespace
