// Malformed scripts through the six exports of the built library: cut short,
// binary garbage, huge tokens, deep nesting, thousands of sections, names and
// paths longer than any buffer, paths climbing out of the install folder with
// "..", NUL bytes. Every run must end, and afterwards the only files and
// registry keys that changed are ones the script names: the library never
// acts on a cut or misread path.
//
// Each script runs in a sandbox: an install folder beside an "outside" folder
// whose files only a script that names them may touch, and a client folder
// without a service, so deferred programs are never started. The registry is
// a recording one handed over through SetRegistryInterface, to a copy of the
// library that only this test loads.

#include <gtest/gtest.h>

#include <ctype.h>
#include <stdint.h>
#include <string.h>

#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "installscript/installscript_api.h"
#include "platform/brendo/memalloc.h"
#include "platform/hostfs/hostfilesystem.h"
#include "platform/os/os.h"
#include "tests/support/builtlibrary.h"
#include "tests/support/fakeregistry.h"
#include "tests/support/spewcapture.h"
#include "tests/support/tempfolder.h"

namespace
{

namespace fs = std::filesystem;

const uint32_t APP_ID = 6120;
const RegistryRoot HKCU = REGISTRY_ROOT_CURRENT_USER;

// What a run may change: files and folders below these sandbox-relative paths
// ("install/made" covers "install/made/x"), and registry keys below these
// paths (any root; the run-once markers of the application are always allowed).
struct Allowed
{
    std::vector<std::string> files;
    std::vector<std::string> keys;
};

struct Case
{
    std::string name;
    std::string script;
    Allowed allowed;
};

// Every section once, every path inside the install folder, every registry
// value under one key of the test's own.
const char* const EVERY_SECTION = R"kv("InstallScript"
{
  "Registry"
  {
    "HKCU\\Software\\KorvaMalformed\\Values"
    {
      "string" { "Path" "%INSTALLDIR%" "(Default)" "unnamed" }
      "dword" { "Count" "3" }
      "string_from_regkey" { "Copied" "HKCU\\Software\\KorvaMalformed\\Source\\Text" }
    }
  }
  "Registry If Not Present" { "HKCU\\Software\\KorvaMalformed\\Values" { "dword" { "Volume" "80" } } }
  "File Template"
  {
    "Config" { "template_file" "%INSTALLDIR%\\present.txt" "output_file" "%INSTALLDIR%\\generated\\config.txt" }
  }
  "Run Process" { "Setup" { "process 1" "%INSTALLDIR%\\setup" "command 1" "/quiet" } }
  "Copy Folders" { "Tree" { "SrcFolder" "%INSTALLDIR%\\sub" "DstFolder" "%INSTALLDIR%\\sub-copy" } }
  "Copy Files" { "Readme" { "SrcFile 1" "%INSTALLDIR%\\present.txt" "DstFile 1" "%INSTALLDIR%\\present-copy.txt" } }
  "Create Folders" { "Saves" { "Folder" "%INSTALLDIR%\\saves\\slot1" } }
  "Delete Files" { "Stale" { "File" "%INSTALLDIR%\\stale.txt" } }
  "Delete Files On Uninstall" { "%INSTALLDIR%\\present-copy.txt" "" }
  "Run Process On Uninstall" { "Cleanup" { "process 1" "%INSTALLDIR%\\cleanup" "command 1" "/quiet" } }
  "Strings" { "string" { "title" "Installed in %INSTALLDIR%" } }
}
)kv";

const Allowed EVERY_SECTION_ALLOWED = {{"install/"}, {"Software\\KorvaMalformed\\Values"}};
const Allowed NOTHING = {{}, {}};

std::string Repeat(const std::string& text, size_t nTimes)
{
    std::string out;
    out.reserve(text.size() * nTimes);
    for (size_t i = 0; i < nTimes; ++i)
        out += text;
    return out;
}

std::string Garbage(uint32_t nSeed, size_t cubSize)
{
    std::mt19937 random(nSeed);
    std::string out(cubSize, '\0');
    for (char& ch : out)
        ch = static_cast<char>(random() & 0xFF);
    return out;
}

std::string InstallScript(const std::string& body)
{
    return "\"InstallScript\"\n{\n" + body + "}\n";
}

std::vector<Case> Cases()
{
    std::vector<Case> cases;
    cases.push_back({"every section, well formed", EVERY_SECTION, EVERY_SECTION_ALLOWED});

    // Cut short anywhere: inside a token, between a key and its value, inside
    // an escape, before a closing brace.
    // A path cut inside a variable ("%INSTAL") is a relative path, which
    // names a place in the current folder.
    const std::string whole = EVERY_SECTION;
    const Allowed cutAllowed = {{"install/", "korva/"}, EVERY_SECTION_ALLOWED.keys};
    for (size_t cut = 1; cut < whole.size(); cut += 37)
        cases.push_back({"cut after " + std::to_string(cut) + " bytes", whole.substr(0, cut), cutAllowed});

    for (uint32_t nSeed = 1; nSeed <= 4; ++nSeed)
        cases.push_back({"binary garbage " + std::to_string(nSeed), Garbage(nSeed, 4096u << nSeed), NOTHING});
    cases.push_back({"garbage after a good start", whole.substr(0, whole.find("\"Copy Folders\"")) + Garbage(9, 20000),
                     EVERY_SECTION_ALLOWED});

    // Tokens larger than the parser's token buffer, quoted and unquoted, as
    // section names, paths and values.
    const std::string huge(200000, 'h');
    cases.push_back({"huge quoted section name", InstallScript("\"" + huge + "\" { \"a\" \"b\" }\n"), NOTHING});
    cases.push_back({"huge unquoted token", InstallScript(huge + " { a b }\n"), NOTHING});
    cases.push_back({"huge folder path",
                     InstallScript("\"Create Folders\" { \"Big\" { \"Folder\" \"%INSTALLDIR%\\\\" + huge + "\" } }\n"),
                     NOTHING});
    cases.push_back({"huge registry value",
                     InstallScript("\"Registry\" { \"HKCU\\\\Software\\\\KorvaMalformed\\\\Values\" { \"string\" { "
                                   "\"Big\" \"" +
                                   huge + "\" } } }\n"),
                     {{}, {"Software\\KorvaMalformed\\Values"}}});
    cases.push_back({"huge template output",
                     InstallScript("\"File Template\" { \"T\" { \"template_file\" "
                                   "\"%INSTALLDIR%\\\\present.txt\" \"output_file\" \"" +
                                   huge + "\" } }\n"),
                     NOTHING});

    // Nesting deeper than any call stack, inside a section and at the top.
    cases.push_back({"deep nesting in a section",
                     InstallScript("\"Create Folders\" " + Repeat("{ \"k\" ", 100000) + Repeat("} ", 100000)),
                     NOTHING});
    cases.push_back({"deep unclosed nesting", Repeat("\"k\" { ", 100000), NOTHING});

    // Thousands of sections and entries.
    std::string entries;
    for (int i = 0; i < 3000; ++i)
        entries +=
            "\"E" + std::to_string(i) + "\" { \"Folder\" \"%INSTALLDIR%\\\\many\\\\f" + std::to_string(i) + "\" }\n";
    cases.push_back(
        {"thousands of entries", InstallScript("\"Create Folders\" {\n" + entries + "}\n"), {{"install/many"}, {}}});
    cases.push_back({"thousands of sections",
                     InstallScript(Repeat("\"Unknown Section\" { \"a\" \"b\" }\n", 5000) +
                                   Repeat("\"Create Folders\" { }\n", 5000)),
                     NOTHING});
    cases.push_back({"thousands of top-level keys", Repeat("\"InstallScript\" { }\n", 20000), NOTHING});

    // Names and paths longer than the buffers they are read into: refused
    // whole, never acted on cut.
    const std::string longName(300, 'n');
    cases.push_back(
        {"long folder path",
         InstallScript("\"Create Folders\" { \"Long\" { \"Folder\" \"%INSTALLDIR%\\\\" + longName + "\" } }\n"),
         NOTHING});
    cases.push_back({"long registry key",
                     InstallScript("\"Registry\" { \"HKCU\\\\Software\\\\KorvaMalformed\\\\" + Repeat("k", 600) +
                                   "\" { \"dword\" { \"Count\" \"1\" } } }\n"),
                     NOTHING});
    cases.push_back({"long value name",
                     InstallScript("\"Registry\" { \"HKCU\\\\Software\\\\KorvaMalformed\\\\Values\" { \"dword\" { \"" +
                                   Repeat("v", 70000) + "\" \"1\" } } }\n"),
                     {{}, {"Software\\KorvaMalformed\\Values"}}});
    cases.push_back({"long marker key",
                     InstallScript("\"Create Folders\" { \"Marked\" { \"HasRunKey\" \"HKCU\\\\" + Repeat("m", 400) +
                                   "\" \"Folder\" \"%INSTALLDIR%\\\\marked\" } }\n"),
                     NOTHING});
    cases.push_back({"long deletion on uninstall",
                     InstallScript("\"Delete Files On Uninstall\" { \"%INSTALLDIR%\\\\" + longName + "\" \"\" }\n"),
                     NOTHING});

    // Paths that climb out of the install folder act on what they name and
    // on nothing beside it.
    cases.push_back(
        {"delete climbing out",
         InstallScript("\"Delete Files\" { \"Out\" { \"File\" \"%INSTALLDIR%\\\\..\\\\outside\\\\victim.txt\" } }\n"),
         {{"outside/victim.txt"}, {}}});
    cases.push_back({"copy from outside",
                     InstallScript("\"Copy Folders\" { \"Out\" { \"SrcFolder\" \"%INSTALLDIR%\\\\..\\\\outside\" "
                                   "\"DstFolder\" \"%INSTALLDIR%\\\\from-outside\" } }\n"),
                     {{"install/from-outside"}, {}}});
    cases.push_back(
        {"create climbing out",
         InstallScript("\"Create Folders\" { \"Out\" { \"Folder\" \"%INSTALLDIR%\\\\..\\\\outside\\\\made\" } }\n"),
         {{"outside/made"}, {}}});
    cases.push_back(
        {"uninstall deletion climbing out",
         InstallScript("\"Delete Files On Uninstall\" { \"%INSTALLDIR%\\\\..\\\\outside\\\\victim.txt\" \"\" }\n"),
         {{"outside/victim.txt"}, {}}});

    // A NUL byte ends the text: nothing after it is read, even inside a token.
    cases.push_back({"NUL between sections",
                     InstallScript("\"Create Folders\" { \"A\" { \"Folder\" \"%INSTALLDIR%\\\\before\" } }\n") +
                         std::string(1, '\0') +
                         InstallScript("\"Create Folders\" { \"B\" { \"Folder\" \"%INSTALLDIR%\\\\after\" } }\n"),
                     {{"install/before"}, {}}});
    cases.push_back({"NUL inside a path",
                     InstallScript("\"Delete Files\" { \"Out\" { \"File\" \"%INSTALLDIR%\\\\..\\\\outside") +
                         std::string(1, '\0') + "\\\\victim.txt\" } }\n}\n",
                     NOTHING});
    return cases;
}

// A picture of a folder tree: every path below it, relative and with '/',
// with its kind, size and bytes for files.
std::map<std::string, std::string> Snapshot(const std::string& root)
{
    std::map<std::string, std::string> entries;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root))
    {
        const std::string rel = fs::relative(entry.path(), root).generic_string();
        if (entry.is_directory())
            entries[rel] = "folder";
        else
            entries[rel] = "file " + CTempFolder::Read(entry.path().string());
    }
    return entries;
}

bool StartsWith(const std::string& text, const std::string& prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i)
    {
        if (tolower(static_cast<unsigned char>(text[i])) != tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    }
    return true;
}

bool IsBelow(const std::string& path, const std::string& prefix, char chSeparator)
{
    return StartsWith(path, prefix) &&
           (path.size() == prefix.size() || prefix.back() == chSeparator || path[prefix.size()] == chSeparator);
}

// The library launches the service from the folder current at the call: the
// runs happen in the sandbox's client folder, which has none, so nothing the
// scripts defer is ever started.
class CCurrentFolder
{
public:
    explicit CCurrentFolder(const std::string& path) : m_previous(fs::current_path()) { fs::current_path(path); }
    ~CCurrentFolder() { fs::current_path(m_previous); }

private:
    fs::path m_previous;
};

// What a script runs against: an install folder with a few files beside an
// "outside" folder, a client folder without a service, and a registry that
// knows the client folder and holds one value a script may copy.
struct CSandbox
{
    explicit CSandbox(const std::string& scriptText)
    {
        folder.Write("outside/keep.txt", "keep");
        folder.Write("outside/victim.txt", "victim");
        folder.Write("install/present.txt", "present %INSTALLDIR%");
        folder.Write("install/stale.txt", "stale");
        folder.Write("install/sub/inner.txt", "inner");
        fs::create_directories(folder.File("korva"));
        install = folder.File("install");
        script = folder.Write("install/installscript.kv", scriptText);
        registry.SetString(HKCU, "Software\\Nimbel\\Korva", "KorvaPath", folder.File("korva"));
        registry.SetString(HKCU, "Software\\KorvaMalformed\\Source", "Text", "copied");
    }

    CTempFolder folder;
    std::string install;
    std::string script;
    CFakeRegistry registry;
};

class MalformedScriptTest : public ::testing::Test
{
protected:
    // A copy of the built library of this test's own, so the registry it is
    // handed reaches no other test's runs.
    static void SetUpTestSuite()
    {
        const std::string built = BuiltLibraryPath();
        ASSERT_FALSE(built.empty());
        s_pLibraryFolder = new CTempFolder;
        const std::string copy = s_pLibraryFolder->File(fs::path(built).filename().string());
        fs::copy_file(built, copy);
        s_pModule = os::LoadModule(copy.c_str());
        ASSERT_NE(s_pModule, nullptr) << os::GetModuleError();
    }

    static void TearDownTestSuite()
    {
        if (s_pModule)
            os::FreeModule(s_pModule);
        s_pModule = nullptr;
        delete s_pLibraryFolder;
        s_pLibraryFolder = nullptr;
    }

    template <class FN> static FN Export(const char* pchName)
    {
        return reinterpret_cast<FN>(os::GetModuleSymbol(s_pModule, pchName));
    }

    // Runs a script through every export in a fresh sandbox and checks what
    // changed against what the case allows.
    static void RunThroughExports(const Case& c)
    {
        SCOPED_TRACE(c.name);
        auto pfnSet = Export<SetRegistryInterface_t>("SetRegistryInterface");
        auto pfnRun = Export<RunInstallScript_t>("RunInstallScript");
        auto pfnCleanUp = Export<RunInstallScriptCleanUp_t>("RunInstallScriptCleanUp");
        auto pfnString = Export<GetInstallScriptString_t>("GetInstallScriptString");
        auto pfnLanguages = Export<GetInstallScriptSupportedLanguages_t>("GetInstallScriptSupportedLanguages");
        auto pfnDone = Export<IsInstallScriptDone_t>("IsInstallScriptDone");
        ASSERT_TRUE(pfnSet && pfnRun && pfnCleanUp && pfnString && pfnLanguages && pfnDone);

        CSandbox box(c.script);
        const CTempFolder& sandbox = box.folder;
        const std::string& install = box.install;
        const std::string& script = box.script;
        CFakeRegistry& registry = box.registry;
        const std::map<std::string, std::string> before = Snapshot(sandbox.Path());
        CHostFileSystem fileSystem;
        {
            CCurrentFolder inClientFolder(sandbox.File("korva"));
            CSpewCapture spew;
            spew.SetDiscard(true);
            pfnSet(&registry);
            pfnRun(&fileSystem, APP_ID, install.c_str(), script.c_str());
            char szText[256] = "";
            pfnString(&fileSystem, APP_ID, install.c_str(), script.c_str(), "Strings", "title", szText, sizeof(szText));
            EXPECT_LT(strlen(szText), sizeof(szText));
            int32_t nCount = -1;
            int32_t* pLanguages = pfnLanguages(script.c_str(), &nCount);
            EXPECT_EQ(nCount >= 1, pLanguages != nullptr);
            if (pLanguages)
                g_pMemAlloc->Free(pLanguages);
            pfnCleanUp(&fileSystem, APP_ID, install.c_str(), script.c_str());
            pfnDone();
            pfnSet(nullptr);
        }
        EXPECT_EQ(g_pMemAlloc->heapchk(), MEMALLOC_HEAP_OK);

        // Files: what appeared, went or changed lies below an allowed path.
        const std::map<std::string, std::string> after = Snapshot(sandbox.Path());
        std::map<std::string, std::string> changed;
        for (const auto& entry : before)
        {
            auto it = after.find(entry.first);
            if (it == after.end() || it->second != entry.second)
                changed[entry.first] = "changed or removed";
        }
        for (const auto& entry : after)
        {
            if (!before.count(entry.first))
                changed[entry.first] = "added";
        }
        for (const auto& entry : changed)
        {
            // The deferred-run file of the run's own install folder: a list
            // that an earlier run could not hand over waits for the next run.
            bool bAllowed = entry.first == "install/runprocess.kvt";
            for (const std::string& prefix : c.allowed.files)
                bAllowed = bAllowed || IsBelow(entry.first, prefix, '/');
            EXPECT_TRUE(bAllowed) << entry.first << " " << entry.second;
        }
        EXPECT_EQ(after.at("outside/keep.txt"), "file keep");
        EXPECT_EQ(after.at("install/installscript.kv"), "file " + c.script);

        // Registry: every value written or deleted is below a key the script
        // names, or one of the application's run-once markers. A key is only
        // ever deleted when nothing is left in it, and the values stored
        // before the run are all still there.
        const std::string markers = "Software\\Nimbel\\Korva\\Apps\\" + std::to_string(APP_ID);
        for (const CFakeRegistry::Call& call : registry.Calls())
        {
            if (call.operation == "DeleteKey" ||
                (!StartsWith(call.operation, "Write") && call.operation != "DeleteValue"))
                continue;
            bool bAllowed = IsBelow(call.key, markers, '\\');
            for (const std::string& prefix : c.allowed.keys)
                bAllowed = bAllowed || IsBelow(call.key, prefix, '\\');
            EXPECT_TRUE(bAllowed) << call.operation << " " << call.key << " " << call.valueName;
        }
        EXPECT_NE(registry.Find(HKCU, "Software\\Nimbel\\Korva", "KorvaPath"), nullptr);
        EXPECT_NE(registry.Find(HKCU, "Software\\KorvaMalformed\\Source", "Text"), nullptr);
    }

    static CTempFolder* s_pLibraryFolder;
    static os::Module* s_pModule;
};

CTempFolder* MalformedScriptTest::s_pLibraryFolder = nullptr;
os::Module* MalformedScriptTest::s_pModule = nullptr;

TEST_F(MalformedScriptTest, TouchesOnlyWhatTheScriptNames)
{
    for (const Case& c : Cases())
        RunThroughExports(c);
}

// The well-formed script and the cases that name paths did act: the table
// above would pass as well for a library that did nothing.
TEST_F(MalformedScriptTest, NamedPathsAreActedOn)
{
    for (const Case& c : Cases())
    {
        if (c.name != "every section, well formed" && c.name != "delete climbing out" &&
            c.name != "NUL between sections" && c.name != "thousands of entries")
            continue;
        SCOPED_TRACE(c.name);
        CSandbox box(c.script);
        const CTempFolder& sandbox = box.folder;
        const std::string& install = box.install;
        const std::string& script = box.script;
        CFakeRegistry& registry = box.registry;
        CHostFileSystem fileSystem;
        {
            CCurrentFolder inClientFolder(sandbox.File("korva"));
            CSpewCapture spew;
            Export<SetRegistryInterface_t>("SetRegistryInterface")(&registry);
            Export<RunInstallScript_t>("RunInstallScript")(&fileSystem, APP_ID, install.c_str(), script.c_str());
            Export<SetRegistryInterface_t>("SetRegistryInterface")(nullptr);
        }
        if (c.name == "every section, well formed")
        {
            EXPECT_TRUE(fs::exists(sandbox.File("install/saves/slot1")));
            EXPECT_TRUE(fs::exists(sandbox.File("install/sub-copy/inner.txt")));
            EXPECT_FALSE(fs::exists(sandbox.File("install/stale.txt")));
            EXPECT_NE(registry.Find(HKCU, "Software\\KorvaMalformed\\Values", "Count"), nullptr);
        }
        else if (c.name == "delete climbing out")
        {
            EXPECT_FALSE(fs::exists(sandbox.File("outside/victim.txt")));
        }
        else if (c.name == "NUL between sections")
        {
            EXPECT_TRUE(fs::exists(sandbox.File("install/before")));
            EXPECT_FALSE(fs::exists(sandbox.File("install/after")));
        }
        else
        {
            EXPECT_TRUE(fs::exists(sandbox.File("install/many/f2999")));
        }
    }
}

} // namespace
