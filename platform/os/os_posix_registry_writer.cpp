// The registry store's writer: a tree of keys and values as the REGEDIT4
// text of a store file, the frame of the journal beside it (its header, its
// records and their checks), and the lines of a change as a journal record
// holds them. The text is written the way registry editors write it: CRLF
// line ends, keys in the order of their names, each key's values in the
// order they were first set, quoted text where a quoted line keeps it whole
// and hex bytes otherwise. What the reader reads back from it is the tree it
// was written from.
//
// At the end, a journal made for the reader's checks
// (os_posix_registry_reader.h).
#include "platform/os/os_posix_registry_format.h"

#include <limits.h>
#include <string.h>

#include "platform/brendo/memalloc.h"
#include "platform/mortaz/strtools.h"
#include "platform/os/os.h"
#include "platform/os/os_posix_registry_reader.h"

namespace os
{
namespace regstore
{

void TextOut::Append(const char* pch, uint32_t cch)
{
    if (bFailed || !cch)
        return;
    if (cch > static_cast<uint32_t>(INT_MAX) || !chars.AddMultipleToTail(pch, static_cast<int>(cch)))
        bFailed = true;
}

void TextOut::Append(const char* pch)
{
    Append(pch, static_cast<uint32_t>(strlen(pch)));
}

namespace
{

// nDigits lower-case hex digits of n, the last digit the lowest.
void FormatHex(char* pchOut, uint64_t n, int nDigits)
{
    static const char s_HexDigits[] = "0123456789abcdef";
    for (int i = nDigits - 1; i >= 0; --i, n >>= 4)
        pchOut[i] = s_HexDigits[n & 15];
}

void AppendHex(TextOut* pOut, uint64_t n, int nDigits)
{
    char szHex[16];
    FormatHex(szHex, n, nDigits);
    pOut->Append(szHex, static_cast<uint32_t>(nDigits));
}

// Writes text in quotes, a backslash before each quote and backslash; the
// runs between them are copied whole.
void WriteQuoted(TextOut* pOut, const char* pch, uint32_t cch)
{
    pOut->AppendChar('"');
    uint32_t iRun = 0;
    for (uint32_t i = 0; i < cch; ++i)
    {
        if (pch[i] == '\\' || pch[i] == '"')
        {
            pOut->Append(pch + iRun, i - iRun);
            pOut->AppendChar('\\');
            iRun = i;
        }
    }
    pOut->Append(pch + iRun, cch - iRun);
    pOut->AppendChar('"');
}

// A value's name in quotes, or '@' for the unnamed value; the characters
// written.
uint32_t WriteValueName(TextOut* pOut, const char* pchName)
{
    if (!pchName[0])
    {
        pOut->AppendChar('@');
        return 1;
    }
    const uint32_t cchName = static_cast<uint32_t>(strlen(pchName));
    WriteQuoted(pOut, pchName, cchName);
    return cchName + 2;
}

// A REG_SZ that a quoted text keeps whole: one terminator at its end and no
// other zero or control byte.
bool FitsQuoted(const Value& value)
{
    if (value.cbData == 0 || value.pData[value.cbData - 1] != 0)
        return false;
    for (uint32_t i = 0; i + 1 < value.cbData; ++i)
    {
        if (value.pData[i] == 0 || IsControl(value.pData[i]))
            return false;
    }
    return true;
}

void WriteValue(TextOut* pOut, const Value& value)
{
    uint32_t cchLine = WriteValueName(pOut, value.pchName);
    pOut->AppendChar('=');
    ++cchLine;

    if (value.dwType == REGTYPE_SZ && FitsQuoted(value))
    {
        WriteQuoted(pOut, reinterpret_cast<const char*>(value.pData), value.cbData - 1);
    }
    else if (value.dwType == REGTYPE_DWORD && value.cbData == 4)
    {
        const uint32_t dw = value.pData[0] | (value.pData[1] << 8) | (value.pData[2] << 16) |
                            (static_cast<uint32_t>(value.pData[3]) << 24);
        pOut->Append("dword:");
        AppendHex(pOut, dw, 8);
    }
    else
    {
        // Bytes as registry editors write them: lines of at most 80
        // characters, each but the last ending in ",\".
        char szBuf[32];
        if (value.dwType == REGTYPE_BINARY)
            Q_snprintf(szBuf, sizeof(szBuf), "hex:");
        else
            Q_snprintf(szBuf, sizeof(szBuf), "hex(%x):", value.dwType);
        pOut->Append(szBuf);
        cchLine += static_cast<uint32_t>(strlen(szBuf));
        for (uint32_t i = 0; i < value.cbData; ++i)
        {
            AppendHex(pOut, value.pData[i], 2);
            cchLine += 2;
            if (i + 1 < value.cbData)
            {
                pOut->AppendChar(',');
                ++cchLine;
                if (cchLine >= 76)
                {
                    pOut->Append("\\" REGSTORE_LINE_END "  ");
                    cchLine = 2;
                }
            }
        }
    }
    pOut->Append(REGSTORE_LINE_END);
}

// Writes a key's section, then its sub-keys'. Every key gets a section, so an
// empty key survives; the root keys only when they hold values.
void WriteKey(TextOut* pOut, Key* pKey, CUtlVector<char>* pPath, bool bIsRoot)
{
    const int cchPathWas = pPath->Count();
    if ((pPath->Count() && !pPath->AddToTail('\\')) ||
        !pPath->AddMultipleToTail(pKey->pchName, static_cast<int>(strlen(pKey->pchName))))
        pOut->bFailed = true;

    if (!bIsRoot || pKey->values.Count())
    {
        pOut->AppendChar('[');
        pOut->Append(pPath->Base(), static_cast<uint32_t>(pPath->Count()));
        pOut->Append("]" REGSTORE_LINE_END);
        for (int i = 0; i < pKey->values.Count(); ++i)
            WriteValue(pOut, pKey->values[i]);
        pOut->Append(REGSTORE_LINE_END);
    }
    for (int i = 0; i < pKey->children.Count(); ++i)
        WriteKey(pOut, pKey->children[i], pPath, false);
    pPath->Truncate(cchPathWas);
}

// CRC-32 (the reflected polynomial 0xedb88320), continued from nCrc: the
// check of a journal record.
uint32_t Crc32(uint32_t nCrc, const char* pch, size_t cch)
{
    static const struct Table
    {
        uint32_t rgn[256];
        Table()
        {
            for (uint32_t i = 0; i < 256; ++i)
            {
                uint32_t n = i;
                for (int iBit = 0; iBit < 8; ++iBit)
                    n = (n & 1) ? 0xedb88320u ^ (n >> 1) : n >> 1;
                rgn[i] = n;
            }
        }
    } s_table;
    nCrc = ~nCrc;
    for (size_t i = 0; i < cch; ++i)
        nCrc = s_table.rgn[(nCrc ^ static_cast<unsigned char>(pch[i])) & 0xff] ^ (nCrc >> 8);
    return ~nCrc;
}

} // namespace

bool WriteTree(Key* pTop, TextOut* pOut)
{
    pOut->Append("REGEDIT4" REGSTORE_LINE_END REGSTORE_LINE_END);
    CUtlVector<char> path;
    for (int i = 0; i < pTop->children.Count(); ++i)
        WriteKey(pOut, pTop->children[i], &path, true);
    return !pOut->bFailed;
}

// The hash by which the journal names the store it was started on: of eight
// bytes at a time, little-endian, each step a mix that cannot map two states
// to one.
uint64_t MixHash(uint64_t n)
{
    n *= 0xff51afd7ed558ccdull;
    return n ^ (n >> 32);
}

uint64_t HashStoreText(const char* pch, size_t cch)
{
    uint64_t nHash = 0x9e3779b97f4a7c15ull ^ cch;
    size_t i = 0;
    for (; i + 8 <= cch; i += 8)
    {
        uint64_t nWord;
        memcpy(&nWord, pch + i, 8);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
        nWord = __builtin_bswap64(nWord);
#endif
        nHash = MixHash(nHash ^ nWord);
    }
    uint64_t nLast = 0;
    for (size_t iByte = 0; i + iByte < cch; ++iByte)
        nLast |= static_cast<uint64_t>(static_cast<unsigned char>(pch[i + iByte])) << (8 * iByte);
    return MixHash(MixHash(nHash ^ nLast));
}

// ------------------------------------------------------ the journal ---

void AppendJournalHeader(TextOut* pOut, const JournalHeader& header)
{
    pOut->Append(JOURNAL_HEAD);
    AppendHex(pOut, header.cubStore, 16);
    pOut->Append(JOURNAL_BYTES);
    AppendHex(pOut, header.nStoreHash, 16);
    pOut->Append(JOURNAL_ID);
    AppendHex(pOut, header.nId, 16);
    pOut->Append(JOURNAL_TAIL);
}

uint32_t RecordCheck(uint64_t nId, const char* pchLine, const char* pchText, uint32_t cchText)
{
    char szId[16];
    FormatHex(szId, nId, 16);
    return Crc32(Crc32(Crc32(0, szId, 16), pchLine, RECORD_CHECKED_SIZE), pchText, cchText);
}

void AppendRecord(TextOut* pOut, RecordKind eKind, uint32_t nNumber, uint64_t nId, const char* pchText,
                  uint32_t cchText)
{
    char szLine[RECORD_LINE_SIZE];
    memcpy(szLine, eKind == RECORD_CHANGE ? RECORD_CHANGE_HEAD : RECORD_FOLDED_HEAD, sizeof(RECORD_CHANGE_HEAD) - 1);
    char* pch = szLine + sizeof(RECORD_CHANGE_HEAD) - 1;
    FormatHex(pch, nNumber, 8);
    pch[8] = ' ';
    FormatHex(pch + 9, cchText, 8);
    pch[17] = ' ';
    FormatHex(pch + 18, RecordCheck(nId, szLine, pchText, cchText), 8);
    memcpy(pch + 26, REGSTORE_LINE_END, 2);
    pOut->Append(szLine, RECORD_LINE_SIZE);
    pOut->Append(pchText, cchText);
}

void AppendFoldedLines(TextOut* pOut, uint64_t cubStore, uint64_t nStoreHash)
{
    pOut->Append(FOLDED_HEAD);
    AppendHex(pOut, cubStore, 16);
    pOut->Append(FOLDED_BYTES);
    AppendHex(pOut, nStoreHash, 16);
    pOut->Append(FOLDED_TAIL);
}

// ------------------------------------------------------- the changes ---

void Change::Forget()
{
    lines.chars.Purge();
    lines.bFailed = false;
    key.Purge();
}

void Change::NoteKey(const char* pchPath)
{
    if (key.Count() && strcmp(key.Base(), pchPath) == 0)
        return;
    if (lines.Count())
        lines.Append(REGSTORE_LINE_END);
    lines.AppendChar('[');
    lines.Append(pchPath);
    lines.Append("]" REGSTORE_LINE_END);
    key.RemoveAll();
    if (!key.AddMultipleToTail(pchPath, static_cast<int>(strlen(pchPath)) + 1))
        lines.bFailed = true;
}

void Change::NoteValue(const char* pchKeyPath, const char* pchName, uint32_t dwType, const void* pData, uint32_t cbData)
{
    NoteKey(pchKeyPath);
    const Value value = {const_cast<char*>(pchName), dwType, static_cast<uint8_t*>(const_cast<void*>(pData)), cbData};
    WriteValue(&lines, value);
}

void Change::NoteDeletedValue(const char* pchKeyPath, const char* pchName)
{
    NoteKey(pchKeyPath);
    WriteValueName(&lines, pchName);
    lines.Append("=-" REGSTORE_LINE_END);
}

void Change::NoteDeletedKey(const char* pchKeyPath, const char* pchSubKey, uint32_t cchSubKey)
{
    if (lines.Count())
        lines.Append(REGSTORE_LINE_END);
    lines.Append("[-");
    lines.Append(pchKeyPath);
    if (cchSubKey)
    {
        lines.AppendChar('\\');
        lines.Append(pchSubKey, cchSubKey);
    }
    lines.Append("]" REGSTORE_LINE_END);
    key.RemoveAll();
}

} // namespace regstore

// ------------------------------------------------ a journal for checks ---

char* MakeRegistryJournalText(const char* pchStore, uint32_t cchStore, const char* const* ppchChanges,
                              const uint32_t* pcchChanges, uint32_t nChanges, uint32_t* pcchJournal,
                              uint32_t* pcchRecordEnds)
{
    regstore::TextOut out;
    const uint64_t nId = 0x6a6f75726e616c31ull;
    regstore::AppendJournalHeader(&out,
                                  regstore::JournalHeader{cchStore, regstore::HashStoreText(pchStore, cchStore), nId});
    for (uint32_t i = 0; i < nChanges; ++i)
    {
        regstore::AppendRecord(&out, regstore::RECORD_CHANGE, i + 1, nId, ppchChanges[i], pcchChanges[i]);
        if (pcchRecordEnds)
            pcchRecordEnds[i] = out.Count();
    }
    out.AppendChar('\0');
    if (out.bFailed)
        return nullptr;
    // The caller takes a block of its own, which it frees through g_pMemAlloc.
    char* pchJournal = static_cast<char*>(g_pMemAlloc->Alloc(out.Count()));
    if (!pchJournal)
        return nullptr;
    memcpy(pchJournal, out.Text(), out.Count());
    *pcchJournal = out.Count() - 1;
    return pchJournal;
}

} // namespace os
