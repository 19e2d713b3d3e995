// The registry store's reader: the REGEDIT4 text of a store file, and the
// journal beside it, read into a tree of keys and values. The reader takes
// what registry editors write and what a person may add by hand: LF or CRLF
// line ends, a UTF-8 byte-order mark, blank lines, ';' comments, blanks
// around '=' and at either end of a line, and the deletions "[-KEY]" and
// "name"=-. A line it does not understand makes the whole text count as no
// store, reported on the warning channel with its line: the store is then
// neither used nor written over, since writing would drop what that line
// holds.
//
// At the end, the reader on its own (os_posix_registry_reader.h): texts
// read into throw-away trees and written back, for checks without a file.
#include "platform/os/os_posix_registry_reader.h"

#include <string.h>

#include "platform/brendo/dbg.h"
#include "platform/brendo/memalloc.h"
#include "platform/os/os.h"
#include "platform/os/os_posix_registry_format.h"

namespace os
{
namespace regstore
{

namespace
{

// The lines of the store text, one at a time, without their line ends.
struct LineReader
{
    const char* pch;
    const char* pchEnd;
    int nLine = 0;

    bool Next(const char** ppchLine, uint32_t* pcchLine)
    {
        if (pch >= pchEnd)
            return false;
        const char* pchStart = pch;
        while (pch < pchEnd && *pch != '\n')
            ++pch;
        const char* pchStop = pch;
        if (pch < pchEnd)
            ++pch;
        if (pchStop > pchStart && pchStop[-1] == '\r')
            --pchStop;
        *ppchLine = pchStart;
        *pcchLine = static_cast<uint32_t>(pchStop - pchStart);
        ++nLine;
        return true;
    }
};

bool IsBlank(char ch)
{
    return ch == ' ' || ch == '\t';
}

void TrimRight(const char* pch, uint32_t* pcch)
{
    while (*pcch && IsBlank(pch[*pcch - 1]))
        --*pcch;
}

int HexDigit(char ch)
{
    if (ch >= '0' && ch <= '9')
        return ch - '0';
    if (ch >= 'a' && ch <= 'f')
        return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F')
        return ch - 'A' + 10;
    return -1;
}

// Reads a quoted text starting after its opening quote: '\' takes the next
// byte as it is. Returns the position after the closing quote, or null.
const char* ReadQuoted(const char* pch, const char* pchEnd, CUtlVector<char>* pText)
{
    while (pch < pchEnd && *pch != '"')
    {
        if (*pch == '\\' && pch + 1 < pchEnd)
            ++pch;
        if (!pText->AddToTail(*pch))
            return nullptr;
        ++pch;
    }
    if (pch >= pchEnd)
        return nullptr;
    return pch + 1;
}

// Reads comma-separated hex bytes; a line ending in '\' goes on in the next one.
bool ReadHexBytes(const char* pch, const char* pchEnd, LineReader* pLines, CUtlVector<uint8_t>* pBytes)
{
    for (;;)
    {
        uint32_t cchRest = static_cast<uint32_t>(pchEnd - pch);
        TrimRight(pch, &cchRest);
        pchEnd = pch + cchRest;
        bool bContinues = false;
        if (pchEnd > pch && pchEnd[-1] == '\\')
        {
            bContinues = true;
            --pchEnd;
        }
        while (pch < pchEnd)
        {
            while (pch < pchEnd && (IsBlank(*pch) || *pch == ','))
                ++pch;
            if (pch >= pchEnd)
                break;
            const int nHigh = HexDigit(pch[0]);
            const int nLow = (pch + 1 < pchEnd) ? HexDigit(pch[1]) : -1;
            if (nHigh < 0 || nLow < 0)
                return false;
            if (!pBytes->AddToTail(static_cast<uint8_t>(nHigh * 16 + nLow)))
                return false;
            pch += 2;
        }
        if (!bContinues)
            return true;
        uint32_t cchLine;
        if (!pLines->Next(&pch, &cchLine))
            return true;
        pchEnd = pch + cchLine;
    }
}

// Whether only blanks stand between pch and pchEnd.
bool OnlyBlanks(const char* pch, const char* pchEnd)
{
    while (pch < pchEnd && IsBlank(*pch))
        ++pch;
    return pch >= pchEnd;
}

// Reads up to eight hex digits at *ppch into *pn, moving *ppch past them;
// false when there are none or more than eight.
bool ReadHexNumber(const char** ppch, const char* pchEnd, uint32_t* pn)
{
    uint32_t n = 0;
    int nDigits = 0;
    const char* pch = *ppch;
    for (; pch < pchEnd && HexDigit(*pch) >= 0 && nDigits <= 8; ++pch, ++nDigits)
        n = n * 16 + static_cast<uint32_t>(HexDigit(*pch));
    *ppch = pch;
    *pn = n;
    return nDigits > 0 && nDigits <= 8;
}

// Buffers the lines of one parse share, so that reading a value allocates
// nothing but the value itself.
struct ParseScratch
{
    CUtlVector<char> name;
    CUtlVector<char> text;
    CUtlVector<uint8_t> data;
};

// Reads one value line ("name"=data or @=data) into the key. "name"=- deletes
// the value, as in files that registry editors import. False when the line
// is not a value line.
bool ReadValueLine(Key* pKey, const char* pch, const char* pchEnd, LineReader* pLines, ParseScratch* pScratch)
{
    CUtlVector<char>& name = pScratch->name;
    CUtlVector<uint8_t>& data = pScratch->data;
    name.RemoveAll();
    data.RemoveAll();
    bool bOk = false;
    uint32_t dwType = REGTYPE_NONE;
    bool bDelete = false;

    do
    {
        if (*pch == '@')
            ++pch;
        else
        {
            pch = ReadQuoted(pch + 1, pchEnd, &name);
            if (!pch || (name.Count() && memchr(name.Base(), '\0', name.Count())))
                break;
        }
        while (pch < pchEnd && IsBlank(*pch))
            ++pch;
        if (pch >= pchEnd || *pch != '=')
            break;
        ++pch;
        while (pch < pchEnd && IsBlank(*pch))
            ++pch;

        const uint32_t cchRest = static_cast<uint32_t>(pchEnd - pch);
        if (cchRest >= 1 && *pch == '"')
        {
            CUtlVector<char>& text = pScratch->text;
            text.RemoveAll();
            const char* pchAfter = ReadQuoted(pch + 1, pchEnd, &text);
            // The text with its terminator is the value's data.
            bOk = pchAfter && OnlyBlanks(pchAfter, pchEnd) && text.AddToTail('\0') &&
                  data.AddMultipleToTail(reinterpret_cast<const uint8_t*>(text.Base()), text.Count());
            dwType = REGTYPE_SZ;
        }
        else if (cchRest >= 6 && strncmp(pch, "dword:", 6) == 0)
        {
            pch += 6;
            uint32_t dw = 0;
            bOk = ReadHexNumber(&pch, pchEnd, &dw) && OnlyBlanks(pch, pchEnd);
            for (int i = 0; bOk && i < 4; ++i)
                bOk = data.AddToTail(static_cast<uint8_t>(dw >> (8 * i)));
            dwType = REGTYPE_DWORD;
        }
        else if (cchRest >= 4 && strncmp(pch, "hex", 3) == 0)
        {
            pch += 3;
            dwType = REGTYPE_BINARY;
            if (*pch == '(')
            {
                ++pch;
                if (!ReadHexNumber(&pch, pchEnd, &dwType) || pch >= pchEnd || *pch != ')')
                    break;
                ++pch;
            }
            if (pch >= pchEnd || *pch != ':')
                break;
            bOk = ReadHexBytes(pch + 1, pchEnd, pLines, &data);
        }
        else if (cchRest >= 1 && *pch == '-' && OnlyBlanks(pch + 1, pchEnd))
        {
            bDelete = true;
            bOk = true;
        }
    } while (false);

    if (bOk)
        bOk = name.AddToTail('\0');
    if (bOk && bDelete)
    {
        const int iValue = FindValue(pKey, name.Base());
        if (iValue >= 0)
            RemoveValue(pKey, static_cast<uint32_t>(iValue));
    }
    else if (bOk)
        bOk = SetValue(pKey, name.Base(), dwType, data.Base(), static_cast<uint32_t>(data.Count()));
    return bOk;
}

// Reads a section line's key path into the tree: "[path]" creates the key
// and makes it the one the value lines that follow go to; "[-path]" deletes
// it, as in files that registry editors import (*ppKey becomes null). The
// path ends at the line's last ']', since key names may hold brackets. False
// when the line names no key, or (*pbNoMemory) when memory ran out first.
bool ReadSectionLine(Key* pTop, const char* pch, const char* pchEnd, Key** ppKey, bool* pbNoMemory)
{
    *ppKey = nullptr;
    if (pchEnd[-1] != ']' || pchEnd - pch <= 2)
        return false;
    const bool bDelete = pch[1] == '-';
    char* pchPath = CopyText(pch + 1 + bDelete, static_cast<uint32_t>(pchEnd - pch - 2 - bDelete));
    *pbNoMemory = !pchPath;
    if (!pchPath)
        return false;
    bool bUsable = pchPath[0] && !memchr(pch, '\0', pchEnd - pch) && IsValidKeyPath(pchPath);
    bool bCreated = false;
    if (bUsable && bDelete)
    {
        char* pchSlash = strrchr(pchPath, '\\');
        Key* pParent = pchSlash ? (*pchSlash = '\0', WalkPath(pTop, pchPath, false, &bCreated)) : pTop;
        const char* pchName = pchSlash ? pchSlash + 1 : pchPath;
        uint32_t iAt;
        if (pParent && FindChild(pParent, pchName, static_cast<uint32_t>(strlen(pchName)), &iAt))
            RemoveChild(pParent, iAt);
    }
    else if (bUsable)
    {
        *ppKey = WalkPath(pTop, pchPath, true, &bCreated);
        bUsable = *ppKey != nullptr;
    }
    g_pMemAlloc->Free(pchPath);
    return bUsable;
}

// Reads text that must stand at *ppch, then nDigits lower-case hex digits
// (none when nDigits is 0), moving *ppch past them.
bool ReadField(const char** ppch, const char* pchText, int nDigits, uint64_t* pn)
{
    const size_t cchText = strlen(pchText);
    if (memcmp(*ppch, pchText, cchText) != 0)
        return false;
    const char* pch = *ppch + cchText;
    uint64_t n = 0;
    for (int i = 0; i < nDigits; ++i, ++pch)
    {
        if (!((*pch >= '0' && *pch <= '9') || (*pch >= 'a' && *pch <= 'f')))
            return false;
        n = n * 16 + static_cast<uint64_t>(HexDigit(*pch));
    }
    *ppch = pch;
    if (pn)
        *pn = n;
    return true;
}

// Whether a folded record names this store.
bool IsFoldedInto(const Record& record, uint64_t cubStore, uint64_t nStoreHash)
{
    const char* pch = record.pchText;
    uint64_t cub, nHash;
    return record.cchText == FOLDED_SIZE && ReadField(&pch, FOLDED_HEAD, 16, &cub) &&
           ReadField(&pch, FOLDED_BYTES, 16, &nHash) && ReadField(&pch, FOLDED_TAIL, 0, nullptr) && cub == cubStore &&
           nHash == nStoreHash;
}

} // namespace

bool ParseStore(const char* pchText, uint32_t cchText, Key* pTop, bool bRecord, const char* pchFile)
{
    LineReader lines{pchText, pchText + cchText};
    const char* pchLine;
    uint32_t cchLine;

    // The first line names the format.
    if (!bRecord)
    {
        if (!lines.Next(&pchLine, &cchLine))
            return true;
        if (cchLine >= 3 && static_cast<unsigned char>(pchLine[0]) == 0xEF &&
            static_cast<unsigned char>(pchLine[1]) == 0xBB && static_cast<unsigned char>(pchLine[2]) == 0xBF)
        {
            pchLine += 3;
            cchLine -= 3;
        }
        TrimRight(pchLine, &cchLine);
        if (cchLine != 8 || strncmp(pchLine, "REGEDIT4", 8) != 0)
        {
            Warning("Registry store %s: the first line is not REGEDIT4\n", pchFile);
            return false;
        }
    }

    Key* pKey = nullptr;
    ParseScratch scratch;
    while (lines.Next(&pchLine, &cchLine))
    {
        TrimRight(pchLine, &cchLine);
        const char* pch = pchLine;
        const char* pchEnd = pchLine + cchLine;
        while (pch < pchEnd && IsBlank(*pch))
            ++pch;
        if (pch >= pchEnd || *pch == ';')
            continue;
        const int nLine = lines.nLine;

        if (*pch == '[')
        {
            bool bNoMemory = false;
            if (ReadSectionLine(pTop, pch, pchEnd, &pKey, &bNoMemory))
                continue;
            if (bNoMemory)
                return false;
        }
        else if (pKey && (*pch == '"' || *pch == '@'))
        {
            if (ReadValueLine(pKey, pch, pchEnd, &lines, &scratch))
                continue;
        }
        Warning("Registry store %s: line %d is not understood: %.*s\n", pchFile, nLine,
                static_cast<int>(pchEnd - pch < 80 ? pchEnd - pch : 80), pch);
        return false;
    }
    return true;
}

// ------------------------------------------------------ the journal ---

bool ReadJournalHeader(const char* pch, size_t cch, JournalHeader* pHeader)
{
    return cch >= JOURNAL_HEADER_SIZE && ReadField(&pch, JOURNAL_HEAD, 16, &pHeader->cubStore) &&
           ReadField(&pch, JOURNAL_BYTES, 16, &pHeader->nStoreHash) && ReadField(&pch, JOURNAL_ID, 16, &pHeader->nId) &&
           ReadField(&pch, JOURNAL_TAIL, 0, nullptr);
}

bool NextRecord(RecordWalk* pWalk, Record* pRecord, bool bCheck)
{
    const size_t cchLeft = pWalk->cch - pWalk->iAt;
    if (cchLeft < RECORD_LINE_SIZE)
        return false;
    const char* pchLine = pWalk->pch + pWalk->iAt;
    const char* pch = pchLine;
    uint64_t nNumber, cchText, nCheck;
    RecordKind eKind = RECORD_CHANGE;
    if (!ReadField(&pch, RECORD_CHANGE_HEAD, 8, &nNumber))
    {
        eKind = RECORD_FOLDED;
        if (!ReadField(&pch, RECORD_FOLDED_HEAD, 8, &nNumber))
            return false;
    }
    if (!ReadField(&pch, " ", 8, &cchText) || !ReadField(&pch, " ", 8, &nCheck) ||
        !ReadField(&pch, REGSTORE_LINE_END, 0, nullptr) || nNumber != pWalk->nNumber ||
        cchText > cchLeft - RECORD_LINE_SIZE)
        return false;
    const char* pchText = pchLine + RECORD_LINE_SIZE;
    if (bCheck && RecordCheck(pWalk->nId, pchLine, pchText, static_cast<uint32_t>(cchText)) != nCheck)
        return false;
    pRecord->eKind = eKind;
    pRecord->pchText = pchText;
    pRecord->cchText = static_cast<uint32_t>(cchText);
    pWalk->iAt += RECORD_LINE_SIZE + static_cast<size_t>(cchText);
    ++pWalk->nNumber;
    return true;
}

bool ApplyRecords(RecordWalk* pWalk, uint32_t nLast, bool bCheck, Key* pTop, JournalRead* pRead, const char* pchFile)
{
    Record record;
    while (pWalk->nNumber <= nLast && NextRecord(pWalk, &record, bCheck))
    {
        if (record.eKind != RECORD_CHANGE)
            continue;
        if (!ParseStore(record.pchText, record.cchText, pTop, true, pchFile))
            return false;
        ++pRead->nChanges;
        pRead->cubChanges += RECORD_LINE_SIZE + record.cchText;
    }
    return true;
}

bool ReadJournal(const char* pch, size_t cch, uint64_t cubStore, uint64_t nStoreHash, Key* pTop, JournalRead* pRead,
                 const char* pchFile)
{
    *pRead = JournalRead();
    JournalHeader header;
    if (!ReadJournalHeader(pch, cch, &header))
        return true;
    RecordWalk walk = {pch + JOURNAL_HEADER_SIZE, cch - JOURNAL_HEADER_SIZE, header.nId, 1, 0};
    bool bFolded = false;
    uint32_t nChanges = 0;
    Record record;
    while (NextRecord(&walk, &record, true))
    {
        if (record.eKind == RECORD_CHANGE)
            ++nChanges;
        else
            bFolded = bFolded || IsFoldedInto(record, cubStore, nStoreHash);
    }
    pRead->nId = header.nId;
    pRead->nRecords = walk.nNumber - 1;
    pRead->cubEnd = JOURNAL_HEADER_SIZE + walk.iAt;
    if (bFolded)
        return true;
    if (header.cubStore != cubStore || header.nStoreHash != nStoreHash)
    {
        pRead->eState = nChanges ? JOURNAL_FOREIGN : JOURNAL_DONE;
        pRead->nChanges = nChanges;
        return true;
    }
    pRead->eState = JOURNAL_CURRENT;
    RecordWalk apply = {walk.pch, walk.cch, header.nId, 1, 0};
    return ApplyRecords(&apply, pRead->nRecords, false, pTop, pRead, pchFile);
}

} // namespace regstore

// ------------------------------------------------ the reader on its own ---

namespace
{

// Whether the tree below pTop, written as the store writes it, reads again
// into a tree that is written to the same text.
bool IsStable(regstore::Key* pTop)
{
    regstore::TextOut first;
    regstore::TextOut second;
    regstore::Key* pSecond = nullptr;
    bool bStable = false;
    if (regstore::WriteTree(pTop, &first) && (pSecond = regstore::NewKey("", 0)) != nullptr &&
        regstore::ParseStore(first.Text(), first.Count(), pSecond, false, "(text)") &&
        regstore::WriteTree(pSecond, &second))
    {
        bStable = first.Count() == second.Count() && memcmp(first.Text(), second.Text(), first.Count()) == 0;
    }
    regstore::FreeKey(pSecond);
    return bStable;
}

} // namespace

bool ParseRegistryStoreText(const char* pchText, uint32_t cchText, bool* pbStable)
{
    uint32_t nApplied;
    return ParseRegistryStoreWithJournal(pchText, cchText, nullptr, 0, &nApplied, pbStable);
}

bool ParseRegistryStoreWithJournal(const char* pchStore, uint32_t cchStore, const char* pchJournal, uint32_t cchJournal,
                                   uint32_t* pnApplied, bool* pbStable)
{
    *pbStable = false;
    *pnApplied = 0;
    regstore::Key* pTop = regstore::NewKey("", 0);
    if (!pTop)
        return false;
    regstore::JournalRead journal;
    const bool bParsed =
        regstore::ParseStore(pchStore, cchStore, pTop, false, "(text)") &&
        regstore::ReadJournal(pchJournal, cchJournal, cchStore, regstore::HashStoreText(pchStore, cchStore), pTop,
                              &journal, "(journal)");
    if (bParsed)
    {
        *pnApplied = journal.eState == regstore::JOURNAL_CURRENT ? journal.nChanges : 0;
        *pbStable = IsStable(pTop);
    }
    regstore::FreeKey(pTop);
    return bParsed;
}

} // namespace os
