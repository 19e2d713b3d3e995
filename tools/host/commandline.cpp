// installscript-host: the command line. CLI11 reads it: each subcommand adds
// its options and arguments (install.cpp, string.cpp, ...); this file holds
// the usage text, the options several subcommands share, and the checks that
// give every bad argument one line on standard error and exit status 2.
//
// An option's value follows it (--app-id 70) or an equals sign
// (--app-id=70), and the options may stand before the subcommand's name as
// well as after it.
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>

#include <CLI/CLI.hpp>

#include "platform/mortaz/strtools.h"
#include "platform/os/os.h"
#include "tools/host/host.h"

// The prefix of every error line, and the name in the usage and version texts.
const char* const g_pchProgram = "installscript-host";

static void PrintUsage(FILE* pOut)
{
    // The library's file name as the platform spells it, shown where the usage names the default
    // library.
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
            "                      the library launches %s (default: the folder\n"
            "                      above the one that holds this program)\n"
            "  --format FORMAT     check: text (default), or json: one array of objects with\n"
            "                      file, line, severity, code and message\n"
            "  -h, --help          show this text\n"
            "  --version           show the version of this program\n"
            "\n"
            "Relative paths are taken from the current folder. An option's value may also\n"
            "follow an equals sign (--app-id=70).\n"
            "\n"
            "Exit status: 0 success, 1 the call reported failure, or its deferred run did not end\n"
            "in time or left an item not done, or the script does not parse cleanly (check: an\n"
            "error was found), 2 bad arguments (also a script that is missing or not a regular\n"
            "file), 3 the library or one of its exports could not be found.\n",
            g_pchProgram,
            KORVA_PLATFORM_WINDOWS ? "the keys of Software\\Nimbel under HKLM and HKCU"
                                   : "everything in the registry store",
            1u, MAX_STRING_SIZE, DEFAULT_STRING_SIZE, POLL_INTERVAL_MS, MAX_TIMEOUT_SECONDS, DEFAULT_TIMEOUT_SECONDS,
            szLibrary, os::SERVICE_EXECUTABLE);
}

// One line on standard error; the caller returns EXIT_BAD_ARGUMENTS.
int ArgumentError(const char* pchFormat, ...)
{
    // Prefix, message and the --help hint make one line: "installscript-host: no subcommand given
    // (try --help)".
    fprintf(stderr, "%s: ", g_pchProgram);
    va_list args;
    va_start(args, pchFormat);
    vfprintf(stderr, pchFormat, args);
    va_end(args);
    fprintf(stderr, " (try --help)\n");
    // Returns the status, so a caller can write return ArgumentError(...).
    return EXIT_BAD_ARGUMENTS;
}

// A decimal number of digits only, at most nMax.
static bool ParseNumber(const char* pchText, uint64_t nMax, uint64_t* pnValue)
{
    // An empty text is no number, so "--app-id=" is refused rather than read as 0.
    if (!pchText[0])
        return false;
    uint64_t nValue = 0;
    for (const char* pch = pchText; *pch; ++pch)
    {
        // Signs, spaces and hex are refused ("+5", " 5", "0x10"); leading zeros are not: "007"
        // gives 7.
        if (*pch < '0' || *pch > '9')
            return false;
        nValue = nValue * 10 + static_cast<uint64_t>(*pch - '0');
        // Checked after each digit, so nValue is at most nMax before the next multiply and, with
        // maxima of 32 bits, stays far inside 64 bits. With nMax 4294967295, "4294967296" fails at
        // its last digit.
        if (nValue > nMax)
            return false;
    }
    *pnValue = nValue;
    return true;
}

// The absolute form of a path given on the command line.
static bool MakeAbsolute(const char* pchOption, const char* pchPath, char* pchOut, int cchOut)
{
    // An empty value such as "--script=" gets its own message, naming the option.
    if (!pchPath[0])
    {
        ArgumentError("%s needs a path", pchOption);
        return false;
    }
    // Resolved against the current folder, as the usage text says of relative paths; a failure is
    // reported as probably too long.
    if (!os::GetFullPathName(pchPath, pchOut, cchOut))
    {
        ArgumentError("cannot form the absolute path of %s '%s' (too long?)", pchOption, pchPath);
        return false;
    }
    return true;
}

void PrepareCommandLine(CLI::App* pApp)
{
    // The usage text is the host's own (-h and --help are looked for before
    // the words are read), and an argument starting with '/' is a path, also
    // on Windows. A word that fits nowhere is kept for the checks below.
    pApp->set_help_flag();
    // Off, so a word such as "/tmp/app" stays a path instead of being read as an option.
    pApp->allow_windows_style_options(false);
    // Words CLI11 cannot place are kept in remaining() instead of failing the parse;
    // ReportLeftOver turns the first into the host's message.
    pApp->allow_extras();
    // None is allowed here because ReadCommandLine reports a missing subcommand itself, before
    // parsing.
    pApp->require_subcommand(0, 1);
    // A repeated option keeps its last value: "--app-id 1 --app-id 2" gives 2.
    pApp->option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
}

void AddInstallFolderOptions(CLI::App* pCommand, Arguments* pArgs)
{
    // Kept as text; ResolveArguments parses the values, so bad ones get the host's own messages.
    pCommand->add_option("--app-id", pArgs->appId);
    pCommand->add_option("--install-dir", pArgs->installDir);
}

void AddScriptOptions(CLI::App* pCommand, Arguments* pArgs)
{
    pCommand->add_option("--script", pArgs->script);
    // A flag given a value ("--force=1") is refused; FindSubcommandName already reports it before
    // CLI11 parses.
    pCommand->add_flag("--allow-missing-script", pArgs->bAllowMissingScript)->disable_flag_override();
    pCommand->add_flag("--force", pArgs->bForce)->disable_flag_override();
    pCommand->add_option("--library", pArgs->library);
    pCommand->add_option("--client-dir", pArgs->clientDir);
}

void AddTimeoutOption(CLI::App* pCommand, Arguments* pArgs)
{
    pCommand->add_option("--timeout", pArgs->timeout);
}

// The option of that name of any subcommand, or null.
static const CLI::Option* FindOption(const std::vector<HostCommand>& commands, const std::string& name)
{
    // Searches every subcommand, so an option any of them knows counts as known before the
    // subcommand is chosen.
    for (const HostCommand& command : commands)
    {
        if (const CLI::Option* pOption = command.pCommand->get_option_no_throw(name))
            return pOption;
    }
    return nullptr;
}

// The name of an option word: "--app-id" of "--app-id=70".
static std::string OptionName(const std::string& word)
{
    // A word without '=' is its own name: find gives npos and substr takes all of it.
    return word.substr(0, word.find('='));
}

static bool Given(const CLI::App& command, const char* pchName)
{
    const CLI::Option* pOption = command.get_option_no_throw(pchName);
    // count() is how often the option appeared on the line, so a default value does not count as
    // given.
    return pOption && pOption->count() > 0;
}

// Finds the subcommand's name among the words: the first that is no option
// and no option's value. Options that lack their value or take none but have
// one are reported. Returns -1 to go on (*piName: the word's index, or -1
// when there is none; *pUnknown: the first option no subcommand knows), or
// the exit status.
static int FindSubcommandName(const std::vector<std::string>& words, const std::vector<HostCommand>& commands,
                              int* piName, std::string* pUnknown)
{
    *piName = -1;
    for (size_t i = 0; i < words.size(); ++i)
    {
        // The first bare word is taken as the name; later bare words are left for CLI11 and
        // ReportLeftOver.
        if (words[i][0] != '-')
        {
            if (*piName < 0)
                *piName = static_cast<int>(i);
            continue;
        }
        const std::string name = OptionName(words[i]);
        const CLI::Option* pOption = FindOption(commands, name);
        // Only the first unknown option is remembered, and it is reported only when no subcommand
        // name turns up.
        if (!pOption)
        {
            if (pUnknown->empty())
                *pUnknown = name;
            continue;
        }
        // The word holds a value when it is longer than its name, that is, when it has '=':
        // "--app-id=70".
        const bool bHasValue = name.size() < words[i].size();
        if (pOption->get_items_expected_max() == 0 && bHasValue)
            return ArgumentError("option %s takes no value", name.c_str());
        // An option that needs a value and has none attached takes the next word, whatever it is:
        // in "--script install" the word install is the script, not the subcommand. With no next
        // word, it is an error.
        if (pOption->get_items_expected_max() > 0 && !bHasValue && ++i == words.size())
            return ArgumentError("option %s needs a value", name.c_str());
    }
    // No problem found; the caller goes on with *piName.
    return -1;
}

// The first word the subcommand could not place, in the host's words.
static int ReportLeftOver(const CLI::App& command, const std::vector<HostCommand>& commands)
{
    // Only the first left-over word is reported; -1 when CLI11 placed every word.
    const std::vector<std::string> leftOver = command.remaining();
    if (leftOver.empty())
        return -1;
    const std::string& word = leftOver.front();
    // A bare word here is one the subcommand takes no positional argument for, such as a second
    // name.
    if (word[0] != '-')
        return ArgumentError("unexpected argument '%s'", word.c_str());
    const std::string name = OptionName(word);
    // An option another subcommand knows gets a message naming this subcommand, not "unknown
    // option".
    if (FindOption(commands, name))
        return ArgumentError("option %s does not apply to '%s'", name.c_str(), command.get_name().c_str());
    return ArgumentError("unknown option '%s'", name.c_str());
}

// Checks the values and forms absolute paths; -1 to go on, or the exit status.
static int ResolveArguments(const CLI::App& command, Arguments* pArgs)
{
    uint64_t nValue = 0;
    // Each value is checked only when given, so the defaults in Arguments stay as they are.
    if (Given(command, "--app-id"))
    {
        // 0 to 4294967295 inclusive: "4294967296" is refused.
        if (!ParseNumber(pArgs->appId.c_str(), 0xFFFFFFFFu, &nValue))
            return ArgumentError("invalid app ID '%s': expected a number from 0 to 4294967295", pArgs->appId.c_str());
        pArgs->nAppID = static_cast<uint32_t>(nValue);
    }
    if (Given(command, "--size"))
    {
        // "0" passes ParseNumber but is refused by the lower bound of 1.
        if (!ParseNumber(pArgs->size.c_str(), MAX_STRING_SIZE, &nValue) || nValue < 1)
            return ArgumentError("invalid size '%s': expected a number of bytes from 1 to 1048576",
                                 pArgs->size.c_str());
        pArgs->cubString = static_cast<uint32_t>(nValue);
    }
    if (Given(command, "--timeout"))
    {
        if (!ParseNumber(pArgs->timeout.c_str(), MAX_TIMEOUT_SECONDS, &nValue))
            return ArgumentError("invalid timeout '%s': expected a number of seconds from 0 to 86400",
                                 pArgs->timeout.c_str());
        pArgs->nTimeoutSeconds = static_cast<int>(nValue);
    }
    if (Given(command, "--format"))
    {
        // Exact words only: "JSON" is refused.
        if (pArgs->format != "json" && pArgs->format != "text")
            return ArgumentError("invalid format '%s': expected text or json", pArgs->format.c_str());
        pArgs->bCheckJson = pArgs->format == "json";
    }
    // Only whether --trace was given is kept here; its value stays in Arguments as written.
    pArgs->bTraceGiven = Given(command, "--trace");

    // Binds each path option to its text and its buffer, so one loop checks and resolves them all.
    const struct
    {
        const char* pchOption;
        const std::string& path;
        char* pchOut;
    } rgPaths[] = {
        {"--install-dir", pArgs->installDir, pArgs->szInstallDir},
        {"--script", pArgs->script, pArgs->szScript},
        {"--library", pArgs->library, pArgs->szLibrary},
        {"--client-dir", pArgs->clientDir, pArgs->szClientDir},
    };
    for (const auto& path : rgPaths)
    {
        // Every buffer is passed the size of szScript, so all four must be at least that large. An
        // option not given leaves its buffer as it was.
        if (Given(command, path.pchOption) &&
            !MakeAbsolute(path.pchOption, path.path.c_str(), path.pchOut, sizeof(pArgs->szScript)))
            return EXIT_BAD_ARGUMENTS;
    }
    return -1;
}

int ReadCommandLine(int argc, char** argv, CLI::App* pApp, const std::vector<HostCommand>& commands,
                    const HostCommand** ppCommand, Arguments* pArgs)
{
    // With no words at all the usage goes to standard error with status 2, unlike --help, which
    // prints to standard output and succeeds.
    if (argc < 2)
    {
        PrintUsage(stderr);
        return EXIT_BAD_ARGUMENTS;
    }
    std::vector<std::string> words(argv + 1, argv + argc);
    // -h, --help and --version win wherever they stand, even as another option's value or after
    // bad words, and before every other check.
    for (const std::string& word : words)
    {
        if (word == "-h" || word == "--help")
        {
            PrintUsage(stdout);
            return EXIT_SUCCEEDED;
        }
        if (word == "--version")
        {
            printf("%s %s\n", g_pchProgram, KORVA_VERSION);
            return EXIT_SUCCEEDED;
        }
    }

    int iName = -1;
    std::string unknown;
    // A value of 0 or more is already the exit status.
    const int nFound = FindSubcommandName(words, commands, &iName, &unknown);
    if (nFound >= 0)
        return nFound;
    // With no name found an unknown option is named instead, as in "installscript-host --bogus".
    if (iName < 0)
        return unknown.empty() ? ArgumentError("no subcommand given")
                               : ArgumentError("unknown option '%s'", unknown.c_str());
    *ppCommand = nullptr;
    for (const HostCommand& command : commands)
    {
        // Names are matched exactly: "Install" is an unknown subcommand.
        if (command.pCommand->get_name() == words[iName])
            *ppCommand = &command;
    }
    if (!*ppCommand)
        return ArgumentError("unknown subcommand '%s'", words[iName].c_str());

    // The subcommand's name first, so that the options before it are its own
    // too; CLI11 takes the words last first.
    words.insert(words.begin(), words[iName]);
    // The insert moved the old copy one place on, so it is erased at iName + 1. With words
    // {"--app-id","70","install"}, iName is 2: after the insert the copy to erase is at 3.
    words.erase(words.begin() + iName + 1);
    // After the reversal the end of the vector holds the subcommand name, which CLI11 reads first.
    std::reverse(words.begin(), words.end());
    try
    {
        // CLI11's own refusals go through ArgumentError, so they share the host's one-line form
        // and status 2.
        pApp->parse(words);
    }
    catch (const CLI::ParseError& error)
    {
        return ArgumentError("%s", error.what());
    }

    // From here on only the chosen subcommand's options are consulted.
    const CLI::App& command = *(*ppCommand)->pCommand;
    const int nLeftOver = ReportLeftOver(command, commands);
    if (nLeftOver >= 0)
        return nLeftOver;
    // Each subcommand lists the options it cannot do without; the first missing one is named:
    // "'install' needs --script".
    for (const char* pchOption : (*ppCommand)->required)
    {
        if (!Given(command, pchOption))
            return ArgumentError("'%s' needs %s", command.get_name().c_str(), pchOption);
    }
    // -1 when every value checks out, and the caller runs the subcommand.
    return ResolveArguments(command, pArgs);
}
