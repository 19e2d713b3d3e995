// Paths of the programs that the launch and service tests start: the service
// and the exitwith helper, both in the build's bin/ folder beside the tests.
#pragma once

#include <string>

#include "platform/os/os.h"

// The folder of the running test program (the build's bin/ folder).
inline std::string ExecutableFolder()
{
    char szFolder[os::MAX_PATH_CHARS + 1];
    return os::GetExecutableFolder(szFolder, sizeof(szFolder)) ? szFolder : "";
}

// A program of bin/ by its base name, as the system names executables.
inline std::string BinProgram(const std::string& baseName)
{
    return ExecutableFolder() + (KORVA_PLATFORM_WINDOWS ? "\\" : "/") + baseName +
           (KORVA_PLATFORM_WINDOWS ? ".exe" : "");
}

// A command-line text that runs exitwith with these arguments.
inline std::string ExitWithCommand(int nExitCode, int nMilliseconds = 0)
{
    return "\"" + BinProgram("exitwith") + "\" " + std::to_string(nExitCode) +
           (nMilliseconds ? " " + std::to_string(nMilliseconds) : std::string());
}

// The command line of exitwith that waits until the file exists (a minute at
// most), then exits with the code: a child that ends when the test says so.
inline std::string ExitWhenFileExists(int nExitCode, const std::string& file)
{
    return "\"" + BinProgram("exitwith") + "\" " + std::to_string(nExitCode) + " \"" + file + "\"";
}
