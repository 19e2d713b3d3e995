// Fuzz target of a whole install and uninstall: the input is written as
// installscript.kv into a fresh throw-away folder, which is the install folder
// and the current folder of the run (it has no bin/KorvaService, so no service
// is ever launched); the registry is an in-memory one installed through
// SetRegistryInterface, so the real store is never touched. The run installs,
// cleans up, forgets the deferred-run list the absent service never took, and
// the folder goes.
//
// Scripts name files to copy, write and delete, and the fuzzer may run with
// every right on the machine, so only inputs that cannot name anything outside
// the install folder are run; the others are skipped:
//  - no token (quoted or not) begins with '/' or '\': every path is then
//    either relative, resolved in the current folder, which is the
//    throw-away folder, or begins with "%INSTALLDIR%", which the run sets to
//    the throw-away folder, followed by a separator or the token's end;
//  - a '%' only as part of "%INSTALLDIR%": the other variables name the
//    user's and the machine's folders, and any environment variable expands;
//  - no ".." and no ':' (parent folders, drives).
// A token ends at a quote, a brace, a blank or a control character, so a token that a decoding of
// escapes would join to its neighbour is judged in parts, each of which must
// pass: more token starts only make the rule stricter. Registry key paths
// pass, and reach the in-memory registry alone.
// After the run the folder above the install folder must hold nothing new.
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

// Whether the script can name nothing outside the install folder and the
// current folder (see above).
bool StaysInside(const std::string& text)
{
    if (text.find("..") != std::string::npos || text.find(':') != std::string::npos)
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
            // The opening '%' of "%INSTALLDIR%": step over the whole name,
            // which must end a folder name ("%INSTALLDIR%x" names a folder
            // beside the install folder).
            if (!IsInstallDirAt(text, i))
                return false;
            i += k_cchInstallDir;
            if (i < text.size() && text[i] != '/' && text[i] != '\\' && text[i] != '%' && !EndsToken(text[i]))
                return false;
            --i;
        }
        else if ((ch == '/' || ch == '\\') && i == iTokenStart)
        {
            return false;
        }
    }
    return true;
}

// The folder that holds the run folder, made once and removed at exit.
char s_szBase[] = "/tmp/installscript-fuzz-XXXXXX";

void RemoveBaseFolder()
{
    rmdir(s_szBase);
}

const fs::path& BaseFolder()
{
    static const fs::path s_base = [] {
        if (!mkdtemp(s_szBase))
        {
            perror("mkdtemp");
            abort();
        }
        atexit(&RemoveBaseFolder);
        return fs::path(s_szBase);
    }();
    return s_base;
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

    // The same path for every input, so the environment the run is given
    // (HOME, the XDG folders, %INSTALLDIR%) does not grow with each input.
    const fs::path folder = BaseFolder() / "run";
    std::error_code ec;
    fs::create_directories(folder / "home", ec);
    if (ec)
    {
        fprintf(stderr, "cannot make %s\n", folder.c_str());
        abort();
    }
    const fs::path home = folder / "home";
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
    const bool bContained = BaseHoldsOnly(folder);
    fs::remove_all(folder, ec);
    if (!bContained || fs::exists(folder, ec))
    {
        fprintf(stderr, "the run left something beside or in its install folder in %s\n", BaseFolder().c_str());
        abort();
    }
    return 0;
}
