// installscript-host wait: waits for the service that runs the deferred-run
// file of an install folder, and says what it left. Also the polling and the
// reading of a deferred-run file that install and uninstall use for the run
// they started.

#include <stdio.h>

#include <chrono>
#include <string>
#include <thread>

#include <CLI/CLI.hpp>

#include "cobrel/keyvalues.h"
#include "cobrel/utlbuffer.h"
#include "installscript/actions.h"
#include "platform/brendo/dbg.h"
#include "platform/mortaz/strtools.h"
#include "platform/os/os.h"
#include "tools/host/host.h"

std::string DeferredRunFile(const char* pchInstallDir)
{
    return std::string(pchInstallDir) + os::PATH_SEPARATOR + "runprocess.kvt";
}

// What a deferred-run file holds: its items, and the units they make (items
// of one entry share one run-once marker and run as one unit). "" when the
// file cannot be read as one.
std::string DescribeDeferredFile(const char* pchFile)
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

// Polls until bDone answers true or the time is up. On a terminal a spinner
// with the seconds waited so far stands on one line; elsewhere a plain line
// every few seconds.
EWaitResult PollUntil(int nTimeoutSeconds, double* pflSeconds, const std::function<bool()>& bDone)
{
    static const char s_rgchSpinner[] = {'|', '/', '-', '\\'};
    static const int PLAIN_PROGRESS_SECONDS = 5;
    const bool bTerminal = os::IsTerminal(stdout);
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

// A service running for an install folder holds that folder's deferred-run
// file while it works, so another process can wait for it by the file: the
// library's own handle on the service lives only in the process that
// launched it.
static int RunWait(const Arguments& args)
{
    const std::string file = DeferredRunFile(args.szInstallDir);
    const char* szFile = file.c_str();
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

HostCommand AddWaitCommand(CLI::App* pApp, Arguments* pArgs)
{
    CLI::App* pCommand = pApp->add_subcommand("wait");
    pCommand->add_option("--install-dir", pArgs->installDir);
    AddTimeoutOption(pCommand, pArgs);
    return {pCommand, {"--install-dir"}, RunWait};
}
