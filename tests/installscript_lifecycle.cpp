// The exports' lifecycle, run on the library's own objects: the run context,
// the tree's load, the body's result and the reports of a run.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "cobrel/keyvalues.h"
#include "installscript/installscript_api.h"
#include "installscript/runcontext.h"
#include "installscript/runner.h"
#include "platform/brendo/memalloc.h"
#include "platform/hostfs/hostfilesystem.h"
#include "platform/os/os.h"
#include "tests/support/deadline.h"
#include "tests/support/fakeregistry.h"
#include "tests/support/spewcapture.h"
#include "tests/support/tempfolder.h"

#if !KORVA_PLATFORM_WINDOWS
#include <sys/stat.h>
#endif

namespace
{

// Has the signature of a section action and reports failure whatever it is given, so the runner
// treats the section that holds it as failed.
bool FailingAction(KeyValues*, IHostFileSystem*)
{
    return false;
}

// Makes one section of the real install table fail for the life of the scope.
class CFailingSection
{
public:
    // Searches the shared table from GetInstallSections by exact name, and a later match replaces
    // an earlier one; pchName must name a section in that table.
    explicit CFailingSection(const char* pchName)
    {
        int nSections;
        InstallSection_t* pSections = GetInstallSections(&nSections);
        for (int i = 0; i < nSections; ++i)
            if (std::string(pSections[i].pchName) == pchName)
                m_pSection = &pSections[i];
        // The real action is saved before the swap so the destructor can put it back; the table
        // belongs to the process, so every run made while this object lives sees the failing
        // action.
        m_pfnReal = m_pSection->pfnAction;
        m_pSection->pfnAction = FailingAction;
    }
    // Restores the saved action, so tests that run later get the real section again.
    ~CFailingSection() { m_pSection->pfnAction = m_pfnReal; }

private:
    // Points into the table returned by GetInstallSections, not into a copy.
    InstallSection_t* m_pSection = nullptr;
    // The action that was in the table before the swap.
    bool (*m_pfnReal)(KeyValues*, IHostFileSystem*) = nullptr;
};

// With no file at the script path, install reports success, clean-up reports failure, the string
// lookup reports success without writing, and the run counts as done.
TEST(Lifecycle, MissingScriptRunsNothing)
{
    CTempFolder folder;
    const std::string missing = folder.File("missing.kv");
    EXPECT_TRUE(RunInstallScript(nullptr, 10, folder.Path().c_str(), missing.c_str()));
    EXPECT_FALSE(RunInstallScriptCleanUp(nullptr, 10, folder.Path().c_str(), missing.c_str()));

    // Filled beforehand so the test can tell that the export wrote nothing into it.
    char szOut[16] = "untouched";
    EXPECT_TRUE(
        GetInstallScriptString(nullptr, 10, folder.Path().c_str(), missing.c_str(), "S", "k", szOut, sizeof(szOut)));
    EXPECT_STREQ(szOut, "untouched");
    EXPECT_TRUE(IsInstallScriptDone());
}

// Two runs with different app IDs against the same failing section: each fails, each report names
// its own run's ID exactly once, and the global ID is left at the last run's ID, 71.
TEST(Lifecycle, FailedSectionFailsTheInstallAndNamesTheRunsApplication)
{
    CTempFolder folder;
    // The only section is "Copy Files" with one empty entry, which is enough to reach the failing
    // action.
    const std::string script = folder.Write("script.kv", R"("S" { "Copy Files" { "entry" { } } })");
    CFailingSection failing("Copy Files");
    CSpewCapture spew;

    EXPECT_FALSE(RunInstallScript(nullptr, 70, folder.Path().c_str(), script.c_str()));
    EXPECT_FALSE(RunInstallScript(nullptr, 71, folder.Path().c_str(), script.c_str()));
    EXPECT_EQ(spew.Count("Assertion Failed: Failed on Copy Files action (appID 70)"), 1);
    EXPECT_EQ(spew.Count("Assertion Failed: Failed on Copy Files action (appID 71)"), 1);
    EXPECT_EQ(g_nCurrentAppID, 71u);
}

// Asking for the languages with a null count pointer returns null and leaves the number of live
// blocks where it was.
TEST(Lifecycle, SupportedLanguagesWithoutCountAllocatesNothing)
{
    CTempFolder folder;
    const std::string script = folder.Write("script.kv", R"("S" { })");
    // A first call with a count is made and its result freed before the snapshot, so allocations
    // that only a first call makes fall outside the comparison.
    int32_t nCount = -1;
    int32_t* pWarm = GetInstallScriptSupportedLanguages(script.c_str(), &nCount);
    g_pMemAlloc->Free(pWarm);

    MemAllocStats_t before, after;
    g_pMemAlloc->GetStats(&before);
    EXPECT_EQ(GetInstallScriptSupportedLanguages(script.c_str(), nullptr), nullptr);
    g_pMemAlloc->GetStats(&after);
    // Equal live-block counts before and after mean the null-count call left no block allocated.
    EXPECT_EQ(after.nLiveBlocks, before.nLiveBlocks);
}

// Without an install folder (null or empty, which is reported) a path built
// on %INSTALLDIR% would name the root of the file system: a run does no file,
// folder or program work. Those entries and undo steps fail, and the result
// says so; the registry sections run, and so do the marker removals.
TEST(Lifecycle, WithoutAnInstallFolderOnlyTheRegistryIsWorkedOn)
{
    // a.txt and in.tpl give the copy and template entries real sources, so only the missing
    // install folder can make them fail.
    CTempFolder folder;
    folder.Write("src/a.txt", "alpha");
    folder.Write("in.tpl", "template");
    // The script's paths are built on this variable, which points into the temp folder; it is
    // cleared at the end of the test.
    os::SetEnvironmentVariable("KORVA_TEST_ROOT", folder.SystemFile("").c_str());
    const std::string script = folder.Write("installscript.kv", R"("InstallScript" {
        "Registry" { "HKEY_CURRENT_USER\\Software\\KorvaTest\\NoFolder" { "string" { "Greeting" "Hello" } } }
        "File Template" { "cfg" { "template_file" "%KORVA_TEST_ROOT%in.tpl" "output_file" "%KORVA_TEST_ROOT%out.cfg" } }
        "Run Process" { "setup" { "process 1" "%KORVA_TEST_ROOT%setup" } }
        "Copy Folders" { "tree" { "SrcFolder" "%KORVA_TEST_ROOT%src" "DstFolder" "%KORVA_TEST_ROOT%tree" } }
        "Copy Files" { "file" { "SrcFile" "%KORVA_TEST_ROOT%src\\a.txt" "DstFile" "%KORVA_TEST_ROOT%a.copy" } }
        "Create Folders" { "dirs" { "Folder" "%KORVA_TEST_ROOT%saves" } }
        "Delete Files" { "old" { "File" "%KORVA_TEST_ROOT%old.log" } }
        "Delete Files On Uninstall" { "%KORVA_TEST_ROOT%old.log" "" }
        "Run Process On Uninstall" { "remove" { "process 1" "%KORVA_TEST_ROOT%remove" } }
    })");
    // Key of app 70 where the clean-up below is expected to find and remove the per-entry markers.
    const char* const kAppKey = "Software\\Nimbel\\Korva\\Apps\\70";

    // The whole check runs twice, once with a null folder and once with an empty one, and both
    // must give the same results.
    for (const char* pchInstallPath : {static_cast<const char*>(nullptr), ""})
    {
        SCOPED_TRACE(pchInstallPath ? "empty install folder" : "null install folder");
        // Rewritten on each pass, so a deletion made on the first pass cannot hide behind the
        // second.
        folder.Write("old.log", "o");
        CFakeRegistry registry;
        // Registry sections write to this fake for the pass instead of the system's registry.
        CRegistryScope scope(&registry);
        CHostFileSystem fileSystem;
        CSpewCapture spew;

        EXPECT_FALSE(RunInstallScript(&fileSystem, 70, pchInstallPath, script.c_str()));
        // The missing folder is reported once per run, whether it is null or empty.
        EXPECT_EQ(spew.Count("Assertion Failed: Q_strlen( pchInstallPath ) > 0"), 1);
        // Each of the six file, folder and process sections fails exactly once, and each report
        // names app 70.
        for (const char* pchSection :
             {"File Template", "Run Process", "Copy Folders", "Copy Files", "Create Folders", "Delete Files"})
            EXPECT_EQ(spew.Count(std::string("Assertion Failed: Failed on ") + pchSection + " action (appID 70)"), 1)
                << pchSection;
        EXPECT_EQ(spew.Count("Failed on Registry action"), 0);
        // The registry section still ran and wrote its value.
        ASSERT_NE(registry.Find(REGISTRY_ROOT_CURRENT_USER, "Software\\KorvaTest\\NoFolder", "Greeting"), nullptr);
        for (const char* pchMade : {"out.cfg", "tree", "a.copy", "saves"})
            EXPECT_FALSE(std::filesystem::exists(folder.File(pchMade))) << pchMade;
        EXPECT_EQ(CTempFolder::Read(folder.File("old.log")), "o");
        // A null list means the Run Process section queued nothing for later.
        EXPECT_EQ(g_pDeferredRunList, nullptr);

        // The uninstall: the registry undo and the marker removals run (each
        // marker is there to be removed); the file is not deleted and nothing
        // is put aside, which fails.
        registry.SetDWORD(REGISTRY_ROOT_LOCAL_MACHINE, kAppKey, "setup", 1);
        for (const char* pchEntry : {"cfg", "tree", "file", "old"})
            registry.SetDWORD(REGISTRY_ROOT_CURRENT_USER, kAppKey, pchEntry, 1);
        // Clean-up is expected to report success here even though the file undo steps are not
        // carried out.
        EXPECT_TRUE(RunInstallScriptCleanUp(&fileSystem, 70, pchInstallPath, script.c_str()));
        EXPECT_EQ(registry.Find(REGISTRY_ROOT_CURRENT_USER, "Software\\KorvaTest\\NoFolder", "Greeting"), nullptr);
        EXPECT_EQ(registry.Find(REGISTRY_ROOT_LOCAL_MACHINE, kAppKey, "setup"), nullptr);
        for (const char* pchEntry : {"cfg", "tree", "file", "old"})
            EXPECT_EQ(registry.Find(REGISTRY_ROOT_CURRENT_USER, kAppKey, pchEntry), nullptr) << pchEntry;
        EXPECT_EQ(CTempFolder::Read(folder.File("old.log")), "o");
        EXPECT_EQ(g_pDeferredRunList, nullptr);
        EXPECT_TRUE(IsInstallScriptDone());

        // The globals are destroyed and reset even when the expectations above failed, so the next
        // pass and later tests start from null.
        if (g_pDeferredRunList)
            g_pDeferredRunList->Destroy();
        g_pDeferredRunList = nullptr;
        if (g_pUninstallMarkers)
            g_pUninstallMarkers->Destroy();
        g_pUninstallMarkers = nullptr;
    }
    // Passing null removes the variable, so later tests do not resolve paths into this folder.
    os::SetEnvironmentVariable("KORVA_TEST_ROOT", nullptr);
}

#if !KORVA_PLATFORM_WINDOWS
// A FIFO in the script's place is refused at once, as a script that cannot be
// read: every export that loads a script would otherwise wait in its open
// until someone wrote to the FIFO.
TEST(Lifecycle, AFifoInTheScriptsPlaceIsRefusedAtOnce)
{
    CTempFolder folder;
    const std::string fifo = folder.File("installscript.kv");
    // Opening a FIFO for reading blocks until a writer appears, which is what the five-second
    // limit below guards against.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string install = folder.Path();
    CSpewCapture spew;

    // Each case holds a label, the call to make and the result it must give.
    const struct
    {
        const char* what;
        std::function<bool()> call;
        bool bExpected;
    } cases[] = {
        {"install", [install, fifo] { return RunInstallScript(nullptr, 70, install.c_str(), fifo.c_str()); }, false},
        {"uninstall", [install, fifo] { return RunInstallScriptCleanUp(nullptr, 70, install.c_str(), fifo.c_str()); },
         true},
        {"text",
         [install, fifo]
         {
             char szOut[16] = "untouched";
             GetInstallScriptString(nullptr, 70, install.c_str(), fifo.c_str(), "S", "k", szOut, sizeof(szOut));
             // The text case passes only when the lookup left the buffer untouched.
             return std::string(szOut) == "untouched";
         },
         true},
        {"languages",
         [fifo]
         {
             int32_t nCount = 0;
             g_pMemAlloc->Free(GetInstallScriptSupportedLanguages(fifo.c_str(), &nCount));
             // An unreadable script still yields a count of one language; the returned block is
             // freed either way.
             return nCount == 1;
         },
         true},
    };
    for (const auto& c : cases)
    {
        // Starts at the opposite of the expected value, so a call that never finishes cannot pass
        // the equality check.
        bool bResult = !c.bExpected;
        // EndsWithin makes the call within the time limit and writes its result into bResult.
        EXPECT_TRUE(EndsWithin(std::chrono::seconds(5), c.call, &bResult)) << c.what << ": waited on the FIFO";
        EXPECT_EQ(bResult, c.bExpected) << c.what;
    }
    // Across the four calls the read failure is reported exactly twice; the full capture is
    // printed if the count differs.
    EXPECT_EQ(spew.Count("Assertion Failed: Failed to read the install script (appID 70)"), 2) << spew.All();
}
#endif

} // namespace
