// installscript-host: a call of the library as the client makes it. The
// script is looked at before anything is loaded or run: it must be a regular
// file the host can read (a folder, a pipe or a device is refused at once,
// and a missing script only runs with --allow-missing-script, since the
// library takes it for a script with nothing to do), and it must parse
// cleanly (unless --force): a broken brace would otherwise swallow later
// sections and the install would still succeed.
//
// The library is loaded at run time by file name and its six exports looked
// up by name. The calls run in the client folder (the folder above this
// program's bin/, or --client-dir), as they do in the client, since the
// library launches the client's service from there.

#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "checker/check.h"
#include "cobrel/utlbuffer.h"
#include "platform/brendo/dbg.h"
#include "platform/mortaz/strtools.h"
#include "platform/os/os.h"
#include "tools/host/host.h"

// ------------------------------------------------------- reports of a run ---

// The library's reports while an install or uninstall runs, as the spew hook
// received them: the library shares this program's runtime, so its reports
// pass through the hook this program installs.
static bool s_bRecordReports = false;
static std::vector<std::string> s_reports;

static bool IsNoClientReport(const char* pchText)
{
    return strstr(pchText, "InternalAPI_Init_Internal returned NULL") != nullptr;
}

static void HostSpew(SpewType_t type, const char* pchText)
{
    fputs(pchText, stderr);
    const bool bNoClient = type == SPEW_ASSERT && IsNoClientReport(pchText);
    if (bNoClient)
        fprintf(stderr, "%s: (no running client was found; the run goes on without the signed-in user)\n",
                g_pchProgram);
    fflush(stderr);
    // Messages are no failures; warnings and assertion reports are.
    if (s_bRecordReports && type != SPEW_MESSAGE && !bNoClient)
        s_reports.push_back(pchText);
}

void RecordReports(bool bRecord)
{
    if (bRecord)
        s_reports.clear();
    s_bRecordReports = bRecord;
}

const std::vector<std::string>& RecordedReports()
{
    return s_reports;
}

void BeforeCall()
{
    fflush(stdout);
}

// ------------------------------------------------------ before the call ---

// Before a call that reads the script: the script must be a regular file (a
// missing one only with --allow-missing-script) and, unless --force, parse
// cleanly. Prints what is wrong; returns -1 to go on, or the exit status.
static int CheckScriptBeforeCall(const Arguments& args)
{
    const char* pchScript = args.szScript;
    if (os::GetFileAttributes(pchScript) == os::INVALID_ATTRIBUTES)
    {
        if (args.bAllowMissingScript)
        {
            printf("script: %s does not exist; the library takes it for a script with nothing to do "
                   "(--allow-missing-script)\n",
                   pchScript);
            return -1;
        }
        fprintf(stderr,
                "%s: the script %s does not exist (or cannot be reached); nothing was run. The library would take "
                "it for a script with nothing to do: --allow-missing-script runs it so.\n",
                g_pchProgram, pchScript);
        return EXIT_BAD_ARGUMENTS;
    }
    // Only a regular file is a script: a folder is no text, and a pipe or a
    // device could hang the read or give other bytes than the library reads.
    if (!os::FileExists(pchScript))
    {
        fprintf(stderr, "%s: the script %s is not a regular file (a folder, a pipe or a device); nothing was run\n",
                g_pchProgram, pchScript);
        return EXIT_BAD_ARGUMENTS;
    }

    CUtlTextBuffer buf(0, 0, 0);
    if (!ReadFileToBuffer(pchScript, buf, true))
    {
        buf.Purge();
        fprintf(stderr, "%s: the script %s cannot be read; nothing was run\n", g_pchProgram, pchScript);
        return EXIT_BAD_ARGUMENTS;
    }
    std::vector<ScriptFinding> findings;
    CheckScriptParse(static_cast<const char*>(buf.Data()), buf.TellMaxPut(), &findings);
    buf.Purge();

    int nParseErrors = 0;
    for (const ScriptFinding& finding : findings)
    {
        if (!finding.bParse)
            continue;
        ++nParseErrors;
        fprintf(stderr, "%s:%d: error: %s\n", pchScript, finding.nLine, finding.text.c_str());
    }
    if (nParseErrors == 0)
        return -1;
    if (args.bForce)
    {
        fprintf(stderr,
                "%s: the script does not parse cleanly (%d error%s); running it as the library reads it (--force)\n",
                g_pchProgram, nParseErrors, nParseErrors == 1 ? "" : "s");
        return -1;
    }
    fprintf(stderr,
            "%s: the script does not parse cleanly (%d error%s); nothing was run (--force runs it as the library "
            "reads it; 'check' shows every finding)\n",
            g_pchProgram, nParseErrors, nParseErrors == 1 ? "" : "s");
    return EXIT_CALL_FAILED;
}

// --------------------------------------------------------------- library ---

// Looks one export up by name into *ppfn; false (reported) when it is missing.
template <typename T>
static bool ResolveExport(const Library& library, const char* pchPath, const char* pchName, T* ppfn)
{
    void* pSymbol = os::GetModuleSymbol(library.pModule, pchName);
    if (!pSymbol)
    {
        fprintf(stderr, "%s: library %s has no export %s\n", g_pchProgram, pchPath, pchName);
        return false;
    }
    *ppfn = reinterpret_cast<T>(pSymbol);
    return true;
}

// Loads the library and looks up all six exports; false (reported) on failure.
static bool LoadInstallScriptLibrary(const char* pchPath, Library* pLibrary)
{
    pLibrary->pModule = os::LoadModule(pchPath);
    if (!pLibrary->pModule)
    {
        fprintf(stderr, "%s: cannot load library %s: %s\n", g_pchProgram, pchPath, os::GetModuleError());
        return false;
    }
    const bool bResolved =
        ResolveExport(*pLibrary, pchPath, "RunInstallScript", &pLibrary->pfnRunInstallScript) &&
        ResolveExport(*pLibrary, pchPath, "RunInstallScriptCleanUp", &pLibrary->pfnRunInstallScriptCleanUp) &&
        ResolveExport(*pLibrary, pchPath, "GetInstallScriptString", &pLibrary->pfnGetInstallScriptString) &&
        ResolveExport(*pLibrary, pchPath, "GetInstallScriptSupportedLanguages",
                      &pLibrary->pfnGetInstallScriptSupportedLanguages) &&
        ResolveExport(*pLibrary, pchPath, "IsInstallScriptDone", &pLibrary->pfnIsInstallScriptDone) &&
        ResolveExport(*pLibrary, pchPath, "SetRegistryInterface", &pLibrary->pfnSetRegistryInterface);
    if (!bResolved)
    {
        os::FreeModule(pLibrary->pModule);
        pLibrary->pModule = nullptr;
    }
    return bResolved;
}

// The library and client folder the call uses: those named on the command
// line, else the library beside this program and the folder above it (the
// client keeps its programs in bin/ of its folder). False (reported) when
// this program's folder cannot be found.
static bool FindLibraryAndClientFolder(Arguments* pArgs)
{
    char szFolder[sizeof(pArgs->szClientDir)];
    if ((!pArgs->szLibrary[0] || !pArgs->szClientDir[0]) && !os::GetExecutableFolder(szFolder, sizeof(szFolder)))
    {
        fprintf(stderr, "%s: cannot find the folder of this program; name the %s with %s\n", g_pchProgram,
                pArgs->szLibrary[0] ? "client folder" : "library", pArgs->szLibrary[0] ? "--client-dir" : "--library");
        return false;
    }
    if (!pArgs->szLibrary[0])
    {
        char szName[64];
        os::FormatModuleFileName("installscript", szName, sizeof(szName));
        Q_snprintf(pArgs->szLibrary, sizeof(pArgs->szLibrary), "%s%c%s", szFolder, os::PATH_SEPARATOR, szName);
    }
    if (!pArgs->szClientDir[0])
    {
        // The folder above, where a root stays a root ("/", "C:\\").
        Q_strncpy(pArgs->szClientDir, szFolder, sizeof(pArgs->szClientDir));
        Q_StripFilename(pArgs->szClientDir);
        const size_t cchFolder = strlen(pArgs->szClientDir);
        if (cchFolder == 0 || (cchFolder == 2 && pArgs->szClientDir[1] == ':'))
            Q_snprintf(pArgs->szClientDir + cchFolder, sizeof(pArgs->szClientDir) - cchFolder, "%c",
                       os::PATH_SEPARATOR);
    }
    return true;
}

int CallLibrary(const Arguments& commandLine, int (*pfnCall)(const Library& library, const Arguments& args))
{
    const int nScript = CheckScriptBeforeCall(commandLine);
    if (nScript >= 0)
        return nScript;
    Arguments args = commandLine;
    if (!FindLibraryAndClientFolder(&args))
        return EXIT_LIBRARY_PROBLEM;

    SpewOutputFunc(HostSpew);
    Library library;
    if (!LoadInstallScriptLibrary(args.szLibrary, &library))
        return EXIT_LIBRARY_PROBLEM;
    printf("library: %s\n", args.szLibrary);

    if (!os::SetCurrentFolder(args.szClientDir))
    {
        fprintf(stderr, "%s: cannot enter the client folder %s\n", g_pchProgram, args.szClientDir);
        os::FreeModule(library.pModule);
        return EXIT_BAD_ARGUMENTS;
    }
    char szService[sizeof(args.szClientDir) + 32];
    Q_snprintf(szService, sizeof(szService), "%s%c%s", args.szClientDir, os::PATH_SEPARATOR, os::SERVICE_EXECUTABLE);
    printf("client folder: %s (the current folder of the calls; the service %s %s)\n", args.szClientDir, szService,
           os::FileExists(szService) ? "is there" : "is missing, so nothing deferred can run");

    const int nExit = pfnCall(library, args);
    fflush(stdout);
    os::FreeModule(library.pModule);
    return nExit;
}
