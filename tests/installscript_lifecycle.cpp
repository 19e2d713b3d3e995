// The exports' lifecycle, run on the library's own objects: the run context,
// the tree's load, the body's result and the reports of a run.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

#include "installscript/installscript_api.h"
#include "installscript/runcontext.h"
#include "installscript/runner.h"
#include "platform/brendo/memalloc.h"
#include "tests/support/deadline.h"
#include "tests/support/spewcapture.h"
#include "tests/support/tempfolder.h"

#if !KORVA_PLATFORM_WINDOWS
#include <sys/stat.h>
#endif

namespace
{

bool FailingAction(KeyValues*, IHostFileSystem*)
{
    return false;
}

// Makes one section of the real install table fail for the life of the scope.
class CFailingSection
{
public:
    explicit CFailingSection(const char* pchName)
    {
        int nSections;
        InstallSection_t* pSections = GetInstallSections(&nSections);
        for (int i = 0; i < nSections; ++i)
            if (std::string(pSections[i].pchName) == pchName)
                m_pSection = &pSections[i];
        m_pfnReal = m_pSection->pfnAction;
        m_pSection->pfnAction = FailingAction;
    }
    ~CFailingSection() { m_pSection->pfnAction = m_pfnReal; }

private:
    InstallSection_t* m_pSection = nullptr;
    bool (*m_pfnReal)(KeyValues*, IHostFileSystem*) = nullptr;
};

TEST(Lifecycle, MissingScriptRunsNothing)
{
    CTempFolder folder;
    const std::string missing = folder.File("missing.kv");
    EXPECT_TRUE(RunInstallScript(nullptr, 10, folder.Path().c_str(), missing.c_str()));
    EXPECT_FALSE(RunInstallScriptCleanUp(nullptr, 10, folder.Path().c_str(), missing.c_str()));

    char szOut[16] = "untouched";
    EXPECT_TRUE(GetInstallScriptString(nullptr, 10, folder.Path().c_str(), missing.c_str(), "S", "k", szOut,
                                       sizeof(szOut)));
    EXPECT_STREQ(szOut, "untouched");
    EXPECT_TRUE(IsInstallScriptDone());
}

TEST(Lifecycle, FailedSectionFailsTheInstallAndNamesTheRunsApplication)
{
    CTempFolder folder;
    const std::string script = folder.Write("script.kv", R"("S" { "Copy Files" { "entry" { } } })");
    CFailingSection failing("Copy Files");
    CSpewCapture spew;

    EXPECT_FALSE(RunInstallScript(nullptr, 70, folder.Path().c_str(), script.c_str()));
    EXPECT_FALSE(RunInstallScript(nullptr, 71, folder.Path().c_str(), script.c_str()));
    EXPECT_EQ(spew.Count("Assertion Failed: Failed on Copy Files action (appID 70)"), 1);
    EXPECT_EQ(spew.Count("Assertion Failed: Failed on Copy Files action (appID 71)"), 1);
    EXPECT_EQ(g_nCurrentAppID, 71u);
}

TEST(Lifecycle, SupportedLanguagesWithoutCountAllocatesNothing)
{
    CTempFolder folder;
    const std::string script = folder.Write("script.kv", R"("S" { })");
    int32_t nCount = -1;
    int32_t* pWarm = GetInstallScriptSupportedLanguages(script.c_str(), &nCount);
    g_pMemAlloc->Free(pWarm);

    MemAllocStats_t before, after;
    g_pMemAlloc->GetStats(&before);
    EXPECT_EQ(GetInstallScriptSupportedLanguages(script.c_str(), nullptr), nullptr);
    g_pMemAlloc->GetStats(&after);
    EXPECT_EQ(after.nLiveBlocks, before.nLiveBlocks);
}

#if !KORVA_PLATFORM_WINDOWS
// A FIFO in the script's place is refused at once, as a script that cannot be
// read: every export that loads a script would otherwise wait in its open
// until someone wrote to the FIFO.
TEST(Lifecycle, AFifoInTheScriptsPlaceIsRefusedAtOnce)
{
    CTempFolder folder;
    const std::string fifo = folder.File("installscript.kv");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string install = folder.Path();
    CSpewCapture spew;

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
             return std::string(szOut) == "untouched";
         },
         true},
        {"languages",
         [fifo]
         {
             int32_t nCount = 0;
             g_pMemAlloc->Free(GetInstallScriptSupportedLanguages(fifo.c_str(), &nCount));
             return nCount == 1;
         },
         true},
    };
    for (const auto& c : cases)
    {
        bool bResult = !c.bExpected;
        EXPECT_TRUE(EndsWithin(std::chrono::seconds(5), c.call, &bResult)) << c.what << ": waited on the FIFO";
        EXPECT_EQ(bResult, c.bExpected) << c.what;
    }
    EXPECT_EQ(spew.Count("Assertion Failed: Failed to read the install script (appID 70)"), 2) << spew.All();
}
#endif

}  // namespace
