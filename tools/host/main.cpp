// installscript-host: runs install scripts through the library the way the
// client does, for script authors. It loads the library at run time by file
// name, looks up its six exports by name, hands it a host file system over the
// local files, and prints each call with its arguments and its result in
// words. The library's own reports go to standard error as they happen.
//
// The registry subcommand shows the registry values that scripts and the
// library read and write, through the operating-system layer: the registry
// store file on POSIX, the registry itself on Windows.
//
// The check subcommand judges a script by the library's rules, linked into
// this program (check.cpp), and changes nothing.
//
// install and uninstall change the current folder to the client folder (the
// folder above this program's bin/, or --client-dir), as the library launches
// the client's service from there; they record the library's reports during
// the call, wait for the deferred run, and end with a summary: the result,
// the failure reports, and what became of the deferred-run file.
//
// Exit status: 0 success, 1 the call reported failure or its deferred run did
// not end well (check: an error was found), 2 bad arguments, 3 the library or
// one of its exports could not be found.
#include <chrono>
#include <string>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <thread>
#include <vector>

#include "installscript/installscript_api.h"
#include "platform/brendo/dbg.h"
#include "platform/brendo/memalloc.h"
#include "platform/hostfs/hostfilesystem.h"
#include "platform/mortaz/strtools.h"
#include "platform/os/os.h"
#include "tools/host/check.h"

#if KORVA_PLATFORM_WINDOWS
#include <direct.h>
#include <io.h>
#else
#include <unistd.h>
#endif

enum
{
    EXIT_SUCCEEDED = 0,
    EXIT_CALL_FAILED = 1,
    EXIT_BAD_ARGUMENTS = 2,
    EXIT_LIBRARY_PROBLEM = 3,
};

static const char* const s_pchProgram = "installscript-host";

static const int DEFAULT_TIMEOUT_SECONDS = 60;
static const int MAX_TIMEOUT_SECONDS = 86400;
static const uint32_t DEFAULT_STRING_SIZE = 1024;
static const uint32_t MAX_STRING_SIZE = 1024 * 1024;
static const int POLL_INTERVAL_MS = 100;

// Short names of the client's languages, by ELanguage value + 1.
static const char* const s_rgchLanguageNames[] = {
    "none",     "english",  "german",  "french",    "italian",  "koreana",    "spanish",
    "schinese", "tchinese", "russian", "thai",      "japanese", "portuguese", "polish",
    "danish",   "dutch",    "finnish", "norwegian", "swedish",  "hungarian",  "czech",
};

static const char* GetLanguageName(int32_t eLanguage)
{
    const int32_t nNames = static_cast<int32_t>(sizeof(s_rgchLanguageNames) / sizeof(s_rgchLanguageNames[0]));
    if (eLanguage < -1 || eLanguage >= nNames - 1)
        return "(not a known language)";
    return s_rgchLanguageNames[eLanguage + 1];
}

// ------------------------------------------------------------ arguments ---

enum ESubcommand
{
    SUBCOMMAND_INSTALL = 1 << 0,
    SUBCOMMAND_UNINSTALL = 1 << 1,
    SUBCOMMAND_STRING = 1 << 2,
    SUBCOMMAND_LANGUAGES = 1 << 3,
    SUBCOMMAND_WAIT = 1 << 4,
    SUBCOMMAND_REGISTRY = 1 << 5,
    SUBCOMMAND_CHECK = 1 << 6,
};

static const int RUN_SUBCOMMANDS = SUBCOMMAND_INSTALL | SUBCOMMAND_UNINSTALL | SUBCOMMAND_STRING;
static const int ALL_SUBCOMMANDS = RUN_SUBCOMMANDS | SUBCOMMAND_LANGUAGES | SUBCOMMAND_WAIT;

static const struct
{
    const char* pchName;
    ESubcommand eSubcommand;
} s_rgSubcommands[] = {
    {"install", SUBCOMMAND_INSTALL},     {"uninstall", SUBCOMMAND_UNINSTALL}, {"string", SUBCOMMAND_STRING},
    {"languages", SUBCOMMAND_LANGUAGES}, {"wait", SUBCOMMAND_WAIT},       {"registry", SUBCOMMAND_REGISTRY},
    {"check", SUBCOMMAND_CHECK},
};

enum EOption
{
    OPTION_APP_ID,
    OPTION_INSTALL_DIR,
    OPTION_SCRIPT,
    OPTION_SECTION,
    OPTION_KEY,
    OPTION_SIZE,
    OPTION_TIMEOUT,
    OPTION_NO_WAIT,
    OPTION_LIBRARY,
    OPTION_CLIENT_DIR,
    OPTION_COUNT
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
    {"--install-dir", true, RUN_SUBCOMMANDS, RUN_SUBCOMMANDS},
    {"--script", true, RUN_SUBCOMMANDS | SUBCOMMAND_LANGUAGES, RUN_SUBCOMMANDS | SUBCOMMAND_LANGUAGES},
    {"--section", true, SUBCOMMAND_STRING, SUBCOMMAND_STRING},
    {"--key", true, SUBCOMMAND_STRING, SUBCOMMAND_STRING},
    {"--size", true, SUBCOMMAND_STRING, 0},
    {"--timeout", true, SUBCOMMAND_INSTALL | SUBCOMMAND_UNINSTALL | SUBCOMMAND_WAIT, 0},
    {"--no-wait", false, SUBCOMMAND_INSTALL | SUBCOMMAND_UNINSTALL, 0},
    {"--library", true, ALL_SUBCOMMANDS, 0},
    {"--client-dir", true, ALL_SUBCOMMANDS, 0},
};

struct Arguments
{
    const char* pchSubcommand = nullptr;
    ESubcommand eSubcommand = SUBCOMMAND_INSTALL;
    const char* pchRegistryKey = nullptr; // registry: the key to show, or null
    const char* pchCheckScript = nullptr; // check: the script to check
    const char* rgpchValues[OPTION_COUNT] = {};
    bool rgbGiven[OPTION_COUNT] = {};

    uint32_t nAppID = 0;
    uint32_t cubString = DEFAULT_STRING_SIZE;
    int nTimeoutSeconds = DEFAULT_TIMEOUT_SECONDS;
    char szInstallDir[1024] = {};
    char szScript[1024] = {};
    char szLibrary[1024] = {};
    char szClientDir[1024] = {};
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
            "             Performs the script's install sections (RunInstallScript), then waits\n"
            "             for the deferred run of its executables to end, and sums the run up:\n"
            "             the result, the failure reports, what became of runprocess.kvt.\n"
            "  uninstall  --app-id N --install-dir DIR --script FILE [--timeout SECONDS | --no-wait]\n"
            "             Undoes what the install recorded (RunInstallScriptCleanUp), then waits\n"
            "             for the deferred run of the uninstall executables to end, and sums up.\n"
            "  string     --app-id N --install-dir DIR --script FILE --section S --key K [--size N]\n"
            "             Prints a localized text of the script (GetInstallScriptString).\n"
            "  languages  --script FILE\n"
            "             Lists the languages the script provides (GetInstallScriptSupportedLanguages).\n"
            "  wait       [--timeout SECONDS]\n"
            "             Waits until no deferred run is outstanding (IsInstallScriptDone).\n"
            "  check      SCRIPT\n"
            "             Reads the script with the library's parser and reports, by line, what\n"
            "             goes wrong: parse errors, unknown section names, Registry entries that\n"
            "             are not registry paths, language blocks that are no language, sources\n"
            "             without their destination (SrcFile/DstFile, SrcFolder/DstFolder),\n"
            "             \"process\" values without their \"command\", unknown requirement keys,\n"
            "             HasRunKey texts that are not registry paths. Errors make an install,\n"
            "             uninstall or text lookup go wrong; warnings are probably not meant. A\n"
            "             section of another name that holds \"string\" blocks is a section of\n"
            "             texts (any name will do). Changes nothing; exit status 1 on an error.\n"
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
            "  --no-wait           return right after the call, without polling\n"
            "  --library PATH      the library to load (default: %s beside this program)\n"
            "  --client-dir DIR    the client folder, the current folder of the calls, from which\n"
            "                      the library launches bin%cKorvaService%s (default: the folder\n"
            "                      above the one that holds this program)\n"
            "  -h, --help          show this text\n"
            "\n"
            "Relative paths are taken from the current folder. An option's value may also\n"
            "follow an equals sign (--app-id=70).\n"
            "\n"
            "Exit status: 0 success, 1 the call reported failure, or its deferred run did not end\n"
            "in time or left an item not done (check: an error was found), 2 bad arguments, 3 the\n"
            "library or one of its exports could not be found.\n",
            s_pchProgram, KORVA_PLATFORM_WINDOWS ? "the keys of Software\\Nimbel under HKLM and HKCU"
                                                 : "everything in the registry store",
            1u, MAX_STRING_SIZE, DEFAULT_STRING_SIZE, POLL_INTERVAL_MS, MAX_TIMEOUT_SECONDS,
            DEFAULT_TIMEOUT_SECONDS, szLibrary, os::PATH_SEPARATOR, KORVA_PLATFORM_WINDOWS ? ".exe" : "");
}

// One line on standard error; the caller returns EXIT_BAD_ARGUMENTS.
static int ArgumentError(const char* pchFormat, ...)
{
    fprintf(stderr, "%s: ", s_pchProgram);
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
                    s_pchProgram);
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
                    s_pchProgram);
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

struct Library
{
    os::Module* pModule = nullptr;
    RunInstallScript_t pfnRunInstallScript = nullptr;
    RunInstallScriptCleanUp_t pfnRunInstallScriptCleanUp = nullptr;
    GetInstallScriptString_t pfnGetInstallScriptString = nullptr;
    GetInstallScriptSupportedLanguages_t pfnGetInstallScriptSupportedLanguages = nullptr;
    IsInstallScriptDone_t pfnIsInstallScriptDone = nullptr;
    SetRegistryInterface_t pfnSetRegistryInterface = nullptr;
};

// Looks one export up by name into *ppfn; false (reported) when it is missing.
template <typename T>
static bool ResolveExport(const Library& library, const char* pchPath, const char* pchName, T* ppfn)
{
    void* pSymbol = os::GetModuleSymbol(library.pModule, pchName);
    if (!pSymbol)
    {
        fprintf(stderr, "%s: library %s has no export %s\n", s_pchProgram, pchPath, pchName);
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
        fprintf(stderr, "%s: cannot load library %s: %s\n", s_pchProgram, pchPath, os::GetModuleError());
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

// ------------------------------------------------------------ subcommands ---

// Our output and the library's reports interleave in the order they happen.
static void BeforeCall()
{
    fflush(stdout);
}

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

// The report's own text: the part after "Assertion Failed: " of an assertion
// report, without the line end.
static std::string ReportText(const std::string& report)
{
    static const char s_szAssertion[] = "Assertion Failed: ";
    const size_t iAssertion = report.find(s_szAssertion);
    std::string text = iAssertion == std::string::npos ? report : report.substr(iAssertion + sizeof(s_szAssertion) - 1);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

static bool IsTerminal(FILE* pFile)
{
#if KORVA_PLATFORM_WINDOWS
    return _isatty(_fileno(pFile)) != 0;
#else
    return isatty(fileno(pFile)) != 0;
#endif
}

// The first lines of a run's summary: the result, then the failure reports
// of the run (the "Failed on ... action" lines and any other report) and
// their count. The report that no client runs is no failure of the run.
static void PrintSummaryHead(const char* pchResult)
{
    printf("summary:\n");
    printf("  result: %s\n", pchResult);
    if (s_reports.empty())
    {
        printf("  failure reports: none\n");
        return;
    }
    printf("  failure reports: %d\n", static_cast<int>(s_reports.size()));
    for (const std::string& report : s_reports)
        printf("    %s\n", ReportText(report).c_str());
}

// ---------------------------------------------------------- deferred run ---

enum EWaitResult
{
    WAIT_NOTHING_OUTSTANDING, // the first answer was true
    WAIT_ENDED,               // a service was running and has ended
    WAIT_TIMED_OUT,           // a service still runs
};

// Polls IsInstallScriptDone every POLL_INTERVAL_MS until it answers true or
// the time is up. On a terminal a spinner with the seconds waited so far
// stands on one line; elsewhere a plain line every few seconds.
static EWaitResult WaitForDeferredRun(const Library& library, int nTimeoutSeconds, double* pflSeconds)
{
    static const char s_rgchSpinner[] = {'|', '/', '-', '\\'};
    static const int PLAIN_PROGRESS_SECONDS = 5;
    const bool bTerminal = IsTerminal(stdout);
    printf("polling IsInstallScriptDone every %d ms for up to %d s\n", POLL_INTERVAL_MS, nTimeoutSeconds);
    const auto start = std::chrono::steady_clock::now();
    const auto timeout = std::chrono::seconds(nTimeoutSeconds);
    int nPolls = 0;
    int nSecondsShown = 0;
    bool bSpinnerShown = false;
    for (;;)
    {
        BeforeCall();
        const bool bDone = library.pfnIsInstallScriptDone();
        const auto elapsed = std::chrono::steady_clock::now() - start;
        const double flSeconds = std::chrono::duration<double>(elapsed).count();
        *pflSeconds = flSeconds;
        if (bDone || elapsed >= timeout)
        {
            if (bSpinnerShown)
                printf("\r%60s\r", "");
            if (bDone)
                printf("IsInstallScriptDone returned true after %.1f s: no deferred run is outstanding\n", flSeconds);
            else
                printf("IsInstallScriptDone still returned false after %.1f s: the deferred run has not ended\n",
                       flSeconds);
            if (!bDone)
                return WAIT_TIMED_OUT;
            return nPolls == 0 ? WAIT_NOTHING_OUTSTANDING : WAIT_ENDED;
        }
        ++nPolls;
        const int nSeconds = static_cast<int>(flSeconds);
        if (bTerminal)
        {
            printf("\r%c waiting for the deferred run: %d s", s_rgchSpinner[nPolls % 4], nSeconds);
            fflush(stdout);
            bSpinnerShown = true;
        }
        else if (nSeconds >= nSecondsShown + PLAIN_PROGRESS_SECONDS)
        {
            nSecondsShown = nSeconds - nSeconds % PLAIN_PROGRESS_SECONDS;
            printf("still waiting for the deferred run after %d s\n", nSecondsShown);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(POLL_INTERVAL_MS));
    }
}

// What became of the deferred run of one install or uninstall call, told
// from what can be seen: the deferred-run file right after the call (the
// library deletes it at the start of every call and writes it only when
// something was put aside), whether a service was outstanding, and the file
// once the service has ended (the service deletes it when every item was done).
// Returns false when the deferred run did not end well.
static bool SummarizeDeferredRun(const Library& library, const Arguments& args, const char* pchFile, bool bWritten,
                                 const char* pchResult)
{
    if (args.rgbGiven[OPTION_NO_WAIT])
    {
        printf("not waiting for the deferred run (--no-wait)\n");
        PrintSummaryHead(pchResult);
        if (bWritten)
            printf("  deferred run: %s was written; not waited for (--no-wait)\n", pchFile);
        else
            printf("  deferred run: nothing was deferred (no deferred-run file)\n");
        return true;
    }

    double flSeconds = 0.0;
    const EWaitResult eWait = WaitForDeferredRun(library, args.nTimeoutSeconds, &flSeconds);
    const bool bFileLeft = os::FileExists(pchFile);
    PrintSummaryHead(pchResult);
    if (!bWritten && eWait == WAIT_NOTHING_OUTSTANDING)
    {
        printf("  deferred run: nothing was deferred (no deferred-run file, no service launched)\n");
        return true;
    }
    printf("  deferred run: %s was written\n", pchFile);
    switch (eWait)
    {
        case WAIT_TIMED_OUT:
            printf("  deferred run: the service has not ended after %.1f s; the file is %s\n", flSeconds,
                   bFileLeft ? "still there" : "gone");
            return false;
        case WAIT_ENDED:
            if (!bFileLeft)
            {
                printf("  deferred run: the service ended after %.1f s and removed the file: every item was done\n",
                       flSeconds);
                return true;
            }
            printf("  deferred run: the service ended after %.1f s; the file is still there: an item was not done "
                   "(the service's lines above say which; running the service on the file again retries it)\n",
                   flSeconds);
            return false;
        case WAIT_NOTHING_OUTSTANDING:
            break;
    }
    if (!bFileLeft)
    {
        printf("  deferred run: the service ended at once and removed the file: every item was done\n");
        return true;
    }
    printf("  deferred run: no service was running: it could not be launched (is bin%cKorvaService%s in the client "
           "folder %s?) or ended at once leaving an item not done; the file is still there\n",
           os::PATH_SEPARATOR, KORVA_PLATFORM_WINDOWS ? ".exe" : "", args.szClientDir);
    return false;
}
// Runs one install or uninstall call with the library's reports recorded,
// then waits for its deferred run and sums the run up.
template <typename Call>
static int RunAndSummarize(const Library& library, const Arguments& args, Call call)
{
    char szDeferredFile[1100];
    Q_snprintf(szDeferredFile, sizeof(szDeferredFile), "%s%crunprocess.kvt", args.szInstallDir, os::PATH_SEPARATOR);

    s_reports.clear();
    s_bRecordReports = true;
    BeforeCall();
    const char* pchResult = nullptr;
    const bool bSucceeded = call(&pchResult);
    s_bRecordReports = false;
    // Looked at at once: the service deletes the file when it has done every
    // item, which takes it far longer than this.
    const bool bWritten = os::FileExists(szDeferredFile);

    const bool bDeferredRunEnded = SummarizeDeferredRun(library, args, szDeferredFile, bWritten, pchResult);
    return bSucceeded && bDeferredRunEnded ? EXIT_SUCCEEDED : EXIT_CALL_FAILED;
}

static int RunInstall(const Library& library, const Arguments& args, IHostFileSystem* pFilesystem)
{
    printf("RunInstallScript(host file system, app ID %u, install folder \"%s\", script \"%s\")\n", args.nAppID,
           args.szInstallDir, args.szScript);
    return RunAndSummarize(library, args,
                           [&](const char** ppchResult)
                           {
                               const bool bResult = library.pfnRunInstallScript(pFilesystem, args.nAppID,
                                                                                args.szInstallDir, args.szScript);
                               if (bResult)
                                   printf("RunInstallScript returned true: every section succeeded and any deferred "
                                          "executables were handed over\n");
                               else
                                   printf("RunInstallScript returned false: a section failed or the deferred "
                                          "executables could not be handed over\n");
                               *ppchResult = bResult ? "install succeeded (RunInstallScript returned true)"
                                                     : "install failed (RunInstallScript returned false)";
                               return bResult;
                           });
}

static int RunUninstall(const Library& library, const Arguments& args, IHostFileSystem* pFilesystem)
{
    printf("RunInstallScriptCleanUp(host file system, app ID %u, install folder \"%s\", script \"%s\")\n", args.nAppID,
           args.szInstallDir, args.szScript);
    return RunAndSummarize(
        library, args,
        [&](const char** ppchResult)
        {
            const bool bFailed =
                library.pfnRunInstallScriptCleanUp(pFilesystem, args.nAppID, args.szInstallDir, args.szScript);
            if (bFailed)
                printf("RunInstallScriptCleanUp returned true: at least one undo step failed (a registry value or a "
                       "run-once marker could not be removed)\n");
            else
                printf("RunInstallScriptCleanUp returned false: every undo step succeeded, or there was nothing to "
                       "undo\n");
            *ppchResult = bFailed ? "uninstall failed (RunInstallScriptCleanUp returned true)"
                                  : "uninstall succeeded (RunInstallScriptCleanUp returned false)";
            return !bFailed;
        });
}

static int RunString(const Library& library, const Arguments& args, IHostFileSystem* pFilesystem)
{
    const char* pchSection = args.rgpchValues[OPTION_SECTION];
    const char* pchKey = args.rgpchValues[OPTION_KEY];
    std::vector<char> buffer(args.cubString, '\0');

    printf("GetInstallScriptString(host file system, app ID %u, install folder \"%s\", script \"%s\", section "
           "\"%s\", key \"%s\", buffer of %u bytes)\n",
           args.nAppID, args.szInstallDir, args.szScript, pchSection, pchKey, args.cubString);
    BeforeCall();
    const bool bResult = library.pfnGetInstallScriptString(pFilesystem, args.nAppID, args.szInstallDir, args.szScript,
                                                           pchSection, pchKey, buffer.data(), args.cubString);
    // The text is printed up to its terminator or the end of the buffer.
    const int cchText = static_cast<int>(strnlen(buffer.data(), buffer.size()));
    printf("GetInstallScriptString returned %s\n", bResult ? "true" : "false");
    if (cchText == 0)
        printf("text: (empty: the script holds no such string)\n");
    else
        printf("text: %.*s\n", cchText, buffer.data());
    return bResult ? EXIT_SUCCEEDED : EXIT_CALL_FAILED;
}

static int RunLanguages(const Library& library, const Arguments& args)
{
    printf("GetInstallScriptSupportedLanguages(script \"%s\")\n", args.szScript);
    BeforeCall();
    int32_t nCount = 0;
    int32_t* pLanguages = library.pfnGetInstallScriptSupportedLanguages(args.szScript, &nCount);
    if (!pLanguages)
    {
        printf("GetInstallScriptSupportedLanguages returned no list (count %d)\n", nCount);
        return EXIT_CALL_FAILED;
    }
    printf("GetInstallScriptSupportedLanguages returned %d language%s\n", nCount, nCount == 1 ? "" : "s");
    for (int32_t i = 0; i < nCount; ++i)
        printf("  %3d  %s\n", pLanguages[i], GetLanguageName(pLanguages[i]));
    // The list is ours now; it came from the shared allocator.
    g_pMemAlloc->Free(pLanguages);
    return EXIT_SUCCEEDED;
}

// -------------------------------------------------------------- registry ---

static const struct
{
    const char* pchName;      // as shown
    const char* pchShortName; // also accepted
    os::RegistryHive eHive;
} s_rgRegistryRoots[] = {
    {"HKEY_LOCAL_MACHINE", "HKLM", os::HIVE_LOCAL_MACHINE},
    {"HKEY_CURRENT_USER", "HKCU", os::HIVE_CURRENT_USER},
    {"HKEY_CLASSES_ROOT", "HKCR", os::HIVE_CLASSES_ROOT},
};

// Prints text as a quoted string: printable bytes as they are (also those
// above 127), quotes, backslashes and control characters escaped.
static void PrintQuoted(const uint8_t* pText, uint32_t cubText)
{
    putchar('"');
    for (uint32_t i = 0; i < cubText; ++i)
    {
        const uint8_t ch = pText[i];
        if (ch == '"' || ch == '\\')
            printf("\\%c", ch);
        else if (ch == '\n')
            printf("\\n");
        else if (ch == '\r')
            printf("\\r");
        else if (ch == '\t')
            printf("\\t");
        else if (ch < 0x20 || ch == 0x7F)
            printf("\\x%02x", ch);
        else
            putchar(ch);
    }
    putchar('"');
}

// Prints bytes in hex, 16 to a line, the following lines indented by nIndent.
static void PrintHex(const uint8_t* pData, uint32_t cubData, int nIndent)
{
    if (cubData == 0)
        printf("(no bytes)");
    for (uint32_t i = 0; i < cubData; ++i)
    {
        if (i && i % 16 == 0)
            printf("\n%*s", nIndent, "");
        printf(i % 16 ? " %02x" : "%02x", pData[i]);
    }
}

// One value line: its name, type and data in a form a person reads.
static void PrintRegistryValue(const char* pchName, uint32_t dwType, const uint8_t* pData, uint32_t cubData)
{
    printf("  ");
    if (pchName[0])
        PrintQuoted(reinterpret_cast<const uint8_t*>(pchName), static_cast<uint32_t>(strlen(pchName)));
    else
        printf("(Default)");

    // Text is shown up to its terminator; text stored without one as it is.
    uint32_t cubText = cubData;
    if (cubText && pData[cubText - 1] == '\0')
        --cubText;
    switch (dwType)
    {
        case os::REGTYPE_SZ:
            printf(" REG_SZ ");
            PrintQuoted(pData, cubText);
            break;
        case os::REGTYPE_EXPAND_SZ:
            printf(" REG_EXPAND_SZ ");
            PrintQuoted(pData, cubText);
            break;
        case os::REGTYPE_DWORD:
            if (cubData == 4)
            {
                const uint32_t dw = pData[0] | (pData[1] << 8) | (pData[2] << 16) | (static_cast<uint32_t>(pData[3]) << 24);
                printf(" REG_DWORD 0x%08x (%u)", dw, dw);
                break;
            }
            printf(" REG_DWORD of %u bytes ", cubData);
            PrintHex(pData, cubData, 4);
            break;
        case os::REGTYPE_BINARY:
            printf(" REG_BINARY %u byte%s ", cubData, cubData == 1 ? "" : "s");
            PrintHex(pData, cubData, 4);
            break;
        default:
            printf(" type %u, %u byte%s ", dwType, cubData, cubData == 1 ? "" : "s");
            PrintHex(pData, cubData, 4);
            break;
    }
    printf("\n");
}

// Prints a key, its values, and then every key below it, each key opened and
// closed on its own. False when the key cannot be opened.
static bool PrintRegistryKey(os::RegistryHive eHive, const char* pchRootName, const std::string& path)
{
    os::RegKey* hKey = nullptr;
    if (os::RegOpenKeyEx(eHive, path.c_str(), os::ACCESS_KEY_READ, &hKey) != os::RESULT_SUCCESS)
        return false;

    uint32_t nSubKeys = 0, cchMaxSubKey = 0, nValues = 0, cchMaxValueName = 0, cbMaxValue = 0;
    os::RegQueryInfoKey(hKey, &nSubKeys, &cchMaxSubKey, &nValues, &cchMaxValueName, &cbMaxValue);
    printf("[%s%s%s]\n", pchRootName, path.empty() ? "" : "\\", path.c_str());

    std::vector<char> name(cchMaxValueName + 1);
    std::vector<uint8_t> data(cbMaxValue + 1);
    for (uint32_t i = 0; i < nValues; ++i)
    {
        uint32_t cchName = static_cast<uint32_t>(name.size());
        uint32_t cbData = static_cast<uint32_t>(data.size());
        uint32_t dwType = 0;
        if (os::RegEnumValue(hKey, i, name.data(), &cchName, &dwType, data.data(), &cbData) == os::RESULT_SUCCESS)
            PrintRegistryValue(name.data(), dwType, data.data(), cbData);
    }
    printf("\n");

    std::vector<std::string> subKeys;
    std::vector<char> subKey(cchMaxSubKey + 1);
    for (uint32_t i = 0; i < nSubKeys; ++i)
    {
        uint32_t cchName = static_cast<uint32_t>(subKey.size());
        if (os::RegEnumKeyEx(hKey, i, subKey.data(), &cchName) == os::RESULT_SUCCESS)
            subKeys.push_back(std::string(subKey.data(), cchName));
    }
    os::RegCloseKey(hKey);

    for (const std::string& name : subKeys)
        PrintRegistryKey(eHive, pchRootName, path.empty() ? name : path + "\\" + name);
    return true;
}

static int RunRegistry(const Arguments& args)
{
    // ROOT or ROOT\\key\\path, the root in either spelling and any letter case.
    int iRoot = -1;
    std::string path;
    if (args.pchRegistryKey)
    {
        const char* pchKey = args.pchRegistryKey;
        const char* pchSlash = strchr(pchKey, '\\');
        const size_t cchRoot = pchSlash ? static_cast<size_t>(pchSlash - pchKey) : strlen(pchKey);
        for (int i = 0; i < static_cast<int>(sizeof(s_rgRegistryRoots) / sizeof(s_rgRegistryRoots[0])); ++i)
        {
            const char* pchName = s_rgRegistryRoots[i].pchName;
            const char* pchShortName = s_rgRegistryRoots[i].pchShortName;
            if ((strlen(pchName) == cchRoot && !Q_strnicmp(pchKey, pchName, static_cast<int>(cchRoot))) ||
                (strlen(pchShortName) == cchRoot && !Q_strnicmp(pchKey, pchShortName, static_cast<int>(cchRoot))))
                iRoot = i;
        }
        if (iRoot < 0)
            return ArgumentError("'%s' does not begin with a registry root (HKLM, HKCU, HKCR or their long names)",
                                 pchKey);
        path = pchSlash ? pchSlash + 1 : "";
        while (!path.empty() && path.back() == '\\')
            path.pop_back();
    }

    char szStore[1024];
    if (os::GetRegistryStorePath(szStore, sizeof(szStore)))
        printf("registry store: %s\n\n", szStore);
    else
        printf("registry: the system's registry\n\n");

    if (iRoot >= 0)
    {
        const auto& root = s_rgRegistryRoots[iRoot];
        if (PrintRegistryKey(root.eHive, root.pchName, path))
            return EXIT_SUCCEEDED;
        printf("no key %s%s%s (or it cannot be read)\n", root.pchName, path.empty() ? "" : "\\", path.c_str());
        return EXIT_CALL_FAILED;
    }

    // Everything the store holds; on Windows only the client's own keys,
    // since the whole registry is far too large to read through.
    for (const auto& root : s_rgRegistryRoots)
    {
        if (KORVA_PLATFORM_WINDOWS)
        {
            if (root.eHive != os::HIVE_CLASSES_ROOT && !PrintRegistryKey(root.eHive, root.pchName, "Software\\Nimbel"))
                printf("(no key %s\\Software\\Nimbel)\n\n", root.pchName);
        }
        else if (!PrintRegistryKey(root.eHive, root.pchName, ""))
        {
            printf("the registry store cannot be read\n");
            return EXIT_CALL_FAILED;
        }
    }
    return EXIT_SUCCEEDED;
}

// ------------------------------------------------------------------ main ---

// The library's reports pass through to standard error as they come; a run
// without a running client gets a line that says what the report means.
static void HostSpew(SpewType_t type, const char* pchText)
{
    fputs(pchText, stderr);
    const bool bNoClient = type == SPEW_ASSERT && IsNoClientReport(pchText);
    if (bNoClient)
        fprintf(stderr, "%s: (no running client was found; the run goes on without the signed-in user)\n",
                s_pchProgram);
    fflush(stderr);
    // Messages are no failures; warnings and assertion reports are.
    if (s_bRecordReports && type != SPEW_MESSAGE && !bNoClient)
        s_reports.push_back(pchText);
}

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

    // The checker uses the library's rules built into this program; it loads
    // no library.
    if (args.eSubcommand == SUBCOMMAND_CHECK)
    {
        const int nExit = RunScriptCheck(args.pchCheckScript);
        fflush(stdout);
        return nExit;
    }

    // The registry is read through the operating-system layer; the library
    // is not needed.
    if (args.eSubcommand == SUBCOMMAND_REGISTRY)
    {
        const int nExit = RunRegistry(args);
        fflush(stdout);
        return nExit;
    }
    SpewOutputFunc(HostSpew);

    Library library;
    if (!LoadInstallScriptLibrary(args.szLibrary, &library))
        return EXIT_LIBRARY_PROBLEM;
    printf("library: %s\n", args.szLibrary);

    if (!EnterClientFolder(args.szClientDir))
    {
        fprintf(stderr, "%s: cannot enter the client folder %s\n", s_pchProgram, args.szClientDir);
        os::FreeModule(library.pModule);
        return EXIT_BAD_ARGUMENTS;
    }
    char szService[1100];
    Q_snprintf(szService, sizeof(szService), "%s%cbin%cKorvaService%s", args.szClientDir, os::PATH_SEPARATOR,
               os::PATH_SEPARATOR, KORVA_PLATFORM_WINDOWS ? ".exe" : "");
    printf("client folder: %s (the current folder of the calls; the service %s %s)\n", args.szClientDir, szService,
           os::FileExists(szService) ? "is there" : "is missing, so nothing deferred can run");

    static CHostFileSystem s_fileSystem;
    int nExit = EXIT_SUCCEEDED;
    switch (args.eSubcommand)
    {
        case SUBCOMMAND_INSTALL:
            nExit = RunInstall(library, args, &s_fileSystem);
            break;
        case SUBCOMMAND_UNINSTALL:
            nExit = RunUninstall(library, args, &s_fileSystem);
            break;
        case SUBCOMMAND_STRING:
            nExit = RunString(library, args, &s_fileSystem);
            break;
        case SUBCOMMAND_LANGUAGES:
            nExit = RunLanguages(library, args);
            break;
        case SUBCOMMAND_WAIT:
        {
            double flSeconds = 0.0;
            nExit = WaitForDeferredRun(library, args.nTimeoutSeconds, &flSeconds) == WAIT_TIMED_OUT ? EXIT_CALL_FAILED
                                                                                                   : EXIT_SUCCEEDED;
            break;
        }
        case SUBCOMMAND_REGISTRY:
        case SUBCOMMAND_CHECK:
            break;
    }
    fflush(stdout);
    os::FreeModule(library.pModule);
    return nExit;
}
