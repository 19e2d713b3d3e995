// A host written in C, as a client built by another compiler sees the
// library: it loads installscript.dll by file name, looks up the six exports
// and calls them as C functions that clean up their own arguments and return
// one-byte booleans. The registry and the host file system it hands in are
// plain structs whose first member points at a table of functions laid out by
// hand, one slot per operation in the order of installscript_api.h; on 32-bit
// Windows each slot takes its object in ECX and removes its own arguments, as
// a compiler's member functions do there.
//
// One script touches every slot the library calls: Registry and Registry If
// Not Present entries with string, dword and string_from_regkey blocks and a
// language block, a File Template entry with a registry variable and its
// run-once marker, a text in two languages, the language list and the
// uninstall. Every call the objects receive is checked on arrival (its object,
// its root, its arguments) and recorded; the records must hold the calls the
// script asks for, in their order, with their arguments. A slot out of order,
// an argument of the wrong width or a convention that leaves the stack
// pointer moved shows as a call of the wrong slot, a wrong object, a wrong
// argument, a moved stack pointer or a crash.
//
// The booleans the objects answer carry set bits above their lowest byte, as
// a compiler may leave them: a library that read four bytes instead of one
// would take each false for true.
//
// ReadBinary and WriteBinary are slots no script reaches (no action reads or
// writes binary values); they must stay uncalled, as must the file system's
// Seek, Tell, Flush, EndOfFile and IsOk.

#include <windows.h>

#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#if defined(__i386__)
// On 32-bit x86 the attribute makes these functions take their first argument in ECX and remove
// their own stack arguments; other targets have a single convention and the macro is empty.
#define THISCALL __attribute__((thiscall))
#else
#define THISCALL
#endif

// A boolean as an object answers it: true or false in the lowest byte, and
// bits set above it.
#define ANSWER(b) ((uint32_t)(0xA5A5A500u | ((b) ? 1u : 0u)))

// The root numbers the library passes as nRoot; ArrivedWell rejects any call whose root lies
// outside 0 to 2.
enum
{
    ROOT_LOCAL_MACHINE = 0,
    ROOT_CURRENT_USER = 1,
    ROOT_CLASSES_ROOT = 2,
};

// The application number handed to every export; it also names the run-once marker key
// Software\Nimbel\Korva\Apps\7301 that main builds.
static const uint32_t APP_ID = 7301;

// ------------------------------------------------------------ failures ---

static int g_cFailures;

// Prints the message and counts it; the program's exit code is 1 whenever g_cFailures is above
// zero.
static void Fail(const char* pchFormat, ...)
{
    va_list args;
    va_start(args, pchFormat);
    fputs("c client: FAILED: ", stdout);
    vprintf(pchFormat, args);
    fputs("\n", stdout);
    va_end(args);
    ++g_cFailures;
}

// The do/while(0) makes the macro one statement, so it stays correct after an if without braces;
// the message arguments are only evaluated when the check fails.
#define CHECK(condition, ...)                                                                                          \
    do                                                                                                                 \
    {                                                                                                                  \
        if (!(condition))                                                                                              \
            Fail(__VA_ARGS__);                                                                                         \
    } while (0)

// ------------------------------------------------------------- records ---

// Every call an object receives, as one line of text, in arrival order.
enum
{
    // At most 400 records of at most 599 characters each; the bounds are fixed, not grown.
    MAX_CALLS = 400,
    CALL_CHARS = 600,
};
static char g_rgchCalls[MAX_CALLS][CALL_CHARS];
static int g_cCalls;

// Once the table holds 400 lines each further call is counted as a failure and dropped, so a
// runaway caller shows as failures rather than as an overflow.
static void Record(const char* pchFormat, ...)
{
    if (g_cCalls == MAX_CALLS)
    {
        Fail("more than %d calls", MAX_CALLS);
        return;
    }
    va_list args;
    va_start(args, pchFormat);
    // vsnprintf cuts a longer line to 599 characters, and a cut line then matches no expected text
    // in ExpectInOrder.
    vsnprintf(g_rgchCalls[g_cCalls++], CALL_CHARS, pchFormat, args);
    va_end(args);
}

// Only the count is reset; old lines are overwritten as new calls arrive.
static void ClearCalls(void)
{
    g_cCalls = 0;
}

static void PrintCalls(void)
{
    for (int i = 0; i < g_cCalls; ++i)
        printf("    %s\n", g_rgchCalls[i]);
}

// Fails unless the records hold these lines in this order (other calls may
// stand between them). The list ends with a null.
static void ExpectInOrder(const char* pchWhat, const char* const* ppchExpected)
{
    // iCall only moves forward, so every expected line must lie after the match of the one before
    // it. For expected A then B against the records B, A, B, A matches at index 1 and B at index
    // 2.
    int iCall = 0;
    for (; *ppchExpected; ++ppchExpected)
    {
        while (iCall < g_cCalls && strcmp(g_rgchCalls[iCall], *ppchExpected) != 0)
            ++iCall;
        if (iCall == g_cCalls)
        {
            Fail("%s: no call '%s' in its place; the calls were:", pchWhat, *ppchExpected);
            PrintCalls();
            return;
        }
        // Steps past the match, so two equal expected lines need two records.
        ++iCall;
    }
}

// How many recorded calls begin with the text.
static int CountCalls(const char* pchPrefix)
{
    // The prefix compare is case-sensitive, unlike the registry's own key and name lookups.
    int c = 0;
    for (int i = 0; i < g_cCalls; ++i)
        c += strncmp(g_rgchCalls[i], pchPrefix, strlen(pchPrefix)) == 0;
    return c;
}

// ------------------------------------------------------------ registry ---

// Values in memory: keys and names compare without regard to case.
enum
{
    // Room for 32 keys and 64 values, paths and names of up to 259 characters, and 600 data bytes
    // a value; going past any of these is a failure.
    MAX_KEYS = 32,
    MAX_VALUES = 64,
    PATH_CHARS = 260,
    DATA_BYTES = 600,
};

typedef struct
{
    // Zero marks a free slot, which CreateKey and SetValue reuse.
    int bUsed;
    int nRoot;
    char szPath[PATH_CHARS];
} Key;

typedef struct
{
    // A value belongs to its key by root and path text only; its key has its own Key slot, which
    // SetValue creates.
    int bUsed;
    int nRoot;
    char szPath[PATH_CHARS];
    char szName[PATH_CHARS];
    uint32_t dwType;
    uint8_t rgubData[DATA_BYTES];
    uint32_t cubData;
} Value;

struct Registry;

typedef struct
{
    // Each slot takes the object first; the boolean answers are 32-bit, so the bits ANSWER sets
    // above the lowest byte really reach the library, while EnumKey and EnumValue answer a name
    // length, 0 for failure.
    uint32_t(THISCALL* ReadString)(struct Registry*, int32_t, const char*, const char*, char*, uint32_t);
    uint32_t(THISCALL* ReadDWORD)(struct Registry*, int32_t, const char*, const char*, uint32_t*);
    uint32_t(THISCALL* ReadBinary)(struct Registry*, int32_t, const char*, const char*, void*, uint32_t*);
    uint32_t(THISCALL* WriteString)(struct Registry*, int32_t, const char*, const char*, const char*);
    uint32_t(THISCALL* WriteDWORD)(struct Registry*, int32_t, const char*, const char*, uint32_t);
    uint32_t(THISCALL* WriteBinary)(struct Registry*, int32_t, const char*, const char*, const void*, uint32_t);
    uint32_t(THISCALL* DeleteValue)(struct Registry*, int32_t, const char*, const char*);
    uint32_t(THISCALL* DeleteKey)(struct Registry*, int32_t, const char*);
    uint32_t(THISCALL* GetSubKeyInfo)(struct Registry*, int32_t, const char*, uint32_t*, uint32_t*);
    uint32_t(THISCALL* GetValueInfo)(struct Registry*, int32_t, const char*, uint32_t*, uint32_t*, uint32_t*);
    int32_t(THISCALL* EnumKey)(struct Registry*, int32_t, const char*, uint32_t, char*, uint32_t);
    int32_t(THISCALL* EnumValue)(struct Registry*, int32_t, const char*, uint32_t, char*, uint32_t, uint32_t*);
} RegistryVtbl;

typedef struct Registry
{
    // Must stay the first member: the library finds the table through the object's first
    // pointer-sized field.
    const RegistryVtbl* pVtbl; // all the library sees of the object
    Key rgKeys[MAX_KEYS];
    Value rgValues[MAX_VALUES];
} Registry;

// The one registry object; every helper below works on it directly, so a call's pThis is only
// compared with it.
static Registry g_registry;

// Whether a call came with the registry as its object and a root the
// interface knows, and a key path.
static int ArrivedWell(const char* pchSlot, Registry* pThis, int32_t nRoot, const char* pchKey)
{
    // A pointer compare catches an object that arrived in the wrong register or stack slot.
    if (pThis != &g_registry)
    {
        Fail("%s arrived with the object %p, not the registry %p", pchSlot, (void*)pThis, (void*)&g_registry);
        return 0;
    }
    // The key path may be empty but not null; the name and output pointers are checked by each
    // slot itself.
    if (nRoot < ROOT_LOCAL_MACHINE || nRoot > ROOT_CLASSES_ROOT || !pchKey)
    {
        Fail("%s arrived with root %d and key %p", pchSlot, (int)nRoot, (const void*)pchKey);
        return 0;
    }
    return 1;
}

static Key* FindKey(int nRoot, const char* pchPath)
{
    for (int i = 0; i < MAX_KEYS; ++i)
    {
        Key* pKey = &g_registry.rgKeys[i];
        // _stricmp makes the lookup ignore case, as the system's registry does; the first matching
        // slot wins.
        if (pKey->bUsed && pKey->nRoot == nRoot && _stricmp(pKey->szPath, pchPath) == 0)
            return pKey;
    }
    return NULL;
}

// Creates a key and every missing key above it, as a creating open does.
static void CreateKey(int nRoot, const char* pchPath)
{
    char szPath[PATH_CHARS];
    // A local copy, since the loop writes terminators into it; a path longer than 259 characters
    // is cut here.
    snprintf(szPath, sizeof(szPath), "%s", pchPath);
    // At each backslash and at the end the text is cut there for the lookup, so "A\B\C" checks
    // and, where missing, creates "A", then "A\B", then "A\B\C".
    for (char* pch = szPath;; ++pch)
    {
        if (*pch != '\\' && *pch != '\0')
            continue;
        const char chEnd = *pch;
        *pch = '\0';
        if (!FindKey(nRoot, szPath))
        {
            int i = 0;
            // Takes the first free slot.
            while (i < MAX_KEYS && g_registry.rgKeys[i].bUsed)
                ++i;
            if (i == MAX_KEYS)
            {
                Fail("more than %d keys", MAX_KEYS);
                return;
            }
            g_registry.rgKeys[i].bUsed = 1;
            g_registry.rgKeys[i].nRoot = nRoot;
            snprintf(g_registry.rgKeys[i].szPath, PATH_CHARS, "%s", szPath);
        }
        // At the end of the path everything exists; otherwise the backslash is put back and the
        // walk goes on.
        if (chEnd == '\0')
            return;
        *pch = chEnd;
    }
}

static Value* FindValue(int nRoot, const char* pchPath, const char* pchName)
{
    for (int i = 0; i < MAX_VALUES; ++i)
    {
        Value* pValue = &g_registry.rgValues[i];
        // Root, key path and name must all match, the last two without regard to case.
        if (pValue->bUsed && pValue->nRoot == nRoot && _stricmp(pValue->szPath, pchPath) == 0 &&
            _stricmp(pValue->szName, pchName) == 0)
            return pValue;
    }
    return NULL;
}

static void SetValue(int nRoot, const char* pchPath, const char* pchName, uint32_t dwType, const void* pData,
                     uint32_t cubData)
{
    // The key is created before the fit is checked, so a value that fails to fit still leaves its
    // key behind.
    CreateKey(nRoot, pchPath);
    Value* pValue = FindValue(nRoot, pchPath, pchName);
    // The search for a free slot runs only when no value of that name exists; an existing value is
    // overwritten in place.
    for (int i = 0; !pValue && i < MAX_VALUES; ++i)
    {
        if (!g_registry.rgValues[i].bUsed)
            pValue = &g_registry.rgValues[i];
    }
    // Nothing of the value is written on failure, and the old data of an existing value stays.
    if (!pValue || cubData > DATA_BYTES)
    {
        Fail("no room for the value %s\\%s", pchPath, pchName);
        return;
    }
    pValue->bUsed = 1;
    pValue->nRoot = nRoot;
    snprintf(pValue->szPath, PATH_CHARS, "%s", pchPath);
    snprintf(pValue->szName, PATH_CHARS, "%s", pchName);
    pValue->dwType = dwType;
    memcpy(pValue->rgubData, pData, cubData);
    pValue->cubData = cubData;
}

static void SetString(int nRoot, const char* pchPath, const char* pchName, const char* pchText)
{
    // The terminator is stored as data, so "Hello" takes 6 bytes, and ReadString's size check and
    // GetValueInfo's byte maximum both count it.
    SetValue(nRoot, pchPath, pchName, REG_SZ, pchText, (uint32_t)strlen(pchText) + 1);
}

// The n-th key directly below a key, or the n-th value of a key.
static Key* NthSubKey(int nRoot, const char* pchPath, uint32_t n, const char** ppchName)
{
    const size_t cchPath = strlen(pchPath);
    for (int i = 0; i < MAX_KEYS; ++i)
    {
        Key* pKey = &g_registry.rgKeys[i];
        // Only direct children match: the path must start with the parent, go on with a backslash
        // and hold no backslash after it. Under "Software\CClient", "Software\CClient\Values"
        // matches, "Software\CClient\Values\X" does not.
        if (!pKey->bUsed || pKey->nRoot != nRoot || _strnicmp(pKey->szPath, pchPath, cchPath) != 0 ||
            pKey->szPath[cchPath] != '\\' || strchr(pKey->szPath + cchPath + 1, '\\'))
            continue;
        // Counts the matches down; the match met when n reaches zero is the n-th, from 0, in slot
        // order.
        if (n-- == 0)
        {
            *ppchName = pKey->szPath + cchPath + 1;
            return pKey;
        }
    }
    return NULL;
}

static Value* NthValue(int nRoot, const char* pchPath, uint32_t n)
{
    for (int i = 0; i < MAX_VALUES; ++i)
    {
        Value* pValue = &g_registry.rgValues[i];
        // The countdown stands last in the condition, so the && stops it from counting slots that
        // do not match.
        if (pValue->bUsed && pValue->nRoot == nRoot && _stricmp(pValue->szPath, pchPath) == 0 && n-- == 0)
            return pValue;
    }
    return NULL;
}

static uint32_t THISCALL ReadString(Registry* pThis, int32_t nRoot, const char* pchKey, const char* pchName,
                                    char* pchOut, uint32_t cubOut)
{
    // A call whose arguments fail the checks is counted as a failure and never recorded.
    if (!ArrivedWell("ReadString", pThis, nRoot, pchKey) || !pchName || !pchOut)
        return ANSWER(0);
    Record("ReadString(%d, \"%s\", \"%s\", %u)", (int)nRoot, pchKey, pchName, (unsigned)cubOut);
    const Value* pValue = FindValue(nRoot, pchKey, pchName);
    // The stored size includes the terminator, so "the source" needs 11 bytes and fits the 255 the
    // install expects the library to offer.
    if (!pValue || pValue->dwType != REG_SZ || pValue->cubData > cubOut)
        return ANSWER(0);
    // The terminator is copied with the text; the bytes of the buffer after it are left untouched.
    memcpy(pchOut, pValue->rgubData, pValue->cubData);
    return ANSWER(1);
}

static uint32_t THISCALL ReadDWORD(Registry* pThis, int32_t nRoot, const char* pchKey, const char* pchName,
                                   uint32_t* pdwOut)
{
    if (!ArrivedWell("ReadDWORD", pThis, nRoot, pchKey) || !pchName || !pdwOut)
        return ANSWER(0);
    Record("ReadDWORD(%d, \"%s\", \"%s\")", (int)nRoot, pchKey, pchName);
    const Value* pValue = FindValue(nRoot, pchKey, pchName);
    if (!pValue || pValue->dwType != REG_DWORD)
        return ANSWER(0);
    // Always 4 bytes: only WriteDWORD stores REG_DWORD values, and it stores 4.
    memcpy(pdwOut, pValue->rgubData, 4);
    return ANSWER(1);
}

static uint32_t THISCALL ReadBinary(Registry* pThis, int32_t nRoot, const char* pchKey, const char* pchName, void* pOut,
                                    uint32_t* pcubOut)
{
    (void)pThis, (void)pOut, (void)pcubOut;
    // Fails the test without recording, so the call shows among the failures but not in the call
    // lists.
    Fail("ReadBinary was called (root %d, key %s, name %s): no action reads binary values", (int)nRoot,
         pchKey ? pchKey : "(null)", pchName ? pchName : "(null)");
    return ANSWER(0);
}

static uint32_t THISCALL WriteString(Registry* pThis, int32_t nRoot, const char* pchKey, const char* pchName,
                                     const char* pchText)
{
    if (!ArrivedWell("WriteString", pThis, nRoot, pchKey) || !pchName || !pchText)
        return ANSWER(0);
    Record("WriteString(%d, \"%s\", \"%s\", \"%s\")", (int)nRoot, pchKey, pchName, pchText);
    SetString(nRoot, pchKey, pchName, pchText);
    return ANSWER(1);
}

static uint32_t THISCALL WriteDWORD(Registry* pThis, int32_t nRoot, const char* pchKey, const char* pchName,
                                    uint32_t dwValue)
{
    if (!ArrivedWell("WriteDWORD", pThis, nRoot, pchKey) || !pchName)
        return ANSWER(0);
    Record("WriteDWORD(%d, \"%s\", \"%s\", %u)", (int)nRoot, pchKey, pchName, (unsigned)dwValue);
    // Stores the four bytes of the argument in this machine's byte order.
    SetValue(nRoot, pchKey, pchName, REG_DWORD, &dwValue, 4);
    return ANSWER(1);
}

static uint32_t THISCALL WriteBinary(Registry* pThis, int32_t nRoot, const char* pchKey, const char* pchName,
                                     const void* pData, uint32_t cubData)
{
    (void)pThis, (void)pData, (void)cubData;
    Fail("WriteBinary was called (root %d, key %s, name %s): no action writes binary values", (int)nRoot,
         pchKey ? pchKey : "(null)", pchName ? pchName : "(null)");
    return ANSWER(0);
}

// As on Windows, the key is created first, so a delete under a missing key
// leaves it created and fails.
static uint32_t THISCALL DeleteValue(Registry* pThis, int32_t nRoot, const char* pchKey, const char* pchName)
{
    if (!ArrivedWell("DeleteValue", pThis, nRoot, pchKey) || !pchName)
        return ANSWER(0);
    Record("DeleteValue(%d, \"%s\", \"%s\")", (int)nRoot, pchKey, pchName);
    // The key is created before the lookup, so even a failed delete leaves the key in place.
    CreateKey(nRoot, pchKey);
    Value* pValue = FindValue(nRoot, pchKey, pchName);
    if (!pValue)
        return ANSWER(0);
    // Freeing the slot is the whole delete; the key slot stays.
    pValue->bUsed = 0;
    return ANSWER(1);
}

// The key goes with its values and every key below it.
static uint32_t THISCALL DeleteKey(Registry* pThis, int32_t nRoot, const char* pchKey)
{
    if (!ArrivedWell("DeleteKey", pThis, nRoot, pchKey))
        return ANSWER(0);
    Record("DeleteKey(%d, \"%s\")", (int)nRoot, pchKey);
    // The call is recorded even when the key is missing, and the answer is then false.
    if (!FindKey(nRoot, pchKey))
        return ANSWER(0);
    const size_t cchKey = strlen(pchKey);
    for (int i = 0; i < MAX_KEYS; ++i)
    {
        Key* pKey = &g_registry.rgKeys[i];
        // The prefix must end at the path's end or at a backslash, so deleting "Values" takes
        // "Values" and "Values\X" but not "ValuesOld".
        if (pKey->bUsed && pKey->nRoot == nRoot && _strnicmp(pKey->szPath, pchKey, cchKey) == 0 &&
            (pKey->szPath[cchKey] == '\0' || pKey->szPath[cchKey] == '\\'))
            pKey->bUsed = 0;
    }
    // Values go by the same rule, those of the key and of every key below it.
    for (int i = 0; i < MAX_VALUES; ++i)
    {
        Value* pValue = &g_registry.rgValues[i];
        if (pValue->bUsed && pValue->nRoot == nRoot && _strnicmp(pValue->szPath, pchKey, cchKey) == 0 &&
            (pValue->szPath[cchKey] == '\0' || pValue->szPath[cchKey] == '\\'))
            pValue->bUsed = 0;
    }
    return ANSWER(1);
}

static uint32_t THISCALL GetSubKeyInfo(Registry* pThis, int32_t nRoot, const char* pchKey, uint32_t* pcSubKeys,
                                       uint32_t* pcchMaxSubKeyLen)
{
    if (!ArrivedWell("GetSubKeyInfo", pThis, nRoot, pchKey) || !pcSubKeys || !pcchMaxSubKeyLen)
        return ANSWER(0);
    Record("GetSubKeyInfo(%d, \"%s\")", (int)nRoot, pchKey);
    if (!FindKey(nRoot, pchKey))
        return ANSWER(0);
    uint32_t cSubKeys = 0;
    uint32_t cchMax = 0;
    const char* pchName;
    // Asks NthSubKey for index 0, 1, 2 and on until it finds none, so the count is the number of
    // direct children; the maximum is in characters without the terminator.
    while (NthSubKey(nRoot, pchKey, cSubKeys, &pchName))
    {
        if (strlen(pchName) > cchMax)
            cchMax = (uint32_t)strlen(pchName);
        ++cSubKeys;
    }
    *pcSubKeys = cSubKeys;
    *pcchMaxSubKeyLen = cchMax;
    return ANSWER(1);
}

static uint32_t THISCALL GetValueInfo(Registry* pThis, int32_t nRoot, const char* pchKey, uint32_t* pcValues,
                                      uint32_t* pcchMaxValueNameLen, uint32_t* pcbMaxValueLen)
{
    if (!ArrivedWell("GetValueInfo", pThis, nRoot, pchKey) || !pcValues || !pcchMaxValueNameLen || !pcbMaxValueLen)
        return ANSWER(0);
    Record("GetValueInfo(%d, \"%s\")", (int)nRoot, pchKey);
    if (!FindKey(nRoot, pchKey))
        return ANSWER(0);
    uint32_t cValues = 0;
    uint32_t cchMaxName = 0;
    uint32_t cbMaxData = 0;
    // Walks the values the same way; for a string the byte maximum includes its terminator.
    for (const Value* pValue; (pValue = NthValue(nRoot, pchKey, cValues)) != NULL; ++cValues)
    {
        if (strlen(pValue->szName) > cchMaxName)
            cchMaxName = (uint32_t)strlen(pValue->szName);
        if (pValue->cubData > cbMaxData)
            cbMaxData = pValue->cubData;
    }
    *pcValues = cValues;
    *pcchMaxValueNameLen = cchMaxName;
    *pcbMaxValueLen = cbMaxData;
    return ANSWER(1);
}

static int32_t THISCALL EnumKey(Registry* pThis, int32_t nRoot, const char* pchKey, uint32_t iIndex, char* pchName,
                                uint32_t cchName)
{
    if (!ArrivedWell("EnumKey", pThis, nRoot, pchKey) || !pchName)
        return 0;
    Record("EnumKey(%d, \"%s\", %u, %u)", (int)nRoot, pchKey, (unsigned)iIndex, (unsigned)cchName);
    const char* pchSubKey;
    // The name needs room for its terminator too: a name of 6 characters needs a room of at least
    // 7.
    if (!NthSubKey(nRoot, pchKey, iIndex, &pchSubKey) || strlen(pchSubKey) >= cchName)
        return 0;
    strcpy(pchName, pchSubKey);
    // The answer is the name's length; 0 stands for failure, which leaves an empty name
    // unreported.
    return (int32_t)strlen(pchSubKey);
}

static int32_t THISCALL EnumValue(Registry* pThis, int32_t nRoot, const char* pchKey, uint32_t iIndex, char* pchName,
                                  uint32_t cchName, uint32_t* pdwType)
{
    if (!ArrivedWell("EnumValue", pThis, nRoot, pchKey) || !pchName || !pdwType)
        return 0;
    Record("EnumValue(%d, \"%s\", %u, %u)", (int)nRoot, pchKey, (unsigned)iIndex, (unsigned)cchName);
    const Value* pValue = NthValue(nRoot, pchKey, iIndex);
    // The same fit rule as EnumKey: the install expects a room of 5 for the key Settings, whose
    // only value then is Kept, and its 4 characters fit since 4 is below 5.
    if (!pValue || strlen(pValue->szName) >= cchName)
        return 0;
    strcpy(pchName, pValue->szName);
    *pdwType = pValue->dwType;
    return (int32_t)strlen(pValue->szName);
}

// Positional: the functions must stand in the order of RegistryVtbl's fields, or the library calls
// the wrong slot.
static const RegistryVtbl s_registryVtbl = {
    ReadString,  ReadDWORD, ReadBinary,    WriteString,  WriteDWORD, WriteBinary,
    DeleteValue, DeleteKey, GetSubKeyInfo, GetValueInfo, EnumKey,    EnumValue,
};

// ------------------------------------------------------ host file system ---

struct FileSystem;

typedef struct
{
    // A file handle is the C runtime's FILE pointer passed as void pointer; Open makes it and
    // Close ends it.
    int32_t(THISCALL* Read)(struct FileSystem*, void*, int32_t, void*);
    int32_t(THISCALL* Write)(struct FileSystem*, const void*, int32_t, void*);
    void*(THISCALL* Open)(struct FileSystem*, const char*, const char*, const char*);
    void(THISCALL* Close)(struct FileSystem*, void*);
    void(THISCALL* Seek)(struct FileSystem*, void*, int32_t, int32_t);
    uint32_t(THISCALL* Tell)(struct FileSystem*, void*);
    void(THISCALL* Flush)(struct FileSystem*, void*);
    uint32_t(THISCALL* Size)(struct FileSystem*, void*);
    uint32_t(THISCALL* EndOfFile)(struct FileSystem*, void*);
    uint32_t(THISCALL* IsOk)(struct FileSystem*, void*);
    uint32_t(THISCALL* FileExists)(struct FileSystem*, const char*, const char*);
} FileSystemVtbl;

typedef struct FileSystem
{
    const FileSystemVtbl* pVtbl;
    // main also builds the script, template and output paths from this folder.
    char szFolder[MAX_PATH]; // shown as <dir> in the records
} FileSystem;

static FileSystem g_fileSystem;

// A path as recorded: the test's folder shown as <dir>.
static const char* Shown(const char* pchPath, char* pchOut, size_t cchOut)
{
    const size_t cchFolder = strlen(g_fileSystem.szFolder);
    // A case-insensitive prefix compare, so "<folder>\config.tmpl" is recorded as
    // "<dir>\config.tmpl" and the records do not depend on the temporary folder's name.
    if (pchPath && _strnicmp(pchPath, g_fileSystem.szFolder, cchFolder) == 0)
        snprintf(pchOut, cchOut, "<dir>%s", pchPath + cchFolder);
    else
        snprintf(pchOut, cchOut, "%s", pchPath ? pchPath : "(null)");
    return pchOut;
}

static int FileArrivedWell(const char* pchSlot, FileSystem* pThis)
{
    // The file system's calls carry no root or key, so only the object is checked.
    if (pThis == &g_fileSystem)
        return 1;
    Fail("%s arrived with the object %p, not the file system %p", pchSlot, (void*)pThis, (void*)&g_fileSystem);
    return 0;
}

static int32_t THISCALL FsRead(FileSystem* pThis, void* pOut, int32_t nSize, void* hFile)
{
    if (!FileArrivedWell("Read", pThis) || !pOut || !hFile || nSize < 0)
        return 0;
    Record("Read(%d)", (int)nSize);
    // The answer is the count of bytes fread gave, which can be below nSize at the end of the
    // file.
    return (int32_t)fread(pOut, 1, (size_t)nSize, (FILE*)hFile);
}

static int32_t THISCALL FsWrite(FileSystem* pThis, const void* pIn, int32_t nSize, void* hFile)
{
    if (!FileArrivedWell("Write", pThis) || !pIn || !hFile || nSize < 0)
        return 0;
    // The precision argument prints exactly nSize bytes, since the data need not end in a
    // terminator.
    Record("Write(%d, \"%.*s\")", (int)nSize, (int)nSize, (const char*)pIn);
    return fwrite(pIn, 1, (size_t)nSize, (FILE*)hFile) == (size_t)nSize ? nSize + 1 : 0;
}

static void* THISCALL FsOpen(FileSystem* pThis, const char* pchName, const char* pchMode, const char* pchPathID)
{
    char szShown[MAX_PATH + 8];
    if (!FileArrivedWell("Open", pThis) || !pchName || !pchMode)
        return NULL;
    Record("Open(\"%s\", \"%s\", %s)", Shown(pchName, szShown, sizeof(szShown)), pchMode,
           pchPathID ? pchPathID : "null");
    // The real file is opened with the mode as given, such as "rb" for the template or "w+b" for
    // the output; a failing fopen gives the library a null handle.
    return fopen(pchName, pchMode);
}

static void THISCALL FsClose(FileSystem* pThis, void* hFile)
{
    if (!FileArrivedWell("Close", pThis) || !hFile)
        return;
    Record("Close()");
    // The FILE pointer is no longer valid after this.
    fclose((FILE*)hFile);
}

static void THISCALL FsSeek(FileSystem* pThis, void* hFile, int32_t nPosition, int32_t eSeekType)
{
    (void)pThis, (void)hFile;
    // The library never seeks, so this slot must never run.
    Fail("Seek was called (%d, %d): the library never seeks", (int)nPosition, (int)eSeekType);
}

static uint32_t THISCALL FsTell(FileSystem* pThis, void* hFile)
{
    (void)pThis, (void)hFile;
    Fail("Tell was called: the library never asks a position");
    return 0;
}

static void THISCALL FsFlush(FileSystem* pThis, void* hFile)
{
    (void)pThis, (void)hFile;
    Fail("Flush was called: the library never flushes a host file");
}

static uint32_t THISCALL FsSize(FileSystem* pThis, void* hFile)
{
    if (!FileArrivedWell("Size", pThis) || !hFile)
        return 0;
    Record("Size()");
    FILE* pFile = (FILE*)hFile;
    // The current position is saved and restored around the seek to the end, so asking the size
    // does not move a read already under way.
    const long nAt = ftell(pFile);
    fseek(pFile, 0, SEEK_END);
    const long nSize = ftell(pFile);
    fseek(pFile, nAt, SEEK_SET);
    return (uint32_t)nSize;
}

static uint32_t THISCALL FsEndOfFile(FileSystem* pThis, void* hFile)
{
    (void)pThis, (void)hFile;
    Fail("EndOfFile was called: the library never asks it");
    return ANSWER(0);
}

static uint32_t THISCALL FsIsOk(FileSystem* pThis, void* hFile)
{
    (void)pThis, (void)hFile;
    Fail("IsOk was called: the library never asks it");
    return ANSWER(0);
}

static uint32_t THISCALL FsFileExists(FileSystem* pThis, const char* pchName, const char* pchPathID)
{
    char szShown[MAX_PATH + 8];
    if (!FileArrivedWell("FileExists", pThis) || !pchName)
        return ANSWER(0);
    Record("FileExists(\"%s\", %s)", Shown(pchName, szShown, sizeof(szShown)), pchPathID ? pchPathID : "null");
    // Checks the real file system by the file's attributes, and answers with bits above the lowest
    // byte like every other boolean.
    return ANSWER(GetFileAttributesA(pchName) != INVALID_FILE_ATTRIBUTES);
}

// Positional like the registry's table: the order must be that of FileSystemVtbl.
static const FileSystemVtbl s_fileSystemVtbl = {
    FsRead, FsWrite, FsOpen, FsClose, FsSeek, FsTell, FsFlush, FsSize, FsEndOfFile, FsIsOk, FsFileExists,
};

// ------------------------------------------------------------- exports ---

typedef uint8_t (*RunInstallScript_t)(void*, uint32_t, const char*, const char*);
// Plain C function pointers: on 32-bit x86 the caller removes the arguments, and a uint8_t answer
// is read from the lowest byte only.
typedef uint8_t (*GetInstallScriptString_t)(void*, uint32_t, const char*, const char*, const char*, const char*, char*,
                                            uint32_t);
// Answers a list made by the library and its length through the pointer; the list is freed through
// the runtime's allocator further down.
typedef int32_t* (*GetInstallScriptSupportedLanguages_t)(const char*, int32_t*);
typedef uint8_t (*IsInstallScriptDone_t)(void);
typedef void (*SetRegistryInterface_t)(void*);

// The allocator's table as the runtime library lays it out; the client frees
// the language list through its Free(void*) and counts blocks with GetStats.
typedef struct
{
    // Must match the runtime's layout field for field, since GetStats fills it.
    size_t nLiveBlocks;
    size_t nLiveBytes;
    size_t nTotalAllocations;
} MemAllocStats;

struct MemAlloc;
typedef struct
{
    // Each slot takes the allocator object first, as the registry's slots do; the order is the
    // runtime's, and only GetStats and Free are called.
    void*(THISCALL* AllocTagged)(struct MemAlloc*, size_t, const char*, int, int);
    void*(THISCALL* Alloc)(struct MemAlloc*, size_t);
    void*(THISCALL* ReallocTagged)(struct MemAlloc*, void*, size_t, const char*, int);
    void*(THISCALL* Realloc)(struct MemAlloc*, void*, size_t);
    void(THISCALL* GetStats)(struct MemAlloc*, MemAllocStats*);
    void(THISCALL* FreeKind)(struct MemAlloc*, void*, int);
    void(THISCALL* Free)(struct MemAlloc*, void*);
} MemAllocVtbl;
typedef struct MemAlloc
{
    const MemAllocVtbl* pVtbl;
} MemAlloc;

// On 32-bit Windows the stack pointer must be where it was before each call:
// the exports leave their arguments for the caller to remove. The client is
// built so that the stack pointer does not move within a function body, so
// a difference is the callee's doing.
#if defined(__i386__)
#define READ_STACK_POINTER(v) __asm__ volatile("movl %%esp, %0" : "=r"(v) : : "memory")
// On 32-bit x86 the stack pointer is read before and after the call; an export that removed its
// own arguments would leave it higher, for example by 16 bytes for RunInstallScript's four 4-byte
// arguments.
#define CALL_EXPORT(...)                                                                                               \
    do                                                                                                                 \
    {                                                                                                                  \
        uintptr_t spBefore, spAfter;                                                                                   \
        READ_STACK_POINTER(spBefore);                                                                                  \
        __VA_ARGS__;                                                                                                   \
        READ_STACK_POINTER(spAfter);                                                                                   \
        CHECK(spBefore == spAfter, "%s moved the stack pointer by %d bytes", #__VA_ARGS__, (int)(spAfter - spBefore)); \
    } while (0)
#else
// Elsewhere the call stands alone and nothing is checked.
#define CALL_EXPORT(...) __VA_ARGS__
#endif

// A boolean export's answer: exactly 1 or exactly 0.
static void ExpectBool(const char* pchWhat, uint8_t bResult, int bExpected)
{
    // The whole byte is compared, so a byte of 2 or of 0xA5 passes for neither true nor false.
    CHECK(bResult == (bExpected ? 1 : 0), "%s returned the byte %u, expected %d", pchWhat, (unsigned)bResult,
          bExpected);
}

static void* Export(HMODULE hModule, const char* pchName)
{
    void* pfn = (void*)GetProcAddress(hModule, pchName);
    // A missing export is a failure; main stops after the lookups before calling through a null
    // pointer.
    CHECK(pfn != NULL, "installscript.dll has no export %s", pchName);
    return pfn;
}

// -------------------------------------------------------------- script ---

static const char s_szScript[] =
    "\"InstallScript\"\n"
    "{\n"
    "  \"Registry\"\n"
    "  {\n"
    "    \"HKEY_CURRENT_USER\\\\Software\\\\CClient\\\\Values\"\n"
    "    {\n"
    "      \"string\"\n"
    "      {\n"
    "        \"Folder\" \"%INSTALLDIR%\\\\game\"\n"
    "        \"Greeting\" \"Hello\"\n"
    "        \"german\" { \"Greeting\" \"Hallo\" }\n"
    "        \"french\" { \"Greeting\" \"Bonjour\" }\n"
    "      }\n"
    "      \"dword\"\n"
    "      {\n"
    "        \"Count\" \"42\"\n"
    "        \"german\" { \"Level\" \"7\" }\n"
    "      }\n"
    "      \"string_from_regkey\" { \"Copied\" \"HKLM\\\\Software\\\\CClient\\\\Source\\\\Origin\" }\n"
    "    }\n"
    "  }\n"
    "  \"Registry If Not Present\"\n"
    "  {\n"
    "    \"HKCU\\\\Software\\\\CClient\\\\Settings\"\n"
    "    {\n"
    "      \"string\" { \"Kept\" \"new text\" \"Fresh\" \"fresh text\" }\n"
    "      \"dword\" { \"Volume\" \"80\" }\n"
    "    }\n"
    "  }\n"
    "  \"File Template\"\n"
    "  {\n"
    "    \"Config\"\n"
    "    {\n"
    "      \"template_file\" \"%INSTALLDIR%\\\\config.tmpl\"\n"
    "      \"output_file\" \"%INSTALLDIR%\\\\cfg\\\\config.txt\"\n"
    "      \"CCLIENT_ORIGIN\" \"HKLM\\\\Software\\\\CClient\\\\Source\\\\Origin\"\n"
    "    }\n"
    "  }\n"
    "  \"Strings\"\n"
    "  {\n"
    "    \"string\" { \"title\" \"Hello from C\" \"german\" { \"title\" \"Hallo aus C\" } }\n"
    "  }\n"
    "}\n";

// The variable's name is the one the File Template entry of the script names, and expanding it
// must give the text of s_szGenerated.
static const char s_szTemplate[] = "origin=%CCLIENT_ORIGIN%\n";
// Origin's value as main stores it under HKLM, the source the template's variable reads.
static const char s_szGenerated[] = "origin=the source\n";

static int WriteTextFile(const char* pchPath, const char* pchText)
{
    // Binary mode, so each "\n" stays one byte and the sizes the library reads match the text.
    FILE* pFile = fopen(pchPath, "wb");
    if (!pFile)
        return 0;
    const int bWritten = fwrite(pchText, 1, strlen(pchText), pFile) == strlen(pchText);
    // Fails if either the write came up short or the close did.
    return fclose(pFile) == 0 && bWritten;
}

static int FileHolds(const char* pchPath, const char* pchText)
{
    char rgch[256] = {0};
    FILE* pFile = fopen(pchPath, "rb");
    if (!pFile)
        return 0;
    // At most 255 bytes are read, and the text must match in length as well as in bytes.
    const size_t cch = fread(rgch, 1, sizeof(rgch) - 1, pFile);
    fclose(pFile);
    return cch == strlen(pchText) && memcmp(rgch, pchText, cch) == 0;
}

// ---------------------------------------------------------------- main ---

int main(void)
{
    // The library beside this program.
    char szLibrary[MAX_PATH];
    const DWORD cchProgram = GetModuleFileNameA(NULL, szLibrary, sizeof(szLibrary));
    char* pchSlash = strrchr(szLibrary, '\\');
    // A count equal to the buffer's size means the name was cut, so such a path is refused.
    if (cchProgram == 0 || cchProgram >= sizeof(szLibrary) || !pchSlash)
    {
        Fail("cannot tell this program's folder");
        return 1;
    }
    // Overwrites the program's file name after the last backslash with the library's.
    snprintf(pchSlash + 1, sizeof(szLibrary) - (size_t)(pchSlash + 1 - szLibrary), "installscript.dll");
    HMODULE hLibrary = LoadLibraryA(szLibrary);
    if (!hLibrary)
    {
        Fail("LoadLibraryA(%s) failed with error %lu", szLibrary, GetLastError());
        return 1;
    }
    RunInstallScript_t pfnRun = (RunInstallScript_t)Export(hLibrary, "RunInstallScript");
    RunInstallScript_t pfnCleanUp = (RunInstallScript_t)Export(hLibrary, "RunInstallScriptCleanUp");
    GetInstallScriptString_t pfnString = (GetInstallScriptString_t)Export(hLibrary, "GetInstallScriptString");
    GetInstallScriptSupportedLanguages_t pfnLanguages =
        (GetInstallScriptSupportedLanguages_t)Export(hLibrary, "GetInstallScriptSupportedLanguages");
    IsInstallScriptDone_t pfnDone = (IsInstallScriptDone_t)Export(hLibrary, "IsInstallScriptDone");
    SetRegistryInterface_t pfnSetRegistry = (SetRegistryInterface_t)Export(hLibrary, "SetRegistryInterface");
    // GetModuleHandleA only finds a module already in the process; nothing is loaded here.
    HMODULE hRuntime = GetModuleHandleA("brendo_s.dll");
    // g_pMemAlloc is a data export: GetProcAddress gives the address of the pointer variable,
    // hence the double pointer.
    MemAlloc** ppMemAlloc = hRuntime ? (MemAlloc**)(void*)GetProcAddress(hRuntime, "g_pMemAlloc") : NULL;
    CHECK(ppMemAlloc && *ppMemAlloc, "brendo_s.dll has no g_pMemAlloc");
    // Any missing export stops the test here, before anything is called through it.
    if (g_cFailures)
        return 1;

    // A folder of the test's own, with the script and the template.
    char szTemp[MAX_PATH];
    GetTempPathA(sizeof(szTemp), szTemp);
    // The process ID in the folder's name keeps two runs at once apart.
    snprintf(g_fileSystem.szFolder, sizeof(g_fileSystem.szFolder), "%scclient-%lu", szTemp, GetCurrentProcessId());
    const char* pchFolder = g_fileSystem.szFolder;
    char szScript[MAX_PATH], szTemplate[MAX_PATH], szOutput[MAX_PATH], szOutputFolder[MAX_PATH];
    snprintf(szScript, sizeof(szScript), "%s\\installscript.kv", pchFolder);
    snprintf(szTemplate, sizeof(szTemplate), "%s\\config.tmpl", pchFolder);
    snprintf(szOutputFolder, sizeof(szOutputFolder), "%s\\cfg", pchFolder);
    snprintf(szOutput, sizeof(szOutput), "%s\\config.txt", szOutputFolder);
    // A run that crashed may have left the folder and its output behind.
    DeleteFileA(szOutput);
    // A folder left by an earlier run is accepted; the script and template are written over.
    if ((!CreateDirectoryA(pchFolder, NULL) && GetLastError() != ERROR_ALREADY_EXISTS) ||
        !WriteTextFile(szScript, s_szScript) || !WriteTextFile(szTemplate, s_szTemplate))
    {
        Fail("cannot set up %s", pchFolder);
        return 1;
    }

    // The registry the script starts from: the client runs in German, a
    // source value to copy, and a setting the player changed.
    g_registry.pVtbl = &s_registryVtbl;
    // Both tables must be set before any export can call through an object.
    g_fileSystem.pVtbl = &s_fileSystemVtbl;
    // The client's language as the library reads it; the install expects it read with a room of
    // 32.
    SetString(ROOT_CURRENT_USER, "Software\\Nimbel\\Korva", "language", "german");
    SetString(ROOT_LOCAL_MACHINE, "Software\\CClient\\Source", "Origin", "the source");
    // A value present before the install, which Registry If Not Present must keep.
    SetString(ROOT_CURRENT_USER, "Software\\CClient\\Settings", "Kept", "old text");

    // From here every registry call of the library reaches g_registry.
    CALL_EXPORT(pfnSetRegistry(&g_registry));
    uint8_t bResult;
    char szMarkerKey[64];
    // For app 7301 the key is "Software\Nimbel\Korva\Apps\7301", well within 64 characters.
    snprintf(szMarkerKey, sizeof(szMarkerKey), "Software\\Nimbel\\Korva\\Apps\\%u", (unsigned)APP_ID);

    // Install.
    ClearCalls();
    CALL_EXPORT(bResult = pfnRun(&g_fileSystem, APP_ID, pchFolder, szScript));
    ExpectBool("RunInstallScript", bResult, 1);
    {
        char szFolderValue[CALL_CHARS], szLanguage[CALL_CHARS], szMarkerRead[CALL_CHARS], szMarkerWrite[CALL_CHARS];
        // The expected Folder value holds the folder handed to RunInstallScript, so it is built at
        // run time.
        snprintf(szFolderValue, sizeof(szFolderValue),
                 "WriteString(1, \"Software\\CClient\\Values\", \"Folder\", \"%s\\game\")", pchFolder);
        snprintf(szLanguage, sizeof(szLanguage), "ReadDWORD(1, \"%s\", \"language\")", szMarkerKey);
        snprintf(szMarkerRead, sizeof(szMarkerRead), "ReadDWORD(1, \"%s\", \"Config\")", szMarkerKey);
        snprintf(szMarkerWrite, sizeof(szMarkerWrite), "WriteDWORD(1, \"%s\", \"Config\", 1)", szMarkerKey);
        // Greeting is written twice, first "Hello", then the German "Hallo" once the language is
        // read, so the stored value ends as "Hallo"; the German Level follows the plain Count.
        const char* const rgpchInstall[] = {
            "ReadString(1, \"Software\\Nimbel\\Korva\", \"KorvaPath\", 260)",
            szFolderValue,
            "WriteString(1, \"Software\\CClient\\Values\", \"Greeting\", \"Hello\")",
            "ReadString(1, \"Software\\Nimbel\\Korva\", \"language\", 32)",
            szLanguage,
            "WriteString(1, \"Software\\CClient\\Values\", \"Greeting\", \"Hallo\")",
            "WriteDWORD(1, \"Software\\CClient\\Values\", \"Count\", 42)",
            "WriteDWORD(1, \"Software\\CClient\\Values\", \"Level\", 7)",
            "ReadString(0, \"Software\\CClient\\Source\", \"Origin\", 255)",
            "WriteString(1, \"Software\\CClient\\Values\", \"Copied\", \"the source\")",
            "ReadString(1, \"Software\\CClient\\Settings\", \"Kept\", 260)",
            "ReadString(1, \"Software\\CClient\\Settings\", \"Fresh\", 260)",
            "GetValueInfo(1, \"Software\\CClient\\Settings\")",
            "EnumValue(1, \"Software\\CClient\\Settings\", 0, 5)",
            "WriteString(1, \"Software\\CClient\\Settings\", \"Fresh\", \"fresh text\")",
            "ReadDWORD(1, \"Software\\CClient\\Settings\", \"Volume\")",
            "WriteDWORD(1, \"Software\\CClient\\Settings\", \"Volume\", 80)",
            szMarkerRead,
            "ReadString(0, \"Software\\CClient\\Source\", \"Origin\", 255)",
            "FileExists(\"<dir>\\config.tmpl\", null)",
            "Open(\"<dir>\\config.tmpl\", \"rb\", null)",
            "Size()",
            "Read(25)",
            "Close()",
            "Open(\"<dir>\\cfg\\config.txt\", \"w+b\", null)",
            "Write(18, \"origin=the source\n\")",
            szMarkerWrite,
            "Close()",
            NULL,
        };
        ExpectInOrder("install", rgpchInstall);
    }
    // Kept was in the registry before the install, so no write of it may appear at all.
    CHECK(CountCalls("WriteString(1, \"Software\\CClient\\Settings\", \"Kept\"") == 0,
          "Registry If Not Present overwrote a value that was there");
    CHECK(CountCalls("WriteString(1, \"Software\\CClient\\Values\", \"Greeting\", \"Bonjour\")") == 0,
          "the French block was written for a German client");
    // The output must hold the template with its variable replaced by the HKLM value.
    CHECK(FileHolds(szOutput, s_szGenerated), "%s does not hold the expanded template", szOutput);
    CALL_EXPORT(bResult = pfnDone());
    ExpectBool("IsInstallScriptDone", bResult, 1);

    // A second install: the marker, read as set, keeps the template unread.
    ClearCalls();
    // The Config marker of the first install is now 1 in g_registry, so the File Template entry
    // must not run again.
    CALL_EXPORT(bResult = pfnRun(&g_fileSystem, APP_ID, pchFolder, szScript));
    ExpectBool("RunInstallScript, again", bResult, 1);
    // Both prefixes must count zero: neither the existence check nor an open of the template.
    CHECK(CountCalls("FileExists") + CountCalls("Open") == 0, "the second install read the template again");

    // A text in the client's language, into a buffer of exactly its size;
    // the bytes after it stay as they were.
    char szText[32];
    // Each '#' left after the text shows the library kept within its buffer; 12 bytes hold the 11
    // characters of "Hallo aus C" and its terminator.
    memset(szText, '#', sizeof(szText));
    ClearCalls();
    CALL_EXPORT(bResult = pfnString(&g_fileSystem, APP_ID, pchFolder, szScript, "Strings", "title", szText, 12));
    ExpectBool("GetInstallScriptString", bResult, 1);
    CHECK(strcmp(szText, "Hallo aus C") == 0, "GetInstallScriptString gave '%.12s', expected 'Hallo aus C'", szText);
    // Checks the first byte past the 12 given and the last byte of the array.
    CHECK(szText[12] == '#' && szText[31] == '#', "GetInstallScriptString wrote past the 12 bytes it was given");
    CHECK(CountCalls("ReadString(1, \"Software\\Nimbel\\Korva\", \"language\", 32)") > 0,
          "GetInstallScriptString did not ask the host's registry for the language");

    // The languages of the Registry section, freed through the allocator.
    MemAlloc* pMemAlloc = *ppMemAlloc;
    MemAllocStats before, after;
    // Starts at -1 so an export that never wrote the count fails the check.
    int32_t nCount = -1;
    int32_t* pLanguages = NULL;
    CALL_EXPORT(pLanguages = pfnLanguages(szScript, &nCount));
    CHECK(pLanguages && nCount == 3 && pLanguages[0] == 0 && pLanguages[1] == 1 && pLanguages[2] == 2,
          "GetInstallScriptSupportedLanguages gave %d languages, expected english, german, french", (int)nCount);
    // The live-block count is taken on both sides of the Free, so it must fall by exactly one.
    pMemAlloc->pVtbl->GetStats(pMemAlloc, &before);
    pMemAlloc->pVtbl->Free(pMemAlloc, pLanguages);
    pMemAlloc->pVtbl->GetStats(pMemAlloc, &after);
    CHECK(after.nLiveBlocks + 1 == before.nLiveBlocks, "freeing the language list left %u live blocks of %u",
          (unsigned)after.nLiveBlocks, (unsigned)before.nLiveBlocks);
    // With no count pointer the export must answer no list.
    CALL_EXPORT(pLanguages = pfnLanguages(szScript, NULL));
    CHECK(pLanguages == NULL, "GetInstallScriptSupportedLanguages without a count gave a list");

    // Uninstall: the Registry values go, each once, and their key with them;
    // the marker goes; the setting kept by Registry If Not Present stays.
    ClearCalls();
    CALL_EXPORT(bResult = pfnCleanUp(&g_fileSystem, APP_ID, pchFolder, szScript));
    ExpectBool("RunInstallScriptCleanUp", bResult, 0);
    {
        char szMarkerDelete[CALL_CHARS];
        snprintf(szMarkerDelete, sizeof(szMarkerDelete), "DeleteValue(1, \"%s\", \"Config\")", szMarkerKey);
        // Each Registry value is deleted, then the key is looked into and deleted, then the marker
        // goes.
        const char* const rgpchUninstall[] = {
            "DeleteValue(1, \"Software\\CClient\\Values\", \"Greeting\")",
            "DeleteValue(1, \"Software\\CClient\\Values\", \"Folder\")",
            "DeleteValue(1, \"Software\\CClient\\Values\", \"Level\")",
            "DeleteValue(1, \"Software\\CClient\\Values\", \"Count\")",
            "DeleteValue(1, \"Software\\CClient\\Values\", \"Copied\")",
            "EnumKey(1, \"Software\\CClient\\Values\", 0, 260)",
            "EnumValue(1, \"Software\\CClient\\Values\", 0, 260)",
            "GetSubKeyInfo(1, \"Software\\CClient\\Values\")",
            "GetValueInfo(1, \"Software\\CClient\\Values\")",
            "DeleteKey(1, \"Software\\CClient\\Values\")",
            szMarkerDelete,
            NULL,
        };
        ExpectInOrder("uninstall", rgpchUninstall);
    }
    // Greeting was written twice during the install, yet must be deleted once.
    CHECK(CountCalls("DeleteValue(1, \"Software\\CClient\\Values\", \"Greeting\")") == 1,
          "the uninstall deleted Greeting more than once");
    // Checks the registry's own state, not only the recorded calls.
    CHECK(!FindKey(ROOT_CURRENT_USER, "Software\\CClient\\Values"), "the uninstall left the key Values");
    CHECK(FindValue(ROOT_CURRENT_USER, "Software\\CClient\\Settings", "Kept") &&
              FindValue(ROOT_CURRENT_USER, "Software\\CClient\\Settings", "Volume"),
          "the uninstall took settings of Registry If Not Present");
    CHECK(!FindValue(ROOT_CURRENT_USER, szMarkerKey, "Config"), "the uninstall left the marker");

    // A null registry puts the library's own back: nothing reaches this one.
    CALL_EXPORT(pfnSetRegistry(NULL));
    // The file system records too, so a count of zero after this also means the lookup made no
    // host file call.
    ClearCalls();
    // Zeroed, so the text is terminated whatever the library writes.
    memset(szText, 0, sizeof(szText));
    CALL_EXPORT(bResult =
                    pfnString(&g_fileSystem, APP_ID, pchFolder, szScript, "Strings", "title", szText, sizeof(szText)));
    ExpectBool("GetInstallScriptString, the library's own registry", bResult, 1);
    CHECK(g_cCalls == 0, "%d calls reached the registry after it was taken back", g_cCalls);

    // The files go before their folders, since a folder must be empty to be removed.
    DeleteFileA(szOutput);
    RemoveDirectoryA(szOutputFolder);
    DeleteFileA(szTemplate);
    DeleteFileA(szScript);
    RemoveDirectoryA(pchFolder);
    FreeLibrary(hLibrary);

    // Exits with 1 when any check failed, 0 otherwise.
    printf("c client: %d failed\n", g_cFailures);
    return g_cFailures ? 1 : 0;
}
