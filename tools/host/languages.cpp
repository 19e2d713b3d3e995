// installscript-host languages: lists the languages the script provides
// (GetInstallScriptSupportedLanguages), by value and by the short name of the
// library's language table.

#include <stdio.h>

#include <CLI/CLI.hpp>

#include "installscript/language.h"
#include "platform/brendo/memalloc.h"
#include "tools/host/host.h"

// The short name of a language value, or a word for one outside the table.
static const char* LanguageName(int32_t eLanguage)
{
    return eLanguage >= k_Lang_None && eLanguage < k_Lang_MAX ? GetLanguageShortName(static_cast<ELanguage>(eLanguage))
                                                              : "(not a known language)";
}

static int CallLanguages(const Library& library, const Arguments& args)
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
        printf("  %3d  %s\n", pLanguages[i], LanguageName(pLanguages[i]));
    // The list is ours now; it came from the shared allocator.
    g_pMemAlloc->Free(pLanguages);
    return EXIT_SUCCEEDED;
}

HostCommand AddLanguagesCommand(CLI::App* pApp, Arguments* pArgs)
{
    CLI::App* pCommand = pApp->add_subcommand("languages");
    AddScriptOptions(pCommand, pArgs);
    return {pCommand, {"--script"}, [](const Arguments& args) { return CallLibrary(args, CallLanguages); }};
}
