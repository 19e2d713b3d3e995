// installscript-host: what its parts share. main.cpp hands the command line
// to commandline.cpp and runs the subcommand it names. Each subcommand has its
// file: install.cpp (install and uninstall), string.cpp, languages.cpp,
// wait.cpp, registry.cpp and check.cpp. library.cpp loads the library and
// prepares a call of it; observer.cpp follows an install or uninstall through
// the operation trace.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <functional>
#include <string>
#include <vector>

#include "installscript/installscript_api.h"
#include "platform/os/os.h"

namespace CLI
{
class App;
}

enum
{
    EXIT_SUCCEEDED = 0,
    EXIT_CALL_FAILED = 1,
    EXIT_BAD_ARGUMENTS = 2,
    EXIT_LIBRARY_PROBLEM = 3,
};

extern const char* const g_pchProgram;

static const int DEFAULT_TIMEOUT_SECONDS = 60;
static const int MAX_TIMEOUT_SECONDS = 86400;
static const uint32_t DEFAULT_STRING_SIZE = 1024;
static const uint32_t MAX_STRING_SIZE = 1024 * 1024;
static const int POLL_INTERVAL_MS = 100;

// The command line: the texts of the options as given, then what they stand
// for once checked (ResolveArguments). A text option not given is empty.
struct Arguments
{
    std::string appId, installDir, script, section, key, size, timeout, trace, library, clientDir, format;
    std::string registryKey; // registry: the key to show, or empty for the overview
    std::string checkScript; // check: the script to check
    bool bNoWait = false;
    bool bTraceGiven = false;
    bool bAllowMissingScript = false;
    bool bForce = false;

    uint32_t nAppID = 0;
    uint32_t cubString = DEFAULT_STRING_SIZE;
    int nTimeoutSeconds = DEFAULT_TIMEOUT_SECONDS;
    bool bCheckJson = false;
    char szInstallDir[1024] = {};
    char szScript[1024] = {};
    char szLibrary[1024] = {}; // the library named with --library; else set by CallLibrary
    char szClientDir[1024] = {};
};

// A subcommand: its part of the command line, the options it cannot do
// without, and what it does once the command line is read and checked
// (returns the exit status).
struct HostCommand
{
    CLI::App* pCommand;
    std::vector<const char*> required;
    int (*pfnRun)(const Arguments& args);
};

// ----------------------------------------------------- the command line ---
// (commandline.cpp)

// Sets the reading of the command line up; before any subcommand is added.
void PrepareCommandLine(CLI::App* pApp);

// The options that several subcommands share:
// --app-id and --install-dir of the calls that install, uninstall or look a
// text up; --script, --allow-missing-script, --force, --library and
// --client-dir of every call of the library; --timeout of the waits.
void AddInstallFolderOptions(CLI::App* pCommand, Arguments* pArgs);
void AddScriptOptions(CLI::App* pCommand, Arguments* pArgs);
void AddTimeoutOption(CLI::App* pCommand, Arguments* pArgs);

// Reads and checks the command line into *pArgs and picks the subcommand.
// Returns -1 to go on, or the exit status (usage, help, bad arguments).
int ReadCommandLine(int argc, char** argv, CLI::App* pApp, const std::vector<HostCommand>& commands,
                    const HostCommand** ppCommand, Arguments* pArgs);

// One line on standard error, "installscript-host: <text> (try --help)";
// returns EXIT_BAD_ARGUMENTS.
int ArgumentError(const char* pchFormat, ...);

// ------------------------------------------------------- the subcommands ---

HostCommand AddInstallCommand(CLI::App* pApp, Arguments* pArgs);
HostCommand AddUninstallCommand(CLI::App* pApp, Arguments* pArgs);
HostCommand AddStringCommand(CLI::App* pApp, Arguments* pArgs);
HostCommand AddLanguagesCommand(CLI::App* pApp, Arguments* pArgs);
HostCommand AddWaitCommand(CLI::App* pApp, Arguments* pArgs);
HostCommand AddRegistryCommand(CLI::App* pApp, Arguments* pArgs);
HostCommand AddCheckCommand(CLI::App* pApp, Arguments* pArgs);

// ----------------------------------------------------------- the library ---
// (library.cpp)

// The library, loaded by file name, and its six exports.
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

// Makes one call of the library: looks at the script first (it must be a
// regular file, a missing one only with --allow-missing-script, and unless
// --force parse cleanly), loads the library, enters the client folder and
// hands over to pfnCall. Returns the exit status.
int CallLibrary(const Arguments& args, int (*pfnCall)(const Library& library, const Arguments& args));

// The library's reports pass through to standard error; while recording
// (install and uninstall), its warnings and assertion reports are also kept.
void RecordReports(bool bRecord);
const std::vector<std::string>& RecordedReports();

// Our output and the library's reports interleave in the order they happen.
void BeforeCall();

// ------------------------------------------------------ the deferred run ---
// (wait.cpp)

enum EWaitResult
{
    WAIT_ENDED,     // the service has ended
    WAIT_TIMED_OUT, // it still runs
};

// Polls bDone every POLL_INTERVAL_MS until it answers true or the time is
// up, showing the seconds waited so far; *pflSeconds is the time waited.
EWaitResult PollUntil(int nTimeoutSeconds, double* pflSeconds, const std::function<bool()>& bDone);

// The deferred-run file of an install folder.
std::string DeferredRunFile(const char* pchInstallDir);

// What a deferred-run file holds: "<n> items of <m> units", "" when it
// cannot be read as one.
std::string DescribeDeferredFile(const char* pchFile);
