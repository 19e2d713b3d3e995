// A host's registry object handed to the built library through its
// SetRegistryInterface export: every later run calls the object through the
// library's boundary. The test loads a copy of the library of its own, so the
// object it installs stays out of the other tests' runs.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "installscript/installscript_api.h"
#include "platform/hostfs/hostfilesystem.h"
#include "platform/os/os.h"
#include "tests/support/builtlibrary.h"
#include "tests/support/fakeregistry.h"
#include "tests/support/spewcapture.h"
#include "tests/support/tempfolder.h"

namespace
{

const RegistryRoot HKCU = REGISTRY_ROOT_CURRENT_USER;

TEST(ExportedRegistryInterface, HostsObjectReceivesEveryLaterRunsCalls)
{
    const std::string built = BuiltLibraryPath();
    ASSERT_FALSE(built.empty());
    CTempFolder folder;
    const std::string copy = folder.File(std::filesystem::path(built).filename().string());
    std::filesystem::copy_file(built, copy);
    const std::string script =
        folder.Write("installscript.kv", "\"InstallScript\"\n{\n"
                                         "  \"Create Folders\" { \"made\" { \"Folder\" \"%INSTALLDIR%\\\\made\" } }\n"
                                         "}\n");

    os::Module* pModule = os::LoadModule(copy.c_str());
    ASSERT_NE(pModule, nullptr) << os::GetModuleError();
    auto pfnSet = reinterpret_cast<SetRegistryInterface_t>(os::GetModuleSymbol(pModule, "SetRegistryInterface"));
    auto pfnRun = reinterpret_cast<RunInstallScript_t>(os::GetModuleSymbol(pModule, "RunInstallScript"));
    ASSERT_TRUE(pfnSet && pfnRun);

    {
        CSpewCapture spew; // no client runs here; its report is not the subject
        CHostFileSystem fileSystem;
        CFakeRegistry registry;
        registry.SetString(HKCU, "Software\\Nimbel\\Korva", "KorvaPath", "from-the-host");
        pfnSet(&registry);
        for (uint32_t nAppID : {5101u, 5102u})
            EXPECT_TRUE(pfnRun(&fileSystem, nAppID, folder.Path().c_str(), script.c_str()));

        // Both runs read the client's folder and kept their markers there.
        int nKorvaPathReads = 0;
        for (const CFakeRegistry::Call& call : registry.Calls())
            nKorvaPathReads += call.operation == "ReadString" && call.valueName == "KorvaPath";
        EXPECT_EQ(nKorvaPathReads, 2);
        EXPECT_NE(registry.Find(HKCU, "Software\\Nimbel\\Korva\\Apps\\5101", "made"), nullptr);
        EXPECT_NE(registry.Find(HKCU, "Software\\Nimbel\\Korva\\Apps\\5102", "made"), nullptr);
        EXPECT_EQ(registry.CountCalls("WriteDWORD"), 2);
    }
    os::FreeModule(pModule);
}

} // namespace
