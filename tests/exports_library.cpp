// The built library, loaded by file name and entered through its six exports,
// exactly as a host does.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "bench/kvdocument.h"
#include "installscript/installscript_api.h"
#include "platform/brendo/memalloc.h"
#include "platform/os/os.h"
#include "tests/support/builtlibrary.h"
#include "tests/support/sanitized.h"
#include "tests/support/tempfolder.h"

#if TEST_C_LIBRARY_MALLOC
#include <malloc.h>
#include <stdio.h>
#include <unistd.h>
#endif

namespace
{

#if TEST_C_LIBRARY_MALLOC
// What the process holds: its resident bytes once the C library has handed
// back the memory it could.
long long ResidentBytes()
{
    malloc_trim(0);
    long nSize = 0, nResident = 0;
    FILE* pFile = fopen("/proc/self/statm", "r");
    if (pFile)
    {
        if (fscanf(pFile, "%ld %ld", &nSize, &nResident) != 2)
            nResident = 0;
        fclose(pFile);
    }
    return static_cast<long long>(nResident) * sysconf(_SC_PAGESIZE);
}
#endif

class LibraryTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        const std::string path = BuiltLibraryPath();
        ASSERT_FALSE(path.empty());
        s_pModule = os::LoadModule(path.c_str());
        ASSERT_NE(s_pModule, nullptr) << path << ": " << os::GetModuleError();
    }

    static void TearDownTestSuite()
    {
        if (s_pModule)
            os::FreeModule(s_pModule);
        s_pModule = nullptr;
    }

    template <class FN> static FN Export(const char* pchName)
    {
        return reinterpret_cast<FN>(os::GetModuleSymbol(s_pModule, pchName));
    }

    static os::Module* s_pModule;
};

os::Module* LibraryTest::s_pModule = nullptr;

TEST_F(LibraryTest, ExportsTheSixFunctionsByName)
{
    for (const char* pchName : {"RunInstallScript", "RunInstallScriptCleanUp", "GetInstallScriptString",
                                "GetInstallScriptSupportedLanguages", "IsInstallScriptDone", "SetRegistryInterface"})
        EXPECT_NE(os::GetModuleSymbol(s_pModule, pchName), nullptr) << pchName;

    // Nothing of the engine's inside is reachable.
    for (const char* pchName : {"ExecuteInstallScript", "g_pRegistry", "LoadInstallScript", "_ZN9KeyValues7DestroyEv"})
        EXPECT_EQ(os::GetModuleSymbol(s_pModule, pchName), nullptr) << pchName;
}

TEST_F(LibraryTest, RunsOfAMissingScript)
{
    CTempFolder folder;
    const std::string missing = folder.File("missing.kv");
    auto pfnRun = Export<RunInstallScript_t>("RunInstallScript");
    auto pfnCleanUp = Export<RunInstallScriptCleanUp_t>("RunInstallScriptCleanUp");
    auto pfnString = Export<GetInstallScriptString_t>("GetInstallScriptString");
    auto pfnDone = Export<IsInstallScriptDone_t>("IsInstallScriptDone");
    ASSERT_TRUE(pfnRun && pfnCleanUp && pfnString && pfnDone);

    EXPECT_TRUE(pfnRun(nullptr, 10, folder.Path().c_str(), missing.c_str()));
    EXPECT_FALSE(pfnCleanUp(nullptr, 10, folder.Path().c_str(), missing.c_str()));
    char szOut[8] = "keep";
    EXPECT_TRUE(pfnString(nullptr, 10, folder.Path().c_str(), missing.c_str(), "S", "k", szOut, sizeof(szOut)));
    EXPECT_STREQ(szOut, "keep");
    EXPECT_TRUE(pfnDone());
}

TEST_F(LibraryTest, LanguageArrayIsFreedThroughTheSharedAllocator)
{
    CTempFolder folder;
    const std::string script = folder.Write("script.kv", "\"S\" { }");
    auto pfnLanguages = Export<GetInstallScriptSupportedLanguages_t>("GetInstallScriptSupportedLanguages");
    ASSERT_NE(pfnLanguages, nullptr);

    EXPECT_EQ(pfnLanguages(script.c_str(), nullptr), nullptr);

    int32_t nCount = 0;
    int32_t* pLanguages = pfnLanguages(script.c_str(), &nCount);
    ASSERT_NE(pLanguages, nullptr);
    ASSERT_EQ(nCount, 1);
    EXPECT_EQ(pLanguages[0], 0);
    EXPECT_GE(g_pMemAlloc->GetSize(pLanguages), sizeof(int32_t));
    g_pMemAlloc->Free(pLanguages);
    EXPECT_EQ(g_pMemAlloc->heapchk(), MEMALLOC_HEAP_OK);
}

TEST_F(LibraryTest, ExportsGiveBackTheMemoryOfTheScriptTheyRead)
{
    // A client process lives long, a 32-bit one in 2 GB: once an export has
    // returned, the library holds the names it entered and a small cache, not
    // the nodes and values of the script it read. Each export reads a
    // generated script of 24 MB (36 MB of key nodes alone, about a thousand
    // names), measured against the process before the first of them.
    const long long cubBound = 16ll << 20;
    CTempFolder folder;
    const std::string tiny = folder.Write("tiny.kv", "\"S\" { \"Strings\" { \"k\" \"v\" } }");
    const std::string big = folder.Write("big.kv", kvbench::MakeDocument(24u << 20));
    auto pfnRun = Export<RunInstallScript_t>("RunInstallScript");
    auto pfnCleanUp = Export<RunInstallScriptCleanUp_t>("RunInstallScriptCleanUp");
    auto pfnString = Export<GetInstallScriptString_t>("GetInstallScriptString");
    auto pfnLanguages = Export<GetInstallScriptSupportedLanguages_t>("GetInstallScriptSupportedLanguages");
    ASSERT_TRUE(pfnRun && pfnCleanUp && pfnString && pfnLanguages);
    const char* pchInstall = folder.Path().c_str();
    struct Case
    {
        const char* pchExport;
        std::function<void(const std::string&)> call;
    };
    const std::vector<Case> cases = {
        {"GetInstallScriptSupportedLanguages",
         [&](const std::string& script)
         {
             int32_t nCount = 0;
             g_pMemAlloc->Free(pfnLanguages(script.c_str(), &nCount));
         }},
        {"RunInstallScript", [&](const std::string& script) { pfnRun(nullptr, 9001, pchInstall, script.c_str()); }},
        {"RunInstallScriptCleanUp",
         [&](const std::string& script) { pfnCleanUp(nullptr, 9001, pchInstall, script.c_str()); }},
        {"GetInstallScriptString",
         [&](const std::string& script)
         {
             char szOut[64];
             pfnString(nullptr, 9001, pchInstall, script.c_str(), "Strings", "k", szOut, sizeof(szOut));
         }},
    };
    // What every call sets up once (the conversions, the registry, the
    // variables) is there before the start.
    for (const Case& c : cases)
        c.call(tiny);

    MemAllocStats_t start;
    g_pMemAlloc->GetStats(&start);
#if TEST_C_LIBRARY_MALLOC
    const long long cubResidentStart = ResidentBytes();
#endif
    for (const Case& c : cases)
    {
        c.call(big);
        MemAllocStats_t after;
        g_pMemAlloc->GetStats(&after);
        const long long cubHeld = static_cast<long long>(after.nLiveBytes) - static_cast<long long>(start.nLiveBytes) +
                                  static_cast<long long>(after.nKeptBytes);
        EXPECT_LE(cubHeld, cubBound) << c.pchExport << ": live and kept bytes of the allocator";
#if TEST_C_LIBRARY_MALLOC
        EXPECT_LE(ResidentBytes() - cubResidentStart, cubBound) << c.pchExport << ": resident bytes";
#endif
    }
    EXPECT_EQ(g_pMemAlloc->heapchk(), MEMALLOC_HEAP_OK);
}

} // namespace
