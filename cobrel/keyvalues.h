// KeyValues: the in-memory form of a key-value document. A tree of named keys,
// each holding one typed value or an ordered list of sub-keys; a document is
// simply its root key.
//
// Names are held as symbols of the key-name system: a key keeps its own
// spelling, and lookups match names without regard to ASCII letter case. The
// keys a parse makes and the texts it reads lie in chunks of their document's
// own (cobrel/keyvalues_document.h); other keys take node memory from the
// key-name system, and other values take memory from g_pMemAlloc. The creator
// of a root destroys it with Destroy, which also releases every key chained
// after it.
#pragma once

#include <stdint.h>

#include "platform/brendo/utlmemory.h"
#include "platform/hostinterfaces.h"
#include "platform/mortaz/strtools.h"

class CKeyValuesDocument;
class CUtlTextBuffer;
class KeyValues;

// Told by the parser where in the document it read what, for tools that
// report on a document by line. The parser calls one only when it is given
// one, so a parse without a listener pays nothing for it. Lines count from 1
// at the first byte the parse reads; a line feed ends a line. Documents that
// an #include brings in are parsed without the listener.
class IKeyValuesParseListener
{
public:
    // A key has just been made from its name token, which starts on nLine:
    // top-level keys and sub-keys alike, in document order, before its value
    // or block is read.
    virtual void OnKey(KeyValues* pKey, int nLine) = 0;
    // A quoted token has just been read, as a name or as a value: its bytes as
    // they stand in the document, from the opening quotation mark to where
    // the reading of it ended (the closing mark included when there is one),
    // decoded with escape sequences (bEscapes) or without. It starts on nLine.
    virtual void OnQuotedToken(const char* pchRaw, int cchRaw, int nLine, bool bEscapes) = 0;

protected:
    ~IKeyValuesParseListener() = default;
};

class KeyValues
{
public:
    enum types_t
    {
        TYPE_NONE = 0, // a block of sub-keys
        TYPE_STRING,
        TYPE_INT,
        TYPE_FLOAT,
        TYPE_PTR,
        TYPE_WSTRING,
        TYPE_COLOR,
        TYPE_UINT64,
        TYPE_NUMTYPES,
    };

    // What a key's value field holds. A key holds one value at a time, and its
    // kind says which, except for a block (TYPE_NONE): a key turned into a
    // block keeps the value it held until a new one is set or the key goes.
    enum valueHeld_t
    {
        HELD_SCALAR = 0, // a number, pointer or colour; all zero in a new key
        HELD_TEXT,       // m_stringValue, a block of the allocator
        HELD_WIDE_TEXT,  // m_wideValue, a block of the allocator
        HELD_UINT64,     // m_stringValue, an 8-byte block of the allocator
        // m_stringValue, text in the chunks of the document the key's node
        // lies in, released with them.
        HELD_TEXT_IN_DOCUMENT,
        // Beside one of the blocks: the 32 bits of the number the key held
        // before it follow the value in its block. A block reads them as its
        // number, as it would had the key gone from the number to a block.
        HELD_NUMBER_AFTER = 0x80,
    };
    // Where a key's node lies and what it holds of a document (m_memory).
    enum memory_t
    {
        // The node lies in the chunks of a parsed document.
        KEY_IN_DOCUMENT = 1,
        // A key of a document detached from its tree: it holds the document
        // until it is destroyed or appended back into the document.
        KEY_DOCUMENT_PIECE = 2,
        // A key made outside every document that a parse read a document
        // into: it holds that document.
        KEY_OWNS_DOCUMENT = 4,
    };

    explicit KeyValues(const char* pchName);

    // Node memory comes from the key-name system. When none is obtained, new
    // yields null and no key is constructed.
    static void* operator new(size_t nSize) noexcept;
    static void operator delete(void* pMem);
    // A key built in node memory already taken from the key-name system.
    static void* operator new(size_t, void* pNode) noexcept { return pNode; }
    static void operator delete(void*, void*) {}

    // Releases this key, its sub-keys and every key chained after it, at any
    // depth. A key linked into a parent or a peer chain must not be destroyed
    // by itself. Callers holding a key that may be null test it first.
    void Destroy();

    // Gives back the memory that destroyed trees left for reuse, beyond a
    // small cache: node memory of the key-name system, the chunks of parsed
    // documents and the small value blocks the allocator keeps. The names entered stay, as the process's
    // symbols. Safe while other threads build and parse trees. The library
    // calls it when an export returns.
    static void ReleaseUnusedMemory();

    void SetEscapeSequences(bool bOn) { m_escapeSequences = bOn ? 1 : 0; }
    bool GetEscapeSequences() const { return m_escapeSequences != 0; }

    // The name as it was given to this key.
    const char* GetKeyName() const;
    void SetName(const char* pchName);

    // Finds a sub-key by name in any ASCII letter case, or by a path of names
    // separated by '/'. With bCreate, missing keys on the way are made, named
    // as spelled in the path. A null or empty name is this key; a path part
    // longer than 255 characters matches nothing and creates nothing.
    KeyValues* LookupKey(const char* pchName, bool bCreate = false);

    // Appends a detached key after the last sub-key.
    void AppendSubKey(KeyValues* pSubkey);
    // Makes a sub-key with this key's escape flag and appends it.
    KeyValues* CreateSubKey(const char* pchName);
    // Unlinks a sub-key from this key's list, leaving it detached: the caller
    // owns it and releases it with Destroy. A key that is not a sub-key of
    // this one is left alone.
    void RemoveSubKey(KeyValues* pSubkey);

    // Iteration in insertion order: all keys, blocks only, or values only.
    KeyValues* GetFirstSubKey() const { return m_pFirstSub; }
    KeyValues* GetNextKey() const { return m_pPeer; }
    KeyValues* FirstBlockKey() const;
    KeyValues* NextBlockKey() const;
    KeyValues* FirstValueKey() const;
    KeyValues* NextValueKey() const;

    types_t GetDataType() const { return static_cast<types_t>(m_dataType); }

    // Typed getters: pchName null or empty means this key; a missing key gives
    // the default. Reading a number as text stores the text back.
    int GetIntValue(const char* pchName = nullptr, int nDefault = 0);
    const char* GetStringValue(const char* pchName = nullptr, const char* pchDefault = "");

    // Setters create the key when it is missing.
    void SetStringValue(const char* pchName, const char* pchValue);
    void SetIntValue(const char* pchName, int nValue);
    void SetFloatValue(const char* pchName, float flValue);
    void SetPtrValue(const char* pchName, void* pValue);
    void SetColorValue(const char* pchName, const unsigned char rgba[4]);
    void SetUint64Value(const char* pchName, uint64_t ullValue);
    void SetWStringValue(const char* pchName, const uchar16* pwchValue);

    // ------------------------------------------------------------ parsing ---
    // Reads key-value text into this root: the root takes the name of the
    // document's first key and its content; further top-level keys become its
    // peers. Problems are reported to the warning channel and parsing goes on;
    // always true. A listener, when given, is told of each key and quoted
    // token with its line.
    bool LoadFromBuffer(const char* pchResourceName, CUtlTextBuffer& buf, IHostFileSystem* pFileSystem = nullptr,
                        const char* pchPathID = nullptr, IKeyValuesParseListener* pListener = nullptr);
    // The same over NUL-terminated text: true for null text, false for empty.
    bool LoadFromBuffer(const char* pchResourceName, const char* pchBuffer, IHostFileSystem* pFileSystem = nullptr,
                        const char* pchPathID = nullptr);
    // Reads a file through the host file system; false when it cannot be opened.
    bool LoadFromFileSystem(IHostFileSystem* pFileSystem, const char* pchResourceName, const char* pchPathID);

    // ------------------------------------------------------------ writing ---
    // Writes this key and its block as text, to the file system handle and/or
    // appended to the buffer.
    void RecursiveSaveToFile(IHostFileSystem* pFileSystem, FileHandle_t hFile, CUtlTextBuffer* pBuf, int nIndentLevel);
    void SaveToBuffer(CUtlTextBuffer& buf, int nIndentLevel = 0);

private:
    ~KeyValues();
    KeyValues(const KeyValues&) = delete;
    KeyValues& operator=(const KeyValues&) = delete;

    // Releases the value this key holds (not its sub-keys); a number stays.
    void FreeValues();
    // The 32 bits a block reads as its number: those of the number the key
    // holds or held before its text or other value, 0 when it never had one.
    int NumberBits() const;
    // A block of the allocator for a value of cubValue bytes that is to
    // replace this key's, with the bits of NumberBits after it when they are
    // not 0 (then *pbNumberAfter is true). Null when memory runs out.
    void* AllocValueBlock(size_t cubValue, bool* pbNumberAfter) const;
    // Releases the value held and holds pValue, of the kind held, instead.
    void HoldValue(void* pValue, valueHeld_t held, bool bNumberAfter);
    // Releases every key of a list threaded through m_pPeer, with everything
    // below each, without recursion.
    static void ReleaseKeyList(KeyValues* pList);

    // Parser internals.
    void RecursiveLoadFromBuffer(const char* pchResourceName, CUtlTextBuffer& buf);
    const char* ReadToken(CUtlTextBuffer& buf, bool& bWasQuoted, int& cchToken);
    // A key named by a symbol the parser already has for its name.
    struct NameSymbol_t
    {
        int m_symbol;
    };
    explicit KeyValues(NameSymbol_t name)
        : m_nameSymbol(name.m_symbol), m_dataType(TYPE_NONE), m_escapeSequences(0), m_valueHeld(HELD_SCALAR),
          m_memory(KEY_IN_DOCUMENT), m_pPeer(nullptr), m_pFirstSub(nullptr)
    {
        m_scalar.m_pValue = nullptr; // as wide as the widest member: every byte of the value
    }
    // Makes this key's value a copy of cchValue bytes of text and their
    // terminator; the key keeps its old value when memory runs out.
    void SetOwnStringValue(const char* pchValue, size_t cchValue);
    // The document this key lies in or holds as a root, or null.
    CKeyValuesDocument* DocumentOfTree() const;
    // pSubkey has just been linked below this key. A key from outside this
    // key's document marks the document to be walked when its pieces are
    // destroyed; a detached key of the same document gives its hold back.
    void NoteOutsideMemory(KeyValues* pSubkey);
    // Releases what a key that holds a document holds, its node when it is
    // not the document's, and then its hold on the document.
    void ReleaseHeldDocument();
    void ParseIncludedKeys(const char* pchResourceName, const char* pchFileToInclude, IHostFileSystem* pFileSystem,
                           const char* pchPathID, CUtlVector<KeyValues*>& includedKeys);
    friend class CKeyValuesParser;
    friend class CKeyValuesWriter;

    // The name and the one-byte fields share the first word, so a key has no
    // padding.
    int m_nameSymbol; // the symbol of the name as spelled; -1 until set
    unsigned char m_dataType;
    unsigned char m_escapeSequences;
    unsigned char m_valueHeld; // valueHeld_t: which member of the value is held
    unsigned char m_memory;    // memory_t flags: where the node lies
    // The value: one field for every kind, since a key holds one at a time.
    union
    {
        char* m_stringValue;  // TYPE_STRING text, or the 8-byte block of TYPE_UINT64
        uchar16* m_wideValue; // TYPE_WSTRING text
        union
        {
            int m_iValue;
            float m_flValue;
            void* m_pValue;
            unsigned char m_Color[4];
        } m_scalar;
    };
    KeyValues* m_pPeer;
    KeyValues* m_pFirstSub;
};
