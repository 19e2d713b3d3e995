// KeyValues: the tree part. Construction and release of keys, names, lookups
// by name and path, the iterators, and the typed getters and setters.
//
// Names are symbols of the key-name system, one for each spelling, so a key
// keeps the name it was given; finding a key compares 32-bit numbers and never
// text, and matches a name in any ASCII letter case. Node memory comes from
// the key-name system, value memory from g_pMemAlloc, but for the keys and
// texts of a parsed document, which lie in its own chunks.
#include <limits.h>
#include <stdint.h>
#include <string.h>

#include "cobrel/floattext.h"
#include "cobrel/keyvalues.h"
#include "cobrel/keyvalues_document.h"
#include "platform/brendo/dbg.h"
#include "platform/brendo/memalloc.h"
#include "platform/mortaz/keyvaluessystem.h"
#include "platform/mortaz/strtools.h"

// The longest name that one part of a lookup path may have.
static const int MAX_KEY_PATH_PART = 255;

// The allocator's kept small blocks that stay after ReleaseUnusedMemory: the
// values of some ten thousand keys, so that the next document of a usual size
// does not go to the C library for every value.
static const size_t KEPT_VALUE_MEMORY = 4u << 20;

// Text formatted from a number, before it is stored back as the key's text.
static const int NUMBER_TEXT_SIZE = 64;
// Wide text converted to UTF-8, before it is stored back as the key's text.
static const int WIDE_TEXT_UTF8_SIZE = 512;

static void* AllocValueMemory(size_t nSize)
{
    return g_pMemAlloc->Alloc(nSize, __FILE__, __LINE__, MEMALLOC_KIND_PLAIN);
}

static void FreeValueMemory(void* pMem)
{
    g_pMemAlloc->Free(pMem, MEMALLOC_KIND_PLAIN);
}

// Space, tab, line feed, vertical tab, form feed and carriage return.
template <class CharT> static bool IsDecimalWhitespace(CharT c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Decimal reading of a text: leading white space, an optional sign, then the
// digits up to the first other character; 0 when there are none. Values
// beyond the 32-bit range read as the nearest limit.
template <class CharT> static int DecimalToInt(const CharT* pch)
{
    if (!pch)
        return 0;
    while (IsDecimalWhitespace(*pch))
        ++pch;

    bool bNegative = false;
    if (*pch == '-' || *pch == '+')
    {
        bNegative = (*pch == '-');
        ++pch;
    }

    // Digits past the range only keep the value beyond it; no more is needed.
    const int64_t nBeyond = static_cast<int64_t>(INT_MAX) + 2;
    int64_t nValue = 0;
    for (; *pch >= '0' && *pch <= '9'; ++pch)
    {
        if (nValue < nBeyond)
            nValue = nValue * 10 + (*pch - '0');
    }
    if (bNegative)
        nValue = -nValue;

    if (nValue > INT_MAX)
        return INT_MAX;
    if (nValue < INT_MIN)
        return INT_MIN;
    return static_cast<int>(nValue);
}

// A float truncated toward zero; values beyond the 32-bit range read as the
// nearest limit, and NaN as 0.
static int FloatToInt(float flValue)
{
    if (flValue != flValue)
        return 0;
    if (flValue >= 2147483648.0f)
        return INT_MAX;
    if (flValue <= -2147483648.0f)
        return INT_MIN;
    return static_cast<int>(flValue);
}

// ------------------------------------------------------ keys and their life ---

static_assert(sizeof(KeyValues) == KEYVALUES_NODE_SIZE,
              "a key is one node of the key-name system's pool; change the node size with the key");

void* KeyValues::operator new(size_t nSize) noexcept
{
    return KeyValuesSystem()->AllocKeyValuesMemory(static_cast<int>(nSize));
}

void KeyValues::operator delete(void* pMem)
{
    if (pMem)
        KeyValuesSystem()->FreeKeyValuesMemory(pMem);
}

void KeyValues::ReleaseUnusedMemory()
{
    KeyValuesSystem()->ReleaseFreeMemory();
    CKeyValuesDocument::ReleaseRestingChunks();
    g_pMemAlloc->ReleaseKeptBlocks(KEPT_VALUE_MEMORY);
}

KeyValues::KeyValues(const char* pchName)
    : m_nameSymbol(INVALID_KEY_SYMBOL), m_dataType(TYPE_NONE), m_escapeSequences(0), m_valueHeld(HELD_SCALAR),
      m_memory(0), m_pPeer(nullptr), m_pFirstSub(nullptr)
{
    memset(&m_scalar, 0, sizeof(m_scalar));
    SetName(pchName);
}

// Everything a key holds is released by Destroy before its node goes.
KeyValues::~KeyValues() {}

void KeyValues::FreeValues()
{
    // Most keys hold a number, or nothing at all.
    if (m_valueHeld == HELD_SCALAR)
        return;
    // Text in the document's chunks goes with them.
    if (m_valueHeld != HELD_TEXT_IN_DOCUMENT)
        FreeValueMemory(m_stringValue);
    m_scalar.m_pValue = nullptr;
    m_valueHeld = HELD_SCALAR;
}

int KeyValues::NumberBits() const
{
    int nBits = 0;
    if (m_valueHeld == HELD_SCALAR)
    {
        memcpy(&nBits, &m_scalar, sizeof(nBits));
    }
    else if (m_valueHeld & HELD_NUMBER_AFTER)
    {
        // The bits follow the value in its block.
        size_t cubValue = sizeof(uint64_t);
        if ((m_valueHeld & ~HELD_NUMBER_AFTER) == HELD_TEXT)
        {
            cubValue = strlen(m_stringValue) + 1;
        }
        else if ((m_valueHeld & ~HELD_NUMBER_AFTER) == HELD_WIDE_TEXT)
        {
            size_t nLength = 0;
            while (m_wideValue[nLength])
                ++nLength;
            cubValue = (nLength + 1) * sizeof(uchar16);
        }
        memcpy(&nBits, m_stringValue + cubValue, sizeof(nBits));
    }
    return nBits;
}

void* KeyValues::AllocValueBlock(size_t cubValue, bool* pbNumberAfter) const
{
    const int nBits = NumberBits();
    *pbNumberAfter = nBits != 0;
    char* pBlock = static_cast<char*>(AllocValueMemory(cubValue + (*pbNumberAfter ? sizeof(nBits) : 0)));
    if (pBlock && *pbNumberAfter)
        memcpy(pBlock + cubValue, &nBits, sizeof(nBits));
    return pBlock;
}

void KeyValues::HoldValue(void* pValue, valueHeld_t held, bool bNumberAfter)
{
    // A block of the allocator held by a key of a document is memory its
    // chunks do not release.
    if (m_memory & KEY_IN_DOCUMENT)
        CKeyValuesDocument::OfNode(this)->MarkWalk();
    FreeValues();
    m_stringValue = static_cast<char*>(pValue);
    m_valueHeld = static_cast<unsigned char>(held | (bNumberAfter ? HELD_NUMBER_AFTER : 0));
}

void KeyValues::ReleaseKeyList(KeyValues* pList)
{
    // Keys that hold a document are released after the walk, since keys
    // below them may lie in its chunks; they are threaded through m_pPeer.
    KeyValues* pHolders = nullptr;
    while (pList)
    {
        KeyValues* pKey = pList;
        pList = pKey->m_pPeer;

        // The key's sub-keys join the front of the list, so a tree of any
        // depth is released in this one loop. Each sub-key list is walked
        // once, when it joins.
        if (pKey->m_pFirstSub)
        {
            KeyValues* pLastSub = pKey->m_pFirstSub;
            while (pLastSub->m_pPeer)
                pLastSub = pLastSub->m_pPeer;
            pLastSub->m_pPeer = pList;
            pList = pKey->m_pFirstSub;
        }

        pKey->m_pFirstSub = nullptr;
        pKey->m_pPeer = nullptr;
        pKey->FreeValues();
        if (pKey->m_memory & (KEY_DOCUMENT_PIECE | KEY_OWNS_DOCUMENT))
        {
            pKey->m_pPeer = pHolders;
            pHolders = pKey;
        }
        else if (!(pKey->m_memory & KEY_IN_DOCUMENT))
        {
            delete pKey;
        }
    }

    while (pHolders)
    {
        KeyValues* pKey = pHolders;
        pHolders = pKey->m_pPeer;
        pKey->m_pPeer = nullptr;
        pKey->ReleaseHeldDocument();
    }
}

CKeyValuesDocument* KeyValues::DocumentOfTree() const
{
    if (m_memory & KEY_IN_DOCUMENT)
        return CKeyValuesDocument::OfNode(this);
    if (m_memory & KEY_OWNS_DOCUMENT)
        return CKeyValuesDocument::OfRoot(this);
    return nullptr;
}

void KeyValues::ReleaseHeldDocument()
{
    CKeyValuesDocument* pDocument = nullptr;
    if (m_memory & KEY_OWNS_DOCUMENT)
        pDocument = CKeyValuesDocument::ForgetRoot(this);
    else if (m_memory & KEY_DOCUMENT_PIECE)
        pDocument = CKeyValuesDocument::OfNode(this);
    m_memory &= static_cast<unsigned char>(~(KEY_DOCUMENT_PIECE | KEY_OWNS_DOCUMENT));
    if (!(m_memory & KEY_IN_DOCUMENT))
        delete this;
    if (pDocument)
        pDocument->Release();
}

void KeyValues::Destroy()
{
    // A tree whose document holds nothing from elsewhere lies, below this
    // key and after it, in the document's chunks alone: they go whole when
    // the document's last piece goes, with no visit to the keys.
    CKeyValuesDocument* pDocument = nullptr;
    if (m_memory & KEY_OWNS_DOCUMENT)
        pDocument = CKeyValuesDocument::OfRoot(this);
    else if (m_memory & KEY_DOCUMENT_PIECE)
        pDocument = CKeyValuesDocument::OfNode(this);
    if (pDocument && !pDocument->NeedsWalk())
    {
        m_pFirstSub = nullptr;
        m_pPeer = nullptr;
        FreeValues();
        ReleaseHeldDocument();
        return;
    }

    // The sub-keys, each with everything below it.
    KeyValues* pSubKeys = m_pFirstSub;
    m_pFirstSub = nullptr;
    ReleaseKeyList(pSubKeys);

    // Every key chained after this one, each with everything below it; a
    // chain that leads back to this key ends there.
    KeyValues* pPeer = m_pPeer;
    m_pPeer = nullptr;
    while (pPeer && pPeer != this)
    {
        KeyValues* pNext = pPeer->m_pPeer;
        pPeer->m_pPeer = nullptr;
        ReleaseKeyList(pPeer);
        pPeer = pNext;
    }

    FreeValues();
    if (m_memory & (KEY_DOCUMENT_PIECE | KEY_OWNS_DOCUMENT))
        ReleaseHeldDocument();
    else if (!(m_memory & KEY_IN_DOCUMENT))
        delete this;
}

// ------------------------------------------------------------------ names ---

void KeyValues::SetName(const char* pchName)
{
    int nEntered = 0;
    m_nameSymbol = KeyValuesSystem()->GetSymbolForNewKey(pchName ? pchName : "", &nEntered);
}

const char* KeyValues::GetKeyName() const
{
    return KeyValuesSystem()->GetStringForSymbol(m_nameSymbol);
}

// ---------------------------------------------------------------- lookups ---

// Whether some part of a path between '/' separators is longer than a name
// of a path part may be.
static bool HasOverlongPathPart(const char* pchPath)
{
    int nPartLength = 0;
    for (const char* pch = pchPath; *pch; ++pch)
    {
        if (*pch == '/')
            nPartLength = 0;
        else if (++nPartLength > MAX_KEY_PATH_PART)
            return true;
    }
    return false;
}

// Whether a key's name, held as the symbol of its own spelling, is one of the
// spellings of a group. The group's first spelling is the group's own symbol;
// the other spellings were entered after it and have greater symbols, so only
// those need the key-name system's answer.
static inline bool IsSpellingInGroup(IKeyValuesSystem* pSystem, HKeySymbol nameSymbol, HKeySymbol group)
{
    if (nameSymbol == group)
        return true;
    return nameSymbol > group && pSystem->GetGroupForSymbol(nameSymbol) == group;
}

KeyValues* KeyValues::LookupKey(const char* pchName, bool bCreate)
{
    if (!pchName || !pchName[0])
        return this;

    // A name longer than a path part may be is no name of any key: such a
    // path matches nothing, and nothing on its way is made.
    if (bCreate && HasOverlongPathPart(pchName))
        return nullptr;

    IKeyValuesSystem* pSystem = KeyValuesSystem();
    KeyValues* pKey = this;
    const char* pchPart = pchName;
    for (;;)
    {
        // The part before the first '/' is looked up here; the rest of the
        // path goes on from the key found.
        const char* pchSlash = strchr(pchPart, '/');
        const size_t nPartLength = pchSlash ? static_cast<size_t>(pchSlash - pchPart) : strlen(pchPart);
        // An overlong part matches nothing.
        if (nPartLength > static_cast<size_t>(MAX_KEY_PATH_PART))
            return nullptr;
        char szPart[MAX_KEY_PATH_PART + 1];
        memcpy(szPart, pchPart, nPartLength);
        szPart[nPartLength] = 0;

        // The lookup gives the symbol of the name's group of spellings; a name
        // never entered in any case has none and matches no key.
        const HKeySymbol iGroup = pSystem->GetSymbolForString(szPart);
        KeyValues* pLastScanned = nullptr;
        KeyValues* pFound = nullptr;
        for (KeyValues* pSub = pKey->m_pFirstSub; pSub; pSub = pSub->m_pPeer)
        {
            pLastScanned = pSub;
            if (iGroup != INVALID_KEY_SYMBOL && IsSpellingInGroup(pSystem, pSub->m_nameSymbol, iGroup))
            {
                pFound = pSub;
                break;
            }
        }

        if (!pFound)
        {
            if (!bCreate)
                return nullptr;

            pFound = new KeyValues(szPart);
            if (!pFound)
                return nullptr;
            if (pLastScanned)
                pLastScanned->m_pPeer = pFound;
            else
                pKey->m_pFirstSub = pFound;
            pKey->NoteOutsideMemory(pFound);
            pKey->m_dataType = TYPE_NONE;
        }

        if (!pchSlash)
            return pFound;
        pKey = pFound;
        pchPart = pchSlash + 1;
        // An empty rest names the key found.
        if (!pchPart[0])
            return pKey;
    }
}

void KeyValues::AppendSubKey(KeyValues* pSubkey)
{
    if (!pSubkey)
        return;
    Assert(pSubkey->m_pPeer == NULL);

    // A key is never its own sub-key, and a key already in the list is not
    // linked again: either would close the list into a loop.
    if (pSubkey == this)
        return;
    if (!m_pFirstSub)
    {
        m_pFirstSub = pSubkey;
        NoteOutsideMemory(pSubkey);
        return;
    }

    KeyValues* pLastSub = m_pFirstSub;
    for (;;)
    {
        if (pLastSub == pSubkey)
            return;
        if (!pLastSub->m_pPeer)
            break;
        pLastSub = pLastSub->m_pPeer;
    }
    pLastSub->m_pPeer = pSubkey;
    NoteOutsideMemory(pSubkey);
}

void KeyValues::NoteOutsideMemory(KeyValues* pSubkey)
{
    CKeyValuesDocument* pDocument = DocumentOfTree();
    if (!pDocument)
        return;
    // A key of this very document comes back into it: a detached one gives
    // its hold back, as the tree it joins holds the document.
    if ((pSubkey->m_memory & KEY_IN_DOCUMENT) && CKeyValuesDocument::OfNode(pSubkey) == pDocument)
    {
        if (pSubkey->m_memory & KEY_DOCUMENT_PIECE)
        {
            pSubkey->m_memory &= static_cast<unsigned char>(~KEY_DOCUMENT_PIECE);
            pDocument->Release();
        }
        return;
    }
    pDocument->MarkWalk();
}

KeyValues* KeyValues::CreateSubKey(const char* pchName)
{
    KeyValues* pSubkey = new KeyValues(pchName);
    if (!pSubkey)
        return nullptr;
    pSubkey->SetEscapeSequences(GetEscapeSequences());
    AppendSubKey(pSubkey);
    return pSubkey;
}

void KeyValues::RemoveSubKey(KeyValues* pSubkey)
{
    if (!pSubkey)
        return;
    for (KeyValues** ppLink = &m_pFirstSub; *ppLink; ppLink = &(*ppLink)->m_pPeer)
    {
        if (*ppLink == pSubkey)
        {
            *ppLink = pSubkey->m_pPeer;
            pSubkey->m_pPeer = nullptr;
            // A detached key of a document holds the document's chunks,
            // which its own node lies in, until it is destroyed.
            if ((pSubkey->m_memory & (KEY_IN_DOCUMENT | KEY_DOCUMENT_PIECE)) == KEY_IN_DOCUMENT)
            {
                pSubkey->m_memory |= KEY_DOCUMENT_PIECE;
                CKeyValuesDocument::OfNode(pSubkey)->Hold();
            }
            return;
        }
    }
}

// -------------------------------------------------------------- iterators ---

KeyValues* KeyValues::FirstBlockKey() const
{
    for (KeyValues* pKey = m_pFirstSub; pKey; pKey = pKey->m_pPeer)
    {
        if (pKey->m_dataType == TYPE_NONE)
            return pKey;
    }
    return nullptr;
}

KeyValues* KeyValues::NextBlockKey() const
{
    for (KeyValues* pKey = m_pPeer; pKey; pKey = pKey->m_pPeer)
    {
        if (pKey->m_dataType == TYPE_NONE)
            return pKey;
    }
    return nullptr;
}

KeyValues* KeyValues::FirstValueKey() const
{
    for (KeyValues* pKey = m_pFirstSub; pKey; pKey = pKey->m_pPeer)
    {
        if (pKey->m_dataType != TYPE_NONE)
            return pKey;
    }
    return nullptr;
}

KeyValues* KeyValues::NextValueKey() const
{
    for (KeyValues* pKey = m_pPeer; pKey; pKey = pKey->m_pPeer)
    {
        if (pKey->m_dataType != TYPE_NONE)
            return pKey;
    }
    return nullptr;
}

// ---------------------------------------------------------------- getters ---

int KeyValues::GetIntValue(const char* pchName, int nDefault)
{
    KeyValues* dat = LookupKey(pchName, false);
    if (!dat)
        return nDefault;

    switch (dat->m_dataType)
    {
        case TYPE_NONE:
        case TYPE_COLOR:
            // The 32 bits of the number, whatever they hold.
            return dat->NumberBits();
        case TYPE_STRING:
            return DecimalToInt(dat->m_stringValue);
        case TYPE_INT:
            return dat->m_scalar.m_iValue;
        case TYPE_FLOAT:
            return FloatToInt(dat->m_scalar.m_flValue);
        case TYPE_PTR:
            return static_cast<int>(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(dat->m_scalar.m_pValue)));
        case TYPE_WSTRING:
            return DecimalToInt(dat->m_wideValue);
        case TYPE_UINT64:
            Assert(0);
            return 0;
        default:
            return nDefault;
    }
}

const char* KeyValues::GetStringValue(const char* pchName, const char* pchDefault)
{
    KeyValues* dat = LookupKey(pchName, false);
    if (!dat)
        return pchDefault;

    // A number read as text is formatted here and stored back as the key's
    // text, which turns the key into a text key for good. When memory for the
    // text cannot be had, the key keeps its number and the default is read.
    char szNumber[NUMBER_TEXT_SIZE];
    switch (dat->m_dataType)
    {
        case TYPE_STRING:
            return dat->m_stringValue ? dat->m_stringValue : "";
        case TYPE_INT:
            Q_snprintf(szNumber, sizeof(szNumber), "%d", dat->m_scalar.m_iValue);
            break;
        case TYPE_FLOAT:
            // As the writer writes it: "%f" with a '.' whatever the host's
            // locale, so that the text stored back reads as the same number.
            FormatFloatText(dat->m_scalar.m_flValue, szNumber);
            break;
        case TYPE_PTR:
            Q_snprintf(szNumber, sizeof(szNumber), "%d",
                       static_cast<int>(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(dat->m_scalar.m_pValue))));
            break;
        case TYPE_UINT64:
        {
            if (!dat->m_stringValue)
                return pchDefault;
            int64_t nValue;
            memcpy(&nValue, dat->m_stringValue, sizeof(nValue));
            Q_snprintf(szNumber, sizeof(szNumber), "%I64i", static_cast<long long>(nValue));
            break;
        }
        case TYPE_WSTRING:
        {
            char szUTF8[WIDE_TEXT_UTF8_SIZE];
            if (!dat->m_wideValue || Q_UnicodeToUTF8(dat->m_wideValue, szUTF8, sizeof(szUTF8)) == 0)
                return pchDefault;
            SetStringValue(pchName, szUTF8);
            return dat->m_dataType == TYPE_STRING ? dat->m_stringValue : pchDefault;
        }
        case TYPE_NONE:
        case TYPE_COLOR:
        default:
            return pchDefault;
    }

    SetStringValue(pchName, szNumber);
    return dat->m_dataType == TYPE_STRING ? dat->m_stringValue : pchDefault;
}

// ---------------------------------------------------------------- setters ---
// Each setter makes the key when it is missing. A key holds one value: the
// memory of an earlier value is released when a new one is set. When memory
// for a new value cannot be had, the key keeps its old value.

void KeyValues::SetStringValue(const char* pchName, const char* pchValue)
{
    KeyValues* dat = LookupKey(pchName, true);
    if (!dat)
        return;

    if (!pchValue)
        pchValue = "";
    dat->SetOwnStringValue(pchValue, strlen(pchValue));
}

void KeyValues::SetOwnStringValue(const char* pchValue, size_t cchValue)
{
    // The copy is made before the old text goes, since the value may be that
    // very text.
    bool bNumberAfter;
    char* pchCopy = static_cast<char*>(AllocValueBlock(cchValue + 1, &bNumberAfter));
    if (!pchCopy)
        return;
    memcpy(pchCopy, pchValue, cchValue);
    pchCopy[cchValue] = '\0';

    HoldValue(pchCopy, HELD_TEXT, bNumberAfter);
    m_dataType = TYPE_STRING;
}

void KeyValues::SetIntValue(const char* pchName, int nValue)
{
    KeyValues* dat = LookupKey(pchName, true);
    if (!dat)
        return;
    dat->FreeValues();
    dat->m_scalar.m_iValue = nValue;
    dat->m_dataType = TYPE_INT;
}

void KeyValues::SetFloatValue(const char* pchName, float flValue)
{
    KeyValues* dat = LookupKey(pchName, true);
    if (!dat)
        return;
    dat->FreeValues();
    dat->m_scalar.m_flValue = flValue;
    dat->m_dataType = TYPE_FLOAT;
}

void KeyValues::SetPtrValue(const char* pchName, void* pValue)
{
    KeyValues* dat = LookupKey(pchName, true);
    if (!dat)
        return;
    dat->FreeValues();
    dat->m_scalar.m_pValue = pValue;
    dat->m_dataType = TYPE_PTR;
}

void KeyValues::SetColorValue(const char* pchName, const unsigned char rgba[4])
{
    KeyValues* dat = LookupKey(pchName, true);
    if (!dat)
        return;
    dat->FreeValues();
    memset(&dat->m_scalar, 0, sizeof(dat->m_scalar));
    if (rgba)
        memcpy(dat->m_scalar.m_Color, rgba, sizeof(dat->m_scalar.m_Color));
    dat->m_dataType = TYPE_COLOR;
}

void KeyValues::SetUint64Value(const char* pchName, uint64_t ullValue)
{
    KeyValues* dat = LookupKey(pchName, true);
    if (!dat)
        return;

    // The value lives in an owned 8-byte block.
    bool bNumberAfter;
    void* pBlock = dat->AllocValueBlock(sizeof(ullValue), &bNumberAfter);
    if (!pBlock)
        return;
    memcpy(pBlock, &ullValue, sizeof(ullValue));

    dat->HoldValue(pBlock, HELD_UINT64, bNumberAfter);
    dat->m_dataType = TYPE_UINT64;
}

void KeyValues::SetWStringValue(const char* pchName, const uchar16* pwchValue)
{
    KeyValues* dat = LookupKey(pchName, true);
    if (!dat)
        return;

    static const uchar16 s_wchEmpty[1] = {0};
    if (!pwchValue)
        pwchValue = s_wchEmpty;
    size_t nLength = 0;
    while (pwchValue[nLength])
        ++nLength;
    bool bNumberAfter;
    void* pwchCopy = dat->AllocValueBlock((nLength + 1) * sizeof(uchar16), &bNumberAfter);
    if (!pwchCopy)
        return;
    memcpy(pwchCopy, pwchValue, (nLength + 1) * sizeof(uchar16));

    dat->HoldValue(pwchCopy, HELD_WIDE_TEXT, bNumberAfter);
    dat->m_dataType = TYPE_WSTRING;
}
