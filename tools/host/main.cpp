// installscript-host: runs install scripts through the library the way the
// client does, for script authors. It loads the library at run time by file
// name, looks up its six exports by name, hands it a host file system over the
// local files, and prints each call with its arguments and its result in
// words. The library's own reports go to standard error as they happen.
//
// The calls and their summaries are in run.cpp, the following of a call
// through the operation trace in observer.cpp, the registry view in
// registryview.cpp and the report of the script checker (checker/) in check.cpp; this file reads the
// command line, loads the library and hands each subcommand to its part.
//
// install, uninstall, string and languages change the current folder to the
// client folder (the folder above this program's bin/, or --client-dir), as
// the library launches the client's service from there.
//
// Exit status: 0 success, 1 the call reported failure or its deferred run did
// not end well, or the script does not parse cleanly (check: an error was
// found), 2 bad arguments, 3 the library or one of its exports could not be
// found.
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "platform/brendo/dbg.h"
#include "platform/mortaz/strtools.h"
#include "platform/os/os.h"
#include "tools/host/check.h"
#include "tools/host/host.h"

#if KORVA_PLATFORM_WINDOWS
#include <direct.h>
#include <io.h>
#else
#include <unistd.h>
#endif

const char* const g_pchProgram = "installscript-host";

// ------------------------------------------------------------ arguments ---

static const int RUN_SUBCOMMANDS = SUBCOMMAND_INSTALL | SUBCOMMAND_UNINSTALL | SUBCOMMAND_STRING;
static const int SCRIPT_SUBCOMMANDS = RUN_SUBCOMMANDS | SUBCOMMAND_LANGUAGES;

static const struct
{
    const char* pchName;
    ESubcommand eSubcommand;
} s_rgSubcommands[] = {
    {"install", SUBCOMMAND_INSTALL},     {"uninstall", SUBCOMMAND_UNINSTALL}, {"string", SUBCOMMAND_STRING},
    {"languages", SUBCOMMAND_LANGUAGES}, {"wait", SUBCOMMAND_WAIT},       {"registry", SUBCOMMAND_REGISTRY},
    {"check", SUBCOMMAND_CHECK},
};

// Each option: its name, whether a value follows, the subcommands that take
// it and those that cannot do without it.
static const struct
{
    const char* pchName;
    bool bTakesValue;
    int nAllowedIn;
    int nRequiredIn;
} s_rgOptions[OPTION_COUNT] = {
    {"--app-id", true, RUN_SUBCOMMANDS, RUN_SUBCOMMANDS},
    {"--install-dir", true, RUN_SUBCOMMANDS | SUBCOMMAND_WAIT, RUN_SUBCOMMANDS | SUBCOMMAND_WAIT},
    {"--script", true, SCRIPT_SUBCOMMANDS, SCRIPT_SUBCOMMANDS},
    {"--section", true, SUBCOMMAND_STRING, SUBCOMMAND_STRING},
    {"--key", true, SUBCOMMAND_STRING, SUBCOMMAND_STRING},
    {"--size", true, SUBCOMMAND_STRING, 0},
    {"--timeout", true, SUBCOMMAND_INSTALL | SUBCOMMAND_UNINSTALL | SUBCOMMAND_WAIT, 0},
    {"--no-wait", false, SUBCOMMAND_INSTALL | SUBCOMMAND_UNINSTALL, 0},
    {"--trace", true, SUBCOMMAND_INSTALL | SUBCOMMAND_UNINSTALL, 0},
    {"--allow-missing-script", false, SCRIPT_SUBCOMMANDS, 0},
    {"--force", false, SCRIPT_SUBCOMMANDS, 0},
    {"--library", true, SCRIPT_SUBCOMMANDS, 0},
    {"--client-dir", true, SCRIPT_SUBCOMMANDS, 0},
    {"--format", true, SUBCOMMAND_CHECK, 0},
};

static void PrintUsage(FILE* pOut)
{
    char szLibrary[64];
    os::FormatModuleFileName("installscript", szLibrary, sizeof(szLibrary));
    fprintf(pOut,
            "usage: %s <subcommand> [options]\n"
            "\n"
            "Runs an install script through the installscript library, as the client does.\n"
            "\n"
            "Subcommands:\n"
            "  install    --app-id N --install-dir DIR --script FILE [--timeout SECONDS | --no-wait]\n"
            "             [--trace FILE]\n"
            "             Performs the script's install sections (RunInstallScript), then waits\n"
            "             for the deferred run of its executables to end, and sums the run up:\n"
            "             the result, the failure reports, what became of runprocess.kvt.\n"
            "  uninstall  --app-id N --install-dir DIR --script FILE [--timeout SECONDS | --no-wait]\n"
            "             [--trace FILE]\n"
            "             Undoes what the install recorded (RunInstallScriptCleanUp), then waits\n"
            "             for the deferred run of the uninstall executables to end, and sums up.\n"
            "  string     --app-id N --install-dir DIR --script FILE --section S --key K [--size N]\n"
            "             Prints a localized text of the script (GetInstallScriptString).\n"
            "  languages  --script FILE\n"
            "             Lists the languages the script provides (GetInstallScriptSupportedLanguages).\n"
            "  wait       --install-dir DIR [--timeout SECONDS]\n"
            "             Waits for the service that runs the deferred-run file of an install\n"
            "             folder (a service holds the file while it runs), and says what it left.\n"
            "  check      SCRIPT [--format text|json]\n"
            "             Reads the script with the library's parser and reports, by line, what\n"
            "             goes wrong: parse errors, unknown section names, Registry entries that\n"
            "             are not registry paths, language blocks that are no language, sources\n"
            "             without their destination (SrcFile/DstFile, SrcFolder/DstFolder),\n"
            "             \"process\" values without their \"command\", unknown requirement keys,\n"
            "             HasRunKey texts that are not registry paths, relative file paths,\n"
            "             dword values that are no 32-bit decimal number, and more, each with a\n"
            "             code (docs/checker.md). Errors make an install, uninstall or text\n"
            "             lookup go wrong; warnings are probably not meant. A section of another\n"
            "             name that holds \"string\" blocks is a section of texts (any name will\n"
            "             do). Changes nothing; exit status 1 on an error.\n"
            "  registry   [KEY]\n"
            "             Shows a registry key with its values and all its sub-keys, for example\n"
            "             HKCU\\Software\\Nimbel\\Korva (roots: HKEY_LOCAL_MACHINE or HKLM,\n"
            "             HKEY_CURRENT_USER or HKCU, HKEY_CLASSES_ROOT or HKCR).\n"
            "             Without KEY: %s.\n"
            "\n"
            "Options:\n"
            "  --app-id N          the application's ID, 0 to 4294967295\n"
            "  --install-dir DIR   the application's install folder\n"
            "  --script FILE       the install script\n"
            "  --section S         the script section that holds the \"string\" blocks\n"
            "  --key K             the name of the text to look up\n"
            "  --size N            size in bytes of the text buffer, %u to %u (default %u)\n"
            "  --timeout SECONDS   how long to poll IsInstallScriptDone, every %d ms, 0 to %d (default %d)\n"
            "  --no-wait           return once the service has started, without waiting for its end\n"
            "  --trace FILE        write one line per operation of the call to FILE (- for standard\n"
            "                      error): registry calls, host file-system calls, file and folder\n"
            "                      operations, programs started, entries done and undone\n"
            "  --allow-missing-script  run a script path that does not exist, as the library does:\n"
            "                      as a script with nothing to do (else: exit status 2)\n"
            "  --force             run a script that does not parse cleanly, as the library reads it\n"
            "                      (else: its parse errors, and exit status 1)\n"
            "  --library PATH      the library to load (default: %s beside this program)\n"
            "  --client-dir DIR    the client folder, the current folder of the calls, from which\n"
            "                      the library launches bin%cKorvaService%s (default: the folder\n"
            "                      above the one that holds this program)\n"
            "  --format FORMAT     check: text (default), or json: one array of objects with\n"
            "                      file, line, severity, code and message\n"
            "  -h, --help          show this text\n"
            "\n"
            "Relative paths are taken from the current folder. An option's value may also\n"
            "follow an equals sign (--app-id=70).\n"
            "\n"
            "Exit status: 0 success, 1 the call reported failure, or its deferred run did not end\n"
            "in time or left an item not done, or the script does not parse cleanly (check: an\n"
            "error was found), 2 bad arguments (also a script that is missing or not a regular\n"
            "file), 3 the library or one of its exports could not be found.\n",
            g_pchProgram, KORVA_PLATFORM_WINDOWS ? "the keys of Software\\Nimbel under HKLM and HKCU"
                                                 : "everything in the registry store",
            1u, MAX_STRING_SIZE, DEFAULT_STRING_SIZE, POLL_INTERVAL_MS, MAX_TIMEOUT_SECONDS,
            DEFAULT_TIMEOUT_SECONDS, szLibrary, os::PATH_SEPARATOR, KORVA_PLATFORM_WINDOWS ? ".exe" : "");
}

// One line on standard error; the caller returns EXIT_BAD_ARGUMENTS.
int ArgumentError(const char* pchFormat, ...)
{
    fprintf(stderr, "%s: ", g_pchProgram);
    va_list args;
    va_start(args, pchFormat);
    vfprintf(stderr, pchFormat, args);
    va_end(args);
    fprintf(stderr, " (try --help)\n");
    return EXIT_BAD_ARGUMENTS;
}

// A decimal number of digits only, at most nMax.
static bool ParseNumber(const char* pchText, uint64_t nMax, uint64_t* pnValue)
{
    if (!pchText[0])
        return false;
    uint64_t nValue = 0;
    for (const char* pch = pchText; *pch; ++pch)
    {
        if (*pch < '0' || *pch > '9')
            return false;
        nValue = nValue * 10 + static_cast<uint64_t>(*pch - '0');
        if (nValue > nMax)
            return false;
    }
    *pnValue = nValue;
    return true;
}

// The absolute form of a path given on the command line.
static bool MakeAbsolute(const char* pchOption, const char* pchPath, char* pchOut, int cchOut)
{
    if (!pchPath[0])
    {
        ArgumentError("%s needs a path", pchOption);
        return false;
    }
    if (!os::GetFullPathName(pchPath, pchOut, cchOut))
    {
        ArgumentError("cannot form the absolute path of %s '%s' (too long?)", pchOption, pchPath);
        return false;
    }
    return true;
}

// Reads the command line into args; returns -1 to go on, or the exit status.
static int ParseArguments(int argc, char** argv, Arguments* pArgs)
{
    if (argc < 2)
    {
        PrintUsage(stderr);
        return EXIT_BAD_ARGUMENTS;
    }

    for (int iArg = 1; iArg < argc; ++iArg)
    {
        const char* pchArg = argv[iArg];
        if (!strcmp(pchArg, "-h") || !strcmp(pchArg, "--help"))
        {
            PrintUsage(stdout);
            return EXIT_SUCCEEDED;
        }
    }

    for (int iArg = 1; iArg < argc; ++iArg)
    {
        const char* pchArg = argv[iArg];
        if (pchArg[0] != '-')
        {
            if (pArgs->pchSubcommand)
            {
                if (pArgs->eSubcommand == SUBCOMMAND_CHECK && !pArgs->pchCheckScript)
                {
                    pArgs->pchCheckScript = pchArg;
                    continue;
                }
                if (pArgs->eSubcommand != SUBCOMMAND_REGISTRY || pArgs->pchRegistryKey)
                    return ArgumentError("unexpected argument '%s'", pchArg);
                pArgs->pchRegistryKey = pchArg;
                continue;
            }
            bool bKnown = false;
            for (const auto& subcommand : s_rgSubcommands)
            {
                if (!strcmp(pchArg, subcommand.pchName))
                {
                    pArgs->eSubcommand = subcommand.eSubcommand;
                    bKnown = true;
                }
            }
            if (!bKnown)
                return ArgumentError("unknown subcommand '%s'", pchArg);
            pArgs->pchSubcommand = pchArg;
            continue;
        }

        // --name, --name value or --name=value.
        const char* pchEquals = strchr(pchArg, '=');
        const size_t cchName = pchEquals ? static_cast<size_t>(pchEquals - pchArg) : strlen(pchArg);
        int iOption = -1;
        for (int i = 0; i < OPTION_COUNT; ++i)
        {
            if (strlen(s_rgOptions[i].pchName) == cchName && !strncmp(pchArg, s_rgOptions[i].pchName, cchName))
                iOption = i;
        }
        if (iOption < 0)
            return ArgumentError("unknown option '%.*s'", static_cast<int>(cchName), pchArg);

        const char* pchValue = nullptr;
        if (s_rgOptions[iOption].bTakesValue)
        {
            if (pchEquals)
                pchValue = pchEquals + 1;
            else if (iArg + 1 < argc)
                pchValue = argv[++iArg];
            else
                return ArgumentError("option %s needs a value", s_rgOptions[iOption].pchName);
        }
        else if (pchEquals)
        {
            return ArgumentError("option %s takes no value", s_rgOptions[iOption].pchName);
        }
        pArgs->rgpchValues[iOption] = pchValue;
        pArgs->rgbGiven[iOption] = true;
    }

    if (!pArgs->pchSubcommand)
        return ArgumentError("no subcommand given");
    if (pArgs->eSubcommand == SUBCOMMAND_CHECK && !pArgs->pchCheckScript)
        return ArgumentError("'check' needs a script file");

    for (int i = 0; i < OPTION_COUNT; ++i)
    {
        if (pArgs->rgbGiven[i] && !(s_rgOptions[i].nAllowedIn & pArgs->eSubcommand))
            return ArgumentError("option %s does not apply to '%s'", s_rgOptions[i].pchName, pArgs->pchSubcommand);
        if (!pArgs->rgbGiven[i] && (s_rgOptions[i].nRequiredIn & pArgs->eSubcommand))
            return ArgumentError("'%s' needs %s", pArgs->pchSubcommand, s_rgOptions[i].pchName);
    }

    uint64_t nValue = 0;
    if (pArgs->rgbGiven[OPTION_APP_ID])
    {
        if (!ParseNumber(pArgs->rgpchValues[OPTION_APP_ID], 0xFFFFFFFFu, &nValue))
            return ArgumentError("invalid app ID '%s': expected a number from 0 to 4294967295",
                                 pArgs->rgpchValues[OPTION_APP_ID]);
        pArgs->nAppID = static_cast<uint32_t>(nValue);
    }
    if (pArgs->rgbGiven[OPTION_SIZE])
    {
        if (!ParseNumber(pArgs->rgpchValues[OPTION_SIZE], MAX_STRING_SIZE, &nValue) || nValue < 1)
            return ArgumentError("invalid size '%s': expected a number of bytes from 1 to 1048576",
                                 pArgs->rgpchValues[OPTION_SIZE]);
        pArgs->cubString = static_cast<uint32_t>(nValue);
    }
    if (pArgs->rgbGiven[OPTION_TIMEOUT])
    {
        if (!ParseNumber(pArgs->rgpchValues[OPTION_TIMEOUT], MAX_TIMEOUT_SECONDS, &nValue))
            return ArgumentError("invalid timeout '%s': expected a number of seconds from 0 to 86400",
                                 pArgs->rgpchValues[OPTION_TIMEOUT]);
        pArgs->nTimeoutSeconds = static_cast<int>(nValue);
    }

    if (pArgs->rgbGiven[OPTION_FORMAT])
    {
        const char* pchFormat = pArgs->rgpchValues[OPTION_FORMAT];
        if (strcmp(pchFormat, "json") != 0 && strcmp(pchFormat, "text") != 0)
            return ArgumentError("invalid format '%s': expected text or json", pchFormat);
        pArgs->bCheckJson = strcmp(pchFormat, "json") == 0;
    }

    if (pArgs->rgbGiven[OPTION_INSTALL_DIR] && !MakeAbsolute("--install-dir", pArgs->rgpchValues[OPTION_INSTALL_DIR],
                                                             pArgs->szInstallDir, sizeof(pArgs->szInstallDir)))
        return EXIT_BAD_ARGUMENTS;
    if (pArgs->rgbGiven[OPTION_SCRIPT] &&
        !MakeAbsolute("--script", pArgs->rgpchValues[OPTION_SCRIPT], pArgs->szScript, sizeof(pArgs->szScript)))
        return EXIT_BAD_ARGUMENTS;

    if (pArgs->rgbGiven[OPTION_LIBRARY])
    {
        if (!MakeAbsolute("--library", pArgs->rgpchValues[OPTION_LIBRARY], pArgs->szLibrary, sizeof(pArgs->szLibrary)))
            return EXIT_BAD_ARGUMENTS;
    }
    else
    {
        // The library file beside this program.
        char szFolder[1024];
        char szName[64];
        if (!os::GetExecutableFolder(szFolder, sizeof(szFolder)))
        {
            fprintf(stderr, "%s: cannot find the folder of this program; name the library with --library\n",
                    g_pchProgram);
            return EXIT_LIBRARY_PROBLEM;
        }
        os::FormatModuleFileName("installscript", szName, sizeof(szName));
        Q_snprintf(pArgs->szLibrary, sizeof(pArgs->szLibrary), "%s%c%s", szFolder, os::PATH_SEPARATOR, szName);
    }

    if (pArgs->rgbGiven[OPTION_CLIENT_DIR])
    {
        if (!MakeAbsolute("--client-dir", pArgs->rgpchValues[OPTION_CLIENT_DIR], pArgs->szClientDir,
                          sizeof(pArgs->szClientDir)))
            return EXIT_BAD_ARGUMENTS;
    }
    else
    {
        // The client keeps its programs in bin/ of its folder: the folder
        // above this program's is the client folder.
        if (!os::GetExecutableFolder(pArgs->szClientDir, sizeof(pArgs->szClientDir)))
        {
            fprintf(stderr, "%s: cannot find the folder of this program; name the client folder with --client-dir\n",
                    g_pchProgram);
            return EXIT_LIBRARY_PROBLEM;
        }
        char* pchLast = nullptr;
        for (char* pch = pArgs->szClientDir; *pch; ++pch)
        {
            if (*pch == '/' || *pch == '\\')
                pchLast = pch;
        }
        if (pchLast == pArgs->szClientDir)
            pchLast[1] = '\0'; // the root
        else if (pchLast && !(pchLast == pArgs->szClientDir + 2 && pArgs->szClientDir[1] == ':'))
            *pchLast = '\0';
        else if (pchLast)
            pchLast[1] = '\0'; // a drive's root, "C:\\"
    }
    return -1;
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

void BeforeCall()
{
    fflush(stdout);
}

bool IsTerminal(FILE* pFile)
{
#if KORVA_PLATFORM_WINDOWS
    return _isatty(_fileno(pFile)) != 0;
#else
    return isatty(fileno(pFile)) != 0;
#endif
}

// ------------------------------------------------------------------ main ---

// The calls run in the client folder, as they do in the client, so that the
// library finds the service there as bin/KorvaService (bin\KorvaService.exe).
static bool EnterClientFolder(const char* pchFolder)
{
#if KORVA_PLATFORM_WINDOWS
    return _chdir(pchFolder) == 0;
#else
    return chdir(pchFolder) == 0;
#endif
}

int main(int argc, char** argv)
{
    Arguments args;
    const int nParsed = ParseArguments(argc, argv, &args);
    if (nParsed >= 0)
        return nParsed;

    // These need no library: the checker uses the library's rules built into
    // this program, the registry view the operating-system layer, and wait
    // the deferred-run file.
    int nExit = -1;
    if (args.eSubcommand == SUBCOMMAND_CHECK)
        nExit = RunScriptCheck(args.pchCheckScript, args.bCheckJson ? CHECK_FORMAT_JSON : CHECK_FORMAT_TEXT);
    else if (args.eSubcommand == SUBCOMMAND_REGISTRY)
        nExit = RunRegistry(args.pchRegistryKey);
    else if (args.eSubcommand == SUBCOMMAND_WAIT)
        nExit = RunWait(args);
    if (nExit >= 0)
    {
        fflush(stdout);
        return nExit;
    }

    // The script is looked at before anything is loaded or run.
    const int nScript = CheckScriptBeforeCall(args);
    if (nScript >= 0)
        return nScript;

    SpewOutputFunc(HostSpew);

    Library library;
    if (!LoadInstallScriptLibrary(args.szLibrary, &library))
        return EXIT_LIBRARY_PROBLEM;
    printf("library: %s\n", args.szLibrary);

    if (!EnterClientFolder(args.szClientDir))
    {
        fprintf(stderr, "%s: cannot enter the client folder %s\n", g_pchProgram, args.szClientDir);
        os::FreeModule(library.pModule);
        return EXIT_BAD_ARGUMENTS;
    }
    char szService[1100];
    Q_snprintf(szService, sizeof(szService), "%s%cbin%cKorvaService%s", args.szClientDir, os::PATH_SEPARATOR,
               os::PATH_SEPARATOR, KORVA_PLATFORM_WINDOWS ? ".exe" : "");
    printf("client folder: %s (the current folder of the calls; the service %s %s)\n", args.szClientDir, szService,
           os::FileExists(szService) ? "is there" : "is missing, so nothing deferred can run");

    switch (args.eSubcommand)
    {
    case SUBCOMMAND_INSTALL:
        nExit = RunInstall(library, args);
        break;
    case SUBCOMMAND_UNINSTALL:
        nExit = RunUninstall(library, args);
        break;
    case SUBCOMMAND_STRING:
        nExit = RunString(library, args);
        break;
    case SUBCOMMAND_LANGUAGES:
        nExit = RunLanguages(library, args);
        break;
    default:
        nExit = EXIT_BAD_ARGUMENTS;
        break;
    }
    fflush(stdout);
    os::FreeModule(library.pModule);
    return nExit;
}
