// The host's registry: once a host installs its own registry object, every
// registry access of every later run reaches that object, until another
// object replaces it.

#include <gtest/gtest.h>

#include <string>
#include <type_traits>

#include "installscript/installscript_api.h"
#include "platform/hostfs/hostfilesystem.h"
#include "platform/os/os.h"
#include "tests/support/fakeregistry.h"
#include "tests/support/spewcapture.h"
#include "tests/support/tempfolder.h"

namespace
{

const RegistryRoot HKCU = REGISTRY_ROOT_CURRENT_USER;

// The host's object is called through the table of its twelve operations
// alone: the interface holds nothing else, and no destructor is in the table.
static_assert(sizeof(IRegistryInterface) == sizeof(void*), "the interface holds only its table");
static_assert(!std::has_virtual_destructor<IRegistryInterface>::value, "the library never destroys the host's object");
static_assert(sizeof(RegistryRoot) == 4, "root selectors are 32-bit");

const char* const SCRIPT = "\"InstallScript\"\n"
                           "{\n"
                           "  \"Create Folders\" { \"made\" { \"Folder\" \"%INSTALLDIR%\\\\made\" } }\n"
                           "  \"Strings\" { \"english\" { \"title\" \"Hello\" } }\n"
                           "}\n";

// What one recording registry saw of the run-time reads of every run.
struct Seen
{
    int nKorvaPathReads = 0;
    int nMarkerCalls = 0;
};

Seen Summarize(const CFakeRegistry& registry, uint32_t nAppID)
{
    Seen seen;
    const std::string appKey = "Software\\Nimbel\\Korva\\Apps\\" + std::to_string(nAppID);
    for (const CFakeRegistry::Call& call : registry.Calls())
    {
        if (call.operation == "ReadString" && call.valueName == "KorvaPath")
            ++seen.nKorvaPathReads;
        if (call.key == appKey && call.valueName == "made")
            ++seen.nMarkerCalls;
    }
    return seen;
}

TEST(RegistryInterface, EveryLaterRunReachesTheHostsRegistry)
{
    CTempFolder folder;
    const std::string script = folder.Write("installscript.kv", SCRIPT);
    const std::string installDir = folder.Path();
    CHostFileSystem fileSystem;

    // No client runs here; the connection's reports of that are not the
    // subject.
    CSpewCapture spew;
    CFakeRegistry first;
    first.SetString(HKCU, "Software\\Nimbel\\Korva", "KorvaPath", "/from/the/hosts/registry");
    CRegistryScope scope(&first);

    // An install: the script variables read the client's folder, the entry
    // asks for its run-once marker and records it.
    EXPECT_TRUE(RunInstallScript(&fileSystem, 4101, installDir.c_str(), script.c_str()));
    Seen seen = Summarize(first, 4101);
    EXPECT_EQ(seen.nKorvaPathReads, 1);
    EXPECT_GE(seen.nMarkerCalls, 2) << "the marker is read and written";
    ASSERT_NE(first.Find(HKCU, "Software\\Nimbel\\Korva\\Apps\\4101", "made"), nullptr);
    char szKorvaDir[64] = "";
    EXPECT_TRUE(os::GetEnvironmentVariable("KORVADIR", szKorvaDir, sizeof(szKorvaDir)));
    EXPECT_STREQ(szKorvaDir, "/from/the/hosts/registry");

    // The second install finds the marker in the same object and skips.
    const size_t nCallsBefore = first.Calls().size();
    EXPECT_TRUE(RunInstallScript(&fileSystem, 4101, installDir.c_str(), script.c_str()));
    EXPECT_GT(first.Calls().size(), nCallsBefore);
    EXPECT_EQ(first.CountCalls("WriteDWORD"), 1);

    // A string query reads the client's language from it too.
    char szTitle[32] = "";
    EXPECT_TRUE(GetInstallScriptString(&fileSystem, 4101, installDir.c_str(), script.c_str(), "Strings", "title",
                                       szTitle, sizeof(szTitle)));
    EXPECT_GE(first.CountCalls("ReadString"), 3);

    // Another object replaces the first for every later run, and the first
    // hears nothing more.
    CFakeRegistry second;
    SetRegistryInterface(&second);
    const size_t nFirstCalls = first.Calls().size();
    RunInstallScriptCleanUp(&fileSystem, 4101, installDir.c_str(), script.c_str());
    EXPECT_TRUE(RunInstallScript(&fileSystem, 4102, installDir.c_str(), script.c_str()));
    EXPECT_EQ(first.Calls().size(), nFirstCalls);
    EXPECT_EQ(Summarize(second, 4101).nKorvaPathReads + Summarize(second, 4102).nKorvaPathReads, 2 * 2);
    EXPECT_NE(second.Find(HKCU, "Software\\Nimbel\\Korva\\Apps\\4102", "made"), nullptr);
}

// A host that hands over no object gets the library's own registry back, not
// a run that calls through null.
TEST(RegistryInterface, NullObjectRestoresTheDefaultRegistry)
{
    CTempFolder folder;
    const std::string script = folder.Write("installscript.kv", SCRIPT);
    CHostFileSystem fileSystem;
    CSpewCapture spew;
    CFakeRegistry hosts;
    CRegistryScope scope(&hosts);

    SetRegistryInterface(nullptr);
    EXPECT_TRUE(RunInstallScript(&fileSystem, 4103, folder.Path().c_str(), script.c_str()));
    EXPECT_TRUE(hosts.Calls().empty());
    RunInstallScriptCleanUp(&fileSystem, 4103, folder.Path().c_str(), script.c_str());
}

} // namespace
