// installscript-host: runs install scripts through the library the way the
// client does, for script authors. It loads the library at run time by file
// name, looks up its six exports by name, hands it a host file system over the
// local files, and prints each call with its arguments and its result in
// words. The library's own reports go to standard error as they happen.
//
// This file reads the command line (commandline.cpp) and hands it to the
// subcommand it names; each subcommand has a file of its own (host.h lists
// them). check, registry and wait need no library: the checker is the
// library's rules built into this program, the registry view uses the
// operating-system layer, and wait the deferred-run file.
//
// Exit status: 0 success, 1 the call reported failure or its deferred run did
// not end well, or the script does not parse cleanly (check: an error was
// found), 2 bad arguments, 3 the library or one of its exports could not be
// found.
#include <stdio.h>

#include <CLI/CLI.hpp>

#include "tools/host/host.h"

int main(int argc, char** argv)
{
    Arguments args;
    CLI::App app;
    PrepareCommandLine(&app);
    const std::vector<HostCommand> commands = {
        AddInstallCommand(&app, &args),   AddUninstallCommand(&app, &args), AddStringCommand(&app, &args),
        AddLanguagesCommand(&app, &args), AddWaitCommand(&app, &args),      AddRegistryCommand(&app, &args),
        AddCheckCommand(&app, &args),
    };

    const HostCommand* pCommand = nullptr;
    const int nRead = ReadCommandLine(argc, argv, &app, commands, &pCommand, &args);
    if (nRead >= 0)
        return nRead;
    const int nExit = pCommand->pfnRun(args);
    fflush(stdout);
    return nExit;
}
