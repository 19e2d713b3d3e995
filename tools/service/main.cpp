// KorvaService: the client's service executable. The library launches it as
// bin\KorvaService.exe (bin/KorvaService on POSIX) with
//
//     /runscript "<install folder>\runprocess.kvt"
//
// after an install or uninstall call that put executables aside. It reads that
// deferred-run file and carries out its items in order:
//
//   - an item whose run-once marker is set ("MinimumHasRunValue" or more in
//     the value "IsSet" under "HasRunKey") is skipped and counts as done;
//   - otherwise "Process" is started with "Command" as its command line and
//     waited for; it is done when it exits with 0 or its "IgnoreExitCode" is
//     nonzero, and then its marker is recorded ("MinimumHasRunValue" under
//     "HasRunKey", named "IsSet") through the library's default registry.
//
// Each item gets one line on standard error. When every item was done the file
// is deleted and the exit status is 0; otherwise the file stays, so the items
// can be run again. An item that did not run gets no marker.
//
// Exit status: 0 every item done, 1 some item not done, 2 bad arguments,
// 3 the file is missing or malformed (nothing was run).
#include <stdio.h>

#include "cobrel/keyvalues.h"
#include "cobrel/utlbuffer.h"
#include "installscript/actions.h"
#include "platform/brendo/dbg.h"
#include "platform/mortaz/strtools.h"
#include "platform/os/os.h"

enum
{
    EXIT_ALL_DONE = 0,
    EXIT_ITEM_NOT_DONE = 1,
    EXIT_BAD_ARGUMENTS = 2,
    EXIT_BAD_FILE = 3,
};

static const char s_szProgram[] = "KorvaService";

// Parse problems of the file, counted while it is read; every text of the
// channel still goes to standard error.
static int s_nParseWarnings = 0;

static void CountingSpew(SpewType_t type, const char* pchText)
{
    if (type == SPEW_WARNING)
        ++s_nParseWarnings;
    fputs(pchText, stderr);
}

// The item's texts the run needs; null for an item that is not a block of
// them.
static const char* ItemProblem(KeyValues* pItem)
{
    if (pItem->GetDataType() != KeyValues::TYPE_NONE)
        return "is not a block";
    if (!pItem->GetStringValue("Process")[0])
        return "has no \"Process\"";
    if (!pItem->GetStringValue("HasRunKey")[0])
        return "has no \"HasRunKey\"";
    if (!pItem->GetStringValue("IsSet")[0])
        return "has no \"IsSet\"";
    return nullptr;
}

// Reads the deferred-run file; null, with the reason reported, when it is
// missing or malformed.
static KeyValues* LoadRunProcessFile(const char* pchPath)
{
    CUtlTextBuffer buf(0, 0, 0);
    if (!ReadFileToBuffer(pchPath, buf, true))
    {
        fprintf(stderr, "%s: cannot read the deferred-run file \"%s\"\n", s_szProgram, pchPath);
        return nullptr;
    }

    KeyValues* pRunProcess = new KeyValues("");
    pRunProcess->SetEscapeSequences(true);
    const SpewOutputFunc_t pfnPrevious = SpewOutputFunc(CountingSpew);
    s_nParseWarnings = 0;
    pRunProcess->LoadFromBuffer(pchPath, buf);
    SpewOutputFunc(pfnPrevious);
    buf.Purge();

    const char* pchProblem = nullptr;
    if (s_nParseWarnings > 0)
        pchProblem = "it is not valid key-value text";
    else if (Q_stricmp(pRunProcess->GetKeyName(), "Run Process") != 0 || pRunProcess->GetNextKey())
        pchProblem = "it does not hold one \"Run Process\" block";
    if (pchProblem)
    {
        fprintf(stderr, "%s: the deferred-run file \"%s\" is malformed: %s\n", s_szProgram, pchPath, pchProblem);
        pRunProcess->Destroy();
        return nullptr;
    }

    for (KeyValues* pItem = pRunProcess->GetFirstSubKey(); pItem; pItem = pItem->GetNextKey())
    {
        const char* pchItemProblem = ItemProblem(pItem);
        if (pchItemProblem)
        {
            fprintf(stderr, "%s: the deferred-run file \"%s\" is malformed: item \"%s\" %s\n", s_szProgram, pchPath,
                    pItem->GetKeyName(), pchItemProblem);
            pRunProcess->Destroy();
            return nullptr;
        }
    }
    return pRunProcess;
}

// Carries out one item; true when it counts as done.
static bool RunItem(KeyValues* pItem)
{
    const char* pchItem = pItem->GetKeyName();
    const char* pchHasRunKey = pItem->GetStringValue("HasRunKey");
    const char* pchIsSet = pItem->GetStringValue("IsSet");
    const int nMinimum = pItem->GetIntValue("MinimumHasRunValue", 1);

    if (IsRunOnceSet(pchHasRunKey, pchIsSet, nMinimum))
    {
        fprintf(stderr, "%s: \"%s\" skipped: already done (\"%s\" under %s)\n", s_szProgram, pchItem, pchIsSet,
                pchHasRunKey);
        return true;
    }

    const char* pchProcess = pItem->GetStringValue("Process");
    uint32_t dwExitCode = 0;
    if (!os::RunProcessAndWait(pchProcess, pItem->GetStringValue("Command"), &dwExitCode))
    {
        fprintf(stderr, "%s: \"%s\" failed: \"%s\" could not be started\n", s_szProgram, pchItem, pchProcess);
        return false;
    }

    const bool bIgnoreExitCode = pItem->GetIntValue("IgnoreExitCode", 0) != 0;
    if (dwExitCode != 0 && !bIgnoreExitCode)
    {
        fprintf(stderr, "%s: \"%s\" failed with exit code %u\n", s_szProgram, pchItem, dwExitCode);
        return false;
    }

    if (!SetRunOnce(pchHasRunKey, pchIsSet, nMinimum))
    {
        fprintf(stderr, "%s: \"%s\" ran (exit code %u) but its marker \"%s\" under %s could not be recorded\n",
                s_szProgram, pchItem, dwExitCode, pchIsSet, pchHasRunKey);
        return false;
    }
    fprintf(stderr, "%s: \"%s\" run: exit code %u%s\n", s_szProgram, pchItem, dwExitCode,
            dwExitCode != 0 ? " (ignored)" : "");
    return true;
}

int main(int argc, char** argv)
{
    if (argc != 3 || Q_stricmp(argv[1], "/runscript") != 0 || !argv[2][0])
    {
        fprintf(stderr,
                "%s: usage: %s /runscript \"<deferred-run file>\"\n"
                "Runs the programs of a deferred-run file that an install or uninstall put aside.\n",
                s_szProgram, s_szProgram);
        return EXIT_BAD_ARGUMENTS;
    }
    const char* pchPath = argv[2];

    KeyValues* pRunProcess = LoadRunProcessFile(pchPath);
    if (!pRunProcess)
        return EXIT_BAD_FILE;

    bool bAllDone = true;
    for (KeyValues* pItem = pRunProcess->GetFirstSubKey(); pItem; pItem = pItem->GetNextKey())
        bAllDone = RunItem(pItem) && bAllDone;
    pRunProcess->Destroy();

    if (!bAllDone)
    {
        fprintf(stderr, "%s: not every item was done; \"%s\" is kept\n", s_szProgram, pchPath);
        return EXIT_ITEM_NOT_DONE;
    }
    if (!os::DeleteFile(pchPath))
        fprintf(stderr, "%s: every item was done, but \"%s\" could not be deleted\n", s_szProgram, pchPath);
    return EXIT_ALL_DONE;
}
