// "File Template" section: each entry generates "output_file" from
// "template_file", expanding %NAME% references in the template's text, once
// per application. Before that, every other value of the entry that holds a
// registry path (HKCU\Software\Example\Folder) turns the registry value it
// names into an environment variable of the same name as the entry's value,
// so that templates and the two file names can use it.
//
// The template is read and the output written through the host's file
// system. The output holds the whole expanded text, however long, byte for
// byte. A file name whose expansion does not fit its 260 characters is never
// used cut: the entry fails without reading or writing anything. An uninstall
// removes the entries' markers and leaves the files they generated.

#include <stdint.h>
#include <string.h>

#include "cobrel/keyvalues.h"
#include "installscript/actions.h"
#include "installscript/registry.h"
#include "installscript/runcontext.h"
#include "installscript/variables.h"
#include "platform/brendo/dbg.h"
#include "platform/brendo/memalloc.h"
#include "platform/mortaz/strtools.h"
#include "platform/os/os.h"

// Buffers, in characters with the terminator.
enum
{
    TEMPLATE_PATH_CHARS = 260,     // the template and the output file names
    REGISTRY_VARIABLE_CHARS = 255, // key path, value name and text of a registry variable
    TEMPLATE_TEXT_CHARS = 32768,   // the expanded text of a template of the usual size
    // The longest text the system's expansion takes or gives in one call.
    EXPANSION_LIMIT_CHARS = 32767,
};

// ------------------------------------------------------------ expansion ---

// A text being built from the pieces of a long template.
struct ExpandedText_t
{
    char* m_pchText;
    size_t m_cchText;     // characters so far, without the terminator
    size_t m_cubCapacity; // bytes allocated
};

// Makes room for cchMore characters and the terminator.
static bool ReserveText(ExpandedText_t* pText, size_t cchMore)
{
    const size_t cubNeeded = pText->m_cchText + cchMore + 1;
    if (cubNeeded <= pText->m_cubCapacity)
        return true;
    size_t cubCapacity = pText->m_cubCapacity ? pText->m_cubCapacity : static_cast<size_t>(TEMPLATE_TEXT_CHARS);
    while (cubCapacity < cubNeeded)
        cubCapacity *= 2;
    char* pchText = static_cast<char*>(g_pMemAlloc->Realloc(pText->m_pchText, cubCapacity));
    if (!pchText)
        return false;
    pText->m_pchText = pchText;
    pText->m_cubCapacity = cubCapacity;
    return true;
}

static bool AppendText(ExpandedText_t* pText, const char* pch, size_t cch)
{
    if (!ReserveText(pText, cch))
        return false;
    memcpy(pText->m_pchText + pText->m_cchText, pch, cch);
    pText->m_cchText += cch;
    pText->m_pchText[pText->m_cchText] = '\0';
    return true;
}

// Expands one %NAME% reference (terminated text) onto the end of the text.
// A result within the system's limit arrives whole; a longer one counts only
// when all of it arrived.
static bool AppendExpandedReference(ExpandedText_t* pText, const char* pchReference)
{
    const uint32_t cchNeeded = os::ExpandEnvironmentStrings(pchReference, nullptr, 0);
    if (cchNeeded == 0 || !ReserveText(pText, cchNeeded))
        return false;
    char* pchEnd = pText->m_pchText + pText->m_cchText;
    if (os::ExpandEnvironmentStrings(pchReference, pchEnd, cchNeeded) != cchNeeded)
        return false;
    const size_t cchExpanded = strlen(pchEnd);
    if (cchNeeded > EXPANSION_LIMIT_CHARS && cchExpanded + 1 != cchNeeded)
        return false;
    pText->m_cchText += cchExpanded;
    return true;
}

// Expands a template too long for the system's expansion to take in one call,
// a piece at a time, as the expansion itself reads it: a '%' opens a reference
// and the next '%' closes it, each reference is expanded by itself, the text
// between references is taken as it is, and a '%' without a closing one stays
// with the rest of the text. The text is the caller's and is changed only
// while a reference is expanded. Null when memory runs out.
static char* ExpandLongText(char* pchSource)
{
    ExpandedText_t text = {nullptr, 0, 0};
    if (!ReserveText(&text, strlen(pchSource)))
        return nullptr;
    text.m_pchText[0] = '\0';

    bool bOk = true;
    char* pch = pchSource;
    while (bOk && *pch)
    {
        char* pchOpen = strchr(pch, '%');
        char* pchClose = pchOpen ? strchr(pchOpen + 1, '%') : nullptr;
        if (!pchClose)
        {
            bOk = AppendText(&text, pch, strlen(pch));
            break;
        }

        bOk = AppendText(&text, pch, static_cast<size_t>(pchOpen - pch));
        const size_t cchReference = static_cast<size_t>(pchClose - pchOpen) + 1;
        if (bOk && cchReference < EXPANSION_LIMIT_CHARS)
        {
            const char chAfter = pchClose[1];
            pchClose[1] = '\0';
            bOk = AppendExpandedReference(&text, pchOpen);
            pchClose[1] = chAfter;
        }
        else if (bOk)
        {
            // No variable has a name this long: the reference stays as written.
            bOk = AppendText(&text, pchOpen, cchReference);
        }
        pch = pchClose + 1;
    }

    if (!bOk)
    {
        g_pMemAlloc->Free(text.m_pchText);
        return nullptr;
    }
    return text.m_pchText;
}

// The expanded text of a template, whole, in memory from g_pMemAlloc; null
// when memory runs out or the expansion fails.
static char* ExpandTemplateText(char* pchSource)
{
    // A template of the usual size: one expansion into the text's buffer.
    if (strlen(pchSource) < EXPANSION_LIMIT_CHARS)
    {
        char* pchText = static_cast<char*>(g_pMemAlloc->Alloc(TEMPLATE_TEXT_CHARS));
        if (!pchText)
            return nullptr;
        memset(pchText, 0, TEMPLATE_TEXT_CHARS);
        const uint32_t cchNeeded = os::ExpandEnvironmentStrings(pchSource, pchText, TEMPLATE_TEXT_CHARS);
        if (cchNeeded != 0 && cchNeeded <= EXPANSION_LIMIT_CHARS)
            return pchText;
        g_pMemAlloc->Free(pchText);
    }

    // Longer, before or after expansion.
    return ExpandLongText(pchSource);
}

char* LoadExpandedTemplate(const char* pchTemplateFile, IHostFileSystem* pFilesystem)
{
    Assert(pchTemplateFile);
    Assert(pFilesystem);
    if (!pchTemplateFile || !pFilesystem)
        return nullptr;

    if (!pFilesystem->FileExists(pchTemplateFile, nullptr))
        return nullptr;
    FileHandle_t hFile = pFilesystem->Open(pchTemplateFile, "rb", nullptr);
    if (!hFile)
        return nullptr;

    // The source is read with one byte more than the file holds, into a
    // zeroed buffer, so that it always ends in a terminator. A template is
    // unreadable unless that one read brings exactly the file's size: a read
    // that fails part way brings less, and a size that could not be taken (0)
    // lets the extra byte bring more. Either way the output would be written
    // from a text that is not the template's.
    const uint32_t cubFile = pFilesystem->Size(hFile);
    char* pchExpanded = nullptr;
    if (cubFile < static_cast<uint32_t>(INT32_MAX))
    {
        const size_t cubSource = static_cast<size_t>(cubFile) + 1;
        char* pchSource = static_cast<char*>(g_pMemAlloc->Alloc(cubSource));
        if (pchSource)
        {
            memset(pchSource, 0, cubSource);
            if (pFilesystem->Read(pchSource, static_cast<int32_t>(cubSource), hFile) == static_cast<int32_t>(cubFile))
            {
                pchSource[cubFile] = '\0';
                pchExpanded = ExpandTemplateText(pchSource);
            }
            g_pMemAlloc->Free(pchSource);
        }
    }
    pFilesystem->Close(hFile);
    return pchExpanded;
}

// ---------------------------------------------------------------- entry ---

// The entry's values that are not registry variables.
static bool IsEntrySetting(const char* pchName)
{
    return Q_stricmp(pchName, "HasRunKey") == 0 || Q_stricmp(pchName, "template_file") == 0 ||
           Q_stricmp(pchName, "output_file") == 0;
}

// Turns the registry values the entry's other values name into environment
// variables. A path that does not parse, or a value that cannot be read whole,
// sets nothing.
static void SetRegistryVariables(KeyValues* pFileTemplateKey)
{
    for (KeyValues* pValue = pFileTemplateKey->FirstValueKey(); pValue; pValue = pValue->NextValueKey())
    {
        const char* pchVariable = pValue->GetKeyName();
        if (IsEntrySetting(pchVariable))
            continue;

        RegistryRoot eRoot;
        char szKeyPath[REGISTRY_VARIABLE_CHARS];
        char szValueName[REGISTRY_VARIABLE_CHARS];
        if (!ParseRegistryPath(pValue->GetStringValue(), &eRoot, szKeyPath, sizeof(szKeyPath), szValueName,
                               sizeof(szValueName)))
            continue;

        char szText[REGISTRY_VARIABLE_CHARS];
        if (g_pRegistry->ReadString(eRoot, szKeyPath, szValueName, szText, sizeof(szText)) &&
            memchr(szText, '\0', sizeof(szText)) != nullptr)
            os::SetEnvironmentVariable(pchVariable, szText);
    }
}

bool FileTemplateEntry(KeyValues* pFileTemplateKey, IHostFileSystem* pFilesystem)
{
    Assert(pFileTemplateKey);
    Assert(pFilesystem);
    if (!pFileTemplateKey || !pFilesystem)
        return false;

    // A marker key too long for its buffer would be cut into another key:
    // the entry fails without touching anything.
    char szHasRunKey[MARKER_KEY_CHARS];
    if (!GetEntryHasRunKey(g_FileTemplateSection, pFileTemplateKey, szHasRunKey, sizeof(szHasRunKey)))
        return false;
    const char* pchName = pFileTemplateKey->GetKeyName();
    if (IsRunOnceSet(szHasRunKey, pchName, pFileTemplateKey->GetIntValue("MinimumHasRunValue", 1)))
        return true;

    SetRegistryVariables(pFileTemplateKey);

    char szTemplateFile[TEMPLATE_PATH_CHARS];
    char szOutputFile[TEMPLATE_PATH_CHARS];
    if (!ExpandScriptValue(pFileTemplateKey->GetStringValue("template_file", ""), szTemplateFile,
                           sizeof(szTemplateFile)) ||
        !ExpandScriptValue(pFileTemplateKey->GetStringValue("output_file", ""), szOutputFile, sizeof(szOutputFile)))
        return false;

    char* pchText = LoadExpandedTemplate(szTemplateFile, pFilesystem);
    if (!pchText)
        return false;

    // The output's folder and every missing folder above it.
    char szOutputFolder[TEMPLATE_PATH_CHARS];
    Q_strncpy(szOutputFolder, szOutputFile, sizeof(szOutputFolder));
    Q_StripFilename(szOutputFolder);
    CreateFolderPath(szOutputFolder);

    bool bResult = false;
    FileHandle_t hFile = pFilesystem->Open(szOutputFile, "w+b", nullptr);
    if (hFile)
    {
        const size_t cchText = strlen(pchText);
        if (cchText <= static_cast<size_t>(INT32_MAX) &&
            pFilesystem->Write(pchText, static_cast<int32_t>(cchText), hFile) != 0)
        {
            SetRunOnce(szHasRunKey, pchName, pFileTemplateKey->GetIntValue("MinimumHasRunValue", 1));
            bResult = true;
        }
        pFilesystem->Close(hFile);
    }

    g_pMemAlloc->Free(pchText);
    return bResult;
}

// ------------------------------------------------------------- section ---

static bool FileTemplateAction(KeyValues* pEntry, IHostFileSystem* pFilesystem)
{
    return FileTemplateEntry(pEntry, pFilesystem);
}

static const ScriptKey_t s_FileTemplateKeys[] = {
    {"template_file", KEY_MATCH_NAME, KEY_PATH, nullptr}, // a path, %NAME% references expanded
    {"output_file", KEY_MATCH_NAME, KEY_PATH, nullptr},   // a path, %NAME% references expanded
    {nullptr, KEY_MATCH_OTHER, KEY_VARIABLE, nullptr},    // the registry path of a variable's value
    {},
};

const ScriptSection_t g_FileTemplateSection = {
    "File Template",
    FileTemplateAction,
    nullptr,
    "Failed on File Template action (appID %d)",
    UndoRunOnceMarkers,
    SECTION_NEEDS_INSTALL_FOLDER,
    MARKER_ROOT_CURRENT_USER,
    s_FileTemplateKeys,
    0,
};
