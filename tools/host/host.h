// installscript-host: what its parts share. main.cpp reads the command line
// and loads the library; run.cpp makes the calls and sums them up;
// observer.cpp follows a call through the operation trace; registryview.cpp
// shows the registry; check.cpp prints what the script checker finds.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include "installscript/installscript_api.h"
#include "platform/brendo/dbg.h"
#include "platform/os/os.h"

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
    OPTION_TRACE,
    OPTION_ALLOW_MISSING_SCRIPT,
    OPTION_FORCE,
    OPTION_LIBRARY,
    OPTION_CLIENT_DIR,
    OPTION_FORMAT,
    OPTION_COUNT
};

struct Arguments
{
    const char* pchSubcommand = nullptr;
    ESubcommand eSubcommand = SUBCOMMAND_INSTALL;
    const char* pchRegistryKey = nullptr; // registry: the key to show, or null
    const char* pchCheckScript = nullptr; // check: the script to check
    bool bCheckJson = false;              // check: the findings as JSON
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

// One line on standard error, "installscript-host: <text> (try --help)";
// returns EXIT_BAD_ARGUMENTS.
int ArgumentError(const char* pchFormat, ...);

// Our output and the library's reports interleave in the order they happen.
void BeforeCall();

// Whether standard output is a terminal (for the spinner of a wait).
bool IsTerminal(FILE* pFile);

// The subcommands (run.cpp, registryview.cpp). Each returns the exit status.
int RunInstall(const Library& library, const Arguments& args);
int RunUninstall(const Library& library, const Arguments& args);
int RunString(const Library& library, const Arguments& args);
int RunLanguages(const Library& library, const Arguments& args);
int RunWait(const Arguments& args);
int RunRegistry(const char* pchKey);

// Before a call that reads the script: the script must be a regular file (a
// missing one only with --allow-missing-script) and, unless --force, parse
// cleanly. Prints what is wrong; returns -1 to go on, or the exit status.
int CheckScriptBeforeCall(const Arguments& args);

// The spew hook of the calls: the library's reports pass through to standard
// error, and are recorded while an install or uninstall runs.
void HostSpew(SpewType_t type, const char* pchText);
