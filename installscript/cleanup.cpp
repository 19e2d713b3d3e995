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
// The sections and their order come from the table of script sections
// (sections.h); what each undo does lives with the section's install, in its
// action file. A path or marker key is never used cut: a file path whose
// expansion does not fit its buffer is not deleted, and a marker key that does
// not fit removes no marker (which counts as a failed removal), since a cut
// text names another file or key.

#include "installscript/cleanup.h"

#include "cobrel/keyvalues.h"
#include "installscript/runner.h"
#include "installscript/sections.h"
#include "platform/brendo/dbg.h"
#include "platform/brendo/trace.h"

void TraceUndo(const char* pchSection, KeyValues* pEntry, bool bSucceeded, const char* pchResult)
{
    if (IsTraceOn())
        TraceOperation(TRACE_ENTRY, "undo", pchSection, pEntry->GetKeyName(), bSucceeded, "%s", pchResult);
}

// Without an install folder a section whose undo deletes files or puts
// programs aside does none of it: each of its entries is a failed undo step.
// True when the section had an entry.
static bool RefuseUndo(const ScriptSection_t& section, KeyValues* pSection)
{
    bool bRefused = false;
    for (KeyValues* pEntry = FirstSectionEntry(section, pSection); pEntry; pEntry = NextSectionEntry(section, pEntry))
    {
        TraceUndo(section.pchName, pEntry, false, g_pchNoInstallFolderResult);
        bRefused = true;
    }
    return bRefused;
}

bool CleanUpInstallScript(KeyValues* pScript, IHostFileSystem* pFilesystem, bool bInstallFolder)
{
    if (!pScript)
    {
        // Nothing could be undone; no entry point passes no script.
        Assert(pScript);
        return true;
    }

    bool bUndoFailed = false;
    for (ScriptSection_t* pUndo = FirstUninstallSection(); pUndo; pUndo = NextUninstallSection(pUndo))
    {
        const ScriptSection_t& section = *pUndo;
        KeyValues* pSection = pScript->LookupKey(section.pchName);
        if (!pSection)
            continue;

        if ((section.fFlags & SECTION_UNDO_NEEDS_INSTALL_FOLDER) && !bInstallFolder)
        {
            if (RefuseUndo(section, pSection))
                bUndoFailed = true;
            continue;
        }
        if (!section.pfnUndo(section, pSection, pFilesystem))
            bUndoFailed = true;
    }
    return bUndoFailed;
}
