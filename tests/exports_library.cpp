// The built library, loaded by file name and entered through its six exports,
// exactly as a host does.

#include <gtest/gtest.h>

#include <string>

#include "installscript/installscript_api.h"
#include "platform/brendo/memalloc.h"
#include "platform/os/os.h"
#include "tests/support/builtlibrary.h"
#include "tests/support/tempfolder.h"

namespace
{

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

    template <class FN>
    static FN Export(const char* pchName)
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

}  // namespace
