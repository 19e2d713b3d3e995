// The uninstall clean-up. It reads the same script as the install and undoes
// part of it, in this order:
//
//   "Registry"                   the values each entry wrote are deleted, and
//                                the entry's key when nothing is left in it
//   "File Template", "Run Process", "Copy Folders", "Copy Files",
//   "Delete Files"               the entries' run-once markers are removed, so
//                                that a later install does the work again; an
//                                entry with "NoCleanUp" keeps its marker
//   "Delete Files On Uninstall"  each value's name is a file to delete
//   "Run Process On Uninstall"   markers an earlier uninstall's service left
//                                are removed, and the executables go into the
//                                deferred-run list, launched after this body;
//                                the markers the service records for them are
//                                removed once it has ended
//
// What the install generated, copied or created stays, and so do the values
// of "Registry If Not Present" and the markers of "Create Folders". Every entry
// is visited whatever happened before; the result is true when a registry
// undo or a marker removal failed. Nothing is reported for failed steps.
//
// Without an install folder the paths a script builds on it would name files
// at the root of a drive or of the file system, and the deferred-run file
// would have no folder: no file is deleted and no program put aside, and each
// value of "Delete Files On Uninstall" and entry of "Run Process On
// Uninstall" is a failed undo step. The registry undo and the marker removals
// run as ever.
//
// A path or marker key is never used cut: a file path whose expansion does not
// fit its buffer is not deleted, and a marker key that does not fit removes no
// marker (which counts as a failed removal), since a cut text names another
// file or key.

#include "installscript/cleanup.h"

#include <string.h>

#include "cobrel/keyvalues.h"
#include "installscript/actions.h"
#include "installscript/registry.h"
#include "installscript/runner.h"
#include "installscript/variables.h"
#include "platform/brendo/dbg.h"
#include "platform/brendo/trace.h"
#include "platform/os/os.h"

// Buffers, in characters with the terminator.
enum
{
    REGISTRY_KEY_PATH_CHARS = 512,
    MARKER_KEY_CHARS = 255,
    DELETE_FILE_PATH_CHARS = 260,
};

// The sections whose entries' run-once markers are removed, in the order they
// are cleaned up, with the root of each one's default marker key.
struct MarkerSection_t
{
    const char* pchName;
    bool bMachineWide; // default key under HKEY_LOCAL_MACHINE, else HKEY_CURRENT_USER
};

static const MarkerSection_t s_MarkerSections[] = {
    {"File Template", false},
    {"Run Process", true},
    {"Copy Folders", false},
    {"Copy Files", false},
    {"Delete Files", false},
};

// Tells a host that follows the run what became of one undo step.
static void TraceUndo(const char* pchSection, KeyValues* pEntry, bool bSucceeded, const char* pchResult)
{
    if (IsTraceOn())
        TraceOperation(TRACE_ENTRY, "undo", pchSection, pEntry->GetKeyName(), bSucceeded, "%s", pchResult);
}

// Deletes the values a Registry entry wrote. An entry whose name is not a
// registry path wrote nothing: it is skipped and does not fail.
static bool UndoRegistryEntry(KeyValues* pEntry)
{
    char szKeyPath[REGISTRY_KEY_PATH_CHARS];
    memset(szKeyPath, 0, sizeof(szKeyPath));
    RegistryRoot eRoot;
    if (!ParseRegistryPath(pEntry->GetKeyName(), &eRoot, szKeyPath, sizeof(szKeyPath), nullptr, 0))
    {
        TraceUndo("Registry", pEntry, true, "skipped: its name is not a registry key path");
        return true;
    }
    const bool bUndone = UndoRegistryKey(eRoot, szKeyPath, pEntry);
    TraceUndo("Registry", pEntry, bUndone,
              bUndone ? "its values deleted"
                      : "failed: a value it names could not be deleted (not there?), or its emptied key could not be "
                        "removed");
    return bUndone;
}

// Removes an entry's run-once marker, unless the entry asks to keep it. A
// marker key too long for its buffer is not cut into another key: nothing is
// removed and the removal fails.
static bool ClearEntryMarker(KeyValues* pEntry, const MarkerSection_t& section)
{
    if (pEntry->GetIntValue("NoCleanUp", 0) != 0)
    {
        TraceUndo(section.pchName, pEntry, true, "its run-once marker kept (NoCleanUp)");
        return true;
    }

    char szHasRunKey[MARKER_KEY_CHARS];
    if (!GetHasRunKey(pEntry, section.bMachineWide, szHasRunKey, sizeof(szHasRunKey)))
    {
        TraceUndo(section.pchName, pEntry, false, "failed: its HasRunKey is too long to name a marker key");
        return false;
    }
    const bool bCleared = ClearRunOnce(szHasRunKey, pEntry->GetKeyName());
    TraceUndo(section.pchName, pEntry, bCleared,
              bCleared ? "its run-once marker removed"
                       : "failed: its run-once marker could not be removed (it was never recorded, or its HasRunKey "
                         "is not a registry key path)");
    return bCleared;
}

// Deletes one file named by a value of "Delete Files On Uninstall", read-only
// or not. A missing file, or one that cannot be deleted, is passed over; a
// path whose expansion does not fit is not touched at all.
static void DeleteFileOnUninstall(const char* pchPath)
{
    char szPath[DELETE_FILE_PATH_CHARS];
    memset(szPath, 0, sizeof(szPath));
    if (!ExpandScriptValue(pchPath, szPath, sizeof(szPath)))
        return;
    os::SetFileAttributes(szPath, os::ATTRIBUTE_NORMAL);
    os::DeleteFile(szPath);
}

bool CleanUpInstallScript(KeyValues* pScript, IHostFileSystem* pFilesystem, bool bInstallFolder)
{
    if (!pScript)
    {
        // Nothing could be undone; no entry point passes no script.
        Assert( pScript );
        return true;
    }

    bool bUndoFailed = false;

    if (KeyValues* pSection = pScript->LookupKey("Registry"))
    {
        for (KeyValues* pEntry = pSection->FirstBlockKey(); pEntry; pEntry = pEntry->NextBlockKey())
        {
            if (!UndoRegistryEntry(pEntry))
                bUndoFailed = true;
        }
    }

    for (const MarkerSection_t& section : s_MarkerSections)
    {
        KeyValues* pSection = pScript->LookupKey(section.pchName);
        if (!pSection)
            continue;
        for (KeyValues* pEntry = pSection->FirstBlockKey(); pEntry; pEntry = pEntry->NextBlockKey())
        {
            if (!ClearEntryMarker(pEntry, section))
                bUndoFailed = true;
        }
    }

    // The value's name is the file; its text plays no part.
    if (KeyValues* pSection = pScript->LookupKey("Delete Files On Uninstall"))
    {
        for (KeyValues* pValue = pSection->FirstValueKey(); pValue; pValue = pValue->NextValueKey())
        {
            if (bInstallFolder)
            {
                DeleteFileOnUninstall(pValue->GetKeyName());
                continue;
            }
            TraceUndo("Delete Files On Uninstall", pValue, false, g_pchNoInstallFolderResult);
            bUndoFailed = true;
        }
    }

    // Last: the deferred run after this body launches them, once every other
    // step is done. The service records the marker of every entry it ran,
    // these too; the library removes that record once it sees the service end
    // (deferred.cpp). A record still there (left by an older version, or by a
    // host that never looked for the service's end) is removed first, or the
    // service would skip the program on every later uninstall. Whether there
    // was one does not count toward the result.
    if (KeyValues* pSection = pScript->LookupKey("Run Process On Uninstall"))
    {
        if (!bInstallFolder)
        {
            for (KeyValues* pEntry = pSection->FirstBlockKey(); pEntry; pEntry = pEntry->NextBlockKey())
            {
                TraceUndo("Run Process On Uninstall", pEntry, false, g_pchNoInstallFolderResult);
                bUndoFailed = true;
            }
            return bUndoFailed;
        }
        for (KeyValues* pEntry = pSection->FirstBlockKey(); pEntry; pEntry = pEntry->NextBlockKey())
        {
            char szHasRunKey[MARKER_KEY_CHARS];
            if (GetHasRunKey(pEntry, true, szHasRunKey, sizeof(szHasRunKey)))
                ClearRunOnce(szHasRunKey, pEntry->GetKeyName());
        }
        for (KeyValues* pEntry = pSection->FirstBlockKey(); pEntry; pEntry = pEntry->NextBlockKey())
            RunProcessEntry(pEntry, pFilesystem, true);
    }

    return bUndoFailed;
}
