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
#include <limits.h>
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
#include "installscript/variables.h"
#include "platform/brendo/dbg.h"
#include "platform/mortaz/strtools.h"
#include "platform/os/os.h"

// Sections read only on uninstall; the install sections come from the
// runner's table.
static const char* const s_rgchUninstallSections[] = {"Delete Files On Uninstall", "Run Process On Uninstall"};

// Sections whose entries carry a run-once record (and so a "HasRunKey").
static const char* const s_rgchMarkerSections[] = {
    "File Template",           "Run Process", "Copy Folders", "Copy Files", "Create Folders", "Delete Files",
    "Run Process On Uninstall"};

// The kinds of values a Registry entry writes.
static const char* const s_rgchRegistryKinds[] = {"string", "dword", "string_from_regkey"};

// The keys of the two requirement blocks.
static const char* const s_rgchOSKeys[] = {"OSType", "Is64BitWindows", "VistaKB940105"};
static const char* const s_rgchCPUKeys[] = {"ProcessorID", "PhysicalProcessors"};

// Environment variables of Windows that the process and the programs it
// starts rely on.
// clang-format off
static const char* const s_rgchSystemVariables[] = {
    "PATH", "PATHEXT", "SystemRoot", "SystemDrive", "windir", "ComSpec", "TEMP", "TMP", "USERPROFILE",
    "ALLUSERSPROFILE", "ProgramData", "ProgramFiles", "ProgramFiles(x86)", "CommonProgramFiles", "HOMEDRIVE",
    "HOMEPATH", "USERNAME", "COMPUTERNAME", "PUBLIC"};
// clang-format on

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
    void Add(int nLine, bool bError, const char* pchCode, const char* pchFormat, ...)
        __attribute__((format(printf, 5, 6)));
    void CheckScript(KeyValues* pScript);
    void CheckRegistrySection(KeyValues* pSection);
    void CheckLanguageBlocks(KeyValues* pKind, const char* pchWhere);
    void CheckStringsSection(KeyValues* pSection);
    void CheckMarkerEntry(KeyValues* pEntry, const char* pchSection);
    void CheckPairedPaths(KeyValues* pEntry, const char* pchSection, const char* pchSource, const char* pchDestination);
    void CheckPaths(KeyValues* pEntry, const char* pchSection, const char* pchSubstring, bool bDeleteList);
    void CheckRunProcessEntry(KeyValues* pEntry, const char* pchSection);
    void CheckRequirementBlock(KeyValues* pBlock, const char* const* ppchKeys, int nKeys);
    void CheckFileTemplateEntry(KeyValues* pEntry);
    void CheckValuesInSection(KeyValues* pSection);
    void CheckPath(const KeyValues* pKey, const char* pchPath, bool bDeleteList);
    void CheckRegistryNames(const KeyValues* pKey, const char* pchPath);
    void CheckDwordValue(KeyValues* pValue);
    void CheckSharedProcessMarkers(KeyValues* pInstall, KeyValues* pUninstall);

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

// The parser's words, what they mean for the author, and the finding's code.
static const struct
{
    const char* pchMessage;
    const char* pchMeaning;
    const char* pchCode;
} s_rgParseMessages[] = {
    {"RecursiveLoadFromBuffer:  got EOF instead of keyname", "the file ends inside a block: a closing brace is missing",
     "unclosed-block"},
    {"RecursiveLoadFromBuffer:  got empty keyname", "an empty key name: the block ends there", "empty-key-name"},
    {"RecursiveLoadFromBuffer:  got NULL key", "the file ends after a key name: its value is missing",
     "file-ends-after-key"},
    {"RecursiveLoadFromBuffer:  got } in key", "a key without a value before '}'", "key-without-value"},
    {"LoadFromBuffer: missing {", "a top-level key without its '{' block", "top-level-key-without-block"},
    {" ReadToken overflow", "a word longer than 65535 characters is cut", "word-too-long"},
    {"#include is NULL ", "#include without a file name", "include-without-name"},
};

void CCheck::AddParseReport(SpewType_t type, const char* pchText, int nOffset)
{
    const int nLine = LineAtOffset(nOffset);
    std::string text(pchText);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();

    if (type == SPEW_ASSERT && text.find("pFileSystem") != std::string::npos)
    {
        Add(nLine, true, "include-ignored",
            "#include is not followed in install scripts: the included file is not read");
        return;
    }

    // "KeyValues Error: <message> in file <name>\n<keys being read>, "
    static const char s_szPrefix[] = "KeyValues Error: ";
    if (text.compare(0, sizeof(s_szPrefix) - 1, s_szPrefix) != 0)
    {
        Add(nLine, true, "parse-error", "parser: %s", text.c_str());
        return;
    }
    const size_t iMessage = sizeof(s_szPrefix) - 1;
    const size_t iInFile = text.find(" in file ", iMessage);
    const std::string message =
        text.substr(iMessage, iInFile == std::string::npos ? std::string::npos : iInFile - iMessage);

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
    const char* pchCode = "parse-error";
    for (const auto& known : s_rgParseMessages)
    {
        if (message == known.pchMessage)
        {
            pchMeaning = known.pchMeaning;
            pchCode = known.pchCode;
        }
    }
    std::string meaning = pchMeaning ? pchMeaning : "parser: " + message;
    if (!keys.empty())
        meaning += " (reading " + keys + ")";
    Add(nLine, true, pchCode, "%s", meaning.c_str());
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
                    Add(nLineHere, true, "lone-backslash",
                        "a single backslash before '%c' ends this text there: write a backslash in quoted text as "
                        "two (\\\\)",
                        chNext);
                else
                    Add(nLineHere, true, "lone-backslash",
                        "a single backslash ends this text there: write a backslash in quoted text as two (\\\\)");
            }
            bEnded = true;
        }
        else if (c == '\0')
        {
            bEnded = true;
        }
    }
    Add(nLine, true, "unclosed-quote", "quoted text opened here is never closed: the rest of the file is lost");
}

int CCheck::LineOf(const KeyValues* pKey) const
{
    auto found = std::lower_bound(m_lines.begin(), m_lines.end(), pKey,
                                  [](const KeyLine_t& line, const KeyValues* p)
                                  { return std::less<const KeyValues*>()(line.pKey, p); });
    return found != m_lines.end() && found->pKey == pKey ? found->nLine : 1;
}

// ------------------------------------------------------------- findings ---

void CCheck::Add(int nLine, bool bError, const char* pchCode, const char* pchFormat, ...)
{
    char szText[1024];
    va_list args;
    va_start(args, pchFormat);
    vsnprintf(szText, sizeof(szText), pchFormat, args);
    va_end(args);
    m_pFindings->push_back(ScriptFinding{nLine, bError, pchCode, szText});
}

// A name as the registry and the key lookups compare it: ASCII letters in
// lower case.
static std::string FoldedName(const char* pchName)
{
    std::string folded(pchName);
    for (char& ch : folded)
        ch = static_cast<char>((ch >= 'A' && ch <= 'Z') ? ch - 'A' + 'a' : ch);
    return folded;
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
        Add(LineOf(pPeer), false, "unread-top-level-key",
            "top-level key '%s' is not read: the script is the first top-level block only", pPeer->GetKeyName());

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
            Add(nLine, false, "value-in-script",
                "value '%s' stands directly in the script and is ignored: sections are blocks", pchName);
            continue;
        }

        // Sections are found by name, the first of a name only. (A name with
        // '/' is looked up as a path, and one of more than 255 characters
        // matches nothing: neither is a section's name.)
        if (!strchr(pchName, '/') && strlen(pchName) < 256 && pScript->LookupKey(pchName) != pSection)
        {
            Add(nLine, false, "duplicate-section", "a second section '%s' (the first is at line %d) is never read",
                pchName, LineOf(pScript->LookupKey(pchName)));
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
                    Add(nLine, false, "near-section-name", "section '%s' is read only as texts; did you mean '%s'?",
                        pchName, pchNearest);
                CheckStringsSection(pSection);
            }
            else
            {
                Add(nLine, true, "unknown-section", "unknown section '%s' (nearest known section: '%s')", pchName,
                    pchNearest);
            }
            continue;
        }

        if (Q_stricmp(pchKnown, "Delete Files On Uninstall") == 0)
        {
            for (KeyValues* pValue = pSection->FirstValueKey(); pValue; pValue = pValue->NextValueKey())
                CheckPath(pValue, pValue->GetKeyName(), true);
            for (KeyValues* pBlock = pSection->FirstBlockKey(); pBlock; pBlock = pBlock->NextBlockKey())
                Add(LineOf(pBlock), false, "block-in-delete-list",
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
                const std::string folded = FoldedName(pEntry->GetKeyName());
                auto earlier = entries.find(folded);
                if (earlier != entries.end())
                    Add(LineOf(pEntry), false, "duplicate-entry",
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
                CheckPaths(pEntry, pchKnown, "Folder", false);
            else if (Q_stricmp(pchKnown, "Delete Files") == 0)
                CheckPaths(pEntry, pchKnown, "File", true);
            else if (Q_stricmp(pchKnown, "File Template") == 0)
                CheckFileTemplateEntry(pEntry);
            else
                CheckRunProcessEntry(pEntry, pchKnown);
        }
    }

    KeyValues* pInstall = pScript->LookupKey("Run Process");
    KeyValues* pUninstall = pScript->LookupKey("Run Process On Uninstall");
    if (pInstall && pUninstall)
        CheckSharedProcessMarkers(pInstall, pUninstall);
}

// An entry of "Run Process" and one of "Run Process On Uninstall" that have
// one name and one marker key share one run-once marker: the service skips
// the uninstall programs while the install has its marker, and once they ran
// their marker stands for the install ones, which a reinstall then skips.
void CCheck::CheckSharedProcessMarkers(KeyValues* pInstall, KeyValues* pUninstall)
{
    std::map<std::string, std::vector<KeyValues*>> installEntries;
    for (KeyValues* pEntry = pInstall->FirstBlockKey(); pEntry; pEntry = pEntry->NextBlockKey())
        installEntries[FoldedName(pEntry->GetKeyName())].push_back(pEntry);

    for (KeyValues* pEntry = pUninstall->FirstBlockKey(); pEntry; pEntry = pEntry->NextBlockKey())
    {
        auto sameName = installEntries.find(FoldedName(pEntry->GetKeyName()));
        if (sameName == installEntries.end())
            continue;
        char szUninstallKey[k_cchMarkerKey];
        if (!GetHasRunKey(pEntry, true, szUninstallKey, sizeof(szUninstallKey)))
            continue;
        for (KeyValues* pInstallEntry : sameName->second)
        {
            char szInstallKey[k_cchMarkerKey];
            if (GetHasRunKey(pInstallEntry, true, szInstallKey, sizeof(szInstallKey)) &&
                IsSameRunOnceMarker(szInstallKey, pInstallEntry->GetKeyName(), szUninstallKey, pEntry->GetKeyName()))
            {
                Add(LineOf(pEntry), true, "shared-process-marker",
                    "entry '%s' of 'Run Process On Uninstall' has the name and the marker key of the 'Run Process' "
                    "entry at line %d: one run-once marker stands for both, so one of them is skipped; give it "
                    "another name or HasRunKey",
                    pEntry->GetKeyName(), LineOf(pInstallEntry));
                break;
            }
        }
    }
}

// Script variables that hold a folder: a path that begins with one of them
// is absolute. (%ROOTDRIVE% is a drive letter alone, %KORVAID% a number.)
static bool BeginsWithFolderVariable(const char* pchPath, const char** ppchRest)
{
    if (pchPath[0] != '%')
        return false;
    const char* pchEnd = strchr(pchPath + 1, '%');
    if (!pchEnd || pchEnd == pchPath + 1)
        return false;
    const std::string name(pchPath + 1, pchEnd);
    *ppchRest = pchEnd + 1;
    if (Q_stricmp(name.c_str(), "ROOTDRIVE") == 0)
        return (*ppchRest)[0] == ':' && ((*ppchRest)[1] == '\\' || (*ppchRest)[1] == '/');
    return Q_stricmp(name.c_str(), "KORVAID") != 0;
}

static bool IsSeparator(char c)
{
    return c == '\\' || c == '/';
}

// Whether a path names its place whatever the current folder is: a drive, a
// separator and more, a path from the root or a network path, or a folder
// variable first. Anything else is taken from the current folder, which on
// every call is the client's own folder.
static bool IsAbsoluteScriptPath(const char* pchPath)
{
    const char* pchRest = nullptr;
    if (BeginsWithFolderVariable(pchPath, &pchRest))
        return true;
    if (IsSeparator(pchPath[0]))
        return true;
    const char c = pchPath[0];
    return ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) && pchPath[1] == ':' && IsSeparator(pchPath[2]);
}

// Whether a path that begins with %INSTALLDIR% and a separator climbs above
// the install folder with "..".
static bool LeavesInstallFolder(const char* pchPath)
{
    static const char s_szInstallDir[] = "%INSTALLDIR%";
    const int cchInstallDir = static_cast<int>(sizeof(s_szInstallDir)) - 1;
    if (Q_strnicmp(pchPath, s_szInstallDir, cchInstallDir) != 0 || !IsSeparator(pchPath[cchInstallDir]))
        return false;
    int nDepth = 0;
    const char* pch = pchPath + cchInstallDir;
    while (*pch)
    {
        while (IsSeparator(*pch))
            ++pch;
        const char* pchEnd = pch;
        while (*pchEnd && !IsSeparator(*pchEnd))
            ++pchEnd;
        const ptrdiff_t cchPart = pchEnd - pch;
        if (cchPart == 2 && pch[0] == '.' && pch[1] == '.')
        {
            if (--nDepth < 0)
                return true;
        }
        else if (cchPart > 0 && !(cchPart == 1 && pch[0] == '.'))
        {
            ++nDepth;
        }
        pch = pchEnd;
    }
    return false;
}

// A file or folder path of a script value: where it lands, and in a delete
// list whether it holds wildcards, which deleting takes literally.
void CCheck::CheckPath(const KeyValues* pKey, const char* pchPath, bool bDeleteList)
{
    if (!pchPath[0])
        return;
    if (!IsAbsoluteScriptPath(pchPath))
        Add(LineOf(pKey), true, "relative-path",
            "'%s' is a relative path: it is taken from the client's folder, not the install folder; begin it with "
            "%%INSTALLDIR%%",
            pchPath);
    else if (LeavesInstallFolder(pchPath))
        Add(LineOf(pKey), false, "path-leaves-install-folder", "'%s' leads out of %%INSTALLDIR%% with '..'", pchPath);
    if (bDeleteList && strpbrk(pchPath, "*?"))
        Add(LineOf(pKey), false, "wildcard-taken-literally",
            "'%s' holds a wildcard, which is taken literally: only a file of exactly that name is deleted", pchPath);
}

// The names of a registry path that parsed: an empty one (two backslashes in
// a row, or one right after the root) and control characters name keys the
// author did not mean.
void CCheck::CheckRegistryNames(const KeyValues* pKey, const char* pchPath)
{
    const char* pchFirstSlash = strchr(pchPath, '\\');
    if (pchFirstSlash && (pchFirstSlash[1] == '\\' || strstr(pchFirstSlash, "\\\\")))
        Add(LineOf(pKey), true, "registry-empty-part",
            "registry path '%s' has an empty part (two backslashes in a row): write one backslash between names "
            "(\\\\ in quoted text)",
            pchPath);
    for (const char* pch = pchPath; *pch; ++pch)
    {
        const unsigned char c = static_cast<unsigned char>(*pch);
        if (c < 0x20 || c == 0x7F)
        {
            Add(LineOf(pKey), true, "registry-control-character",
                "registry path '%s' holds a control character (code %d) in a name: an escape such as \\n or \\t in "
                "quoted text stands for one; write a backslash as two",
                pchPath, c);
            break;
        }
    }
}

// A "dword" value is written as GetIntValue reads it: a text that is not a
// whole decimal number is written as the number its beginning reads as (or
// 0), and one beyond the signed 32-bit range as the nearest limit.
void CCheck::CheckDwordValue(KeyValues* pValue)
{
    const KeyValues::types_t eType = pValue->GetDataType();
    if (eType == KeyValues::TYPE_INT)
        return;
    const int nWritten = pValue->GetIntValue();
    if (eType != KeyValues::TYPE_STRING)
    {
        Add(LineOf(pValue), true, "dword-not-decimal",
            "dword '%s' is a number with a fraction, not a whole decimal number: it is written as %d",
            pValue->GetKeyName(), nWritten);
        return;
    }
    const char* pchText = pValue->GetStringValue();
    const bool bNegative = pchText[0] == '-';
    const char* pchDigits = pchText + ((bNegative || pchText[0] == '+') ? 1 : 0);
    const char* pch = pchDigits;
    long long llMagnitude = 0;
    for (; *pch >= '0' && *pch <= '9'; ++pch)
        llMagnitude = std::min(llMagnitude * 10 + (*pch - '0'), 10000000000LL);
    if (pch == pchDigits || *pch)
    {
        Add(LineOf(pValue), true, "dword-not-decimal",
            "dword '%s' is \"%s\", not a decimal number: it is written as %d", pValue->GetKeyName(), pchText, nWritten);
        return;
    }
    const long long llValue = bNegative ? -llMagnitude : llMagnitude;
    if (llValue < INT_MIN || llValue > INT_MAX)
        Add(LineOf(pValue), true, "dword-out-of-range",
            "dword '%s' is %s, beyond the 32-bit range (-2147483648 to 2147483647): it is written as %d",
            pValue->GetKeyName(), pchText, nWritten);
}

// Values standing directly in a section are not entries.
void CCheck::CheckValuesInSection(KeyValues* pSection)
{
    for (KeyValues* pValue = pSection->FirstValueKey(); pValue; pValue = pValue->NextValueKey())
        Add(LineOf(pValue), false, "value-in-section",
            "value '%s' stands directly in section '%s' and is ignored: entries are blocks", pValue->GetKeyName(),
            pSection->GetKeyName());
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
            Add(LineOf(pEntry), true, "not-a-registry-key",
                "entry '%s' of '%s' is not a registry key path (a root such as HKEY_CURRENT_USER or HKCU, a "
                "backslash, then the key): the entry is skipped",
                pchName, pSection->GetKeyName());
            continue;
        }
        CheckRegistryNames(pEntry, pchName);

        for (KeyValues* pValue = pEntry->FirstValueKey(); pValue; pValue = pValue->NextValueKey())
            Add(LineOf(pValue), false, "value-outside-kind",
                "value '%s' stands directly in the entry and is not written: put it into a \"string\" or \"dword\" "
                "block",
                pValue->GetKeyName());

        for (KeyValues* pKind = pEntry->FirstBlockKey(); pKind; pKind = pKind->NextBlockKey())
        {
            const char* pchKind = pKind->GetKeyName();
            if (Q_stricmp(pchKind, "string") == 0)
            {
                CheckLanguageBlocks(pKind, pchKind);
            }
            else if (Q_stricmp(pchKind, "dword") == 0)
            {
                CheckLanguageBlocks(pKind, pchKind);
                for (KeyValues* pValue = pKind->FirstValueKey(); pValue; pValue = pValue->NextValueKey())
                    CheckDwordValue(pValue);
                for (KeyValues* pBlock = pKind->FirstBlockKey(); pBlock; pBlock = pBlock->NextBlockKey())
                {
                    for (KeyValues* pValue = pBlock->FirstValueKey(); pValue; pValue = pValue->NextValueKey())
                        CheckDwordValue(pValue);
                }
            }
            else if (Q_stricmp(pchKind, "string_from_regkey") == 0)
            {
                for (KeyValues* pValue = pKind->FirstValueKey(); pValue; pValue = pValue->NextValueKey())
                {
                    char szSourceKey[k_cchMarkerKey], szSourceValue[k_cchMarkerKey];
                    const char* pchSource = pValue->GetStringValue();
                    if (!ParseRegistryPath(pchSource, &eRoot, szSourceKey, sizeof(szSourceKey), szSourceValue,
                                           sizeof(szSourceValue)))
                        Add(LineOf(pValue), true, "not-a-registry-value",
                            "'%s' of \"string_from_regkey\" is not a registry value path (a root, a key, then the "
                            "value's name): the entry fails",
                            pValue->GetKeyName());
                    else
                        CheckRegistryNames(pValue, pchSource);
                }
            }
            else
            {
                Add(LineOf(pKind), false, "unknown-registry-kind",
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
            Add(LineOf(pBlock), true, "unknown-language",
                "'%s' in a \"%s\" block is not a language name, so its values are never used (nearest: '%s')", pchName,
                pchWhere, Nearest(pchName, languages));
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
        Add(LineOf(pHasRunKey), true, "marker-key-too-long", "HasRunKey of '%s' in '%s' is longer than %d characters",
            pEntry->GetKeyName(), pchSection, k_cchMarkerKey - 1);
    else if (!ParseRegistryPath(pchText, &eRoot, szKeyPath, sizeof(szKeyPath), nullptr, 0))
        Add(LineOf(pHasRunKey), true, "not-a-registry-key",
            "HasRunKey '%s' of '%s' is not a registry key path (a root such as HKEY_LOCAL_MACHINE or HKLM, a "
            "backslash, then the key): no run-once record is kept",
            pchText, pEntry->GetKeyName());
    else
        CheckRegistryNames(pHasRunKey, pchText);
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
        if (Q_stristr(pchName, pchDestination))
            CheckPath(pValue, pValue->GetStringValue(), false);
        const char* pchFound = Q_stristr(pchName, pchSource);
        if (!pchFound)
            continue;
        bAnySource = true;
        CheckPath(pValue, pValue->GetStringValue(), false);
        char szDestination[256];
        Q_snprintf(szDestination, sizeof(szDestination), "%s%s", pchDestination, pchFound + strlen(pchSource));
        if (!pEntry->LookupKey(szDestination))
            Add(LineOf(pValue), true, "copy-without-destination", "'%s' in '%s' has no '%s' to copy to", pchName,
                pEntry->GetKeyName(), szDestination);
    }
    if (!bAnySource && pEntry->GetIntValue("IgnoreExitCode", 0) == 0)
        Add(LineOf(pEntry), true, "copy-without-source",
            "entry '%s' of '%s' has no value named with %s: it fails on every install", pEntry->GetKeyName(),
            pchSection, pchSource);
}

// Create Folders and Delete Files: every value whose name holds the word is
// a path; bDeleteList for the files to delete.
void CCheck::CheckPaths(KeyValues* pEntry, const char* pchSection, const char* pchSubstring, bool bDeleteList)
{
    bool bAnyPath = false;
    for (KeyValues* pValue = pEntry->FirstValueKey(); pValue; pValue = pValue->NextValueKey())
    {
        if (!Q_stristr(pValue->GetKeyName(), pchSubstring))
            continue;
        bAnyPath = true;
        CheckPath(pValue, pValue->GetStringValue(), bDeleteList);
    }
    if (bAnyPath)
        return;
    Add(LineOf(pEntry), true, "entry-without-path",
        "entry '%s' of '%s' has no value whose name holds \"%s\": it fails on every install", pEntry->GetKeyName(),
        pchSection, pchSubstring);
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
            Add(LineOf(pValue), true, "stray-command",
                "'%s' is the command line of no process: \"process X\" takes its command line from \"command X\"",
                pValue->GetKeyName());
        }
    }
    for (KeyValues* pValue : unpairedProcesses)
    {
        const char* pchName = pValue->GetKeyName();
        const char* pchSuffix = GetProcessSuffix(pchName);
        Add(LineOf(pValue), bStrayCommand, "process-without-command",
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
                    Add(LineOf(pBlock), true, "misspelt-requirement",
                        "block '%s' is ignored, so nothing restricts the entry; did you mean '%s'?", pchName,
                        pchRequirement);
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
            Add(LineOf(pKey), true, "unknown-requirement-key",
                "unknown key '%s' in %s, which is checked without it (keys: %s; nearest: '%s')", pchName,
                pBlock->GetKeyName(), list.c_str(), Nearest(pchName, keys));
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
            Add(LineOf(pEntry), true, "template-missing-key",
                "entry '%s' of 'File Template' has no %s: it fails on every install", pEntry->GetKeyName(), pchKey);
        else
            CheckPath(pKey, pKey->GetStringValue(), false);
    }
    // The other values name registry values that become variables.
    for (KeyValues* pValue = pEntry->FirstValueKey(); pValue; pValue = pValue->NextValueKey())
    {
        const char* pchName = pValue->GetKeyName();
        if (IsOneOf(pchName, s_rgchEntryKeys, ARRAY_COUNT(s_rgchEntryKeys)))
            continue;
        // The variable is an environment variable of the whole process, set
        // for the rest of the run and for later calls.
        if (IsScriptVariableName(pchName))
            Add(LineOf(pValue), true, "variable-shadows-script-variable",
                "variable '%s' replaces the script variable %%%s%% for every later entry, section and call", pchName,
                pchName);
        else if (IsOneOf(pchName, s_rgchSystemVariables, ARRAY_COUNT(s_rgchSystemVariables)))
            Add(LineOf(pValue), false, "variable-shadows-environment",
                "variable '%s' replaces the environment variable %%%s%% of the process and of the programs it starts",
                pchName, pchName);
        char szKeyPath[k_cchMarkerKey], szValueName[k_cchMarkerKey];
        RegistryRoot eRoot;
        if (!ParseRegistryPath(pValue->GetStringValue(), &eRoot, szKeyPath, sizeof(szKeyPath), szValueName,
                               sizeof(szValueName)))
            Add(LineOf(pValue), false, "template-variable-not-registry",
                "'%s' is not a registry value path (a root, a key, then the value's name): the variable %s stays "
                "unset",
                pchName, pchName);
        else
            CheckRegistryNames(pValue, pValue->GetStringValue());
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

void CheckScriptFile(const char* pchScriptPath, std::vector<ScriptFinding>* pFindings)
{
    // A folder has no text to check, and a pipe or a device could hang the
    // read or give other bytes than the library reads.
    if (os::GetFileAttributes(pchScriptPath) != os::INVALID_ATTRIBUTES && !os::FileExists(pchScriptPath))
    {
        pFindings->push_back(ScriptFinding{0, true, "not-a-regular-file",
                                           "not a regular file (a folder, a pipe or a device); nothing was checked"});
        return;
    }
    CUtlTextBuffer buf(0, 0, 0);
    if (!ReadFileToBuffer(pchScriptPath, buf, true))
    {
        buf.Purge();
        pFindings->push_back(ScriptFinding{0, true, "unreadable-file", "cannot read the file; nothing was checked"});
        return;
    }
    CheckScriptText(static_cast<const char*>(buf.Data()), buf.TellMaxPut(), pFindings);
    buf.Purge();
}
