// installscript-host check: the checker's findings as the script author reads
// them, or as a program reads them (JSON).

#include "tools/host/check.h"

#include <stdio.h>

#include <nlohmann/json.hpp>
#include <vector>

#include <CLI/CLI.hpp>

#include "checker/check.h"
#include "tools/host/host.h"

int RunScriptCheck(const char* pchScriptPath, ECheckFormat eFormat)
{
    std::vector<ScriptFinding> findings;
    // The findings are printed in the order the checker returns them, in both formats.
    CheckScriptFile(pchScriptPath, &findings);

    int nErrors = 0, nWarnings = 0;
    // Each finding counts as one error or one warning; only errors decide the exit status.
    for (const ScriptFinding& finding : findings)
        ++(finding.bError ? nErrors : nWarnings);

    if (eFormat == CHECK_FORMAT_JSON)
    {
        // An empty array to start with, so a script without findings prints [] rather than null.
        nlohmann::json report = nlohmann::json::array();
        for (const ScriptFinding& finding : findings)
        {
            // The line is kept as given, 0 included, where the text form below leaves it out.
            report.push_back({{"file", pchScriptPath},
                              {"line", finding.nLine},
                              {"severity", finding.bError ? "error" : "warning"},
                              {"code", finding.pchCode},
                              {"message", finding.text}});
        }
        // Texts of the script that are not UTF-8 are kept, byte for byte
        // where they are valid and as U+FFFD where they are not.
        printf("%s\n", report.dump(2, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
        return nErrors ? 1 : 0;
    }

    for (const ScriptFinding& finding : findings)
    {
        const char* pchSeverity = finding.bError ? "error" : "warning";
        // A line of 0 or less belongs to the whole file and is printed without one: "s.vdf: error:
        // ... [code]".
        if (finding.nLine > 0)
            printf("%s:%d: %s: %s [%s]\n", pchScriptPath, finding.nLine, pchSeverity, finding.text.c_str(),
                   finding.pchCode);
        else
            printf("%s: %s: %s [%s]\n", pchScriptPath, pchSeverity, finding.text.c_str(), finding.pchCode);
    }
    // Singular only for exactly one: "0 errors, 1 warning".
    printf("%s: %d error%s, %d warning%s\n", pchScriptPath, nErrors, nErrors == 1 ? "" : "s", nWarnings,
           nWarnings == 1 ? "" : "s");
    return nErrors ? 1 : 0;
}

static int RunCheck(const Arguments& args)
{
    if (args.checkScript.empty())
        return ArgumentError("'check' needs a script file");
    // bCheckJson comes from --format in ResolveArguments; without that option the text form is
    // used.
    return RunScriptCheck(args.checkScript.c_str(), args.bCheckJson ? CHECK_FORMAT_JSON : CHECK_FORMAT_TEXT);
}

HostCommand AddCheckCommand(CLI::App* pApp, Arguments* pArgs)
{
    CLI::App* pCommand = pApp->add_subcommand("check");
    pCommand->add_option("SCRIPT", pArgs->checkScript);
    pCommand->add_option("--format", pArgs->format);
    // The empty list requires no option, so a missing script is reported by RunCheck with its own
    // message.
    return {pCommand, {}, RunCheck};
}
