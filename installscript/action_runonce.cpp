// Run-once markers. Entries of the file, folder and process sections are
// carried out once per application: a REG_DWORD named after the entry, under
// the entry's "HasRunKey" (by default Software\Nimbel\Korva\Apps\<appID>),
// records that the entry has been done. A marker holding a smaller number than
// the entry's "MinimumHasRunValue" does not count, so raising that number
// makes the entry run once more. An uninstall removes the markers of the
// sections it undoes, so that a later install does their entries again; an
// entry whose "NoCleanUp" is nonzero keeps its marker.
//
// A marker key that does not fit its buffer is never used cut (a cut key
// names another key): it is left empty, and an empty key is never found set,
// never recorded and never removed.

#include <string.h>

#include "cobrel/keyvalues.h"
#include "installscript/actions.h"
#include "installscript/cleanup.h"
#include "installscript/registry.h"
#include "installscript/runcontext.h"
#include "platform/brendo/dbg.h"
#include "platform/mortaz/strtools.h"

// The keys of an entry's marker, in every section whose entries carry one.
const ScriptKey_t g_RunOnceKeys[] = {
    {"HasRunKey", KEY_MATCH_NAME, KEY_REGISTRY_KEY, nullptr},    // the marker's key, a registry key path
    {"MinimumHasRunValue", KEY_MATCH_NAME, KEY_NUMBER, nullptr}, // the least number that counts, and the one recorded
    {"NoCleanUp", KEY_MATCH_NAME, KEY_NUMBER, nullptr},          // nonzero: an uninstall keeps the marker
    {},
};

bool GetHasRunKey(KeyValues* pEntry, bool bMachineWide, char* pchOut, int cchOut)
{
    if (!pchOut || cchOut <= 0)
        return false;
    pchOut[0] = '\0';

    char szDefault[MARKER_KEY_CHARS];
    const int cchDefault =
        Q_snprintf(szDefault, sizeof(szDefault), "%s\\Software\\Nimbel\\Korva\\Apps\\%d",
                   bMachineWide ? "HKEY_LOCAL_MACHINE" : "HKEY_CURRENT_USER", static_cast<int>(g_nCurrentAppID));
    if (cchDefault < 0 || cchDefault >= static_cast<int>(sizeof(szDefault)))
        return false;

    const char* pchKey = pEntry ? pEntry->GetStringValue("HasRunKey", szDefault) : szDefault;
    if (Q_strlen(pchKey) >= cchOut)
        return false;
    Q_strncpy(pchOut, pchKey, cchOut);
    return true;
}

bool GetEntryHasRunKey(const ScriptSection_t& section, KeyValues* pEntry, char* pchOut, int cchOut)
{
    Assert(section.eMarkerRoot != MARKER_ROOT_NONE);
    return GetHasRunKey(pEntry, section.eMarkerRoot == MARKER_ROOT_LOCAL_MACHINE, pchOut, cchOut);
}

// The root and key path of a marker key; false when it is not a registry path.
static bool SplitMarkerKey(const char* pchCheckReg, RegistryRoot* peRoot, char* pchKeyPath, uint32_t cubKeyPath)
{
    return ParseRegistryPath(pchCheckReg, peRoot, pchKeyPath, cubKeyPath, nullptr, 0);
}

bool ReadRunOnceMarker(const char* pchCheckReg, const char* pchIsSet, uint32_t* pdwValue)
{
    if (pdwValue)
        *pdwValue = 0;
    if (!pchCheckReg || !pchIsSet || !pdwValue)
        return false;

    RegistryRoot eRoot;
    char szKeyPath[MARKER_KEY_CHARS];
    if (!SplitMarkerKey(pchCheckReg, &eRoot, szKeyPath, sizeof(szKeyPath)))
        return false;
    return g_pRegistry->ReadDWORD(eRoot, szKeyPath, pchIsSet, pdwValue);
}

bool IsRunOnceSet(const char* pchCheckReg, const char* pchIsSet, int nMinimum)
{
    Assert(pchCheckReg);
    Assert(pchIsSet);
    if (!pchCheckReg || !pchIsSet)
        return false;

    uint32_t dwValue = 0;
    if (!ReadRunOnceMarker(pchCheckReg, pchIsSet, &dwValue))
        return false;
    return dwValue >= static_cast<uint32_t>(nMinimum);
}

bool IsSameRunOnceMarker(const char* pchCheckRegA, const char* pchIsSetA, const char* pchCheckRegB,
                         const char* pchIsSetB)
{
    if (!pchCheckRegA || !pchIsSetA || !pchCheckRegB || !pchIsSetB)
        return false;
    if (Q_stricmp(pchIsSetA, pchIsSetB) != 0)
        return false;

    // The registry knows a root by each of its names and compares key names
    // without regard to case: HKLM\Software\X and HKEY_LOCAL_MACHINE\software\x
    // are one key.
    RegistryRoot eRootA;
    RegistryRoot eRootB;
    char szKeyPathA[MARKER_KEY_CHARS];
    char szKeyPathB[MARKER_KEY_CHARS];
    const bool bPathA = SplitMarkerKey(pchCheckRegA, &eRootA, szKeyPathA, sizeof(szKeyPathA));
    const bool bPathB = SplitMarkerKey(pchCheckRegB, &eRootB, szKeyPathB, sizeof(szKeyPathB));
    if (bPathA != bPathB)
        return false;
    // A text that is no registry path names no key; two of them stand for the
    // same marker only when they are the same text.
    if (!bPathA)
        return Q_stricmp(pchCheckRegA, pchCheckRegB) == 0;
    return eRootA == eRootB && Q_stricmp(szKeyPathA, szKeyPathB) == 0;
}

bool SetRunOnce(const char* pchCheckReg, const char* pchIsSet, int nValue)
{
    Assert(pchCheckReg);
    Assert(pchIsSet);
    if (!pchCheckReg || !pchIsSet)
        return false;

    // A marker that already counts stays as it is, also when it holds more.
    if (IsRunOnceSet(pchCheckReg, pchIsSet, nValue))
        return true;

    RegistryRoot eRoot;
    char szKeyPath[MARKER_KEY_CHARS];
    if (!SplitMarkerKey(pchCheckReg, &eRoot, szKeyPath, sizeof(szKeyPath)))
        return false;
    return g_pRegistry->WriteDWORD(eRoot, szKeyPath, pchIsSet, static_cast<uint32_t>(nValue));
}

bool ClearRunOnce(const char* pchCheckReg, const char* pchIsSet)
{
    Assert(pchCheckReg);
    Assert(pchIsSet);
    if (!pchCheckReg || !pchIsSet)
        return false;

    RegistryRoot eRoot;
    char szKeyPath[MARKER_KEY_CHARS];
    if (!SplitMarkerKey(pchCheckReg, &eRoot, szKeyPath, sizeof(szKeyPath)))
        return false;
    return g_pRegistry->DeleteValue(eRoot, szKeyPath, pchIsSet);
}

// ----------------------------------------------------------------- undo ---

// Removes an entry's run-once marker, unless the entry asks to keep it. A
// marker key too long for its buffer is not cut into another key: nothing is
// removed and the removal fails.
static bool ClearEntryMarker(const ScriptSection_t& section, KeyValues* pEntry)
{
    if (pEntry->GetIntValue("NoCleanUp", 0) != 0)
    {
        TraceUndo(section.pchName, pEntry, true, "its run-once marker kept (NoCleanUp)");
        return true;
    }

    char szHasRunKey[MARKER_KEY_CHARS];
    if (!GetEntryHasRunKey(section, pEntry, szHasRunKey, sizeof(szHasRunKey)))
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

bool UndoRunOnceMarkers(const ScriptSection_t& section, KeyValues* pSection, IHostFileSystem*)
{
    bool bResult = true;
    for (KeyValues* pEntry = pSection->FirstBlockKey(); pEntry; pEntry = pEntry->NextBlockKey())
    {
        if (!ClearEntryMarker(section, pEntry))
            bResult = false;
    }
    return bResult;
}
