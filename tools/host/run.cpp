// installscript-host: the calls of the library, and what the host says of
// them.
//
// Before a call that reads the script, the host makes sure the script is a
// regular file it can read (a folder, a pipe or a device is refused at once,
// and a missing script only runs with --allow-missing-script, since the
// library takes it for a script with nothing to do) and that it parses
// cleanly (unless --force): a broken brace would otherwise swallow later
// sections and the install would still succeed.
//
// install and uninstall record the library's reports during the call and
// follow it through the operation trace (observer.h), wait for the deferred
// run, and end with a summary that says only what the host saw: the result,
// the failure reports, the entries or undo steps that failed, and what became
// of the deferred run (written, launched, ended, and what the deferred-run
// file still holds).

#include <chrono>
#include <stdio.h>
#include <string.h>
#include <string>
#include <thread>
#include <vector>

#include "checker/check.h"
#include "cobrel/keyvalues.h"
#include "cobrel/utlbuffer.h"
#include "installscript/actions.h"
#include "installscript/language.h"
#include "platform/brendo/dbg.h"
#include "platform/brendo/memalloc.h"
#include "platform/hostfs/hostfilesystem.h"
#include "platform/mortaz/strtools.h"
#include "platform/os/os.h"
#include "tools/host/host.h"
#include "tools/host/observer.h"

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

void HostSpew(SpewType_t type, const char* pchText)
{
    fputs(pchText, stderr);
    const bool bNoClient = type == SPEW_ASSERT && IsNoClientReport(pchText);
    if (bNoClient)
        fprintf(stderr, "%s: (no running client was found; the run goes on without the signed-in user)\n",
                g_pchProgram);
    fflush(stderr);
    // Messages are no failures; warnings and assertion reports are.
    if (s_bRecordReports && type != SPEW_MESSAGE && !bNoClient)
        s_reports.push_back(pchText);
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

// ------------------------------------------------------ before the call ---

int CheckScriptBeforeCall(const Arguments& args)
{
    const char* pchScript = args.szScript;
    if (os::GetFileAttributes(pchScript) == os::INVALID_ATTRIBUTES)
    {
        if (args.rgbGiven[OPTION_ALLOW_MISSING_SCRIPT])
        {
            printf("script: %s does not exist; the library takes it for a script with nothing to do "
                   "(--allow-missing-script)\n",
                   pchScript);
            return -1;
        }
        fprintf(stderr,
                "%s: the script %s does not exist (or cannot be reached); nothing was run. The library would take "
                "it for a script with nothing to do: --allow-missing-script runs it so.\n",
                g_pchProgram, pchScript);
        return EXIT_BAD_ARGUMENTS;
    }
    // Only a regular file is a script: a folder is no text, and a pipe or a
    // device could hang the read or give other bytes than the library reads.
    if (!os::FileExists(pchScript))
    {
        fprintf(stderr, "%s: the script %s is not a regular file (a folder, a pipe or a device); nothing was run\n",
                g_pchProgram, pchScript);
        return EXIT_BAD_ARGUMENTS;
    }

    CUtlTextBuffer buf(0, 0, 0);
    if (!ReadFileToBuffer(pchScript, buf, true))
    {
        buf.Purge();
        fprintf(stderr, "%s: the script %s cannot be read; nothing was run\n", g_pchProgram, pchScript);
        return EXIT_BAD_ARGUMENTS;
    }
    std::vector<ScriptFinding> findings;
    CheckScriptParse(static_cast<const char*>(buf.Data()), buf.TellMaxPut(), &findings);
    buf.Purge();

    int nParseErrors = 0;
    for (const ScriptFinding& finding : findings)
    {
        if (!finding.bParse)
            continue;
        ++nParseErrors;
        fprintf(stderr, "%s:%d: error: %s\n", pchScript, finding.nLine, finding.text.c_str());
    }
    if (nParseErrors == 0)
        return -1;
    if (args.rgbGiven[OPTION_FORCE])
    {
        fprintf(stderr,
                "%s: the script does not parse cleanly (%d error%s); running it as the library reads it (--force)\n",
                g_pchProgram, nParseErrors, nParseErrors == 1 ? "" : "s");
        return -1;
    }
    fprintf(stderr,
            "%s: the script does not parse cleanly (%d error%s); nothing was run (--force runs it as the library "
            "reads it; 'check' shows every finding)\n",
            g_pchProgram, nParseErrors, nParseErrors == 1 ? "" : "s");
    return EXIT_CALL_FAILED;
}

// ---------------------------------------------------------- deferred run ---

// What a deferred-run file holds: its items, and the units they make (items
// of one entry share one run-once marker and run as one unit). "" when the
// file cannot be read as one.
static std::string DescribeDeferredFile(const char* pchFile)
{
    CUtlTextBuffer buf(0, 0, 0);
    if (!ReadFileToBuffer(pchFile, buf, true))
    {
        buf.Purge();
        return "";
    }
    KeyValues* pFile = new KeyValues("");
    pFile->SetEscapeSequences(true);
    const SpewOutputFunc_t pfnPrevious = SpewOutputFunc([](SpewType_t, const char*) {});
    pFile->LoadFromBuffer(pchFile, buf);
    SpewOutputFunc(pfnPrevious);
    buf.Purge();

    int nItems = 0;
    int nUnits = 0;
    for (KeyValues* pItem = pFile->GetFirstSubKey(); pItem; pItem = pItem->GetNextKey())
    {
        ++nItems;
        bool bNewUnit = true;
        for (KeyValues* pEarlier = pFile->GetFirstSubKey(); pEarlier != pItem; pEarlier = pEarlier->GetNextKey())
        {
            if (IsSameRunOnceMarker(pEarlier->GetStringValue("HasRunKey"), pEarlier->GetStringValue("IsSet"),
                                    pItem->GetStringValue("HasRunKey"), pItem->GetStringValue("IsSet")))
                bNewUnit = false;
        }
        nUnits += bNewUnit;
    }
    pFile->Destroy();

    char szText[128];
    Q_snprintf(szText, sizeof(szText), "%d item%s of %d unit%s", nItems, nItems == 1 ? "" : "s", nUnits,
               nUnits == 1 ? "" : "s");
    return szText;
}

enum EWaitResult
{
    WAIT_ENDED,     // the service has ended
    WAIT_TIMED_OUT, // it still runs
};

// Polls until bDone answers true or the time is up. On a terminal a spinner
// with the seconds waited so far stands on one line; elsewhere a plain line
// every few seconds.
template <typename Done> static EWaitResult PollUntil(int nTimeoutSeconds, double* pflSeconds, Done bDone)
{
    static const char s_rgchSpinner[] = {'|', '/', '-', '\\'};
    static const int PLAIN_PROGRESS_SECONDS = 5;
    const bool bTerminal = IsTerminal(stdout);
    const auto start = std::chrono::steady_clock::now();
    const auto timeout = std::chrono::seconds(nTimeoutSeconds);
    int nPolls = 0;
    int nSecondsShown = 0;
    bool bSpinnerShown = false;
    for (;;)
    {
        BeforeCall();
        const bool bNowDone = bDone();
        const auto elapsed = std::chrono::steady_clock::now() - start;
        *pflSeconds = std::chrono::duration<double>(elapsed).count();
        if (bNowDone || elapsed >= timeout)
        {
            if (bSpinnerShown)
                printf("\r%60s\r", "");
            return bNowDone ? WAIT_ENDED : WAIT_TIMED_OUT;
        }
        ++nPolls;
        const int nSeconds = static_cast<int>(*pflSeconds);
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

static void PrintServiceMissingHint(const Arguments& args)
{
    printf("    (the library launches bin%cKorvaService%s from the client folder %s)\n", os::PATH_SEPARATOR,
           KORVA_PLATFORM_WINDOWS ? ".exe" : "", args.szClientDir);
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
    if (args.rgbGiven[OPTION_NO_WAIT])
    {
        printf("  deferred run: not waited for (--no-wait); '%s wait --install-dir %s' waits for it\n", g_pchProgram,
               args.szInstallDir);
        return true;
    }
    return true;
}

// Waits for the service the call launched and says how it ended.
static bool SummarizeServiceEnd(const Arguments& args, CRunObserver& observer, const char* pchFile, EWaitResult eWait,
                                double flSeconds)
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
           flSeconds, left.empty() ? "what was" : left.c_str(),
           args.eSubcommand == SUBCOMMAND_UNINSTALL ? "uninstall" : "install");
    return false;
}

// ------------------------------------------------------------ the calls ---

// Where --trace writes: a file, standard error for "-", or nowhere.
class CTraceOutput
{
public:
    explicit CTraceOutput(const Arguments& args)
    {
        const char* pchTrace = args.rgpchValues[OPTION_TRACE];
        if (!args.rgbGiven[OPTION_TRACE])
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
template <typename Call> static int RunAndSummarize(const Library& library, const Arguments& args, Call call)
{
    CTraceOutput traceOutput(args);
    if (traceOutput.Failed())
    {
        fprintf(stderr, "%s: cannot write the trace to %s\n", g_pchProgram, args.rgpchValues[OPTION_TRACE]);
        return EXIT_BAD_ARGUMENTS;
    }

    char szDeferredFile[1100];
    Q_snprintf(szDeferredFile, sizeof(szDeferredFile), "%s%crunprocess.kvt", args.szInstallDir, os::PATH_SEPARATOR);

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

    s_reports.clear();
    s_bRecordReports = true;
    BeforeCall();
    observer.Start();
    const char* pchResult = nullptr;
    const bool bSucceeded = call(pFilesystem, &pchResult);
    s_bRecordReports = false;

    bool bDeferredRunWell = true;
    EWaitResult eWait = WAIT_ENDED;
    double flSeconds = 0.0;
    const bool bWait = observer.bLaunched && !args.rgbGiven[OPTION_NO_WAIT];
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
    if (s_reports.empty())
        printf("  failure reports: none\n");
    else
    {
        printf("  failure reports: %d\n", static_cast<int>(s_reports.size()));
        for (const std::string& report : s_reports)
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
        bDeferredRunWell = SummarizeServiceEnd(args, observer, szDeferredFile, eWait, flSeconds) && bDeferredRunWell;
    if (!bSucceeded && s_reports.empty() && observer.failedEntries.empty() && observer.failedUndoSteps.empty() &&
        bDeferredRunWell)
        printf("  (the call reported failure without saying why; --trace shows each operation it made)\n");

    observer.Stop();
    if (bTrace)
        library.pfnSetRegistryInterface(nullptr);
    return bSucceeded && bDeferredRunWell ? EXIT_SUCCEEDED : EXIT_CALL_FAILED;
}

int RunInstall(const Library& library, const Arguments& args)
{
    printf("RunInstallScript(host file system, app ID %u, install folder \"%s\", script \"%s\")\n", args.nAppID,
           args.szInstallDir, args.szScript);
    return RunAndSummarize(library, args,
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

int RunUninstall(const Library& library, const Arguments& args)
{
    printf("RunInstallScriptCleanUp(host file system, app ID %u, install folder \"%s\", script \"%s\")\n", args.nAppID,
           args.szInstallDir, args.szScript);
    return RunAndSummarize(
        library, args,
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

int RunString(const Library& library, const Arguments& args)
{
    const char* pchSection = args.rgpchValues[OPTION_SECTION];
    const char* pchKey = args.rgpchValues[OPTION_KEY];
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
    if (cchText == 0)
        printf("text: (empty: the script holds no such string)\n");
    else
        printf("text: %.*s\n", cchText, buffer.data());
    return bResult ? EXIT_SUCCEEDED : EXIT_CALL_FAILED;
}

// The short name of a language value, or a word for one outside the table.
static const char* LanguageName(int32_t eLanguage)
{
    return eLanguage >= k_Lang_None && eLanguage < k_Lang_MAX ? GetLanguageShortName(static_cast<ELanguage>(eLanguage))
                                                              : "(not a known language)";
}

int RunLanguages(const Library& library, const Arguments& args)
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

// --------------------------------------------------------------- wait ---

// A service running for an install folder holds that folder's deferred-run
// file while it works, so another process can wait for it by the file: the
// library's own handle on the service lives only in the process that
// launched it.
int RunWait(const Arguments& args)
{
    char szFile[1100];
    Q_snprintf(szFile, sizeof(szFile), "%s%crunprocess.kvt", args.szInstallDir, os::PATH_SEPARATOR);
    if (!os::FileExists(szFile))
    {
        printf("no deferred-run file in %s: no deferred run is outstanding there (nothing was deferred, or the "
               "service did every item and removed the file)\n",
               args.szInstallDir);
        return EXIT_SUCCEEDED;
    }
    if (!os::IsFileHeld(szFile))
    {
        const std::string left = DescribeDeferredFile(szFile);
        printf("%s is there, but no service is running on it: it holds %s not done (the next install or uninstall "
               "call defers them again)\n",
               szFile, left.empty() ? "what was" : left.c_str());
        return EXIT_CALL_FAILED;
    }

    printf("a service is running on %s; waiting for up to %d s\n", szFile, args.nTimeoutSeconds);
    double flSeconds = 0.0;
    const EWaitResult eWait = PollUntil(args.nTimeoutSeconds, &flSeconds, [&] { return !os::IsFileHeld(szFile); });
    if (eWait == WAIT_TIMED_OUT)
    {
        printf("the service has not ended after %.1f s\n", flSeconds);
        return EXIT_CALL_FAILED;
    }
    if (!os::FileExists(szFile))
    {
        printf("the service ended after %.1f s and removed the file: every item was done\n", flSeconds);
        return EXIT_SUCCEEDED;
    }
    const std::string left = DescribeDeferredFile(szFile);
    printf("the service ended after %.1f s; the file still holds %s not done (its lines say which)\n", flSeconds,
           left.empty() ? "what was" : left.c_str());
    return EXIT_CALL_FAILED;
}
