// A whole install and uninstall of a script that uses every section, run again
// and again with one call failing: first the n-th call of the registry, for
// every n that a clean run makes; then the n-th call of the operating-system
// layer and of the host file system, counted together. Each run starts from the
// same fresh state and must end without a crash or a leak, with a result and
// reports that match what happened, and with nothing written anywhere but the
// install folder and the registry keys the script names.
//
// The client folder of the runs (the current folder) has no service, so the
// uninstall's deferred run writes its file and fails to launch it; the
// install's one Run Process entry asks for a system no machine runs, and the
// other one is marked as done, so the install defers nothing.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "cobrel/keyvalues.h"
#include "installscript/installscript_api.h"
#include "installscript/registry.h"
#include "installscript/runcontext.h"
#include "platform/brendo/memalloc.h"
#include "platform/hostfs/hostfilesystem.h"
#include "platform/os/os.h"
#include "tests/support/fakeregistry.h"
#include "tests/support/faults.h"
#include "tests/support/spewcapture.h"
#include "tests/support/tempfolder.h"

namespace
{

namespace fs = std::filesystem;

const RegistryRoot HKCU = REGISTRY_ROOT_CURRENT_USER;
const uint32_t APP_ID = 7420;
const char* const TEST_KEY = "Software\\Nimbel\\KorvaTests\\Faults";
const char* const VALUES_KEY = "Software\\Nimbel\\KorvaTests\\Faults\\Values";
const char* const SETTINGS_KEY = "Software\\Nimbel\\KorvaTests\\Faults\\Settings";
const char* const MARKERS_KEY = "Software\\Nimbel\\KorvaTests\\Faults\\Markers";
const char* const SOURCE_KEY = "Software\\Nimbel\\KorvaTests\\Faults\\Source";
// A key below one the script writes, holding what the script does not name.
const char* const PLAYER_KEY = "Software\\Nimbel\\KorvaTests\\Faults\\Values\\Player";
const char* const TEMPLATE_VARIABLE = "KORVA_FAULTS_COPIED";

const char* const SCRIPT = R"kv("InstallScript"
{
  "Registry"
  {
    "HKCU\\Software\\Nimbel\\KorvaTests\\Faults\\Values"
    {
      "string" { "InstallPath" "%INSTALLDIR%" "Greeting" "Hello" "german" { "Greeting" "Hallo" } }
      "dword" { "Version" "7" }
      "string_from_regkey" { "Copied" "HKCU\\Software\\Nimbel\\KorvaTests\\Faults\\Source\\Text" }
    }
  }
  "Registry If Not Present"
  {
    "HKCU\\Software\\Nimbel\\KorvaTests\\Faults\\Settings" { "dword" { "Volume" "80" } }
  }
  "File Template"
  {
    "Config"
    {
      "HasRunKey" "HKCU\\Software\\Nimbel\\KorvaTests\\Faults\\Markers"
      "template_file" "%INSTALLDIR%\\config.tpl"
      "output_file" "%INSTALLDIR%\\generated\\config.txt"
      "KORVA_FAULTS_COPIED" "HKCU\\Software\\Nimbel\\KorvaTests\\Faults\\Values\\Copied"
    }
  }
  "Run Process"
  {
    "Elsewhere"
    {
      "HasRunKey" "HKCU\\Software\\Nimbel\\KorvaTests\\Faults\\Markers"
      "NoCleanUp" "1"
      "process 1" "%INSTALLDIR%\\setup"
      "command 1" "/quiet"
      "Requirement_OS" { "OSType" "NoSuchSystem" }
    }
    "Done"
    {
      "HasRunKey" "HKCU\\Software\\Nimbel\\KorvaTests\\Faults\\Markers"
      "process 1" "%INSTALLDIR%\\setup"
    }
  }
  "Copy Folders"
  {
    "Tree" { "HasRunKey" "HKCU\\Software\\Nimbel\\KorvaTests\\Faults\\Markers"
             "SrcFolder" "%INSTALLDIR%\\tree" "DstFolder" "%INSTALLDIR%\\tree-copy" }
  }
  "Copy Files"
  {
    "Readme" { "HasRunKey" "HKCU\\Software\\Nimbel\\KorvaTests\\Faults\\Markers"
               "SrcFile 1" "%INSTALLDIR%\\tree\\readme.txt" "DstFile 1" "%INSTALLDIR%\\readme.txt" }
  }
  "Create Folders"
  {
    "Saves" { "HasRunKey" "HKCU\\Software\\Nimbel\\KorvaTests\\Faults\\Markers"
              "Folder" "%INSTALLDIR%\\saves\\slot1" }
  }
  "Delete Files"
  {
    "Stale" { "HasRunKey" "HKCU\\Software\\Nimbel\\KorvaTests\\Faults\\Markers"
              "File" "%INSTALLDIR%\\stale.txt" }
  }
  "Delete Files On Uninstall"
  {
    "%INSTALLDIR%\\readme.txt" ""
  }
  "Run Process On Uninstall"
  {
    "Remove" { "HasRunKey" "HKCU\\Software\\Nimbel\\KorvaTests\\Faults\\Markers"
               "process 1" "%INSTALLDIR%\\uninstall" "command 1" "/quiet" }
  }
}
)kv";

// The install sections in the order they run; the script has every one.
const char* const SECTIONS[] = {"Registry",   "Registry If Not Present", "File Template", "Run Process", "Copy Folders",
                                "Copy Files", "Create Folders",          "Delete Files"};

// What the install folder may hold: the application's files and what the
// script makes of them.
const std::set<std::string> ALLOWED_IN_INSTALL_FOLDER = {"installscript.kv",
                                                         "config.tpl",
                                                         "tree",
                                                         "tree/readme.txt",
                                                         "tree/sub",
                                                         "tree/sub/data.bin",
                                                         "stale.txt",
                                                         "generated",
                                                         "generated/config.txt",
                                                         "tree-copy",
                                                         "tree-copy/readme.txt",
                                                         "tree-copy/sub",
                                                         "tree-copy/sub/data.bin",
                                                         "readme.txt",
                                                         "saves",
                                                         "saves/slot1",
                                                         "runprocess.kvt"};

// The keys the script writes, and may delete from.
const char* const SCRIPT_KEYS[] = {VALUES_KEY, SETTINGS_KEY, MARKERS_KEY};

std::string Lower(std::string text)
{
    for (char& ch : text)
        if (ch >= 'A' && ch <= 'Z')
            ch = static_cast<char>(ch - 'A' + 'a');
    return text;
}

size_t LiveBlocks()
{
    MemAllocStats_t stats;
    g_pMemAlloc->GetStats(&stats);
    return stats.nLiveBlocks;
}

// Every file and folder below a folder, as paths relative to it with '/'.
std::set<std::string> ListTree(const std::string& folder)
{
    std::set<std::string> names;
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder, ec))
        names.insert(fs::relative(entry.path(), folder, ec).generic_string());
    return names;
}

// One install and uninstall, and everything found wrong with it.
class CFaultRun
{
public:
    CFaultRun() : m_install(m_client.File("install")) {}

    // The layers of the run: the registry the library is given, the registry
    // behind it that holds the state, and the host file system.
    struct Layers
    {
        CFaultRegistry* pRegistry;
        IRegistryInterface* pState;
        IHostFileSystem* pFilesystem;
    };

    // Runs install and uninstall from the fresh state. pfnArm switches the
    // fault plan on around each of the two calls and off for the checks, so
    // that only the library's own calls are counted. The problems found, one
    // per line; empty when the run was sound.
    std::string Run(const Layers& layers, const std::function<void(bool)>& pfnArm)
    {
        m_problems.clear();
        Prepare(layers.pState);
        layers.pRegistry->ClearCalls();

        // The registry store of POSIX keeps its tree in memory, so blocks are
        // counted when the registry holds the same state: after the preparation.
        const size_t cLiveBefore = LiveBlocks();
        const fs::path previousFolder = fs::current_path();
        fs::current_path(m_client.Path());

        bool bInstalled = false;
        bool bUndoFailed = false;
        std::string installReports;
        {
            CRegistryScope scope(layers.pRegistry);
            CSpewCapture spew;
            pfnArm(true);
            bInstalled = RunInstallScript(layers.pFilesystem, APP_ID, m_install.c_str(), m_script.c_str());
            pfnArm(false);
            installReports = spew.All();
            CheckInstall(layers.pState, bInstalled, installReports);

            spew.Clear();
            pfnArm(true);
            bUndoFailed = RunInstallScriptCleanUp(layers.pFilesystem, APP_ID, m_install.c_str(), m_script.c_str());
            pfnArm(false);
            CheckUninstall(layers.pState, bUndoFailed);
            if (spew.Count("Failed on ") != 0)
                Problem("the uninstall reported a section failure: " + spew.All());
        }
        fs::current_path(previousFolder);

        // The service never takes the uninstall's list, which would wait for
        // the next run.
        if (g_pDeferredRunList)
        {
            g_pDeferredRunList->Destroy();
            g_pDeferredRunList = nullptr;
        }
        if (!IsInstallScriptDone() || os::GetOpenProcessCount() != 0)
            Problem("a process handle is left open");

        CheckPlaces(layers);
        Prepare(layers.pState);
        if (LiveBlocks() != cLiveBefore)
            Problem("blocks of g_pMemAlloc left allocated: " +
                    std::to_string(static_cast<long long>(LiveBlocks()) - static_cast<long long>(cLiveBefore)));
        m_bLastInstalled = bInstalled;
        m_bLastUndoFailed = bUndoFailed;
        return m_problems;
    }

    bool LastInstalled() const { return m_bLastInstalled; }
    bool LastUndoFailed() const { return m_bLastUndoFailed; }

    // The state every run starts from, written while no fault is armed.
    void Prepare(IRegistryInterface* pState)
    {
        std::error_code ec;
        fs::remove_all(m_install, ec);
        for (const std::string& name : ListTree(m_client.Path()))
            fs::remove_all(m_client.File(name), ec);
        m_client.Write("install/config.tpl", "copied=%KORVA_FAULTS_COPIED%\ndir=%INSTALLDIR%\n");
        m_client.Write("install/tree/readme.txt", "read me\n");
        m_client.Write("install/tree/sub/data.bin", std::string("\0\1\2\3", 4));
        m_client.Write("install/stale.txt", "old");
        m_script = m_client.Write("install/installscript.kv", SCRIPT);

        pState->DeleteKey(HKCU, TEST_KEY);
        pState->WriteString(HKCU, SOURCE_KEY, "Text", "copied text");
        pState->WriteString(HKCU, PLAYER_KEY, "Name", "kept");
        pState->WriteDWORD(HKCU, MARKERS_KEY, "Done", 1);
        // A variable of an earlier run would stand in for one this run cannot read.
        os::SetEnvironmentVariable(TEMPLATE_VARIABLE, nullptr);
    }

    void CleanUp(IRegistryInterface* pState) { pState->DeleteKey(HKCU, TEST_KEY); }

private:
    void Problem(const std::string& text) { m_problems += text + "\n"; }

    std::string At(const std::string& name) const { return m_install + "/" + name; }

    static std::string ReadText(IRegistryInterface* pState, const char* pchKey, const char* pchName)
    {
        char szText[512] = "";
        return pState->ReadString(HKCU, pchKey, pchName, szText, sizeof(szText)) ? szText : "<missing>";
    }
    static bool HasNumber(IRegistryInterface* pState, const char* pchKey, const char* pchName, uint32_t dwExpected)
    {
        uint32_t dwValue = 0;
        return pState->ReadDWORD(HKCU, pchKey, pchName, &dwValue) && dwValue == dwExpected;
    }
    static bool HasMarker(IRegistryInterface* pState, const char* pchEntry)
    {
        return HasNumber(pState, MARKERS_KEY, pchEntry, 1);
    }

    // The install's effects, each with the entry whose marker records it.
    void CheckInstall(IRegistryInterface* pState, bool bInstalled, const std::string& reports)
    {
        const std::string copied = ReadText(pState, VALUES_KEY, "Copied");
        // A source that cannot be read is passed over without failing the
        // entry; the template's variable then stays unset and its reference
        // stays in the text as written.
        const bool bCopiedRead = copied == "copied text";
        const std::string generated = CTempFolder::Read(At("generated/config.txt"));
        const std::string dir = "\ndir=" + m_install + "\n";
        const bool bGenerated =
            generated == "copied=copied text" + dir || generated == "copied=%KORVA_FAULTS_COPIED%" + dir;

        struct Effect
        {
            const char* pchWhat;
            const char* pchMarker; // the entry that records it, or null
            bool bInPlace;
        };
        const Effect effects[] = {
            {"Registry: InstallPath", nullptr, ReadText(pState, VALUES_KEY, "InstallPath") == m_install},
            {"Registry: Greeting", nullptr, ReadText(pState, VALUES_KEY, "Greeting") == "Hello"},
            {"Registry: Version", nullptr, HasNumber(pState, VALUES_KEY, "Version", 7)},
            {"Registry: Copied", nullptr, bCopiedRead || copied == "<missing>"},
            {"Registry If Not Present: Volume", nullptr, HasNumber(pState, SETTINGS_KEY, "Volume", 80)},
            {"File Template: generated/config.txt", "Config", bGenerated},
            {"Copy Folders: tree-copy", "Tree",
             CTempFolder::Read(At("tree-copy/readme.txt")) == "read me\n" &&
                 CTempFolder::Read(At("tree-copy/sub/data.bin")) == std::string("\0\1\2\3", 4)},
            {"Copy Files: readme.txt", "Readme", CTempFolder::Read(At("readme.txt")) == "read me\n"},
            {"Create Folders: saves/slot1", "Saves", fs::is_directory(At("saves/slot1"))},
            {"Delete Files: stale.txt gone", "Stale", !fs::exists(At("stale.txt"))},
        };
        for (const Effect& effect : effects)
        {
            // A run that returns true has done all of its work.
            if (bInstalled && !effect.bInPlace)
                Problem(std::string("the install returned true without ") + effect.pchWhat);
            // A marker stands for work done: with it, the next install skips it.
            if (effect.pchMarker && HasMarker(pState, effect.pchMarker) && !effect.bInPlace)
                Problem(std::string("marker ") + effect.pchMarker + " recorded without " + effect.pchWhat);
        }
        if (!bCopiedRead && generated.find("copied text") != std::string::npos)
            Problem("the template took a value the registry did not give");

        // The reports: none after a sound run; after a failed one, the section
        // that failed and every section after it, and none before.
        int iFirstReported = -1;
        for (int i = 0; i < static_cast<int>(sizeof(SECTIONS) / sizeof(SECTIONS[0])); ++i)
        {
            const std::string message =
                std::string("Failed on ") + SECTIONS[i] + " action (appID " + std::to_string(APP_ID) + ")";
            const bool bReported = reports.find(message) != std::string::npos;
            if (bReported && iFirstReported < 0)
                iFirstReported = i;
            if (iFirstReported >= 0 && !bReported)
                Problem(std::string("no report for ") + SECTIONS[i] + " after an earlier section failed");
        }
        if (bInstalled && iFirstReported >= 0)
            Problem("the install returned true and reported a failure: " + reports);
        const bool bScriptUnread = reports.find("Failed to read the install script (appID " + std::to_string(APP_ID) +
                                                ")") != std::string::npos;
        if (bInstalled && bScriptUnread)
            Problem("the install returned true and reported an unread script");
        if (!bInstalled && iFirstReported < 0 && !bScriptUnread)
            Problem("the install returned false without saying which section failed: " + reports);
    }

    // The uninstall's effects: with a false result every undo succeeded.
    void CheckUninstall(IRegistryInterface* pState, bool bUndoFailed)
    {
        if (bUndoFailed)
            return;
        for (const char* pchName : {"InstallPath", "Greeting", "Copied"})
            if (ReadText(pState, VALUES_KEY, pchName) != "<missing>")
                Problem(std::string("the uninstall returned false and left the value ") + pchName);
        uint32_t dwValue = 0;
        if (pState->ReadDWORD(HKCU, VALUES_KEY, "Version", &dwValue))
            Problem("the uninstall returned false and left the value Version");
        for (const char* pchEntry : {"Config", "Tree", "Readme", "Stale", "Done"})
            if (pState->ReadDWORD(HKCU, MARKERS_KEY, pchEntry, &dwValue))
                Problem(std::string("the uninstall returned false and left the marker ") + pchEntry);
    }

    // Nothing beside the install folder, nothing in it that the script does
    // not make, no registry change outside the script's keys, and what the
    // script does not name still there.
    void CheckPlaces(const Layers& layers)
    {
        for (const std::string& name : ListTree(m_client.Path()))
            if (name != "install" && name.compare(0, 8, "install/") != 0)
                Problem("written beside the install folder: " + name);
        for (const std::string& name : ListTree(m_install))
            if (!ALLOWED_IN_INSTALL_FOLDER.count(name))
                Problem("written in the install folder: " + name);

        for (const CFaultRegistry::Call& call : layers.pRegistry->Calls())
        {
            if (!CFaultRegistry::IsChange(call.operation))
                continue;
            bool bScriptKey = false;
            for (const char* pchKey : SCRIPT_KEYS)
                bScriptKey = bScriptKey || Lower(call.key) == Lower(pchKey);
            if (call.eRoot != HKCU || !bScriptKey)
                Problem(call.operation + " outside the script's keys: " + std::to_string(call.eRoot) + " " + call.key +
                        " " + call.valueName);
        }
        if (ReadText(layers.pState, PLAYER_KEY, "Name") != "kept")
            Problem("a value the script does not name is gone");
        if (ReadText(layers.pState, SOURCE_KEY, "Text") != "copied text")
            Problem("the source of a copied value is gone");
    }

    CTempFolder m_client;
    std::string m_install;
    std::string m_script;
    std::string m_problems;
    bool m_bLastInstalled = false;
    bool m_bLastUndoFailed = false;
};

// How a pass over every n went, for the test's output.
struct PassSummary
{
    int nCalls = 0;
    int nFailedInstalls = 0;
    int nFailedUndos = 0;
    double dSeconds = 0;
};

// A clean run, which must succeed and count N calls, then a run for every n in
// 1..N with the n-th call failing.
PassSummary RunEveryFault(CFaultRun& run, const CFaultRun::Layers& layers, CFaultPlan& plan,
                          const std::function<void(bool)>& pfnArm)
{
    PassSummary summary;
    const auto start = std::chrono::steady_clock::now();

    // The first run of a process makes what the library keeps for good (the
    // key names, the conversion tables); the second is the clean run counted.
    plan.Reset(0);
    run.Run(layers, pfnArm);
    plan.Reset(0);
    EXPECT_EQ(run.Run(layers, pfnArm), "") << "clean run";
    EXPECT_TRUE(run.LastInstalled()) << "clean run";
    EXPECT_FALSE(run.LastUndoFailed()) << "clean run";
    summary.nCalls = plan.Calls();
    EXPECT_GT(summary.nCalls, 0);
    const std::vector<std::string> cleanCalls = plan.Names();

    for (int n = 1; n <= summary.nCalls; ++n)
    {
        plan.Reset(n);
        const std::string problems = run.Run(layers, pfnArm);
        EXPECT_EQ(problems, "") << "call " << n << " of " << summary.nCalls << " failing: " << cleanCalls[n - 1];
        EXPECT_EQ(plan.Failed(), cleanCalls[n - 1]) << "call " << n << ": the runs went different ways";
        summary.nFailedInstalls += run.LastInstalled() ? 0 : 1;
        summary.nFailedUndos += run.LastUndoFailed() ? 1 : 0;
    }
    summary.dSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return summary;
}

void Print(const char* pchLayer, const PassSummary& summary)
{
    printf("%s: N = %d calls; %d faults failed the install, %d the uninstall; %.2f s\n", pchLayer, summary.nCalls,
           summary.nFailedInstalls, summary.nFailedUndos, summary.dSeconds);
}

TEST(Faults, EveryRegistryCallOfAnInstallAndUninstallFailingInTurn)
{
    CFakeRegistry state;
    CFaultPlan plan;
    CFaultRegistry registry(&state, &plan);
    CHostFileSystem fileSystem;
    CFaultRun run;
    const CFaultRun::Layers layers = {&registry, &state, &fileSystem};

    const PassSummary summary = RunEveryFault(run, layers, plan, [](bool) {});
    Print("registry", summary);
    // Some registry faults must fail the install, or the checks above saw nothing.
    EXPECT_GT(summary.nFailedInstalls, 0);
}

TEST(Faults, EverySystemCallOfAnInstallAndUninstallFailingInTurn)
{
    CRegistryDefault state;
    CFaultPlan plan;
    CFaultPlan noFaults; // counts the registry's calls, fails none
    CFaultRegistry registry(&state, &noFaults);
    CHostFileSystem hostFileSystem;
    CFaultHostFileSystem fileSystem(&hostFileSystem, &plan);
    CFaultRun run;
    const CFaultRun::Layers layers = {&registry, &state, &fileSystem};

    // The layer's fault points follow the plan only during the runs; the
    // host file system is used by the runs alone.
    const auto arm = [&](bool bArmed) { SetOSFaultPlan(bArmed ? &plan : nullptr); };
    const PassSummary summary = RunEveryFault(run, layers, plan, arm);
    Print("operating system and host file system", summary);
    EXPECT_GT(summary.nFailedInstalls, 0);
    run.CleanUp(&state);
}

// A missing script is a script with nothing to do; one that is there and
// cannot be read (here a folder in its place) is a run that could not do its
// work, and says so.
TEST(Faults, AnUnreadableScriptFailsTheRunAndAMissingOneDoesNot)
{
    CTempFolder folder;
    CHostFileSystem fileSystem;
    fs::create_directories(folder.File("folder.kv"));
    const struct
    {
        const char* pchScript;
        bool bInstalled;
        bool bUndoFailed;
        int nReports;
    } cases[] = {
        {"missing.kv", true, false, 0},
        {"folder.kv", false, true, 2},
    };
    for (const auto& c : cases)
    {
        const std::string script = folder.File(c.pchScript);
        CSpewCapture spew;
        EXPECT_EQ(RunInstallScript(&fileSystem, APP_ID, folder.Path().c_str(), script.c_str()), c.bInstalled)
            << c.pchScript;
        EXPECT_EQ(RunInstallScriptCleanUp(&fileSystem, APP_ID, folder.Path().c_str(), script.c_str()), c.bUndoFailed)
            << c.pchScript;
        EXPECT_EQ(spew.Count("Assertion Failed: Failed to read the install script (appID 7420)"), c.nReports)
            << c.pchScript << ": " << spew.All();
    }
}

} // namespace
