// installscript-host install and uninstall: RunInstallScript and
// RunInstallScriptCleanUp, with the library's reports recorded and the call
// followed through the operation trace (observer.h); then the wait for the
// deferred run, and a summary that says only what the host saw: the result,
// the failure reports, the entries or undo steps that failed, and what became
// of the deferred run (written, launched, ended, and what the deferred-run
// file still holds).

#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "platform/hostfs/hostfilesystem.h"
#include "platform/os/os.h"
#include "tools/host/host.h"
#include "tools/host/observer.h"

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

static void PrintServiceMissingHint(const Arguments& args)
{
    printf("    (the library launches %s from the client folder %s)\n", os::SERVICE_EXECUTABLE, args.szClientDir);
}

// The deferred run's part of the summary, from what the observer saw during
// the call and what the host sees of the file and the service afterwards.
// False when the deferred run did not end well.
static bool SummarizeDeferredRun(const Arguments& args, CRunObserver& observer, const char* pchFile)
{
    for (const std::string& note : observer.deferredNotes)
        printf("  deferred run: %s\n", note.c_str());

    if (observer.bDeferredFileWriteFailed)
    {
        printf("  deferred run: %s could not be written (%s); the library keeps the programs for its next install "
               "or uninstall call\n",
               pchFile, observer.deferredWriteResult.c_str());
        return false;
    }
    if (!observer.bLaunchAttempted)
    {
        if (!observer.deferredNotes.empty())
            return false;
        observer.HoldBack(true);
        const bool bFileThere = os::FileExists(pchFile);
        observer.HoldBack(false);
        if (bFileThere)
        {
            // Only a library that reports nothing of its deferred run gets here.
            printf("  deferred run: %s is there, but no launch of the service was seen\n", pchFile);
            return false;
        }
        printf("  deferred run: nothing was deferred (no deferred-run file written, no service launched)\n");
        return true;
    }
    if (!observer.bLaunched)
    {
        printf("  deferred run: %s was written, but the service could not be launched (%s); the file stays and the "
               "library keeps the programs for its next install or uninstall call\n",
               pchFile, observer.launchResult.c_str());
        PrintServiceMissingHint(args);
        return false;
    }

    printf("  deferred run: %s was written and the service launched (%s)\n", pchFile, observer.launchResult.c_str());
    if (args.bNoWait)
    {
        printf("  deferred run: not waited for (--no-wait); '%s wait --install-dir %s' waits for it\n", g_pchProgram,
               args.szInstallDir);
        return true;
    }
    return true;
}

// Waits for the service the call launched and says how it ended.
static bool SummarizeServiceEnd(const Arguments& args, const char* pchCall, CRunObserver& observer, const char* pchFile,
                                EWaitResult eWait, double flSeconds)
{
    observer.HoldBack(true);
    const bool bFileThere = os::FileExists(pchFile);
    const std::string left = bFileThere ? DescribeDeferredFile(pchFile) : "";
    observer.HoldBack(false);

    if (eWait == WAIT_TIMED_OUT)
    {
        printf("  deferred run: the service has not ended after %.1f s; '%s wait --install-dir %s' waits for it\n",
               flSeconds, g_pchProgram, args.szInstallDir);
        return false;
    }
    if (!bFileThere)
    {
        printf("  deferred run: the service ended after %.1f s and removed the file: every item was done\n", flSeconds);
        return true;
    }
    printf("  deferred run: the service ended after %.1f s; the file still holds %s not done (the service's lines "
           "above say which); the next %s call defers them again\n",
           flSeconds, left.empty() ? "what was" : left.c_str(), pchCall);
    return false;
}

// ------------------------------------------------------------ the calls ---

// Where --trace writes: a file, standard error for "-", or nowhere.
class CTraceOutput
{
public:
    explicit CTraceOutput(const Arguments& args)
    {
        const char* pchTrace = args.trace.c_str();
        if (!args.bTraceGiven)
            return;
        if (strcmp(pchTrace, "-") == 0)
        {
            m_pFile = stderr;
            return;
        }
        m_pFile = fopen(pchTrace, "w");
        m_bOwned = m_pFile != nullptr;
        m_bFailed = m_pFile == nullptr;
    }
    ~CTraceOutput()
    {
        if (m_bOwned)
            fclose(m_pFile);
    }
    FILE* File() const { return m_pFile; }
    bool Failed() const { return m_bFailed; }

private:
    FILE* m_pFile = nullptr;
    bool m_bOwned = false;
    bool m_bFailed = false;
};

// Runs one install or uninstall call with the library's reports recorded and
// the call followed, waits for its deferred run, and sums the run up.
template <typename Call>
static int RunAndSummarize(const Library& library, const Arguments& args, const char* pchCall, Call call)
{
    CTraceOutput traceOutput(args);
    if (traceOutput.Failed())
    {
        fprintf(stderr, "%s: cannot write the trace to %s\n", g_pchProgram, args.trace.c_str());
        return EXIT_BAD_ARGUMENTS;
    }

    const std::string deferredFile = DeferredRunFile(args.szInstallDir);
    const char* szDeferredFile = deferredFile.c_str();

    CRunObserver observer(traceOutput.File(), szDeferredFile);
    CTracingRegistry tracingRegistry(&observer);
    CTracingFileSystem tracingFileSystem(&observer);
    CHostFileSystem fileSystem;
    const bool bTrace = traceOutput.File() != nullptr;
    IHostFileSystem* pFilesystem = bTrace ? static_cast<IHostFileSystem*>(&tracingFileSystem) : &fileSystem;

    // With a trace, the library's registry calls go through the host's object,
    // which makes them on the same registry and writes them down; it stays in
    // place while the deferred run is waited for, since the library removes
    // the run-once records of uninstall programs once it sees the service end.
    if (bTrace)
        library.pfnSetRegistryInterface(&tracingRegistry);

    RecordReports(true);
    BeforeCall();
    observer.Start();
    const char* pchResult = nullptr;
    const bool bSucceeded = call(pFilesystem, &pchResult);
    RecordReports(false);
    const std::vector<std::string>& reports = RecordedReports();

    bool bDeferredRunWell = true;
    EWaitResult eWait = WAIT_ENDED;
    double flSeconds = 0.0;
    const bool bWait = observer.bLaunched && !args.bNoWait;
    if (bWait)
    {
        printf("polling IsInstallScriptDone every %d ms for up to %d s\n", POLL_INTERVAL_MS, args.nTimeoutSeconds);
        eWait = PollUntil(args.nTimeoutSeconds, &flSeconds, [&] { return library.pfnIsInstallScriptDone(); });
        if (eWait == WAIT_ENDED)
            printf("IsInstallScriptDone returned true after %.1f s: the service has ended\n", flSeconds);
        else
            printf("IsInstallScriptDone still returned false after %.1f s: the service has not ended\n", flSeconds);
    }
    else if (observer.bLaunched)
    {
        // --no-wait: the call returns once the service has taken the file in
        // hand (or has ended), so that a 'wait' started next finds it.
        PollUntil(args.nTimeoutSeconds, &flSeconds,
                  [&]
                  {
                      observer.HoldBack(true);
                      const bool bStarted = os::IsFileHeld(szDeferredFile) || !os::FileExists(szDeferredFile);
                      observer.HoldBack(false);
                      return bStarted || library.pfnIsInstallScriptDone();
                  });
    }

    printf("summary:\n");
    printf("  result: %s\n", pchResult);
    if (reports.empty())
        printf("  failure reports: none\n");
    else
    {
        printf("  failure reports: %d\n", static_cast<int>(reports.size()));
        for (const std::string& report : reports)
            printf("    %s\n", ReportText(report).c_str());
    }
    if (!observer.failedEntries.empty())
    {
        printf("  failed entries: %d\n", static_cast<int>(observer.failedEntries.size()));
        for (const std::string& entry : observer.failedEntries)
            printf("    %s\n", entry.c_str());
    }
    if (!observer.failedUndoSteps.empty())
    {
        printf("  failed undo steps: %d\n", static_cast<int>(observer.failedUndoSteps.size()));
        for (const std::string& step : observer.failedUndoSteps)
            printf("    %s\n", step.c_str());
    }
    bDeferredRunWell = SummarizeDeferredRun(args, observer, szDeferredFile);
    if (bWait)
        bDeferredRunWell =
            SummarizeServiceEnd(args, pchCall, observer, szDeferredFile, eWait, flSeconds) && bDeferredRunWell;
    if (!bSucceeded && reports.empty() && observer.failedEntries.empty() && observer.failedUndoSteps.empty() &&
        bDeferredRunWell)
        printf("  (the call reported failure without saying why; --trace shows each operation it made)\n");

    observer.Stop();
    if (bTrace)
        library.pfnSetRegistryInterface(nullptr);
    return bSucceeded && bDeferredRunWell ? EXIT_SUCCEEDED : EXIT_CALL_FAILED;
}

static int CallInstall(const Library& library, const Arguments& args)
{
    printf("RunInstallScript(host file system, app ID %u, install folder \"%s\", script \"%s\")\n", args.nAppID,
           args.szInstallDir, args.szScript);
    return RunAndSummarize(library, args, "install",
                           [&](IHostFileSystem* pFilesystem, const char** ppchResult)
                           {
                               const bool bResult = library.pfnRunInstallScript(pFilesystem, args.nAppID,
                                                                                args.szInstallDir, args.szScript);
                               printf("RunInstallScript returned %s\n", bResult ? "true" : "false");
                               *ppchResult = bResult ? "install succeeded (RunInstallScript returned true: every "
                                                       "section succeeded and any deferred programs were handed over)"
                                                     : "install failed (RunInstallScript returned false: a section "
                                                       "failed, or the deferred programs could not be handed over)";
                               return bResult;
                           });
}

static int CallUninstall(const Library& library, const Arguments& args)
{
    printf("RunInstallScriptCleanUp(host file system, app ID %u, install folder \"%s\", script \"%s\")\n", args.nAppID,
           args.szInstallDir, args.szScript);
    return RunAndSummarize(
        library, args, "uninstall",
        [&](IHostFileSystem* pFilesystem, const char** ppchResult)
        {
            const bool bFailed =
                library.pfnRunInstallScriptCleanUp(pFilesystem, args.nAppID, args.szInstallDir, args.szScript);
            printf("RunInstallScriptCleanUp returned %s\n", bFailed ? "true" : "false");
            *ppchResult = bFailed ? "uninstall failed (RunInstallScriptCleanUp returned true: at least one undo step "
                                    "failed: a registry value or a run-once marker could not be removed)"
                                  : "uninstall succeeded (RunInstallScriptCleanUp returned false: every undo step "
                                    "succeeded, or there was nothing to undo)";
            return !bFailed;
        });
}

// The options of install and uninstall.
static HostCommand AddRunCommand(CLI::App* pApp, Arguments* pArgs, const char* pchName,
                                 int (*pfnRun)(const Arguments& args))
{
    CLI::App* pCommand = pApp->add_subcommand(pchName);
    AddInstallFolderOptions(pCommand, pArgs);
    AddScriptOptions(pCommand, pArgs);
    AddTimeoutOption(pCommand, pArgs);
    pCommand->add_flag("--no-wait", pArgs->bNoWait)->disable_flag_override();
    pCommand->add_option("--trace", pArgs->trace);
    return {pCommand, {"--app-id", "--install-dir", "--script"}, pfnRun};
}

HostCommand AddInstallCommand(CLI::App* pApp, Arguments* pArgs)
{
    return AddRunCommand(pApp, pArgs, "install", [](const Arguments& args) { return CallLibrary(args, CallInstall); });
}

HostCommand AddUninstallCommand(CLI::App* pApp, Arguments* pArgs)
{
    return AddRunCommand(pApp, pArgs, "uninstall",
                         [](const Arguments& args) { return CallLibrary(args, CallUninstall); });
}
