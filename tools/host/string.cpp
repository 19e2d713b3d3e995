// installscript-host string: prints a localized text of the script
// (GetInstallScriptString), looked up in a buffer of --size bytes.

#include <stdio.h>
#include <string.h>

#include <vector>

#include <CLI/CLI.hpp>

#include "platform/hostfs/hostfilesystem.h"
#include "tools/host/host.h"

// Calls the library's GetInstallScriptString with the parsed arguments and a host file system,
// prints the call, its result and the text, and turns the result into the exit status.
static int CallString(const Library& library, const Arguments& args)
{
    const char* pchSection = args.section.c_str();
    const char* pchKey = args.key.c_str();
    // The buffer starts zero-filled, so a call that writes nothing leaves strnlen at 0 and the
    // empty-text line is printed; --size 0 gives an empty buffer and always that line.
    std::vector<char> buffer(args.cubString, '\0');
    CHostFileSystem fileSystem;

    printf("GetInstallScriptString(host file system, app ID %u, install folder \"%s\", script \"%s\", section "
           "\"%s\", key \"%s\", buffer of %u bytes)\n",
           args.nAppID, args.szInstallDir, args.szScript, pchSection, pchKey, args.cubString);
    BeforeCall();
    const bool bResult = library.pfnGetInstallScriptString(&fileSystem, args.nAppID, args.szInstallDir, args.szScript,
                                                           pchSection, pchKey, buffer.data(), args.cubString);
    // The text is printed up to its terminator or the end of the buffer.
    const int cchText = static_cast<int>(strnlen(buffer.data(), buffer.size()));
    printf("GetInstallScriptString returned %s\n", bResult ? "true" : "false");
    // An empty text is reported whatever the call returned; the exit status depends only on
    // bResult.
    if (cchText == 0)
        printf("text: (empty: the script holds no such string)\n");
    else
        printf("text: %.*s\n", cchText, buffer.data());
    return bResult ? EXIT_SUCCEEDED : EXIT_CALL_FAILED;
}

static int RunString(const Arguments& args)
{
    return CallLibrary(args, CallString);
}

HostCommand AddStringCommand(CLI::App* pApp, Arguments* pArgs)
{
    // The install-folder and script options come from the helpers; section, key and size are this
    // command's own.
    CLI::App* pCommand = pApp->add_subcommand("string");
    AddInstallFolderOptions(pCommand, pArgs);
    AddScriptOptions(pCommand, pArgs);
    pCommand->add_option("--section", pArgs->section);
    pCommand->add_option("--key", pArgs->key);
    pCommand->add_option("--size", pArgs->size);
    return {pCommand, {"--app-id", "--install-dir", "--script", "--section", "--key"}, RunString};
}
