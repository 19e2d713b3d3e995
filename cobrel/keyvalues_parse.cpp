// The key-value text parser: turns text held in a CUtlTextBuffer into a
// KeyValues tree.
//
// A document is a sequence of tokens separated by white space and "//" line
// comments: quoted text, a lone "{" or "}", or an unquoted word. Top-level
// items are "#include" directives and keys whose content is a block in braces;
// inside a block every key is followed either by a nested block or by a value,
// which is typed as an integer, a float or text.
//
// Syntax problems are reported to the warning channel together with the chain
// of keys being read, and parsing goes on: only the block in which the problem
// struck ends, its parent carries on from where the problem left off.
//
// Blocks are read with an explicit stack of open blocks rather than by native
// recursion, so the depth of a document is limited by memory, not by the call
// stack. The stack also keeps the last sub-key of each open block, so that
// appending a sub-key costs the same however long the block grows.
#include <limits.h>
#include <stdint.h>
#include <string.h>

#include "cobrel/keyvalues.h"
#include "cobrel/keyvalues_document.h"
#include "cobrel/keyvalues_errorstack.h"
#include "cobrel/keyvalues_namememo.h"
#include "cobrel/keyvalues_numbers.h"
#include "cobrel/keyvalues_tokens.h"
#include "cobrel/utlbuffer.h"
#include "platform/brendo/dbg.h"
#include "platform/brendo/memalloc.h"
#include "platform/brendo/threadtools.h"
#include "platform/brendo/utlmemory.h"
#include "platform/mortaz/keyvaluessystem.h"
#include "platform/mortaz/strtools.h"

namespace
{

// One parser at a time in the process; recursive, so that an included
// document is parsed on the same thread while its includer's parse is open.
CThreadFastMutex ParseLock;

// The documents being read on this parse's include chain, outermost first. A
// document that is already being read is not included again, and the chain is
// never deeper than its capacity, so an include cycle ends instead of
// exhausting the stack. Guarded by ParseLock.
enum
{
    MAX_INCLUDE_DEPTH = 32,
};
const char* s_pIncludeChain[MAX_INCLUDE_DEPTH];
int s_nIncludeDepth = 0;

// The listener of the parse that is open, or null, and where it has counted
// lines to: its document's data from pCounted on has not been counted yet,
// and pCounted lies on line nLine. pEnd is the end of the data. The
// outermost parse sets them; an included document is parsed without a
// listener. Guarded by ParseLock.
struct ListenedParse_t
{
    IKeyValuesParseListener* pListener;
    const unsigned char* pCounted;
    const unsigned char* pEnd;
    int nLine;
};
ListenedParse_t s_listened = {nullptr, nullptr, nullptr, 1};

// The line of a byte of the document being listened to. Bytes are asked for
// in the order the parser reads them, so each line feed is counted once.
int LineAt(const unsigned char* p)
{
    ListenedParse_t& parse = s_listened;
    while (parse.pCounted < p)
    {
        const void* pLineFeed = memchr(parse.pCounted, '\n', static_cast<size_t>(p - parse.pCounted));
        if (!pLineFeed)
        {
            parse.pCounted = p;
            break;
        }
        ++parse.nLine;
        parse.pCounted = static_cast<const unsigned char*>(pLineFeed) + 1;
    }
    return parse.nLine;
}

// Tells the listener of a token that starts at pStart and whose reading ended
// at pEnd (null once the buffer has an error: the reading then took the rest
// of the data); returns the token's line.
int TellToken(const unsigned char* pStart, const unsigned char* pEnd, bool bWasQuoted, bool bEscapes)
{
    const int nLine = LineAt(pStart);
    if (bWasQuoted)
    {
        if (!pEnd || pEnd < pStart)
            pEnd = s_listened.pEnd;
        s_listened.pListener->OnQuotedToken(reinterpret_cast<const char*>(pStart), static_cast<int>(pEnd - pStart),
                                            nLine, bEscapes);
    }
    return nLine;
}

// The document the outermost parse reads into, whose chunks take the keys
// and texts of every document on its include chain: null until the parse
// takes its first memory when the key it reads into holds none yet. And that
// key. Guarded by ParseLock.
CKeyValuesDocument* s_pDocument = nullptr;
KeyValues* s_pDocumentRoot = nullptr;

// A key whose block is open, with its last sub-key so far and the error
// stack slot that names the sub-key being read.
struct OpenBlock_t
{
    KeyValues* pKey;
    KeyValues* pLastSub;
    int* pSubSlot; // the error stack's slot of the sub-key being read
};

} // namespace

// Parser steps that reach into keys other than the one they run on.
class CKeyValuesParser
{
public:
    // cub bytes of the document's chunks for a key or (bText) a text; null
    // when memory runs out.
    static void* TakeDocumentMemory(size_t cub, bool bText)
    {
        if (s_pDocument)
            return s_pDocument->Take(cub, bText);
        return OpenDocumentAndTake(cub, bText);
    }

    // The document of the key the outermost parse reads into, made on the
    // parse's first need of memory; that key holds it from then on.
    static void* OpenDocumentAndTake(size_t cub, bool bText)
    {
        KeyValues* pRoot = s_pDocumentRoot;
        s_pDocument = CKeyValuesDocument::Create(pRoot);
        if (!s_pDocument)
            return nullptr;
        pRoot->m_memory |= KeyValues::KEY_OWNS_DOCUMENT;
        // Keys the root had before are not the document's.
        if (pRoot->m_pFirstSub || pRoot->m_pPeer)
            s_pDocument->MarkWalk();
        return s_pDocument->Take(cub, bText);
    }

    // A key of the document named pchName, as new KeyValues(pchName) makes
    // one elsewhere; null when memory runs out.
    static KeyValues* NewDocumentKey(const char* pchName)
    {
        void* pNode = TakeDocumentMemory(sizeof(KeyValues), false);
        if (!pNode)
            return nullptr;
        KeyValues* pKey = new (pNode) KeyValues(pchName);
        pKey->m_memory = KeyValues::KEY_IN_DOCUMENT;
        return pKey;
    }

    // Opens the block of a key whose "{" has just been read: its name takes a
    // slot, an empty slot follows for the sub-key being read, and the block's
    // existing sub-keys are walked once to find the last.
    static bool OpenBlock(CUtlVector<OpenBlock_t>& blocks, KeyValues* pKey)
    {
        KeyValues* pLastSub = pKey->m_pFirstSub;
        while (pLastSub && pLastSub->m_pPeer)
            pLastSub = pLastSub->m_pPeer;
        if (!blocks.AddToTail(OpenBlock_t{pKey, pLastSub, nullptr}))
            return false;
        ParseErrorStack.Push(pKey->m_nameSymbol);
        blocks.Tail().pSubSlot = ParseErrorStack.Slot(ParseErrorStack.Push(INVALID_KEY_SYMBOL));
        return true;
    }

    static void CloseBlock(CUtlVector<OpenBlock_t>& blocks)
    {
        ParseErrorStack.Pop();
        ParseErrorStack.Pop();
        blocks.RemoveLast();
    }

    // Closes the innermost open block; the result is the block around it,
    // null when it was the outermost.
    static OpenBlock_t* CloseInnermost(CUtlVector<OpenBlock_t>& blocks)
    {
        CloseBlock(blocks);
        return blocks.Count() > 0 ? &blocks.Tail() : nullptr;
    }

    // Appends a new sub-key to an open block, as CreateSubKey does: named
    // with the token, the block's escape flag, last in the list.
    __attribute__((always_inline)) static KeyValues* CreateSubKey(OpenBlock_t& block, const char* pchName, int cchName)
    {
        void* pNode = TakeDocumentMemory(sizeof(KeyValues), false);
        if (!pNode)
            return nullptr;
        const HKeySymbol symbol = block.pLastSub
                                      ? SymbolForNameAfter(block.pLastSub->m_nameSymbol, false, pchName, cchName)
                                      : SymbolForNameAfter(block.pKey->m_nameSymbol, true, pchName, cchName);
        KeyValues* pSub = new (pNode) KeyValues(KeyValues::NameSymbol_t{symbol});
        pSub->m_escapeSequences = block.pKey->m_escapeSequences;
        if (block.pLastSub)
            block.pLastSub->m_pPeer = pSub;
        else
            block.pKey->m_pFirstSub = pSub;
        block.pLastSub = pSub;
        return pSub;
    }

    // Gives a key the parser has just made, which holds nothing yet, the
    // text of a token, in the document's chunks at its own size; a text for
    // which the chunks have no memory is a block of the allocator of its
    // exact size, when one is to be had. The chunks have no room for a
    // number behind the text, and the key never held one.
    static void SetText(KeyValues* pKey, const char* pchValue, int cchValue)
    {
        char* pText = static_cast<char*>(TakeDocumentMemory(static_cast<size_t>(cchValue) + 1, true));
        if (!pText)
        {
            pKey->SetOwnStringValue(pchValue, static_cast<size_t>(cchValue));
            return;
        }
        CopyRun(pText, reinterpret_cast<const unsigned char*>(pchValue), static_cast<size_t>(cchValue));
        pText[cchValue] = '\0';
        pKey->m_stringValue = pText;
        pKey->m_valueHeld = KeyValues::HELD_TEXT_IN_DOCUMENT;
        pKey->m_dataType = KeyValues::TYPE_STRING;
    }

    // Gives a key the parser has just made, which holds nothing yet, the
    // value of a token: a float when the decimal reading covers the whole
    // text and goes further than the integer reading; an integer when the
    // integer reading covers the whole text, the text does not start with
    // '0' and the value is not one of the 32-bit limits (which is how
    // out-of-range values read); text otherwise.
    __attribute__((always_inline)) static void SetValueFromToken(KeyValues* pKey, const char* pchValue, int cchValue)
    {
        // Text that cannot start a number is text.
        if (cchValue == 0 || !CanStartNumber(pchValue[0]))
        {
            SetText(pKey, pchValue, cchValue);
            return;
        }
        int nValue = 0;
        float flValue = 0.0f;
        switch (ReadCommonNumber(pchValue, cchValue, &nValue, &flValue))
        {
            case COMMON_NUMBER_INT:
                pKey->m_scalar.m_iValue = nValue;
                pKey->m_dataType = KeyValues::TYPE_INT;
                return;
            case COMMON_NUMBER_FLOAT:
                pKey->m_scalar.m_flValue = flValue;
                pKey->m_dataType = KeyValues::TYPE_FLOAT;
                return;
            case COMMON_NUMBER_NONE:
                break;
        }

        const char* const pchEnd = pchValue + cchValue;
        if (IsNumberText(pchValue, pchEnd))
        {
            const int nLength = cchValue;
            const int nIntegerLength = ReadInteger(pchValue, pchEnd, &nValue);
            // Where the integer reading covers the whole text, the decimal
            // reading covers exactly as much and cannot reach further.
            const int nFloatLength = nIntegerLength == nLength ? nIntegerLength : ReadFloat(pchValue, pchEnd, &flValue);
            if (nFloatLength == nLength && nFloatLength > nIntegerLength)
            {
                pKey->m_scalar.m_flValue = flValue;
                pKey->m_dataType = KeyValues::TYPE_FLOAT;
                return;
            }
            if (nIntegerLength == nLength && pchValue[0] != '0' && nValue != INT_MAX && nValue != INT_MIN)
            {
                pKey->m_scalar.m_iValue = nValue;
                pKey->m_dataType = KeyValues::TYPE_INT;
                return;
            }
        }
        SetText(pKey, pchValue, cchValue);
    }

    // Reads tokens into the open blocks, of which there is one at least,
    // until every one is closed, or memory runs out (blocks stay open then).
    // With kListening the listener is told of each key and quoted token;
    // without, the loop has no trace of it. kText: the buffer is text.
    template <bool kListening, bool kText> static void ReadBlocks(CUtlVector<OpenBlock_t>& blocks, CTokenReader& reader)
    {
        const bool bEscapes = reader.Escapes();
        // The innermost open block, which opening or closing one changes.
        for (OpenBlock_t* pBlock = &blocks.Tail(); pBlock;)
        {
            bool bWasQuoted = false;
            int cchName = 0;
            const unsigned char* pStart = nullptr;
            const char* pchName = reader.template Next<kText>(bWasQuoted, cchName, kListening ? &pStart : nullptr);
            int nLine = 0;
            if (kListening && pchName)
                nLine = TellToken(pStart, reader.Position(), bWasQuoted, bEscapes);
            if (!pchName)
            {
                reader.ReportError("RecursiveLoadFromBuffer:  got EOF instead of keyname");
                pBlock = CloseInnermost(blocks);
                continue;
            }
            if (cchName == 0)
            {
                reader.ReportError("RecursiveLoadFromBuffer:  got empty keyname");
                pBlock = CloseInnermost(blocks);
                continue;
            }
            if (IsBrace(pchName, cchName, bWasQuoted, '}'))
            {
                pBlock = CloseInnermost(blocks);
                continue;
            }

            KeyValues* pSub = CreateSubKey(*pBlock, pchName, cchName);
            if (!pSub)
                break;
            if (kListening)
                s_listened.pListener->OnKey(pSub, nLine);
            int* const pSubSlot = pBlock->pSubSlot;
            *pSubSlot = pSub->m_nameSymbol;

            int cchValue = 0;
            const char* pchValue = reader.template Next<kText>(bWasQuoted, cchValue, kListening ? &pStart : nullptr);
            if (kListening && pchValue)
                TellToken(pStart, reader.Position(), bWasQuoted, bEscapes);
            if (!pchValue)
            {
                reader.ReportError("RecursiveLoadFromBuffer:  got NULL key");
                pBlock = CloseInnermost(blocks);
                continue;
            }
            if (IsBrace(pchValue, cchValue, bWasQuoted, '}'))
            {
                reader.ReportError("RecursiveLoadFromBuffer:  got } in key");
                pBlock = CloseInnermost(blocks);
                continue;
            }
            if (IsBrace(pchValue, cchValue, bWasQuoted, '{'))
            {
                *pSubSlot = INVALID_KEY_SYMBOL;
                if (!OpenBlock(blocks, pSub))
                    break;
                pBlock = &blocks.Tail();
                continue;
            }
            SetValueFromToken(pSub, pchValue, cchValue);
        }
    }

    static bool IsBrace(const char* pchToken, int cchToken, bool bWasQuoted, char chBrace)
    {
        return !bWasQuoted && cchToken == 1 && pchToken[0] == chBrace;
    }
};

// Reads the next token: quoted text (decoded by this key's escape flag), a
// lone brace, or an unquoted word. Null at the end of the text. The token is
// the cchToken characters at the result, terminated only when it lies in the
// token buffer (see CTokenReader); TokenText gives it terminated.
const char* KeyValues::ReadToken(CUtlTextBuffer& buf, bool& bWasQuoted, int& cchToken)
{
    CTokenReader reader(buf, m_escapeSequences != 0);
    const char* pchToken = reader.Next(bWasQuoted, cchToken);
    reader.Finish();
    return pchToken;
}

namespace
{

// Reads a token between top-level keys as ReadToken does and tells the
// listener of it; *pnLine is its line.
const char* ReadTokenTold(CUtlTextBuffer& buf, bool bEscapes, bool& bWasQuoted, int& cchToken, int* pnLine)
{
    CTokenReader reader(buf, bEscapes);
    const unsigned char* pStart = nullptr;
    const char* pchToken = reader.Next(bWasQuoted, cchToken, &pStart);
    if (pchToken)
        *pnLine = TellToken(pStart, reader.Position(), bWasQuoted, bEscapes);
    reader.Finish();
    return pchToken;
}

} // namespace

bool KeyValues::LoadFromBuffer(const char* pchResourceName, const char* pchBuffer, IHostFileSystem* pFileSystem,
                               const char* pchPathID)
{
    if (!pchBuffer)
        return true;
    const int nLength = Q_strlen(pchBuffer);
    if (nLength == 0)
        return false;
    CUtlTextBuffer buf(pchBuffer, nLength, CUtlTextBuffer::READ_ONLY | CUtlTextBuffer::TEXT_BUFFER);
    return LoadFromBuffer(pchResourceName, buf, pFileSystem, pchPathID);
}

bool KeyValues::LoadFromBuffer(const char* pchResourceName, CUtlTextBuffer& buf, IHostFileSystem* pFileSystem,
                               const char* pchPathID, IKeyValuesParseListener* pListener)
{
    CAutoLockT<CThreadFastMutex> lock(ParseLock);
    ParseErrorStack.Reset(pchResourceName);
    LookUpQuotedConversions();

    // This document's listener (none for an included one); the includer's
    // comes back at the end.
    const ListenedParse_t includersListened = s_listened;
    s_listened = ListenedParse_t{nullptr, nullptr, nullptr, 1};
    const unsigned char* pData = buf.HasError() ? nullptr : reinterpret_cast<const unsigned char*>(buf.PeekAt(0, 0));
    if (pListener && pData)
        s_listened = ListenedParse_t{pListener, pData, pData + buf.GetBytesRemaining(), 1};
    const bool bEscapes = m_escapeSequences != 0;
    int nLine = 0;
    // The next token between top-level keys.
    auto readToken = [&](bool& bWasQuoted, int& cchToken)
    {
        return s_listened.pListener ? ReadTokenTold(buf, bEscapes, bWasQuoted, cchToken, &nLine)
                                    : ReadToken(buf, bWasQuoted, cchToken);
    };

    // The outermost parse reads into the document the key holds or lies in,
    // or into a new one made when the parse first needs memory.
    if (s_nIncludeDepth == 0)
    {
        s_pDocumentRoot = this;
        s_pDocument = DocumentOfTree();
    }

    const bool bOnIncludeChain = s_nIncludeDepth < MAX_INCLUDE_DEPTH;
    if (bOnIncludeChain)
        s_pIncludeChain[s_nIncludeDepth] = pchResourceName ? pchResourceName : "";
    ++s_nIncludeDepth;

    // The UTF-8 byte-order mark.
    if (!buf.HasError() && buf.PeekMatches(0, "\xEF\xBB\xBF", 3))
        buf.MoveGet(CUtlTextBuffer::SEEK_CURRENT, 3);

    CUtlVector<KeyValues*> includedKeys;

    // The root takes the first key's name; later keys are chained after it.
    KeyValues* pCurrentKey = this;
    KeyValues* pPreviousKey = nullptr;
    for (;;)
    {
        bool bWasQuoted = false;
        int cchToken = 0;
        const char* pchToken = readToken(bWasQuoted, cchToken);
        pchToken = TokenText(pchToken, cchToken);
        if (buf.HasError() || !pchToken || !*pchToken)
            break;

        if (!Q_stricmp(pchToken, "#include"))
        {
            pchToken = readToken(bWasQuoted, cchToken);
            pchToken = TokenText(pchToken, cchToken);
            if (pchToken && *pchToken)
                ParseIncludedKeys(pchResourceName, pchToken, pFileSystem, pchPathID, includedKeys);
            else
                ParseErrorStack.ReportError("#include is NULL ");
        }
        else
        {
            if (!pCurrentKey)
            {
                pCurrentKey = CKeyValuesParser::NewDocumentKey(pchToken);
                if (!pCurrentKey)
                {
                    AssertMsgReport("Assertion Failed: pCurrentKey");
                    break;
                }
                pCurrentKey->m_escapeSequences = m_escapeSequences;
                // Inserted right after the previous key, so that keys a root
                // already had chained after it stay in the chain.
                pCurrentKey->m_pPeer = pPreviousKey->m_pPeer;
                pPreviousKey->m_pPeer = pCurrentKey;
            }
            else
            {
                pCurrentKey->SetName(pchToken);
            }
            if (s_listened.pListener)
                s_listened.pListener->OnKey(pCurrentKey, nLine);

            pchToken = readToken(bWasQuoted, cchToken);
            if (pchToken && CKeyValuesParser::IsBrace(pchToken, cchToken, bWasQuoted, '{'))
                pCurrentKey->RecursiveLoadFromBuffer(pchResourceName, buf);
            else
                ParseErrorStack.ReportError("LoadFromBuffer: missing {");

            pPreviousKey = pCurrentKey;
            pCurrentKey = nullptr;
        }

        if (buf.HasError())
            break;
    }

    // Included documents go at the end of the root's peer chain, in order.
    KeyValues* pTail = this;
    while (pTail->m_pPeer)
        pTail = pTail->m_pPeer;
    for (int i = 0; i < includedKeys.Count(); ++i)
    {
        KeyValues* pIncluded = includedKeys[i];
        if (!pIncluded)
        {
            AssertMsgReport("Assertion Failed: kv");
            continue;
        }
        pTail->m_pPeer = pIncluded;
        pTail = pIncluded;
        while (pTail->m_pPeer)
            pTail = pTail->m_pPeer;
    }

    s_listened = includersListened;
    --s_nIncludeDepth;
    if (s_nIncludeDepth == 0)
    {
        s_pDocument = nullptr;
        s_pDocumentRoot = nullptr;
    }
    ParseErrorStack.Reset("");
    includedKeys.Purge();
    return true;
}

// Reads the rest of a block whose "{" has just been read into this key, with
// every block nested in it. Each block ends at its "}", at the end of the
// text ("got EOF instead of keyname", reported by every unfinished level,
// innermost first) or at a reported problem; its parent then reads on.
void KeyValues::RecursiveLoadFromBuffer(const char* pchResourceName, CUtlTextBuffer& buf)
{
    (void)pchResourceName; // reports name the document whose parse is open
    CAutoLockT<CThreadFastMutex> lock(ParseLock);
    LookUpQuotedConversions();

    CUtlVector<OpenBlock_t> blocks;
    if (!CKeyValuesParser::OpenBlock(blocks, this))
        return;

    // Every key the blocks take reads quoted text as this one does.
    CTokenReader reader(buf, m_escapeSequences != 0);
    if (s_listened.pListener)
    {
        if (reader.IsText())
            CKeyValuesParser::ReadBlocks<true, true>(blocks, reader);
        else
            CKeyValuesParser::ReadBlocks<true, false>(blocks, reader);
    }
    else
    {
        if (reader.IsText())
            CKeyValuesParser::ReadBlocks<false, true>(blocks, reader);
        else
            CKeyValuesParser::ReadBlocks<false, false>(blocks, reader);
    }
    reader.Finish();

    // Only when memory ran out: close what is open.
    while (blocks.Count() > 0)
        CKeyValuesParser::CloseBlock(blocks);
}

// Reads an included document into a new key for the include list. The file is
// named relative to the folder of the including document.
void KeyValues::ParseIncludedKeys(const char* pchResourceName, const char* pchFileToInclude,
                                  IHostFileSystem* pFileSystem, const char* pchPathID,
                                  CUtlVector<KeyValues*>& includedKeys)
{
    if (!pchResourceName)
        AssertMsgReport("Assertion Failed: resourceName");
    if (!pchFileToInclude)
        AssertMsgReport("Assertion Failed: filetoinclude");
    if (!pFileSystem)
        AssertMsgReport("Assertion Failed: pFileSystem");
    if (!pchResourceName || !pchFileToInclude || !pFileSystem)
        return;

    enum
    {
        INCLUDE_PATH_SIZE = 512,
    };
    char pchFullPath[INCLUDE_PATH_SIZE];
    Q_strncpy(pchFullPath, pchResourceName, sizeof(pchFullPath));
    char* pchLastSeparator = nullptr;
    for (char* pch = pchFullPath; *pch; ++pch)
    {
        if (*pch == '\\' || *pch == '/')
            pchLastSeparator = pch;
    }
    if (pchLastSeparator)
        pchLastSeparator[1] = '\0';
    else
        pchFullPath[0] = '\0';
    Q_strncat(pchFullPath, pchFileToInclude, sizeof(pchFullPath), -1);

    // A document already being read on this include chain, or a chain as deep
    // as it may grow, is not read again.
    bool bRefused = s_nIncludeDepth >= MAX_INCLUDE_DEPTH;
    for (int i = 0; i < s_nIncludeDepth && i < MAX_INCLUDE_DEPTH && !bRefused; ++i)
        bRefused = !Q_stricmp(s_pIncludeChain[i], pchFullPath);

    KeyValues* pNewKV = CKeyValuesParser::NewDocumentKey(pchFullPath);
    if (!pNewKV)
        return;
    pNewKV->m_escapeSequences = m_escapeSequences;
    if (!bRefused && pNewKV->LoadFromFileSystem(pFileSystem, pchFullPath, pchPathID) && includedKeys.AddToTail(pNewKV))
    {
        return;
    }
    Msg("KeyValues::ParseIncludedKeys: Couldn't load included keyvalue file %s\n", pchFullPath);
    pNewKV->Destroy();
}

// Reads a whole file through the host file system and parses it; the file's
// own name anchors the includes it holds.
bool KeyValues::LoadFromFileSystem(IHostFileSystem* pFileSystem, const char* pchResourceName, const char* pchPathID)
{
    if (!pFileSystem || !pchResourceName)
        return false;
    FileHandle_t hFile = pFileSystem->Open(pchResourceName, "rb", pchPathID);
    if (!hFile)
        return false;

    const uint32_t cubFile = pFileSystem->Size(hFile);
    char* pchBuffer = nullptr;
    if (cubFile < static_cast<uint32_t>(INT_MAX))
        pchBuffer = static_cast<char*>(MemAllocScratch(static_cast<int>(cubFile) + 1));
    if (!pchBuffer)
    {
        AssertMsgReport("Assertion Failed: buffer");
        pFileSystem->Close(hFile);
        return false;
    }

    // The text ends where the read ended, should the file deliver less than
    // its size.
    int32_t cubRead = pFileSystem->Read(pchBuffer, static_cast<int32_t>(cubFile), hFile);
    if (cubRead < 0)
        cubRead = 0;
    if (static_cast<uint32_t>(cubRead) > cubFile)
        cubRead = static_cast<int32_t>(cubFile);
    pchBuffer[cubRead] = '\0';
    pFileSystem->Close(hFile);

    const bool bRetOK = LoadFromBuffer(pchResourceName, pchBuffer, pFileSystem, nullptr);
    MemFreeScratch();
    return bRetOK;
}
