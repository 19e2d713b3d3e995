// The script checker.
//
// The script is parsed by the library's own parser into the library's own
// tree, and the tree is judged by the library's own rules: section names from
// the runner's table, registry paths by ParseRegistryPath, language names by
// the language table, process and command keys paired as the Run Process
// action pairs them. Nothing is run: no registry value is read or written.
//
// The tree keeps no line numbers; the parser tells them as it reads, once:
// - its listener hears of each key with the line its name starts on, and of
//   each quoted token with its bytes as written, which is where a quotation
//   mark never closed and a backslash that ends the text show;
// - its reports are taken as they are made, and the parser's read position
//   in the text at that moment gives the line.
// The tree is then walked section by section and entry by entry, to a fixed
// depth and without recursion, so that a deep nesting costs no stack.

#include "checker/check.h"

#include <algorithm>
#include <functional>
#include <map>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "cobrel/keyvalues.h"
#include "cobrel/utlbuffer.h"
#include "installscript/actions.h"
#include "installscript/language.h"
#include "installscript/loader.h"
#include "installscript/registry.h"
#include "installscript/runner.h"
#include "platform/brendo/dbg.h"
#include "platform/mortaz/strtools.h"

// Sections read only on uninstall; the install sections come from the
// runner's table.
static const char* const s_rgchUninstallSections[] = {"Delete Files On Uninstall", "Run Process On Uninstall"};

// Sections whose entries carry a run-once record (and so a "HasRunKey").
static const char* const s_rgchMarkerSections[] = {"File Template", "Run Process",  "Copy Folders",
                                                   "Copy Files",    "Create Folders", "Delete Files",
                                                   "Run Process On Uninstall"};

// The kinds of values a Registry entry writes.
static const char* const s_rgchRegistryKinds[] = {"string", "dword", "string_from_regkey"};

// The keys of the two requirement blocks.
static const char* const s_rgchOSKeys[] = {"OSType", "Is64BitWindows", "VistaKB940105"};
static const char* const s_rgchCPUKeys[] = {"ProcessorID", "PhysicalProcessors"};

// Marker keys and the paths they hold are kept in 255 characters.
static const int k_cchMarkerKey = 255;

#define ARRAY_COUNT(a) static_cast<int>(sizeof(a) / sizeof((a)[0]))

static bool IsOneOf(const char* pchName, const char* const* ppchNames, int nNames)
{
    for (int i = 0; i < nNames; ++i)
    {
        if (Q_stricmp(pchName, ppchNames[i]) == 0)
            return true;
    }
    return false;
}

// Edit distance (insertions, deletions, replacements) without regard to case.
static int EditDistance(const char* pchA, const char* pchB)
{
    const size_t cchA = strlen(pchA), cchB = strlen(pchB);
    std::vector<int> previous(cchB + 1), current(cchB + 1);
    for (size_t j = 0; j <= cchB; ++j)
        previous[j] = static_cast<int>(j);
    for (size_t i = 1; i <= cchA; ++i)
    {
        current[0] = static_cast<int>(i);
        for (size_t j = 1; j <= cchB; ++j)
        {
            const bool bSame = Q_strnicmp(pchA + i - 1, pchB + j - 1, 1) == 0;
            int nBest = previous[j - 1] + (bSame ? 0 : 1);
            if (previous[j] + 1 < nBest)
                nBest = previous[j] + 1;
            if (current[j - 1] + 1 < nBest)
                nBest = current[j - 1] + 1;
            current[j] = nBest;
        }
        previous.swap(current);
    }
    return previous[cchB];
}

static const char* Nearest(const char* pchName, const std::vector<const char*>& candidates)
{
    const char* pchBest = nullptr;
    int nBest = 0;
    for (const char* pchCandidate : candidates)
    {
        const int nDistance = EditDistance(pchName, pchCandidate);
        if (!pchBest || nDistance < nBest)
        {
            pchBest = pchCandidate;
            nBest = nDistance;
        }
    }
    return pchBest;
}

// A name that differs from a known one by a slip of the keyboard.
static bool IsNear(const char* pchName, const char* pchKnown)
{
    const int nDistance = EditDistance(pchName, pchKnown);
    return nDistance > 0 && nDistance <= 2;
}

class CCheck final : public IKeyValuesParseListener
{
public:
    CCheck(const char* pchText, int cchText, std::vector<ScriptFinding>* pFindings)
        : m_pchText(pchText), m_cchText(cchText), m_pFindings(pFindings)
    {
    }

    void Run();
    // Only the library's parser over the text, its reports taken with their
    // lines: no walk of the tree, which a deep nesting would make long.
    void Parse();

    // What the parser tells: keys with their lines, quoted tokens as written.
    void OnKey(KeyValues* pKey, int nLine) override { m_lines.push_back(KeyLine_t{pKey, nLine}); }
    void OnQuotedToken(const char* pchRaw, int cchRaw, int nLine, bool bEscapes) override;

private:
    // Text and lines.
    int LineAtOffset(int nOffset) const;

    // Parsing with the library's parser, its reports taken with their lines.
    static void ParseSpew(SpewType_t type, const char* pchText);
    void AddParseReport(SpewType_t type, const char* pchText, int nOffset);

    int LineOf(const KeyValues* pKey) const;

    // Findings.
    void Add(int nLine, bool bError, const char* pchFormat, ...);
    void CheckScript(KeyValues* pScript);
    void CheckRegistrySection(KeyValues* pSection);
    void CheckLanguageBlocks(KeyValues* pKind, const char* pchWhere);
    void CheckStringsSection(KeyValues* pSection);
    void CheckMarkerEntry(KeyValues* pEntry, const char* pchSection);
    void CheckPairedPaths(KeyValues* pEntry, const char* pchSection, const char* pchSource, const char* pchDestination);
    void CheckPaths(KeyValues* pEntry, const char* pchSection, const char* pchSubstring);
    void CheckRunProcessEntry(KeyValues* pEntry, const char* pchSection);
    void CheckRequirementBlock(KeyValues* pBlock, const char* const* ppchKeys, int nKeys);
    void CheckFileTemplateEntry(KeyValues* pEntry);
    void CheckValuesInSection(KeyValues* pSection);

    const char* m_pchText;
    int m_cchText;
    mutable int m_iCountedTo = 0;   // LineAtOffset's count so far: the bytes before this offset
    mutable int m_nCountedLine = 1; // and the line they end on
    std::vector<ScriptFinding>* m_pFindings;

    // Every key the parser made with its line, ordered by the key's address
    // once the parse is done.
    struct KeyLine_t
    {
        const KeyValues* pKey;
        int nLine;
    };
    std::vector<KeyLine_t> m_lines;

    static CCheck* s_pParsing;
    static CUtlTextBuffer* s_pParseBuffer;
};

CCheck* CCheck::s_pParsing = nullptr;
CUtlTextBuffer* CCheck::s_pParseBuffer = nullptr;

// The line of the last byte read before nOffset (the line of the token just
// read); 1 at the start. The parser reports in the order it reads, so the
// count goes on from the last offset asked for rather than from the start: a
// text whose every level ends unclosed makes a report per level.
int CCheck::LineAtOffset(int nOffset) const
{
    if (nOffset > m_cchText)
        nOffset = m_cchText;
    const int iEnd = nOffset - 1;
    if (iEnd < m_iCountedTo)
    {
        m_iCountedTo = 0;
        m_nCountedLine = 1;
    }
    for (; m_iCountedTo < iEnd; ++m_iCountedTo)
    {
        if (m_pchText[m_iCountedTo] == '\n')
            ++m_nCountedLine;
    }
    return m_nCountedLine;
}

// ----------------------------------------------------------- parse reports ---

void CCheck::ParseSpew(SpewType_t type, const char* pchText)
{
    if (!s_pParsing)
        return;
    std::vector<ScriptFinding>& findings = *s_pParsing->m_pFindings;
    const size_t nBefore = findings.size();
    s_pParsing->AddParseReport(type, pchText, s_pParseBuffer ? s_pParseBuffer->TellGet() : 0);
    for (size_t i = nBefore; i < findings.size(); ++i)
        findings[i].bParse = true;
}

// The parser's words, and what they mean for the author.
static const struct
{
    const char* pchMessage;
    const char* pchMeaning;
} s_rgParseMessages[] = {
    {"RecursiveLoadFromBuffer:  got EOF instead of keyname", "the file ends inside a block: a closing brace is missing"},
    {"RecursiveLoadFromBuffer:  got empty keyname", "an empty key name: the block ends there"},
    {"RecursiveLoadFromBuffer:  got NULL key", "the file ends after a key name: its value is missing"},
    {"RecursiveLoadFromBuffer:  got } in key", "a key without a value before '}'"},
    {"LoadFromBuffer: missing {", "a top-level key without its '{' block"},
    {" ReadToken overflow", "a word longer than 65535 characters is cut"},
    {"#include is NULL ", "#include without a file name"},
};

void CCheck::AddParseReport(SpewType_t type, const char* pchText, int nOffset)
{
    const int nLine = LineAtOffset(nOffset);
    std::string text(pchText);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();

    if (type == SPEW_ASSERT && text.find("pFileSystem") != std::string::npos)
    {
        Add(nLine, true, "#include is not followed in install scripts: the included file is not read");
        return;
    }

    // "KeyValues Error: <message> in file <name>\n<keys being read>, "
    static const char s_szPrefix[] = "KeyValues Error: ";
    if (text.compare(0, sizeof(s_szPrefix) - 1, s_szPrefix) != 0)
    {
        Add(nLine, true, "parser: %s", text.c_str());
        return;
    }
    const size_t iMessage = sizeof(s_szPrefix) - 1;
    const size_t iInFile = text.find(" in file ", iMessage);
    const std::string message = text.substr(iMessage, iInFile == std::string::npos ? std::string::npos : iInFile - iMessage);

    // The keys the parser was reading, outermost first; starred names are of
    // blocks closed earlier and are left out.
    std::string keys;
    const size_t iChain = text.find('\n');
    if (iChain != std::string::npos)
    {
        size_t iName = iChain + 1;
        while (iName < text.size())
        {
            size_t iEnd = text.find(", ", iName);
            if (iEnd == std::string::npos)
                iEnd = text.size();
            const std::string name = text.substr(iName, iEnd - iName);
            if (!name.empty() && name.compare(0, 2, "(*") != 0)
                keys += (keys.empty() ? "" : " > ") + name;
            iName = iEnd + 2;
        }
    }

    const char* pchMeaning = nullptr;
    for (const auto& known : s_rgParseMessages)
    {
        if (message == known.pchMessage)
            pchMeaning = known.pchMeaning;
    }
    std::string meaning = pchMeaning ? pchMeaning : "parser: " + message;
    if (!keys.empty())
        meaning += " (reading " + keys + ")";
    Add(nLine, true, "%s", meaning.c_str());
}

// ------------------------------------------------------------ key lines ---

// A quoted token as written: a backslash that is no escape ends the text
// there (the rest up to the closing mark is lost), and a quotation mark that
// is never closed takes the rest of the file. Escapes are read by the
// library's own conversion.
void CCheck::OnQuotedToken(const char* pchRaw, int cchRaw, int nLine, bool bEscapes)
{
    const CUtlCharConversion* pConv = bEscapes ? CStringEscapes() : NoEscapes();
    const char chEscape = pConv->EscapeChar();
    const bool bReplacements = pConv->LongestReplacement() != 0;
    bool bEnded = false; // a decoded NUL ends the text
    int nLineHere = nLine;
    for (int i = 1; i < cchRaw;)
    {
        const char c = pchRaw[i++];
        if (c == '"')
            return;
        if (c == '\n')
            ++nLineHere;
        if (c == chEscape)
        {
            int cchEscape = 0;
            if (i < cchRaw && bReplacements)
                pConv->DecodeEscape(pchRaw + i, &cchEscape);
            if (cchEscape > 0 && cchEscape <= cchRaw - i)
            {
                i += cchEscape;
                continue;
            }
            if (!bEnded && c == '\\')
            {
                const char chNext = i < cchRaw ? pchRaw[i] : '\0';
                if (chNext > ' ')
                    Add(nLineHere, true,
                        "a single backslash before '%c' ends this text there: write a backslash in quoted text as "
                        "two (\\\\)",
                        chNext);
                else
                    Add(nLineHere, true,
                        "a single backslash ends this text there: write a backslash in quoted text as two (\\\\)");
            }
            bEnded = true;
        }
        else if (c == '\0')
        {
            bEnded = true;
        }
    }
    Add(nLine, true, "quoted text opened here is never closed: the rest of the file is lost");
}

int CCheck::LineOf(const KeyValues* pKey) const
{
    auto found = std::lower_bound(m_lines.begin(), m_lines.end(), pKey, [](const KeyLine_t& line, const KeyValues* p) {
        return std::less<const KeyValues*>()(line.pKey, p);
    });
    return found != m_lines.end() && found->pKey == pKey ? found->nLine : 1;
}

// ------------------------------------------------------------- findings ---

void CCheck::Add(int nLine, bool bError, const char* pchFormat, ...)
{
    char szText[1024];
    va_list args;
    va_start(args, pchFormat);
    vsnprintf(szText, sizeof(szText), pchFormat, args);
    va_end(args);
    m_pFindings->push_back(ScriptFinding{nLine, bError, szText});
}

static bool HoldsStringBlocks(KeyValues* pSection)
{
    for (KeyValues* pBlock = pSection->FirstBlockKey(); pBlock; pBlock = pBlock->NextBlockKey())
    {
        if (Q_stricmp(pBlock->GetKeyName(), "string") == 0)
            return true;
    }
    return false;
}

void CCheck::CheckScript(KeyValues* pScript)
{
    // Only the first top-level block is the script.
    for (KeyValues* pPeer = pScript->GetNextKey(); pPeer; pPeer = pPeer->GetNextKey())
        Add(LineOf(pPeer), false, "top-level key '%s' is not read: the script is the first top-level block only",
            pPeer->GetKeyName());

    std::vector<const char*> known;
    int nInstallSections = 0;
    InstallSection_t* pInstallSections = GetInstallSections(&nInstallSections);
    for (int i = 0; i < nInstallSections; ++i)
        known.push_back(pInstallSections[i].pchName);
    for (const char* pchName : s_rgchUninstallSections)
        known.push_back(pchName);

    for (KeyValues* pSection = pScript->GetFirstSubKey(); pSection; pSection = pSection->GetNextKey())
    {
        const char* pchName = pSection->GetKeyName();
        const int nLine = LineOf(pSection);
        if (pSection->GetDataType() != KeyValues::TYPE_NONE)
        {
            Add(nLine, false, "value '%s' stands directly in the script and is ignored: sections are blocks", pchName);
            continue;
        }

        // Sections are found by name, the first of a name only. (A name with
        // '/' is looked up as a path, and one of more than 255 characters
        // matches nothing: neither is a section's name.)
        if (!strchr(pchName, '/') && strlen(pchName) < 256 && pScript->LookupKey(pchName) != pSection)
        {
            Add(nLine, false, "a second section '%s' (the first is at line %d) is never read", pchName,
                LineOf(pScript->LookupKey(pchName)));
            continue;
        }

        const char* pchKnown = nullptr;
        for (const char* pchCandidate : known)
        {
            if (Q_stricmp(pchName, pchCandidate) == 0)
                pchKnown = pchCandidate;
        }
        if (!pchKnown)
        {
            // A section of "string" blocks is one of texts, asked for by name;
            // any name will do.
            const char* pchNearest = Nearest(pchName, known);
            if (HoldsStringBlocks(pSection))
            {
                if (IsNear(pchName, pchNearest))
                    Add(nLine, false, "section '%s' is read only as texts; did you mean '%s'?", pchName, pchNearest);
                CheckStringsSection(pSection);
            }
            else
            {
                Add(nLine, true, "unknown section '%s' (nearest known section: '%s')", pchName, pchNearest);
            }
            continue;
        }

        if (Q_stricmp(pchKnown, "Delete Files On Uninstall") == 0)
        {
            for (KeyValues* pBlock = pSection->FirstBlockKey(); pBlock; pBlock = pBlock->NextBlockKey())
                Add(LineOf(pBlock), false,
                    "block '%s' in 'Delete Files On Uninstall' is ignored: each value's name there is a file to delete",
                    pBlock->GetKeyName());
            continue;
        }

        CheckValuesInSection(pSection);
        if (Q_stricmp(pchKnown, "Registry") == 0 || Q_stricmp(pchKnown, "Registry If Not Present") == 0)
        {
            CheckRegistrySection(pSection);
            continue;
        }

        std::map<std::string, KeyValues*> entries;
        for (KeyValues* pEntry = pSection->FirstBlockKey(); pEntry; pEntry = pEntry->NextBlockKey())
        {
            if (IsOneOf(pchKnown, s_rgchMarkerSections, ARRAY_COUNT(s_rgchMarkerSections)))
            {
                // Entries are remembered by name: the second of a name shares
                // the first one's record.
                std::string folded(pEntry->GetKeyName());
                for (char& ch : folded)
                    ch = static_cast<char>((ch >= 'A' && ch <= 'Z') ? ch - 'A' + 'a' : ch);
                auto earlier = entries.find(folded);
                if (earlier != entries.end())
                    Add(LineOf(pEntry), false,
                        "entry '%s' has the name of the entry at line %d: both share one run-once record, so once "
                        "one has run the other is skipped",
                        pEntry->GetKeyName(), LineOf(earlier->second));
                else
                    entries[folded] = pEntry;
                CheckMarkerEntry(pEntry, pchKnown);
            }

            if (Q_stricmp(pchKnown, "Copy Folders") == 0)
                CheckPairedPaths(pEntry, pchKnown, "SrcFolder", "DstFolder");
            else if (Q_stricmp(pchKnown, "Copy Files") == 0)
                CheckPairedPaths(pEntry, pchKnown, "SrcFile", "DstFile");
            else if (Q_stricmp(pchKnown, "Create Folders") == 0)
                CheckPaths(pEntry, pchKnown, "Folder");
            else if (Q_stricmp(pchKnown, "Delete Files") == 0)
                CheckPaths(pEntry, pchKnown, "File");
            else if (Q_stricmp(pchKnown, "File Template") == 0)
                CheckFileTemplateEntry(pEntry);
            else
                CheckRunProcessEntry(pEntry, pchKnown);
        }
    }
}

// Values standing directly in a section are not entries.
void CCheck::CheckValuesInSection(KeyValues* pSection)
{
    for (KeyValues* pValue = pSection->FirstValueKey(); pValue; pValue = pValue->NextValueKey())
        Add(LineOf(pValue), false, "value '%s' stands directly in section '%s' and is ignored: entries are blocks",
            pValue->GetKeyName(), pSection->GetKeyName());
}

void CCheck::CheckRegistrySection(KeyValues* pSection)
{
    const std::vector<const char*> kinds(s_rgchRegistryKinds, s_rgchRegistryKinds + ARRAY_COUNT(s_rgchRegistryKinds));
    for (KeyValues* pEntry = pSection->FirstBlockKey(); pEntry; pEntry = pEntry->NextBlockKey())
    {
        const char* pchName = pEntry->GetKeyName();
        char szKeyPath[512];
        RegistryRoot eRoot;
        if (!ParseRegistryPath(pchName, &eRoot, szKeyPath, sizeof(szKeyPath), nullptr, 0))
        {
            Add(LineOf(pEntry), true,
                "entry '%s' of '%s' is not a registry key path (a root such as HKEY_CURRENT_USER or HKCU, a "
                "backslash, then the key): the entry is skipped",
                pchName, pSection->GetKeyName());
            continue;
        }

        for (KeyValues* pValue = pEntry->FirstValueKey(); pValue; pValue = pValue->NextValueKey())
            Add(LineOf(pValue), false,
                "value '%s' stands directly in the entry and is not written: put it into a \"string\" or \"dword\" "
                "block",
                pValue->GetKeyName());

        for (KeyValues* pKind = pEntry->FirstBlockKey(); pKind; pKind = pKind->NextBlockKey())
        {
            const char* pchKind = pKind->GetKeyName();
            if (Q_stricmp(pchKind, "string") == 0 || Q_stricmp(pchKind, "dword") == 0)
            {
                CheckLanguageBlocks(pKind, pchKind);
            }
            else if (Q_stricmp(pchKind, "string_from_regkey") == 0)
            {
                for (KeyValues* pValue = pKind->FirstValueKey(); pValue; pValue = pValue->NextValueKey())
                {
                    char szSourceKey[k_cchMarkerKey], szSourceValue[k_cchMarkerKey];
                    const char* pchSource = pValue->GetStringValue();
                    if (!ParseRegistryPath(pchSource, &eRoot, szSourceKey, sizeof(szSourceKey), szSourceValue,
                                           sizeof(szSourceValue)))
                        Add(LineOf(pValue), true,
                            "'%s' of \"string_from_regkey\" is not a registry value path (a root, a key, then the "
                            "value's name): the entry fails",
                            pValue->GetKeyName());
                }
            }
            else
            {
                Add(LineOf(pKind), false,
                    "block '%s' in a registry entry is ignored: the kinds are string, dword and string_from_regkey "
                    "(nearest: '%s')",
                    pchKind, Nearest(pchKind, kinds));
            }
        }
    }
}

// Blocks inside a "string" or "dword" block are named after languages.
void CCheck::CheckLanguageBlocks(KeyValues* pKind, const char* pchWhere)
{
    std::vector<const char*> languages;
    for (int eLanguage = k_Lang_None; eLanguage < k_Lang_MAX; ++eLanguage)
        languages.push_back(GetLanguageShortName(static_cast<ELanguage>(eLanguage)));

    for (KeyValues* pBlock = pKind->FirstBlockKey(); pBlock; pBlock = pBlock->NextBlockKey())
    {
        const char* pchName = pBlock->GetKeyName();
        if (!IsOneOf(pchName, languages.data(), static_cast<int>(languages.size())))
            Add(LineOf(pBlock), true,
                "'%s' in a \"%s\" block is not a language name, so its values are never used (nearest: '%s')",
                pchName, pchWhere, Nearest(pchName, languages));
    }
}

void CCheck::CheckStringsSection(KeyValues* pSection)
{
    for (KeyValues* pBlock = pSection->FirstBlockKey(); pBlock; pBlock = pBlock->NextBlockKey())
    {
        if (Q_stricmp(pBlock->GetKeyName(), "string") == 0)
            CheckLanguageBlocks(pBlock, pBlock->GetKeyName());
    }
}

// The run-once record's key must be a registry key path that fits.
void CCheck::CheckMarkerEntry(KeyValues* pEntry, const char* pchSection)
{
    KeyValues* pHasRunKey = pEntry->LookupKey("HasRunKey");
    if (!pHasRunKey || pHasRunKey->GetDataType() == KeyValues::TYPE_NONE)
        return;
    const char* pchText = pHasRunKey->GetStringValue();
    char szKeyPath[k_cchMarkerKey];
    RegistryRoot eRoot;
    if (strlen(pchText) >= static_cast<size_t>(k_cchMarkerKey))
        Add(LineOf(pHasRunKey), true, "HasRunKey of '%s' in '%s' is longer than %d characters", pEntry->GetKeyName(),
            pchSection, k_cchMarkerKey - 1);
    else if (!ParseRegistryPath(pchText, &eRoot, szKeyPath, sizeof(szKeyPath), nullptr, 0))
        Add(LineOf(pHasRunKey), true,
            "HasRunKey '%s' of '%s' is not a registry key path (a root such as HKEY_LOCAL_MACHINE or HKLM, a "
            "backslash, then the key): no run-once record is kept",
            pchText, pEntry->GetKeyName());
}

// Copy entries: each source value is paired with the destination value of the
// same ending.
void CCheck::CheckPairedPaths(KeyValues* pEntry, const char* pchSection, const char* pchSource,
                              const char* pchDestination)
{
    bool bAnySource = false;
    for (KeyValues* pValue = pEntry->FirstValueKey(); pValue; pValue = pValue->NextValueKey())
    {
        const char* pchName = pValue->GetKeyName();
        const char* pchFound = Q_stristr(pchName, pchSource);
        if (!pchFound)
            continue;
        bAnySource = true;
        char szDestination[256];
        Q_snprintf(szDestination, sizeof(szDestination), "%s%s", pchDestination, pchFound + strlen(pchSource));
        if (!pEntry->LookupKey(szDestination))
            Add(LineOf(pValue), true, "'%s' in '%s' has no '%s' to copy to", pchName, pEntry->GetKeyName(),
                szDestination);
    }
    if (!bAnySource && pEntry->GetIntValue("IgnoreExitCode", 0) == 0)
        Add(LineOf(pEntry), true, "entry '%s' of '%s' has no value named with %s: it fails on every install",
            pEntry->GetKeyName(), pchSection, pchSource);
}

void CCheck::CheckPaths(KeyValues* pEntry, const char* pchSection, const char* pchSubstring)
{
    for (KeyValues* pValue = pEntry->FirstValueKey(); pValue; pValue = pValue->NextValueKey())
    {
        if (Q_stristr(pValue->GetKeyName(), pchSubstring))
            return;
    }
    Add(LineOf(pEntry), true, "entry '%s' of '%s' has no value whose name holds \"%s\": it fails on every install",
        pEntry->GetKeyName(), pchSection, pchSubstring);
}

void CCheck::CheckRunProcessEntry(KeyValues* pEntry, const char* pchSection)
{
    (void)pchSection;
    // Command keys that some process key asks for.
    std::vector<KeyValues*> paired;
    std::vector<KeyValues*> unpairedProcesses;
    for (KeyValues* pValue = pEntry->FirstValueKey(); pValue; pValue = pValue->NextValueKey())
    {
        const char* pchName = pValue->GetKeyName();
        if (!IsProcessKeyName(pchName))
            continue;
        const char* pchSuffix = GetProcessSuffix(pchName);
        char szCommandKey[256];
        Q_snprintf(szCommandKey, sizeof(szCommandKey), "command %s", pchSuffix);
        if (KeyValues* pCommand = pEntry->LookupKey(szCommandKey))
            paired.push_back(pCommand);
        else
            unpairedProcesses.push_back(pValue);
    }

    // A "command..." value that no process key asks for is a command line
    // meant for one whose name does not pair with it.
    bool bStrayCommand = false;
    for (KeyValues* pValue = pEntry->FirstValueKey(); pValue; pValue = pValue->NextValueKey())
    {
        if (Q_strnicmp(pValue->GetKeyName(), "command", 7) != 0)
            continue;
        bool bPaired = false;
        for (KeyValues* pCommand : paired)
            bPaired = bPaired || pCommand == pValue;
        if (!bPaired)
        {
            bStrayCommand = true;
            Add(LineOf(pValue), true,
                "'%s' is the command line of no process: \"process X\" takes its command line from \"command X\"",
                pValue->GetKeyName());
        }
    }
    for (KeyValues* pValue : unpairedProcesses)
    {
        const char* pchName = pValue->GetKeyName();
        const char* pchSuffix = GetProcessSuffix(pchName);
        Add(LineOf(pValue), bStrayCommand,
            "'%s' has no command line: its command key is \"command %s\" (\"command\", a blank, and the name after "
            "\"process\" and one separator character)",
            pchName, pchSuffix);
    }

    // Requirement blocks, and blocks meant to be.
    const char* const rgchRequirements[] = {"Requirement_OS", "Requirement_CPU"};
    for (KeyValues* pBlock = pEntry->FirstBlockKey(); pBlock; pBlock = pBlock->NextBlockKey())
    {
        const char* pchName = pBlock->GetKeyName();
        if (Q_stricmp(pchName, "Requirement_OS") == 0)
            CheckRequirementBlock(pBlock, s_rgchOSKeys, ARRAY_COUNT(s_rgchOSKeys));
        else if (Q_stricmp(pchName, "Requirement_CPU") == 0)
            CheckRequirementBlock(pBlock, s_rgchCPUKeys, ARRAY_COUNT(s_rgchCPUKeys));
        else
        {
            for (const char* pchRequirement : rgchRequirements)
            {
                if (IsNear(pchName, pchRequirement))
                    Add(LineOf(pBlock), true, "block '%s' is ignored, so nothing restricts the entry; did you mean '%s'?",
                        pchName, pchRequirement);
            }
        }
    }
}

void CCheck::CheckRequirementBlock(KeyValues* pBlock, const char* const* ppchKeys, int nKeys)
{
    const std::vector<const char*> keys(ppchKeys, ppchKeys + nKeys);
    std::string list;
    for (const char* pchKey : keys)
        list += list.empty() ? pchKey : std::string(", ") + pchKey;
    for (KeyValues* pKey = pBlock->GetFirstSubKey(); pKey; pKey = pKey->GetNextKey())
    {
        const char* pchName = pKey->GetKeyName();
        if (!IsOneOf(pchName, ppchKeys, nKeys))
            Add(LineOf(pKey), true, "unknown key '%s' in %s, which is checked without it (keys: %s; nearest: '%s')",
                pchName, pBlock->GetKeyName(), list.c_str(), Nearest(pchName, keys));
    }
}

void CCheck::CheckFileTemplateEntry(KeyValues* pEntry)
{
    static const char* const s_rgchEntryKeys[] = {"HasRunKey", "template_file", "output_file", "MinimumHasRunValue",
                                                  "NoCleanUp"};
    for (const char* pchKey : {"template_file", "output_file"})
    {
        KeyValues* pKey = pEntry->LookupKey(pchKey);
        if (!pKey || pKey->GetDataType() == KeyValues::TYPE_NONE)
            Add(LineOf(pEntry), true, "entry '%s' of 'File Template' has no %s: it fails on every install",
                pEntry->GetKeyName(), pchKey);
    }
    // The other values name registry values that become variables.
    for (KeyValues* pValue = pEntry->FirstValueKey(); pValue; pValue = pValue->NextValueKey())
    {
        if (IsOneOf(pValue->GetKeyName(), s_rgchEntryKeys, ARRAY_COUNT(s_rgchEntryKeys)))
            continue;
        char szKeyPath[k_cchMarkerKey], szValueName[k_cchMarkerKey];
        RegistryRoot eRoot;
        if (!ParseRegistryPath(pValue->GetStringValue(), &eRoot, szKeyPath, sizeof(szKeyPath), szValueName,
                               sizeof(szValueName)))
            Add(LineOf(pValue), false,
                "'%s' is not a registry value path (a root, a key, then the value's name): the variable %s stays "
                "unset",
                pValue->GetKeyName(), pValue->GetKeyName());
    }
}

// ------------------------------------------------------------------ run ---

// The library's parser over the text, as the loader runs it, its reports
// taken with their lines; the caller destroys the tree.
static KeyValues* ParseWithReports(CCheck* pCheck, const char* pchText, int cchText, CCheck** ppParsing,
                                   CUtlTextBuffer** ppParseBuffer, SpewOutputFunc_t pfnSpew,
                                   IKeyValuesParseListener* pListener)
{
    CUtlTextBuffer buf(pchText, cchText, CUtlTextBuffer::READ_ONLY | CUtlTextBuffer::TEXT_BUFFER);
    KeyValues* pScript = CreateScriptTree();
    *ppParsing = pCheck;
    *ppParseBuffer = &buf;
    const SpewOutputFunc_t pfnPrevious = SpewOutputFunc(pfnSpew);
    pScript->LoadFromBuffer(pScript->GetKeyName(), buf, nullptr, nullptr, pListener);
    SpewOutputFunc(pfnPrevious);
    *ppParsing = nullptr;
    *ppParseBuffer = nullptr;
    return pScript;
}

void CCheck::Parse()
{
    ParseWithReports(this, m_pchText, m_cchText, &s_pParsing, &s_pParseBuffer, ParseSpew, nullptr)->Destroy();
}

void CCheck::Run()
{
    KeyValues* pScript = ParseWithReports(this, m_pchText, m_cchText, &s_pParsing, &s_pParseBuffer, ParseSpew, this);
    std::sort(m_lines.begin(), m_lines.end(),
              [](const KeyLine_t& a, const KeyLine_t& b) { return std::less<const KeyValues*>()(a.pKey, b.pKey); });
    CheckScript(pScript);
    pScript->Destroy();

    std::stable_sort(m_pFindings->begin(), m_pFindings->end(),
                     [](const ScriptFinding& a, const ScriptFinding& b) { return a.nLine < b.nLine; });
}

void CheckScriptText(const char* pchText, int cchText, std::vector<ScriptFinding>* pFindings)
{
    CCheck check(pchText, cchText, pFindings);
    check.Run();
}

void CheckScriptParse(const char* pchText, int cchText, std::vector<ScriptFinding>* pFindings)
{
    CCheck check(pchText, cchText, pFindings);
    check.Parse();
}
