// "Registry" and "Registry If Not Present" sections: each entry names a
// registry key (HKLM\Software\Example) and holds "string", "dword" and
// "string_from_regkey" blocks of values to write under it. A "string" or
// "dword" block may hold a block named after a language ("german") whose
// values are written too, after the block's own, when the client runs in that
// language. "(Default)" names the key's unnamed value under "string" and
// "string_from_regkey"; under "dword" it is an ordinary value name.
//
// "Registry" writes every value; "Registry If Not Present" leaves a value that
// already exists alone, whatever its type and length. On uninstall the values
// of the "Registry" section are deleted again, each one once however many of
// the entry's blocks name it, and the key with them when nothing else is left
// in it.
//
// A text is never written cut: a value whose expanded text does not fit its
// 512 characters, or a copied value too long for its 255, is not written and
// fails its entry.

#include <string.h>

#include "cobrel/keyvalues.h"
#include "installscript/actions.h"
#include "installscript/cleanup.h"
#include "installscript/language.h"
#include "installscript/registry.h"
#include "installscript/runcontext.h"
#include "installscript/variables.h"
#include "platform/brendo/dbg.h"
#include "platform/brendo/memalloc.h"
#include "platform/brendo/utlmemory.h"
#include "platform/mortaz/strtools.h"

// Buffers, in characters with the terminator.
enum
{
    STRING_VALUE_CHARS = 512,    // the expanded text of a "string" value
    PRESENCE_CHECK_CHARS = 260,  // the read that looks for an existing value
    COPIED_VALUE_CHARS = 255,    // "string_from_regkey": source key, source name, copied text
    EMPTY_KEY_CHECK_CHARS = 260, // the names asked for before an emptied key is removed
};

// The name that stands for the key's unnamed value in "string" and
// "string_from_regkey" blocks.
static const char* const DEFAULT_VALUE_NAME = "(Default)";

// The registry value a "string" or "string_from_regkey" value key names.
static const char* GetStringValueName(KeyValues* pValue)
{
    const char* pchName = pValue->GetKeyName();
    return Q_stricmp(pchName, DEFAULT_VALUE_NAME) == 0 ? "" : pchName;
}

// ------------------------------------------------------------ presence ---

enum EValuePresence
{
    VALUE_ABSENT,
    VALUE_PRESENT,
    VALUE_UNKNOWN, // the key's values could not be looked at
};

// Whether a value of any type and length stands under the name. A read fails
// for a value too long for its buffer just as for a missing one, so after a
// failed read the key itself is asked: a named value is looked for among the
// names the key enumerates, and the unnamed value, which the enumeration
// cannot tell from the end of the list, is read into a buffer as large as the
// key's largest value.
static EValuePresence FindValue(RegistryRoot eRoot, const char* pchPath, const char* pchValueName)
{
    uint32_t cValues = 0;
    uint32_t cchMaxName = 0;
    uint32_t cbMaxData = 0;
    if (!g_pRegistry->GetValueInfo(eRoot, pchPath, &cValues, &cchMaxName, &cbMaxData) || cValues == 0)
        return VALUE_ABSENT;

    if (!pchValueName[0])
    {
        const uint32_t cubRead = cbMaxData + 1;
        if (cubRead < cbMaxData)
            return VALUE_UNKNOWN;
        char* pchRead = static_cast<char*>(g_pMemAlloc->Alloc(cubRead));
        if (!pchRead)
            return VALUE_UNKNOWN;
        const bool bRead = g_pRegistry->ReadString(eRoot, pchPath, "", pchRead, cubRead);
        g_pMemAlloc->Free(pchRead);
        return bRead ? VALUE_PRESENT : VALUE_ABSENT;
    }

    const uint32_t cchName = cchMaxName + 1;
    if (cchName < cchMaxName)
        return VALUE_UNKNOWN;
    char* pchName = static_cast<char*>(g_pMemAlloc->Alloc(cchName));
    if (!pchName)
        return VALUE_UNKNOWN;
    EValuePresence ePresence = VALUE_ABSENT;
    for (uint32_t iValue = 0; iValue < cValues && ePresence == VALUE_ABSENT; ++iValue)
    {
        uint32_t dwType = 0;
        if (g_pRegistry->EnumValue(eRoot, pchPath, iValue, pchName, cchName, &dwType) > 0 &&
            Q_stricmp(pchName, pchValueName) == 0)
            ePresence = VALUE_PRESENT;
    }
    g_pMemAlloc->Free(pchName);
    return ePresence;
}

// Whether a "string" value is present: first the read of the presence check,
// then, when it fails, the key's own answer.
static EValuePresence FindStringValue(RegistryRoot eRoot, const char* pchPath, const char* pchValueName)
{
    char szPresent[PRESENCE_CHECK_CHARS];
    if (g_pRegistry->ReadString(eRoot, pchPath, pchValueName, szPresent, sizeof(szPresent)))
        return VALUE_PRESENT;
    return FindValue(eRoot, pchPath, pchValueName);
}

// The same for a "dword" value: a value of another type under the name is
// present too, and stays.
static EValuePresence FindDwordValue(RegistryRoot eRoot, const char* pchPath, const char* pchValueName)
{
    uint32_t dwPresent = 0;
    if (g_pRegistry->ReadDWORD(eRoot, pchPath, pchValueName, &dwPresent))
        return VALUE_PRESENT;
    return FindValue(eRoot, pchPath, pchValueName);
}

// -------------------------------------------------------------- writers ---

static bool WriteStringValues(RegistryRoot eRoot, const char* pchPath, KeyValues* pStringKey, bool bOverwrite)
{
    Assert(pStringKey);
    if (!pStringKey)
        return false;

    bool bResult = true;
    for (KeyValues* pValue = pStringKey->FirstValueKey(); pValue; pValue = pValue->NextValueKey())
    {
        // A text whose expansion does not fit is not written at all.
        char szValue[STRING_VALUE_CHARS];
        if (!ExpandScriptValue(pValue->GetStringValue(), szValue, sizeof(szValue)))
        {
            bResult = false;
            continue;
        }

        const char* pchValueName = GetStringValueName(pValue);
        if (!bOverwrite)
        {
            const EValuePresence ePresence = FindStringValue(eRoot, pchPath, pchValueName);
            if (ePresence == VALUE_PRESENT)
                continue;
            if (ePresence == VALUE_UNKNOWN)
            {
                bResult = false;
                continue;
            }
        }

        if (!g_pRegistry->WriteString(eRoot, pchPath, pchValueName, szValue))
            bResult = false;
    }
    return bResult;
}

static bool WriteDwordValues(RegistryRoot eRoot, const char* pchPath, KeyValues* pDwordKey, bool bOverwrite)
{
    Assert(pDwordKey);
    if (!pDwordKey)
        return false;

    bool bResult = true;
    for (KeyValues* pValue = pDwordKey->FirstValueKey(); pValue; pValue = pValue->NextValueKey())
    {
        const char* pchValueName = pValue->GetKeyName();
        if (!bOverwrite)
        {
            const EValuePresence ePresence = FindDwordValue(eRoot, pchPath, pchValueName);
            if (ePresence == VALUE_PRESENT)
                continue;
            if (ePresence == VALUE_UNKNOWN)
            {
                bResult = false;
                continue;
            }
        }

        const uint32_t dwValue = static_cast<uint32_t>(pValue->GetIntValue(nullptr, 0));
        if (!g_pRegistry->WriteDWORD(eRoot, pchPath, pchValueName, dwValue))
            bResult = false;
    }
    return bResult;
}

// Copies values from elsewhere in the registry, in both sections alike. A
// source that does not exist is passed over; one that exists but cannot be
// read whole (too long for the copy's buffer) fails the entry rather than
// being copied cut.
static bool WriteStringFromRegKeyValues(RegistryRoot eRoot, const char* pchPath, KeyValues* pStringKey)
{
    Assert(pStringKey);
    if (!pStringKey)
        return false;

    bool bResult = true;
    for (KeyValues* pValue = pStringKey->FirstValueKey(); pValue; pValue = pValue->NextValueKey())
    {
        RegistryRoot eSourceRoot;
        char szSourcePath[COPIED_VALUE_CHARS];
        char szSourceName[COPIED_VALUE_CHARS];
        if (!ParseRegistryPath(pValue->GetStringValue(), &eSourceRoot, szSourcePath, sizeof(szSourcePath), szSourceName,
                               sizeof(szSourceName)))
        {
            bResult = false;
            continue;
        }

        char szCopied[COPIED_VALUE_CHARS];
        const bool bRead =
            g_pRegistry->ReadString(eSourceRoot, szSourcePath, szSourceName, szCopied, sizeof(szCopied)) &&
            memchr(szCopied, '\0', sizeof(szCopied)) != nullptr;
        if (!bRead)
        {
            if (FindValue(eSourceRoot, szSourcePath, szSourceName) != VALUE_ABSENT)
                bResult = false;
            continue;
        }

        if (!g_pRegistry->WriteString(eRoot, pchPath, GetStringValueName(pValue), szCopied))
            bResult = false;
    }
    return bResult;
}

typedef bool (*ValueWriter_t)(RegistryRoot eRoot, const char* pchPath, KeyValues* pKindKey, bool bOverwrite);

// A kind block's own values, then those of its block named after the
// client's language.
static bool WriteKindValues(RegistryRoot eRoot, const char* pchPath, KeyValues* pKindKey, bool bOverwrite,
                            ValueWriter_t pfnWriter)
{
    bool bResult = pfnWriter(eRoot, pchPath, pKindKey, bOverwrite);
    for (KeyValues* pLanguage = pKindKey->FirstBlockKey(); pLanguage; pLanguage = pLanguage->NextBlockKey())
    {
        if (Q_stricmp(pLanguage->GetKeyName(), GetAppLanguage()) == 0)
            bResult = pfnWriter(eRoot, pchPath, pLanguage, bOverwrite) && bResult;
    }
    return bResult;
}

bool ProcessRegistryKey(RegistryRoot eRoot, const char* pchPath, KeyValues* pRegistryKey, bool bOverwrite)
{
    Assert(pchPath && pRegistryKey);
    if (!pchPath || !pRegistryKey)
        return false;

    bool bResult = true;
    for (KeyValues* pKind = pRegistryKey->FirstBlockKey(); pKind; pKind = pKind->NextBlockKey())
    {
        const char* pchKind = pKind->GetKeyName();
        if (Q_stricmp(pchKind, "string") == 0)
            bResult = WriteKindValues(eRoot, pchPath, pKind, bOverwrite, WriteStringValues) && bResult;
        else if (Q_stricmp(pchKind, "dword") == 0)
            bResult = WriteKindValues(eRoot, pchPath, pKind, bOverwrite, WriteDwordValues) && bResult;
        else if (Q_stricmp(pchKind, "string_from_regkey") == 0)
            bResult = WriteStringFromRegKeyValues(eRoot, pchPath, pKind) && bResult;
    }
    return bResult;
}

// ----------------------------------------------------------------- entry ---

const char* const g_pchNotARegistryKeyResult = "skipped: its name is not a registry key path";

bool ParseRegistryEntryName(KeyValues* pEntry, RegistryRoot* peRoot, char* pchKeyPath)
{
    memset(pchKeyPath, 0, REGISTRY_ENTRY_KEY_CHARS);
    return ParseRegistryPath(pEntry->GetKeyName(), peRoot, pchKeyPath, REGISTRY_ENTRY_KEY_CHARS, nullptr, 0);
}

// ----------------------------------------------------------------- undo ---

// The registry value names one undo of an entry has asked to delete. A name
// may stand in several blocks of an entry (a kind block and its language
// block, "string" and "dword"), yet it names one value of the key: that value
// is deleted once, and a second delete, which finds nothing and would fail the
// undo of a value that is gone, is not attempted. A name whose delete failed
// is not tried again either; it counted once. Names compare without regard
// to the case of ASCII letters, as value names do; "(Default)" under "string"
// and "string_from_regkey" is the unnamed value, under any other block a value
// of that name.
typedef CUtlVector<const char*> DeletedNames_t;

static bool WasDeleted(const DeletedNames_t& deletedNames, const char* pchValueName)
{
    for (int i = 0; i < deletedNames.Count(); ++i)
    {
        if (Q_stricmp(deletedNames[i], pchValueName) == 0)
            return true;
    }
    return false;
}

// Deletes the values a block names that this undo has not deleted yet. Under
// "string" and "string_from_regkey" "(Default)" was written as the unnamed
// value, so that is the one deleted.
static bool DeleteBlockValues(RegistryRoot eRoot, const char* pchPath, KeyValues* pBlock, bool bDefaultIsUnnamed,
                              DeletedNames_t& deletedNames)
{
    bool bResult = true;
    for (KeyValues* pValue = pBlock->FirstValueKey(); pValue; pValue = pValue->NextValueKey())
    {
        const char* pchValueName = bDefaultIsUnnamed ? GetStringValueName(pValue) : pValue->GetKeyName();
        if (WasDeleted(deletedNames, pchValueName))
            continue;
        deletedNames.AddToTail(pchValueName);
        if (!g_pRegistry->DeleteValue(eRoot, pchPath, pchValueName))
            bResult = false;
    }
    return bResult;
}

// Whether nothing is left in a key. The first sub key and the first value are
// asked for by name; the enumeration answers nothing for the unnamed value and
// for a name too long for its buffer, so the key's counts have the last word,
// and a key that cannot be counted is kept.
static bool IsKeyEmpty(RegistryRoot eRoot, const char* pchPath)
{
    char szName[EMPTY_KEY_CHECK_CHARS];
    uint32_t dwType = 0;
    if (g_pRegistry->EnumKey(eRoot, pchPath, 0, szName, sizeof(szName)) != 0 ||
        g_pRegistry->EnumValue(eRoot, pchPath, 0, szName, sizeof(szName), &dwType) != 0)
        return false;

    uint32_t cSubKeys = 0;
    uint32_t cchMaxSubKey = 0;
    uint32_t cValues = 0;
    uint32_t cchMaxValueName = 0;
    uint32_t cbMaxData = 0;
    return g_pRegistry->GetSubKeyInfo(eRoot, pchPath, &cSubKeys, &cchMaxSubKey) && cSubKeys == 0 &&
           g_pRegistry->GetValueInfo(eRoot, pchPath, &cValues, &cchMaxValueName, &cbMaxData) && cValues == 0;
}

bool UndoRegistryKey(RegistryRoot eRoot, const char* pchPath, KeyValues* pRegistryKey)
{
    Assert(pchPath && pRegistryKey);
    if (!pchPath || !pRegistryKey)
        return false;

    bool bResult = true;
    DeletedNames_t deletedNames;
    for (KeyValues* pKind = pRegistryKey->FirstBlockKey(); pKind; pKind = pKind->NextBlockKey())
    {
        const char* pchKind = pKind->GetKeyName();
        const bool bDefaultIsUnnamed =
            Q_stricmp(pchKind, "string") == 0 || Q_stricmp(pchKind, "string_from_regkey") == 0;

        for (KeyValues* pLanguage = pKind->FirstBlockKey(); pLanguage; pLanguage = pLanguage->NextBlockKey())
        {
            if (Q_stricmp(pLanguage->GetKeyName(), GetAppLanguage()) == 0)
                bResult = DeleteBlockValues(eRoot, pchPath, pLanguage, bDefaultIsUnnamed, deletedNames) && bResult;
        }
        bResult = DeleteBlockValues(eRoot, pchPath, pKind, bDefaultIsUnnamed, deletedNames) && bResult;
    }

    if (IsKeyEmpty(eRoot, pchPath) && !g_pRegistry->DeleteKey(eRoot, pchPath))
        bResult = false;
    return bResult;
}

// Deletes the values each Registry entry wrote. An entry whose name is not a
// registry path wrote nothing: it is skipped and does not fail.
static bool UndoRegistrySection(const ScriptSection_t& section, KeyValues* pSection, IHostFileSystem*)
{
    bool bResult = true;
    for (KeyValues* pEntry = pSection->FirstBlockKey(); pEntry; pEntry = pEntry->NextBlockKey())
    {
        char szKeyPath[REGISTRY_ENTRY_KEY_CHARS];
        RegistryRoot eRoot;
        if (!ParseRegistryEntryName(pEntry, &eRoot, szKeyPath))
        {
            TraceUndo(section.pchName, pEntry, true, g_pchNotARegistryKeyResult);
            continue;
        }
        const bool bUndone = UndoRegistryKey(eRoot, szKeyPath, pEntry);
        TraceUndo(section.pchName, pEntry, bUndone,
                  bUndone ? "its values deleted"
                          : "failed: a value it names could not be deleted (not there?), or its emptied key could not "
                            "be removed");
        if (!bUndone)
            bResult = false;
    }
    return bResult;
}

// ------------------------------------------------------------ sections ---

// The values of a language block, of the kind of the block around it.
static const ScriptKey_t s_LanguageStringKeys[] = {
    {nullptr, KEY_MATCH_OTHER, KEY_TEXT, nullptr},
    {},
};
static const ScriptKey_t s_LanguageDwordKeys[] = {
    {nullptr, KEY_MATCH_OTHER, KEY_DWORD, nullptr},
    {},
};

// The kind blocks of an entry: a value's name is the registry value's name
// ("(Default)" the unnamed value under "string" and "string_from_regkey").
static const ScriptKey_t s_StringKeys[] = {
    {nullptr, KEY_MATCH_OTHER, KEY_TEXT, nullptr}, // the text, %NAME% references expanded
    {nullptr, KEY_MATCH_LANGUAGE, KEY_BLOCK, s_LanguageStringKeys},
    {},
};
static const ScriptKey_t s_DwordKeys[] = {
    {nullptr, KEY_MATCH_OTHER, KEY_DWORD, nullptr},
    {nullptr, KEY_MATCH_LANGUAGE, KEY_BLOCK, s_LanguageDwordKeys},
    {},
};
static const ScriptKey_t s_StringFromRegKeyKeys[] = {
    {nullptr, KEY_MATCH_OTHER, KEY_REGISTRY_VALUE, nullptr}, // the registry path of the value copied
    {},
};

// An entry's name is the registry key its values are written under.
static const ScriptKey_t s_RegistryEntryKeys[] = {
    {"string", KEY_MATCH_NAME, KEY_BLOCK, s_StringKeys},
    {"dword", KEY_MATCH_NAME, KEY_BLOCK, s_DwordKeys},
    {"string_from_regkey", KEY_MATCH_NAME, KEY_BLOCK, s_StringFromRegKeyKeys},
    {},
};

const ScriptSection_t g_RegistrySection = {
    "Registry",
    nullptr,
    ProcessRegistryKey,
    "Failed on Registry action (appID %d)",
    UndoRegistrySection,
    SECTION_OVERWRITE,
    MARKER_ROOT_NONE,
    s_RegistryEntryKeys,
    0,
};

// Written only where no value of the name is; the uninstall leaves its values.
const ScriptSection_t g_RegistryIfNotPresentSection = {
    "Registry If Not Present",
    nullptr,
    ProcessRegistryKey,
    "Failed on Registry If Not Present action (appID %d)",
    nullptr,
    0,
    MARKER_ROOT_NONE,
    s_RegistryEntryKeys,
    0,
};
