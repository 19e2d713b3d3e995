// The script checker.
//
// The script is parsed by the library's own parser into the library's own
// tree, and the tree is judged by the library's own rules: sections and the
// keys their entries hold from the table of script sections (sections.h), each
// key by what its row says it holds, registry paths by ParseRegistryPath,
// language names by the language table, process and command keys paired as
// the Run Process action pairs them. Nothing is run: no registry value is read
// or written.
//
// The tree keeps no line numbers; the parser tells them as it reads, once:
// - its listener hears of each key with the line its name starts on, and of
//   each quoted token with its bytes as written, which is where a quotation
//   mark never closed and a backslash that ends the text show;
// - its reports are taken as they are made, and the parser's read position
//   in the text at that moment gives the line.
// The tree is then walked section by section and entry by entry, as deep as
// the key lists reach and without recursion, so that a deep nesting costs no
// stack.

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
#include "installscript/sections.h"
#include "installscript/variables.h"
#include "platform/brendo/dbg.h"
#include "platform/mortaz/strtools.h"
#include "platform/os/os.h"

// Environment variables of Windows that the process and the programs it
// starts rely on.
// clang-format off
static const char* const s_rgchSystemVariables[] = {
    "PATH", "PATHEXT", "SystemRoot", "SystemDrive", "windir", "ComSpec", "TEMP", "TMP", "USERPROFILE",
    "ALLUSERSPROFILE", "ProgramData", "ProgramFiles", "ProgramFiles(x86)", "CommonProgramFiles", "HOMEDRIVE",
    "HOMEPATH", "USERNAME", "COMPUTERNAME", "PUBLIC"};
// clang-format on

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
    void CheckSection(const ScriptSection_t& section, KeyValues* pSection);
    void CheckEntry(const ScriptSection_t& section, KeyValues* pSection, KeyValues* pEntry);
    void CheckDestination(const ScriptKey_t& source, KeyValues* pEntry, KeyValues* pValue);
    void CheckValue(const ScriptKey_t& row, KeyValues* pValue, const char* pchWhere);
    void WalkBlock(KeyValues* pBlock, const ScriptKey_t& blockRow);
    void CheckMarkerKey(const ScriptKey_t& row, KeyValues* pEntry, const char* pchSection);
    void CheckProcesses(KeyValues* pEntry, const ScriptKey_t& process, const ScriptKey_t& command);
    void CheckRequirementBlock(KeyValues* pBlock, const ScriptKey_t* pKeys);
    void CheckVariable(KeyValues* pValue);
    void CheckLanguageBlocks(KeyValues* pKind, const char* pchWhere);
    void CheckStringsSection(KeyValues* pSection);
    void CheckValuesInSection(KeyValues* pSection);
    void CheckPath(const KeyValues* pKey, const char* pchPath, bool bDeleteList);
    void CheckRegistryNames(const KeyValues* pKey, const char* pchPath);
    void CheckDwordValue(KeyValues* pValue);
    void CheckSharedMarkers(const ScriptSection_t& install, KeyValues* pInstall, const ScriptSection_t& uninstall,
                            KeyValues* pUninstall);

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
        if (Q_stricmp(pBlock->GetKeyName(), g_szTextBlockName) == 0)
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

    int nSections = 0;
    const ScriptSection_t* pSections = GetScriptSections(&nSections);
    std::vector<const char*> known;
    for (int i = 0; i < nSections; ++i)
        known.push_back(pSections[i].pchName);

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

        const ScriptSection_t* pKnown = nullptr;
        for (int i = 0; i < nSections; ++i)
        {
            if (Q_stricmp(pchName, pSections[i].pchName) == 0)
                pKnown = &pSections[i];
        }
        if (pKnown)
        {
            CheckSection(*pKnown, pSection);
            continue;
        }

        // A section of "string" blocks is one of texts, asked for by name; any
        // name will do.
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
    }

    // An install section and a section read only on uninstall whose entries
    // are of one kind and carry a marker may share markers.
    for (int iInstall = 0; iInstall < nSections; ++iInstall)
    {
        const ScriptSection_t& install = pSections[iInstall];
        if ((!install.pfnAction && !install.pfnRegistryAction) || install.eMarkerRoot == MARKER_ROOT_NONE)
            continue;
        for (int iUninstall = 0; iUninstall < nSections; ++iUninstall)
        {
            const ScriptSection_t& uninstall = pSections[iUninstall];
            if (uninstall.pfnAction || uninstall.pfnRegistryAction || uninstall.eMarkerRoot == MARKER_ROOT_NONE ||
                uninstall.pEntryKeys != install.pEntryKeys)
                continue;
            KeyValues* pInstall = pScript->LookupKey(install.pchName);
            KeyValues* pUninstall = pScript->LookupKey(uninstall.pchName);
            if (pInstall && pUninstall)
                CheckSharedMarkers(install, pInstall, uninstall, pUninstall);
        }
    }
}

// An entry of an install section and one of the uninstall section of its kind
// (Run Process and Run Process On Uninstall) that have one name and one marker
// key share one run-once marker: the service skips the uninstall programs
// while the install has its marker, and once they ran their marker stands for
// the install ones, which a reinstall then skips.
void CCheck::CheckSharedMarkers(const ScriptSection_t& install, KeyValues* pInstall, const ScriptSection_t& uninstall,
                                KeyValues* pUninstall)
{
    std::map<std::string, std::vector<KeyValues*>> installEntries;
    for (KeyValues* pEntry = pInstall->FirstBlockKey(); pEntry; pEntry = pEntry->NextBlockKey())
        installEntries[FoldedName(pEntry->GetKeyName())].push_back(pEntry);

    for (KeyValues* pEntry = pUninstall->FirstBlockKey(); pEntry; pEntry = pEntry->NextBlockKey())
    {
        auto sameName = installEntries.find(FoldedName(pEntry->GetKeyName()));
        if (sameName == installEntries.end())
            continue;
        char szUninstallKey[MARKER_KEY_CHARS];
        if (!GetEntryHasRunKey(uninstall, pEntry, szUninstallKey, sizeof(szUninstallKey)))
            continue;
        for (KeyValues* pInstallEntry : sameName->second)
        {
            char szInstallKey[MARKER_KEY_CHARS];
            if (GetEntryHasRunKey(install, pInstallEntry, szInstallKey, sizeof(szInstallKey)) &&
                IsSameRunOnceMarker(szInstallKey, pInstallEntry->GetKeyName(), szUninstallKey, pEntry->GetKeyName()))
            {
                Add(LineOf(pEntry), true, "shared-process-marker",
                    "entry '%s' of '%s' has the name and the marker key of the '%s' entry at line %d: one run-once "
                    "marker stands for both, so one of them is skipped; give it another name or HasRunKey",
                    pEntry->GetKeyName(), uninstall.pchName, install.pchName, LineOf(pInstallEntry));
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

static std::vector<const char*> LanguageNames()
{
    std::vector<const char*> languages;
    for (int eLanguage = k_Lang_None; eLanguage < k_Lang_MAX; ++eLanguage)
        languages.push_back(GetLanguageShortName(static_cast<ELanguage>(eLanguage)));
    return languages;
}

// Blocks inside a "string" or "dword" block are named after languages.
void CCheck::CheckLanguageBlocks(KeyValues* pKind, const char* pchWhere)
{
    const std::vector<const char*> languages = LanguageNames();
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
        if (Q_stricmp(pBlock->GetKeyName(), g_szTextBlockName) == 0)
            CheckLanguageBlocks(pBlock, pBlock->GetKeyName());
    }
}

// ------------------------------------------------------------ key lists ---

// The rows a block's keys are matched against: for an entry its section's own
// list, then the run-once keys when the section's entries carry a marker; for
// a block inside an entry the list of the row that found it.
typedef std::vector<const ScriptKey_t*> Rows_t;

static void AddRows(const ScriptKey_t* pKeys, Rows_t* pRows)
{
    for (const ScriptKey_t* pRow = pKeys; pRow && (pRow->pchName || pRow->eMatch != KEY_MATCH_NAME); ++pRow)
        pRows->push_back(pRow);
}

static Rows_t EntryRows(const ScriptSection_t& section)
{
    Rows_t rows;
    AddRows(section.pEntryKeys, &rows);
    if (section.eMarkerRoot != MARKER_ROOT_NONE)
        AddRows(g_RunOnceKeys, &rows);
    return rows;
}

static bool IsBlockRow(const ScriptKey_t& row)
{
    return row.eType == KEY_BLOCK || row.eType == KEY_REQUIREMENT_BLOCK;
}

// The blocks of an entry whose values are written as they stand, as a
// message names them: "string" or "dword" for a registry entry.
static std::string WrittenValueBlocks(const Rows_t& rows)
{
    std::vector<const char*> names;
    for (const ScriptKey_t* pRow : rows)
    {
        if (pRow->eType != KEY_BLOCK || pRow->eMatch != KEY_MATCH_NAME || !pRow->pKeys)
            continue;
        Rows_t blockRows;
        AddRows(pRow->pKeys, &blockRows);
        for (const ScriptKey_t* pKey : blockRows)
        {
            if (pKey->eMatch == KEY_MATCH_OTHER && (pKey->eType == KEY_TEXT || pKey->eType == KEY_DWORD))
            {
                names.push_back(pRow->pchName);
                break;
            }
        }
    }
    std::string text;
    for (size_t i = 0; i < names.size(); ++i)
    {
        if (i > 0)
            text += i + 1 == names.size() ? " or " : ", ";
        text += std::string("\"") + names[i] + "\"";
    }
    return text;
}

// A path the entry needs: the key of its name, or at least one holding it.
static bool IsPathRow(const ScriptKey_t& row)
{
    return row.eType == KEY_PATH || row.eType == KEY_DELETE_PATH;
}

// The row after a source path that names where it goes; null when none does.
static const ScriptKey_t* DestinationRow(const ScriptKey_t& row)
{
    const ScriptKey_t* pNext = &row + 1;
    return IsPathRow(row) && pNext->pchName && pNext->eType == KEY_DESTINATION_PATH ? pNext : nullptr;
}

static const ScriptKey_t* FindRow(const Rows_t& rows, EKeyType eType)
{
    for (const ScriptKey_t* pRow : rows)
    {
        if (pRow->eType == eType)
            return pRow;
    }
    return nullptr;
}

// Whether a row finds a key of this name by the row's own name or kind of
// name; a row of the keys no other row finds never does.
static bool RowFindsName(const ScriptKey_t& row, const char* pchName)
{
    switch (row.eMatch)
    {
        case KEY_MATCH_NAME:
            return Q_stricmp(pchName, row.pchName) == 0;
        case KEY_MATCH_PREFIX:
            return Q_strnicmp(pchName, row.pchName, static_cast<int>(strlen(row.pchName))) == 0;
        case KEY_MATCH_PART:
            return Q_stristr(pchName, row.pchName) != nullptr;
        case KEY_MATCH_LANGUAGE:
        {
            const std::vector<const char*> languages = LanguageNames();
            return IsOneOf(pchName, languages.data(), static_cast<int>(languages.size()));
        }
        case KEY_MATCH_OTHER:
            break;
    }
    return false;
}

// Calls fn with every row that finds the key: a block by the block rows, a
// value by the value rows, and by a row of other keys when no other row finds
// it. False when none does.
template <typename Fn> static bool ForEachRowFinding(const Rows_t& rows, const KeyValues* pKey, Fn fn)
{
    const bool bBlock = pKey->GetDataType() == KeyValues::TYPE_NONE;
    for (const bool bOther : {false, true})
    {
        bool bFound = false;
        for (const ScriptKey_t* pRow : rows)
        {
            if (IsBlockRow(*pRow) == bBlock &&
                (bOther ? pRow->eMatch == KEY_MATCH_OTHER : RowFindsName(*pRow, pKey->GetKeyName())))
            {
                bFound = true;
                fn(*pRow);
            }
        }
        if (bFound)
            return true;
    }
    return false;
}

// The names of the named block rows.
static std::vector<const char*> BlockNames(const Rows_t& rows)
{
    std::vector<const char*> names;
    for (const ScriptKey_t* pRow : rows)
    {
        if (IsBlockRow(*pRow) && pRow->pchName)
            names.push_back(pRow->pchName);
    }
    return names;
}

// -------------------------------------------------------------- entries ---

void CCheck::CheckSection(const ScriptSection_t& section, KeyValues* pSection)
{
    if (section.fFlags & SECTION_VALUE_ENTRIES)
    {
        // A section of value entries (the files an uninstall deletes) has no
        // key list: each value's name is a file to delete.
        for (KeyValues* pValue = pSection->FirstValueKey(); pValue; pValue = pValue->NextValueKey())
            CheckPath(pValue, pValue->GetKeyName(), true);
        for (KeyValues* pBlock = pSection->FirstBlockKey(); pBlock; pBlock = pBlock->NextBlockKey())
            Add(LineOf(pBlock), false, "block-in-delete-list",
                "block '%s' in '%s' is ignored: each value's name there is a file to delete", pBlock->GetKeyName(),
                section.pchName);
        return;
    }

    CheckValuesInSection(pSection);
    std::map<std::string, KeyValues*> entries;
    for (KeyValues* pEntry = pSection->FirstBlockKey(); pEntry; pEntry = pEntry->NextBlockKey())
    {
        if (section.eMarkerRoot != MARKER_ROOT_NONE)
        {
            // Entries are remembered by name: the second of a name shares the
            // first one's record.
            const std::string folded = FoldedName(pEntry->GetKeyName());
            auto earlier = entries.find(folded);
            if (earlier != entries.end())
                Add(LineOf(pEntry), false, "duplicate-entry",
                    "entry '%s' has the name of the entry at line %d: both share one run-once record, so once one "
                    "has run the other is skipped",
                    pEntry->GetKeyName(), LineOf(earlier->second));
            else
                entries[folded] = pEntry;
        }
        CheckEntry(section, pSection, pEntry);
    }
}

// An entry is judged by its section's key lists: its name where it is a
// registry key, the marker's key, the paths it needs, each value by its row,
// the pairs of process and command keys, then each block by its row.
void CCheck::CheckEntry(const ScriptSection_t& section, KeyValues* pSection, KeyValues* pEntry)
{
    const Rows_t rows = EntryRows(section);
    const char* pchEntry = pEntry->GetKeyName();
    if (section.pfnRegistryAction)
    {
        char szKeyPath[512];
        RegistryRoot eRoot;
        if (!ParseRegistryPath(pchEntry, &eRoot, szKeyPath, sizeof(szKeyPath), nullptr, 0))
        {
            Add(LineOf(pEntry), true, "not-a-registry-key",
                "entry '%s' of '%s' is not a registry key path (a root such as HKEY_CURRENT_USER or HKCU, a "
                "backslash, then the key): the entry is skipped",
                pchEntry, pSection->GetKeyName());
            return;
        }
        CheckRegistryNames(pEntry, pchEntry);
    }

    // Keys read by name: the marker's key, then the paths the entry needs.
    for (const ScriptKey_t* pRow : rows)
    {
        if (pRow->eType == KEY_REGISTRY_KEY && pRow->eMatch == KEY_MATCH_NAME)
            CheckMarkerKey(*pRow, pEntry, section.pchName);
    }
    for (const ScriptKey_t* pRow : rows)
    {
        if (!IsPathRow(*pRow) || pRow->eMatch != KEY_MATCH_NAME)
            continue;
        KeyValues* pKey = pEntry->LookupKey(pRow->pchName);
        if (!pKey || pKey->GetDataType() == KeyValues::TYPE_NONE)
            Add(LineOf(pEntry), true, "template-missing-key", "entry '%s' of '%s' has no %s: it fails on every install",
                pchEntry, section.pchName, pRow->pchName);
        else
            CheckPath(pKey, pKey->GetStringValue(), pRow->eType == KEY_DELETE_PATH);
    }

    // Each value by the rows that find it, then a source path with its
    // destination; a registry entry's values belong in its kind blocks.
    for (KeyValues* pValue = pEntry->FirstValueKey(); pValue; pValue = pValue->NextValueKey())
    {
        const ScriptKey_t* pSourceRow = nullptr;
        const auto check = [&](const ScriptKey_t& row)
        {
            if (row.eMatch == KEY_MATCH_NAME)
                return;
            CheckValue(row, pValue, pchEntry);
            pSourceRow = DestinationRow(row) ? &row : pSourceRow;
        };
        if (!ForEachRowFinding(rows, pValue, check) && section.pfnRegistryAction)
            Add(LineOf(pValue), false, "value-outside-kind",
                "value '%s' stands directly in the entry and is not written: put it into a %s block",
                pValue->GetKeyName(), WrittenValueBlocks(rows).c_str());
        if (pSourceRow)
            CheckDestination(*pSourceRow, pEntry, pValue);
    }

    // Paths found by a part of their names: with none the entry fails (a copy
    // told to ignore its result excepted).
    for (const ScriptKey_t* pRow : rows)
    {
        if (!IsPathRow(*pRow) || pRow->eMatch == KEY_MATCH_NAME)
            continue;
        KeyValues* pValue = pEntry->FirstValueKey();
        while (pValue && !RowFindsName(*pRow, pValue->GetKeyName()))
            pValue = pValue->NextValueKey();
        if (pValue)
            continue;
        if (!DestinationRow(*pRow))
            Add(LineOf(pEntry), true, "entry-without-path",
                "entry '%s' of '%s' has no value whose name holds \"%s\": it fails on every install", pchEntry,
                section.pchName, pRow->pchName);
        else if (pEntry->GetIntValue("IgnoreExitCode", 0) == 0)
            Add(LineOf(pEntry), true, "copy-without-source",
                "entry '%s' of '%s' has no value named with %s: it fails on every install", pchEntry, section.pchName,
                pRow->pchName);
    }

    const ScriptKey_t* pProcessRow = FindRow(rows, KEY_PROCESS);
    const ScriptKey_t* pCommandRow = FindRow(rows, KEY_COMMAND);
    if (pProcessRow && pCommandRow)
        CheckProcesses(pEntry, *pProcessRow, *pCommandRow);

    // Blocks by the rows that find them; a block a slip away from the name of
    // a requirement block is one meant to be.
    for (KeyValues* pBlock = pEntry->FirstBlockKey(); pBlock; pBlock = pBlock->NextBlockKey())
    {
        if (ForEachRowFinding(rows, pBlock, [&](const ScriptKey_t& row) { WalkBlock(pBlock, row); }))
            continue;
        const char* pchName = pBlock->GetKeyName();
        if (section.pfnRegistryAction)
        {
            const std::vector<const char*> kinds = BlockNames(rows);
            std::string list;
            for (size_t i = 0; i < kinds.size(); ++i)
                list += std::string(i == 0 ? "" : i + 1 == kinds.size() ? " and " : ", ") + kinds[i];
            Add(LineOf(pBlock), false, "unknown-registry-kind",
                "block '%s' in a registry entry is ignored: the kinds are %s (nearest: '%s')", pchName, list.c_str(),
                Nearest(pchName, kinds));
        }
        for (const ScriptKey_t* pRow : rows)
        {
            if (pRow->eType == KEY_REQUIREMENT_BLOCK && IsNear(pchName, pRow->pchName))
                Add(LineOf(pBlock), true, "misspelt-requirement",
                    "block '%s' is ignored, so nothing restricts the entry; did you mean '%s'?", pchName,
                    pRow->pchName);
        }
    }
}

// A source path's destination: the key named with the destination row's name
// and the rest of the source's name.
void CCheck::CheckDestination(const ScriptKey_t& source, KeyValues* pEntry, KeyValues* pValue)
{
    const char* pchName = pValue->GetKeyName();
    char szDestination[256];
    Q_snprintf(szDestination, sizeof(szDestination), "%s%s", DestinationRow(source)->pchName,
               Q_stristr(pchName, source.pchName) + strlen(source.pchName));
    if (!pEntry->LookupKey(szDestination))
        Add(LineOf(pValue), true, "copy-without-destination", "'%s' in '%s' has no '%s' to copy to", pchName,
            pEntry->GetKeyName(), szDestination);
}

// A value by what its row says it holds; pchWhere names the block it stands in.
void CCheck::CheckValue(const ScriptKey_t& row, KeyValues* pValue, const char* pchWhere)
{
    switch (row.eType)
    {
        case KEY_PATH:
        case KEY_DESTINATION_PATH:
        case KEY_DELETE_PATH:
            CheckPath(pValue, pValue->GetStringValue(), row.eType == KEY_DELETE_PATH);
            break;
        case KEY_DWORD:
            CheckDwordValue(pValue);
            break;
        case KEY_REGISTRY_VALUE:
        {
            const char* pchText = pValue->GetStringValue();
            char szKeyPath[MARKER_KEY_CHARS], szValueName[MARKER_KEY_CHARS];
            RegistryRoot eRoot;
            if (!ParseRegistryPath(pchText, &eRoot, szKeyPath, sizeof(szKeyPath), szValueName, sizeof(szValueName)))
                Add(LineOf(pValue), true, "not-a-registry-value",
                    "'%s' of \"%s\" is not a registry value path (a root, a key, then the value's name): the entry "
                    "fails",
                    pValue->GetKeyName(), pchWhere);
            else
                CheckRegistryNames(pValue, pchText);
            break;
        }
        case KEY_VARIABLE:
            CheckVariable(pValue);
            break;
        default:
            break;
    }
}

// A block found by a row, with the blocks inside it that its rows find, walked
// with a list of blocks still to do rather than by recursion. A block that no
// row finds where language blocks stand is reported and judged as one.
void CCheck::WalkBlock(KeyValues* pBlock, const ScriptKey_t& blockRow)
{
    struct Pending_t
    {
        KeyValues* pBlock;
        const ScriptKey_t* pRow;
    };
    std::vector<Pending_t> pending{{pBlock, &blockRow}};
    while (!pending.empty())
    {
        const Pending_t here = pending.back();
        pending.pop_back();
        if (here.pRow->eType == KEY_REQUIREMENT_BLOCK)
        {
            CheckRequirementBlock(here.pBlock, here.pRow->pKeys);
            continue;
        }
        Rows_t rows;
        AddRows(here.pRow->pKeys, &rows);
        const char* pchWhere = here.pRow->pchName ? here.pRow->pchName : here.pBlock->GetKeyName();
        const ScriptKey_t* pLanguageRow = nullptr;
        for (const ScriptKey_t* pRow : rows)
            pLanguageRow = pRow->eMatch == KEY_MATCH_LANGUAGE ? pRow : pLanguageRow;
        if (pLanguageRow)
            CheckLanguageBlocks(here.pBlock, here.pBlock->GetKeyName());

        for (KeyValues* pValue = here.pBlock->FirstValueKey(); pValue; pValue = pValue->NextValueKey())
            ForEachRowFinding(rows, pValue, [&](const ScriptKey_t& row) { CheckValue(row, pValue, pchWhere); });

        const size_t iFirstInner = pending.size();
        for (KeyValues* pInner = here.pBlock->FirstBlockKey(); pInner; pInner = pInner->NextBlockKey())
        {
            if (!ForEachRowFinding(rows, pInner,
                                   [&](const ScriptKey_t& row) {
                                       pending.push_back({pInner, &row});
                                   }) &&
                pLanguageRow)
                pending.push_back({pInner, pLanguageRow});
        }
        // The inner blocks are taken in the order they stand.
        std::reverse(pending.begin() + static_cast<ptrdiff_t>(iFirstInner), pending.end());
    }
}

// The run-once record's key must be a registry key path that fits.
void CCheck::CheckMarkerKey(const ScriptKey_t& row, KeyValues* pEntry, const char* pchSection)
{
    KeyValues* pKey = pEntry->LookupKey(row.pchName);
    if (!pKey || pKey->GetDataType() == KeyValues::TYPE_NONE)
        return;
    const char* pchText = pKey->GetStringValue();
    char szKeyPath[MARKER_KEY_CHARS];
    RegistryRoot eRoot;
    if (strlen(pchText) >= static_cast<size_t>(MARKER_KEY_CHARS))
        Add(LineOf(pKey), true, "marker-key-too-long", "%s of '%s' in '%s' is longer than %d characters", row.pchName,
            pEntry->GetKeyName(), pchSection, MARKER_KEY_CHARS - 1);
    else if (!ParseRegistryPath(pchText, &eRoot, szKeyPath, sizeof(szKeyPath), nullptr, 0))
        Add(LineOf(pKey), true, "not-a-registry-key",
            "%s '%s' of '%s' is not a registry key path (a root such as HKEY_LOCAL_MACHINE or HKLM, a backslash, "
            "then the key): no run-once record is kept",
            row.pchName, pchText, pEntry->GetKeyName());
    else
        CheckRegistryNames(pKey, pchText);
}

// Each process key takes its command line from the command key of its suffix,
// as the Run Process action pairs them.
void CCheck::CheckProcesses(KeyValues* pEntry, const ScriptKey_t& process, const ScriptKey_t& command)
{
    // Command keys that some process key asks for.
    std::vector<KeyValues*> paired;
    std::vector<KeyValues*> unpairedProcesses;
    for (KeyValues* pValue = pEntry->FirstValueKey(); pValue; pValue = pValue->NextValueKey())
    {
        const char* pchName = pValue->GetKeyName();
        if (!RowFindsName(process, pchName))
            continue;
        char szCommandKey[256];
        Q_snprintf(szCommandKey, sizeof(szCommandKey), "%s%s", command.pchName, GetProcessSuffix(pchName));
        if (KeyValues* pCommand = pEntry->LookupKey(szCommandKey))
            paired.push_back(pCommand);
        else
            unpairedProcesses.push_back(pValue);
    }

    // A value that begins with the command key's word and that no process key
    // asks for is a command line meant for one whose name does not pair with it.
    int cchCommandWord = static_cast<int>(strlen(command.pchName));
    while (cchCommandWord > 0 && command.pchName[cchCommandWord - 1] == ' ')
        --cchCommandWord;
    bool bStrayCommand = false;
    for (KeyValues* pValue = pEntry->FirstValueKey(); pValue; pValue = pValue->NextValueKey())
    {
        if (Q_strnicmp(pValue->GetKeyName(), command.pchName, cchCommandWord) != 0 ||
            std::find(paired.begin(), paired.end(), pValue) != paired.end())
            continue;
        bStrayCommand = true;
        Add(LineOf(pValue), true, "stray-command",
            "'%s' is the command line of no process: \"process X\" takes its command line from \"command X\"",
            pValue->GetKeyName());
    }
    for (KeyValues* pValue : unpairedProcesses)
    {
        const char* pchName = pValue->GetKeyName();
        Add(LineOf(pValue), bStrayCommand, "process-without-command",
            "'%s' has no command line: its command key is \"command %s\" (\"command\", a blank, and the name after "
            "\"process\" and one separator character)",
            pchName, GetProcessSuffix(pchName));
    }
}

void CCheck::CheckRequirementBlock(KeyValues* pBlock, const ScriptKey_t* pKeys)
{
    Rows_t rows;
    AddRows(pKeys, &rows);
    std::vector<const char*> keys;
    std::string list;
    for (const ScriptKey_t* pRow : rows)
    {
        keys.push_back(pRow->pchName);
        list += list.empty() ? pRow->pchName : std::string(", ") + pRow->pchName;
    }
    for (KeyValues* pKey = pBlock->GetFirstSubKey(); pKey; pKey = pKey->GetNextKey())
    {
        const char* pchName = pKey->GetKeyName();
        bool bKnown = false;
        for (const ScriptKey_t* pRow : rows)
            bKnown = bKnown || RowFindsName(*pRow, pchName);
        if (!bKnown)
            Add(LineOf(pKey), true, "unknown-requirement-key",
                "unknown key '%s' in %s, which is checked without it (keys: %s; nearest: '%s')", pchName,
                pBlock->GetKeyName(), list.c_str(), Nearest(pchName, keys));
    }
}

// A value that becomes a variable: an environment variable of the whole
// process, set for the rest of the run and for later calls, to the registry
// value its text names.
void CCheck::CheckVariable(KeyValues* pValue)
{
    const char* pchName = pValue->GetKeyName();
    if (IsScriptVariableName(pchName))
        Add(LineOf(pValue), true, "variable-shadows-script-variable",
            "variable '%s' replaces the script variable %%%s%% for every later entry, section and call", pchName,
            pchName);
    else if (IsOneOf(pchName, s_rgchSystemVariables, ARRAY_COUNT(s_rgchSystemVariables)))
        Add(LineOf(pValue), false, "variable-shadows-environment",
            "variable '%s' replaces the environment variable %%%s%% of the process and of the programs it starts",
            pchName, pchName);
    char szKeyPath[MARKER_KEY_CHARS], szValueName[MARKER_KEY_CHARS];
    RegistryRoot eRoot;
    if (!ParseRegistryPath(pValue->GetStringValue(), &eRoot, szKeyPath, sizeof(szKeyPath), szValueName,
                           sizeof(szValueName)))
        Add(LineOf(pValue), false, "template-variable-not-registry",
            "'%s' is not a registry value path (a root, a key, then the value's name): the variable %s stays unset",
            pchName, pchName);
    else
        CheckRegistryNames(pValue, pValue->GetStringValue());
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
