// The key-value text writer: turns a KeyValues tree back into key-value text.
//
// Layout: every key of a block on its own line, indented with one tab per
// level, names and values in quotation marks separated by two tabs, a block's
// braces on lines of their own, line feeds only. The text goes to a host file
// system handle (one write per fragment), appended to a buffer, or both.
//
// Nested blocks are written with an explicit stack of open blocks rather than
// by native recursion, so any tree that fits in memory can be written.
#include <limits.h>
#include <stdint.h>
#include <string.h>

#include "cobrel/floattext.h"
#include "cobrel/keyvalues.h"
#include "cobrel/utlbuffer.h"
#include "platform/brendo/dbg.h"
#include "platform/brendo/memalloc.h"
#include "platform/brendo/utlmemory.h"
#include "platform/mortaz/strtools.h"

namespace
{

// Wide text is converted to UTF-8 here before it is written.
enum
{
    KEYVALUES_UTF8_SIZE = 65536,
};
char s_pUTF8Buf[KEYVALUES_UTF8_SIZE];

// A block whose lines are open, with the next of its sub-keys to write.
struct SaveBlock_t
{
    KeyValues* pKey;
    KeyValues* pNextSub;
};

} // namespace

// The writer's output: every fragment goes to each output that is given.
class CKeyValuesWriter
{
public:
    CKeyValuesWriter(IHostFileSystem* pFileSystem, FileHandle_t hFile, CUtlTextBuffer* pBuf)
        : m_pFileSystem(pFileSystem), m_hFile(hFile), m_pBuf(pBuf)
    {
    }

    void Write(const char* pchText, int nLength)
    {
        if (nLength <= 0)
            return;
        if (m_pFileSystem)
            m_pFileSystem->Write(pchText, nLength, m_hFile);
        if (m_pBuf)
            m_pBuf->PutBytes(pchText, nLength);
    }

    void Write(const char* pchText) { Write(pchText, Q_strlen(pchText)); }

    void WriteIndents(int nIndentLevel)
    {
        static const char s_pchTabs[] = "\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t";
        const int nTabsPerWrite = static_cast<int>(sizeof(s_pchTabs)) - 1;
        while (nIndentLevel > 0)
        {
            const int nTabs = nIndentLevel < nTabsPerWrite ? nIndentLevel : nTabsPerWrite;
            Write(s_pchTabs, nTabs);
            nIndentLevel -= nTabs;
        }
    }

    // Writes a text with every quotation mark preceded by a backslash and,
    // with escape sequences on, every backslash doubled; nothing else changes.
    // The escaped text is one fragment.
    void WriteConvertedString(const char* pchText, bool bEscapeSequences)
    {
        const size_t nLength = strlen(pchText);
        char pchLocal[1024];
        char* pchConverted = pchLocal;
        if (nLength > sizeof(pchLocal) / 2)
        {
            if (nLength > INT_MAX / 2)
                return;
            pchConverted = static_cast<char*>(g_pMemAlloc->Alloc(nLength * 2));
            if (!pchConverted)
                return;
        }
        int nConverted = 0;
        for (size_t i = 0; i < nLength; ++i)
        {
            const char c = pchText[i];
            if (c == '\"' || (c == '\\' && bEscapeSequences))
                pchConverted[nConverted++] = '\\';
            pchConverted[nConverted++] = c;
        }
        Write(pchConverted, nConverted);
        if (pchConverted != pchLocal)
            g_pMemAlloc->Free(pchConverted);
    }

    // One value line: indentation, the name in quotation marks, the
    // separator, the value in quotation marks. The name is escaped only for
    // text values.
    void WriteValueLine(int nIndentLevel, const char* pchName, bool bEscapeName, const char* pchValue,
                        bool bEscapeValue, bool bEscapeSequences)
    {
        WriteIndents(nIndentLevel);
        Write("\"", 1);
        if (bEscapeName)
            WriteConvertedString(pchName, bEscapeSequences);
        else
            Write(pchName);
        Write("\"\t\t\"", 4);
        if (bEscapeValue)
            WriteConvertedString(pchValue, bEscapeSequences);
        else
            Write(pchValue);
        Write("\"\n", 2);
    }

    // The lines that open a block: its key's name escaped by the key's own
    // flag, then "{".
    void WriteBlockStart(KeyValues* pKey, int nIndentLevel)
    {
        WriteIndents(nIndentLevel);
        Write("\"", 1);
        WriteConvertedString(pKey->GetKeyName(), pKey->m_escapeSequences != 0);
        Write("\"\n", 2);
        WriteIndents(nIndentLevel);
        Write("{\n", 2);
    }

    void WriteBlockEnd(int nIndentLevel)
    {
        WriteIndents(nIndentLevel);
        Write("}\n", 2);
    }

    // Writes one value sub-key of a block, by its kind; escaping follows the
    // flag of the block's key, not the sub-key's.
    void WriteValue(KeyValues* pSub, int nIndentLevel, bool bEscapeSequences)
    {
        switch (pSub->m_dataType)
        {
            case KeyValues::TYPE_STRING:
            {
                if (pSub->m_stringValue && *pSub->m_stringValue)
                    WriteValueLine(nIndentLevel, pSub->GetKeyName(), true, pSub->m_stringValue, true, bEscapeSequences);
                break;
            }
            case KeyValues::TYPE_WSTRING:
            {
                if (pSub->m_wideValue && Q_UnicodeToUTF8(pSub->m_wideValue, s_pUTF8Buf, KEYVALUES_UTF8_SIZE))
                    WriteValueLine(nIndentLevel, pSub->GetKeyName(), false, s_pUTF8Buf, true, bEscapeSequences);
                break;
            }
            case KeyValues::TYPE_INT:
            {
                char pchNumber[32];
                Q_snprintf(pchNumber, sizeof(pchNumber), "%d", pSub->m_scalar.m_iValue);
                WriteValueLine(nIndentLevel, pSub->GetKeyName(), false, pchNumber, false, bEscapeSequences);
                break;
            }
            case KeyValues::TYPE_UINT64:
            {
                char pchNumber[32];
                uint64_t ullValue = 0;
                if (pSub->m_stringValue)
                    memcpy(&ullValue, pSub->m_stringValue, sizeof(ullValue));
                Q_snprintf(pchNumber, sizeof(pchNumber), "%I64d", static_cast<int64_t>(ullValue));
                WriteValueLine(nIndentLevel, pSub->GetKeyName(), false, pchNumber, false, bEscapeSequences);
                break;
            }
            case KeyValues::TYPE_FLOAT:
            {
                char pchNumber[FLOAT_TEXT_SIZE];
                FormatFloatText(pSub->m_scalar.m_flValue, pchNumber);
                WriteValueLine(nIndentLevel, pSub->GetKeyName(), false, pchNumber, false, bEscapeSequences);
                break;
            }
            case KeyValues::TYPE_COLOR:
                Msg("KeyValues::RecursiveSaveToFile: TODO, missing code for TYPE_COLOR.\n");
                break;
            default:
                break;
        }
    }

private:
    IHostFileSystem* m_pFileSystem;
    FileHandle_t m_hFile;
    CUtlTextBuffer* m_pBuf;
};

void KeyValues::RecursiveSaveToFile(IHostFileSystem* pFileSystem, FileHandle_t hFile, CUtlTextBuffer* pBuf,
                                    int nIndentLevel)
{
    CKeyValuesWriter writer(pFileSystem, hFile, pBuf);

    CUtlVector<SaveBlock_t> blocks;
    writer.WriteBlockStart(this, nIndentLevel);
    if (!blocks.AddToTail(SaveBlock_t{this, m_pFirstSub}))
        return;

    while (blocks.Count() > 0)
    {
        SaveBlock_t& block = blocks.Tail();
        const int nBlockLevel = nIndentLevel + blocks.Count() - 1;
        KeyValues* pSub = block.pNextSub;
        if (!pSub)
        {
            writer.WriteBlockEnd(nBlockLevel);
            blocks.RemoveLast();
            continue;
        }
        block.pNextSub = pSub->m_pPeer;

        if (pSub->m_dataType == TYPE_NONE)
        {
            writer.WriteBlockStart(pSub, nBlockLevel + 1);
            if (!blocks.AddToTail(SaveBlock_t{pSub, pSub->m_pFirstSub}))
                return;
        }
        else
        {
            writer.WriteValue(pSub, nBlockLevel + 1, block.pKey->m_escapeSequences != 0);
        }
    }
}

void KeyValues::SaveToBuffer(CUtlTextBuffer& buf, int nIndentLevel)
{
    RecursiveSaveToFile(nullptr, nullptr, &buf, nIndentLevel);
}
