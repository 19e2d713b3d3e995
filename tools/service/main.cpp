// KorvaService: the client's service executable. The library launches it as
// bin\KorvaService.exe (bin/KorvaService on POSIX) with
//
//     /runscript "<install folder>\runprocess.kvt"
//
// after an install or uninstall call that put executables aside. It holds that
// deferred-run file from start to end (os::OpenFileForHolding), so another
// process can tell with os::IsFileHeld that a service works on it, reads it
// through the held handle and carries out its items.
//
// Units. The items of one script entry carry the same run-once marker: the
// same "HasRunKey" and "IsSet" (one marker by IsSameRunOnceMarker: key paths
// and names in any letter case, a root by any of its names). Such items are
// one unit, done together or not at all:
//
//   - whether a unit was done before is decided once, from its marker as it
//     stood when the service started, before any item runs; every item of a
//     unit done before is skipped;
//   - otherwise every item of the unit runs, in file order: "Process" with
//     "Command" as its command line, waited for; an item succeeds when it
//     exits with 0 or its "IgnoreExitCode" is nonzero;
//   - right after the unit's last item, and only when every item of the unit
//     succeeded, the marker is recorded once ("MinimumHasRunValue" under
//     "HasRunKey", named "IsSet", through the library's default registry). A
//     unit with a failed item, a program that could not be started, or a
//     marker that could not be recorded is not done and records nothing, so
//     the next install defers the whole entry again.
//
// Each item gets one line on standard error that names its unit (by "IsSet"
// and "HasRunKey"), what became of the item, and, at the unit's last item (or
// its first failure), what became of the unit; a last line sums up.
//
// At the end, still holding the file: when every unit was done the file is
// deleted and the exit status is 0. Otherwise the file is rewritten to hold
// only the items of the units not done (all of each such unit, since it runs
// again as a whole), in the layout the library writes, and the exit status is
// 1. The new text is written beside the file and moved over it, so a service
// killed half way leaves the old file or the new one, never a torn one. A file
// that a later install or uninstall call wrote in the place of the one held
// (the library deletes the old file first) is left alone.
//
// KorvaService --version prints the version and exits with 0.
//
// Exit status: 0 every unit done, 1 some unit not done, 2 bad arguments,
// 3 the file is missing, cannot be had or is malformed (nothing was run).
#include <stdio.h>
#include <string.h>

#include "cobrel/keyvalues.h"
#include "cobrel/utlbuffer.h"
#include "installscript/actions.h"
#include "platform/brendo/dbg.h"
#include "platform/brendo/threadtools.h"
#include "platform/brendo/utlmemory.h"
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

// Opens and holds the deferred-run file. A process that asks whether the file
// is held holds it exclusively for an instant, and a no-sharing reader for a
// moment longer, so a file that is there but refused is tried again for a
// short while; null when it is missing or stays refused.
static os::File* HoldRunProcessFile(const char* pchPath)
{
    const int nAttempts = 40;
    const unsigned nPauseMilliseconds = 50;
    for (int iAttempt = 0;; ++iAttempt)
    {
        os::File* pHeld = os::OpenFileForHolding(pchPath);
        if (pHeld || iAttempt + 1 >= nAttempts || !os::FileExists(pchPath))
            return pHeld;
        ThreadSleep(nPauseMilliseconds);
    }
}

// Reads the held deferred-run file; null, with the reason reported, when it
// cannot be read or is malformed.
static KeyValues* LoadRunProcessFile(const char* pchPath, os::File* pHeld)
{
    CUtlTextBuffer buf(0, 0, 0);
    if (!ReadOpenFileToBuffer(pHeld, buf, true))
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

// The items of one marker.
struct Unit_t
{
    KeyValues* pFirstItem; // its "HasRunKey" and "IsSet" name the unit and its marker
    int nItems;
    // The largest "MinimumHasRunValue" of the unit's items, compared unsigned
    // as the marker is. The library gives every item of an entry the entry's
    // one number; a file edited by hand may give them different ones, and
    // then the largest is what the unit must reach to count as done before
    // and what it records, so no item's own threshold is left unmet.
    uint32_t dwMinimum;
    bool bDoneBefore; // decided from the marker as it stood at the start
    int nItemsReached;
    bool bFailed; // not done: an item failed or the marker could not be recorded
};

static const char* UnitKey(const Unit_t& unit)
{
    return unit.pFirstItem->GetStringValue("HasRunKey");
}

static const char* UnitName(const Unit_t& unit)
{
    return unit.pFirstItem->GetStringValue("IsSet");
}

// Sorts the file's items into units, in the order their first items come;
// unitOfItem gets each item's unit, in file order. False when memory runs
// out.
static bool CollectUnits(KeyValues* pRunProcess, CUtlVector<Unit_t>& units, CUtlVector<int>& unitOfItem)
{
    for (KeyValues* pItem = pRunProcess->GetFirstSubKey(); pItem; pItem = pItem->GetNextKey())
    {
        const char* pchHasRunKey = pItem->GetStringValue("HasRunKey");
        const char* pchIsSet = pItem->GetStringValue("IsSet");
        int iUnit = 0;
        while (iUnit < units.Count() &&
               !IsSameRunOnceMarker(UnitKey(units[iUnit]), UnitName(units[iUnit]), pchHasRunKey, pchIsSet))
            ++iUnit;
        if (iUnit == units.Count())
        {
            const Unit_t unit = {pItem, 0, 0, false, 0, false};
            if (!units.AddToTail(unit))
                return false;
        }
        Unit_t& unit = units[iUnit];
        ++unit.nItems;
        const uint32_t dwMinimum = static_cast<uint32_t>(pItem->GetIntValue("MinimumHasRunValue", 1));
        if (unit.nItems == 1 || dwMinimum > unit.dwMinimum)
            unit.dwMinimum = dwMinimum;
        if (!unitOfItem.AddToTail(iUnit))
            return false;
    }

    // Every unit is judged before any item runs: a marker that an item of
    // this run records must not make a later item of its own unit look done.
    for (int iUnit = 0; iUnit < units.Count(); ++iUnit)
        units[iUnit].bDoneBefore =
            IsRunOnceSet(UnitKey(units[iUnit]), UnitName(units[iUnit]), static_cast<int>(units[iUnit].dwMinimum));
    return true;
}

// Writes the start of an item's line: the item and its unit.
static void PrintItemStart(KeyValues* pItem, const Unit_t& unit)
{
    fprintf(stderr, "%s: \"%s\" (item %d of %d of \"%s\" under %s): ", s_szProgram, pItem->GetKeyName(),
            unit.nItemsReached, unit.nItems, UnitName(unit), UnitKey(unit));
}

// Carries out one item (runs it, or skips it when its unit was done before)
// and writes its line once the program has ended, so that what the program
// writes to the same channel never splits it. The unit fails when the item
// does not succeed; after its last item its marker is recorded when none
// failed.
static void RunItem(KeyValues* pItem, Unit_t& unit)
{
    ++unit.nItemsReached;
    if (unit.bDoneBefore)
    {
        uint32_t dwMarker = 0;
        ReadRunOnceMarker(UnitKey(unit), UnitName(unit), &dwMarker);
        PrintItemStart(pItem, unit);
        fprintf(stderr, "skipped: \"%s\" was done before (marker %u, at least %u needed)\n", UnitName(unit), dwMarker,
                unit.dwMinimum);
        return;
    }

    const char* pchProcess = pItem->GetStringValue("Process");
    uint32_t dwExitCode = 0;
    const bool bStarted = os::RunProcessAndWait(pchProcess, pItem->GetStringValue("Command"), &dwExitCode);
    const bool bItemFailed = !bStarted || (dwExitCode != 0 && pItem->GetIntValue("IgnoreExitCode", 0) == 0);
    const bool bUnitFailedBefore = unit.bFailed;
    const bool bLastItem = unit.nItemsReached == unit.nItems;
    bool bRecorded = false;
    if (bItemFailed)
        unit.bFailed = true;
    else if (bLastItem && !unit.bFailed)
    {
        bRecorded = SetRunOnce(UnitKey(unit), UnitName(unit), static_cast<int>(unit.dwMinimum));
        unit.bFailed = !bRecorded;
    }

    PrintItemStart(pItem, unit);
    if (!bStarted)
        fprintf(stderr, "failed: \"%s\" could not be started", pchProcess);
    else if (bItemFailed)
        fprintf(stderr, "failed with exit code %u", dwExitCode);
    else
        fprintf(stderr, "run, exit code %u%s", dwExitCode, dwExitCode != 0 ? " (ignored)" : "");

    if (bItemFailed)
        fprintf(stderr, "; \"%s\" is not done: nothing recorded\n", UnitName(unit));
    else if (!bLastItem)
        fputs("\n", stderr);
    else if (bUnitFailedBefore)
        fprintf(stderr, "; \"%s\" is not done (an item failed): nothing recorded\n", UnitName(unit));
    else if (!bRecorded)
        fprintf(stderr, "; \"%s\" is not done: its marker could not be recorded\n", UnitName(unit));
    else
        fprintf(stderr, "; \"%s\" is done: %u recorded\n", UnitName(unit), unit.dwMinimum);
}

// Writes the list (now only the items left to do) beside the held file and
// moves it over that file, holding the new file before the move so the name
// stays held. Windows refuses to replace a file that is open, even by a
// holder that shares deletion (os.h): there the old file is let go of
// (*ppHeld becomes null) and the move tried again. False when the file could
// not be rewritten; it then holds every item it held.
static bool RewriteRunProcessFile(KeyValues* pRunProcess, const char* pchPath, os::File** ppHeld)
{
    char szNewPath[os::MAX_PATH_CHARS + 1];
    const int cchNewPath = Q_snprintf(szNewPath, sizeof(szNewPath), "%s.new", pchPath);
    if (cchNewPath < 0 || cchNewPath >= static_cast<int>(sizeof(szNewPath)))
        return false;

    CUtlTextBuffer buf(0, 0, 0);
    pRunProcess->SaveToBuffer(buf, 0);
    const bool bWritten = WriteBufferToFile(buf, szNewPath, WRITE_BUFFER_FLUSH);
    buf.Purge();
    if (!bWritten)
    {
        os::DeleteFile(szNewPath);
        return false;
    }

    os::File* pNewHeld = os::OpenFileForHolding(szNewPath);
    bool bMoved = os::MoveFileReplacing(szNewPath, pchPath);
    if (!bMoved)
    {
        os::CloseFile(*ppHeld);
        *ppHeld = nullptr;
        bMoved = os::MoveFileReplacing(szNewPath, pchPath);
    }
    os::CloseFile(pNewHeld);
    if (!bMoved)
        os::DeleteFile(szNewPath);
    return bMoved;
}

// "s" after a count other than one.
static const char* Plural(int n)
{
    return n == 1 ? "" : "s";
}

// Drops the items of the units that are done (also those done before),
// leaving the items of the failed units to run again; the number left.
static int KeepItemsNotDone(KeyValues* pRunProcess, const CUtlVector<Unit_t>& units, const CUtlVector<int>& unitOfItem)
{
    int nLeft = 0;
    int iItem = 0;
    for (KeyValues* pItem = pRunProcess->GetFirstSubKey(); pItem; ++iItem)
    {
        KeyValues* pNext = pItem->GetNextKey();
        if (!units[unitOfItem[iItem]].bFailed)
        {
            pRunProcess->RemoveSubKey(pItem);
            pItem->Destroy();
        }
        else
            ++nLeft;
        pItem = pNext;
    }
    return nLeft;
}

int main(int argc, char** argv)
{
    if (argc == 2 && strcmp(argv[1], "--version") == 0)
    {
        printf("%s %s\n", s_szProgram, KORVA_VERSION);
        return EXIT_ALL_DONE;
    }
    if (argc != 3 || Q_stricmp(argv[1], "/runscript") != 0 || !argv[2][0])
    {
        fprintf(stderr,
                "%s: usage: %s /runscript \"<deferred-run file>\"\n"
                "%s:    or: %s --version\n"
                "Runs the programs of a deferred-run file that an install or uninstall put aside.\n",
                s_szProgram, s_szProgram, s_szProgram, s_szProgram);
        return EXIT_BAD_ARGUMENTS;
    }
    const char* pchPath = argv[2];

    // The file is held from here until the service has done with it.
    os::File* pHeld = HoldRunProcessFile(pchPath);
    if (!pHeld)
    {
        fprintf(stderr, "%s: cannot read the deferred-run file \"%s\"\n", s_szProgram, pchPath);
        return EXIT_BAD_FILE;
    }
    KeyValues* pRunProcess = LoadRunProcessFile(pchPath, pHeld);
    if (!pRunProcess)
    {
        os::CloseFile(pHeld);
        return EXIT_BAD_FILE;
    }

    CUtlVector<Unit_t> units;
    CUtlVector<int> unitOfItem;
    if (!CollectUnits(pRunProcess, units, unitOfItem))
    {
        fprintf(stderr, "%s: not enough memory to sort the items of \"%s\"; nothing was run\n", s_szProgram, pchPath);
        pRunProcess->Destroy();
        os::CloseFile(pHeld);
        return EXIT_ITEM_NOT_DONE;
    }

    int iItem = 0;
    for (KeyValues* pItem = pRunProcess->GetFirstSubKey(); pItem; pItem = pItem->GetNextKey())
        RunItem(pItem, units[unitOfItem[iItem++]]);

    int nUnitsNotDone = 0;
    for (int iUnit = 0; iUnit < units.Count(); ++iUnit)
        if (units[iUnit].bFailed)
            ++nUnitsNotDone;

    // The library deletes the old file before it writes a new one, so a later
    // install or uninstall may have put its own file under this name while
    // the programs ran; that file belongs to another service.
    const bool bStillOurs = os::IsFileAtPath(pHeld, pchPath);
    int nExit = EXIT_ALL_DONE;
    if (nUnitsNotDone == 0)
    {
        if (!bStillOurs)
            fprintf(stderr,
                    "%s: every unit was done (%d unit%s); \"%s\" was deleted or replaced meanwhile and is left "
                    "alone\n",
                    s_szProgram, units.Count(), Plural(units.Count()), pchPath);
        else if (!os::DeleteFile(pchPath))
            fprintf(stderr, "%s: every unit was done (%d unit%s), but \"%s\" could not be deleted\n", s_szProgram,
                    units.Count(), Plural(units.Count()), pchPath);
        else
            fprintf(stderr, "%s: every unit was done (%d unit%s); \"%s\" is deleted\n", s_szProgram, units.Count(),
                    Plural(units.Count()), pchPath);
    }
    else
    {
        nExit = EXIT_ITEM_NOT_DONE;
        const int nItemsLeft = KeepItemsNotDone(pRunProcess, units, unitOfItem);
        if (!bStillOurs)
            fprintf(stderr,
                    "%s: %d of %d unit%s not done; \"%s\" was deleted or replaced meanwhile and is left alone\n",
                    s_szProgram, nUnitsNotDone, units.Count(), Plural(units.Count()), pchPath);
        else if (!RewriteRunProcessFile(pRunProcess, pchPath, &pHeld))
            fprintf(stderr, "%s: %d of %d unit%s not done; \"%s\" could not be rewritten and still holds every item\n",
                    s_szProgram, nUnitsNotDone, units.Count(), Plural(units.Count()), pchPath);
        else
            fprintf(stderr, "%s: %d of %d unit%s not done; \"%s\" now holds only their %d item%s\n", s_szProgram,
                    nUnitsNotDone, units.Count(), Plural(units.Count()), pchPath, nItemsLeft, Plural(nItemsLeft));
    }
    pRunProcess->Destroy();
    os::CloseFile(pHeld);
    return nExit;
}
