// Fuzz target of a whole install and uninstall: the input is written as
// installscript.kv into a fresh install folder nested two levels inside a
// throw-away folder; the install folder is the current folder of the run (it
// has no bin/KorvaService, so no service is ever launched); the registry is an
// in-memory one installed through SetRegistryInterface, so the real store is
// never touched. The run installs, cleans up, forgets the deferred-run list the
// absent service never took, and the throw-away folder's run folder goes.
//
// Scripts name files to copy, write and delete, and the fuzzer may run with
// every right on the machine, so only inputs that cannot name anything outside
// the throw-away folder are run; the others are skipped:
//  - no token (quoted or not) begins with '/' or '\': every path is then
//    either relative, resolved in the current folder, which is the install
//    folder, or begins with "%INSTALLDIR%", which the run sets to the install
//    folder;
//  - a '%' only as part of "%INSTALLDIR%": the other variables name the
//    user's and the machine's folders, and any environment variable expands;
//  - no "..": a path never climbs above where it starts.
// Whatever follows "%INSTALLDIR%" (another name, a line break decoded from an
// escape, a quote) names something beside or below the install folder, which
// the two levels of nesting keep inside the throw-away folder. A token ends at
// a quote, a brace, a blank or a control character, so a token that a
// decoding of escapes would join to its neighbour is judged in parts, each of
// which must pass: more token starts only make the rule stricter. Registry
// key paths pass, and reach the in-memory registry alone.
// After the run the throw-away folder must hold nothing but the run folder.
//
// The throw-away folder is made under $TMPDIR (else /tmp) and removed with
// everything in it when the fuzzer exits; scripts/fuzz.sh also gives each run
// a TMPDIR of its own that it removes.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "cobrel/keyvalues.h"
#include "installscript/installscript_api.h"
#include "installscript/runcontext.h"
#include "platform/brendo/dbg.h"
#include "tests/support/fakeregistry.h"

namespace fs = std::filesystem;

namespace
{

const char s_szInstallDir[] = "%INSTALLDIR%";
const size_t k_cchInstallDir = sizeof(s_szInstallDir) - 1;

void SilentSpew(SpewType_t, const char*) {}

// Quotes, braces, blanks and every other control character: a path that a
// trim would shorten is judged as trimmed.
bool EndsToken(char ch)
{
    const unsigned char uch = static_cast<unsigned char>(ch);
    return ch == '"' || ch == '{' || ch == '}' || uch <= 0x20 || uch == 0x7F;
}

bool IsInstallDirAt(const std::string& text, size_t i)
{
    return text.compare(i, k_cchInstallDir, s_szInstallDir) == 0;
}

// Whether the script can name nothing outside the throw-away folder (see
// above).
bool StaysInside(const std::string& text)
{
    if (text.find("..") != std::string::npos)
        return false;
    size_t iTokenStart = 0;
    for (size_t i = 0; i < text.size(); ++i)
    {
        const char ch = text[i];
        if (EndsToken(ch))
        {
            iTokenStart = i + 1;
            continue;
        }
        if (ch == '%')
        {
            // The opening '%' of "%INSTALLDIR%": step over the whole name.
            if (!IsInstallDirAt(text, i))
                return false;
            i += k_cchInstallDir - 1;
        }
        else if ((ch == '/' || ch == '\\') && i == iTokenStart)
        {
            return false;
        }
    }
    return true;
}

// The throw-away folder that holds the run folder, made once under $TMPDIR
// (read before the runs set it) and removed with everything in it at exit.
std::string s_base;

void RemoveBaseFolder()
{
    std::error_code ec;
    fs::remove_all(s_base, ec);
}

const fs::path& BaseFolder()
{
    static const fs::path s_basePath = []
    {
        const char* pchTemp = getenv("TMPDIR");
        std::string pattern =
            std::string(pchTemp && pchTemp[0] == '/' ? pchTemp : "/tmp") + "/installscript-fuzz-XXXXXX";
        if (!mkdtemp(&pattern[0]))
        {
            perror("mkdtemp");
            abort();
        }
        s_base = pattern;
        atexit(&RemoveBaseFolder);
        return fs::path(s_base);
    }();
    return s_basePath;
}

// True when the base folder holds exactly the one run folder.
bool BaseHoldsOnly(const fs::path& folder)
{
    std::error_code ec;
    int nEntries = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator(BaseFolder(), ec))
    {
        ++nEntries;
        if (entry.path() != folder)
            return false;
    }
    return !ec && nEntries == 1;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t cubData)
{
    static const SpewOutputFunc_t s_pfnPrevious = SpewOutputFunc(&SilentSpew);
    (void)s_pfnPrevious;

    const std::string text(reinterpret_cast<const char*>(pData), cubData);
    if (!StaysInside(text))
        return 0;

    // The same paths for every input, so the environment the run is given
    // (HOME, the XDG folders, %INSTALLDIR%) does not grow with each input.
    const fs::path run = BaseFolder() / "run";
    const fs::path folder = run / "apps" / "game";
    const fs::path home = run / "home";
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (!ec)
        fs::create_directories(home, ec);
    if (ec)
    {
        fprintf(stderr, "cannot make %s\n", folder.c_str());
        abort();
    }
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
    setenv("TMPDIR", home.c_str(), 1);
    setenv("KORVA_REGISTRY_FILE", (home / "registry.reg").c_str(), 1);

    const fs::path script = folder / "installscript.kv";
    {
        std::ofstream out(script, std::ios::binary);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
    }

    char szWas[4096];
    if (!getcwd(szWas, sizeof(szWas)) || chdir(folder.c_str()) != 0)
    {
        perror("chdir");
        abort();
    }

    {
        CFakeRegistry registry;
        SetRegistryInterface(&registry);
        RunInstallScript(nullptr, 1, folder.c_str(), script.c_str());
        RunInstallScriptCleanUp(nullptr, 1, folder.c_str(), script.c_str());
        SetRegistryInterface(nullptr);
    }
    // The service never takes the list, so it would wait for the next run.
    if (g_pDeferredRunList)
    {
        g_pDeferredRunList->Destroy();
        g_pDeferredRunList = nullptr;
    }

    if (chdir(szWas) != 0)
    {
        perror("chdir");
        abort();
    }
    const bool bContained = BaseHoldsOnly(run);
    fs::remove_all(run, ec);
    if (!bContained || fs::exists(run, ec))
    {
        fprintf(stderr, "the run left something outside its run folder in %s\n", BaseFolder().c_str());
        abort();
    }
    return 0;
}
