// CUtlTextBuffer: the byte buffer between files and key-value trees, with a
// read cursor, a write cursor and a text mode for tokenizing; and the escape
// conversions that decide how quoted text is decoded.
#pragma once

#include <stdint.h>

namespace os
{
struct File;
}

// ------------------------------------------------------ escape conversions ---
// How quoted text is delimited and escaped. Two instances exist, built before
// the first parse and never changed: CStringEscapes (backslash escapes) and
// NoEscapes (every byte stands for itself).
class CUtlCharConversion
{
public:
    struct ConversionArray_t
    {
        char m_nActualChar;
        const char* m_pReplacementString;
    };

    CUtlCharConversion(char nEscapeChar, const char* pchDelimiter, int nCount, const ConversionArray_t* pArray);
    virtual ~CUtlCharConversion() = default;

    char EscapeChar() const { return m_escapeChar; }
    const char* Delimiter() const { return m_delimiter; }
    int DelimiterLength() const { return m_delimiterLength; }
    int LongestReplacement() const { return m_longestReplacement; }
    int PairCount() const { return m_pairCount; }
    char PlainChar(int i) const { return m_plainChars[i]; }

    // The replacement text of a plain character, with its length; null when
    // the character has none.
    const char* GetConversionString(char c) const { return m_replacements[(unsigned char)c].m_pReplacementString; }
    int GetConversionLength(char c) const { return m_replacements[(unsigned char)c].m_length; }

    // Decodes the text just after an escape character: the character it
    // stands for, and in *pnLength the number of characters it used.
    virtual char DecodeEscape(const char* pchText, int* pnLength) const = 0;

    // Where every escape is one character after the escape character: the
    // table of what each such character stands for, 0 for a character that
    // is no escape (which then uses none), as DecodeEscape decodes it. Null
    // for other conversions.
    virtual const char* SingleCharacterDecodeMap() const { return nullptr; }

protected:
    struct ConversionInfo_t
    {
        int m_length;
        const char* m_pReplacementString;
    };

    char m_escapeChar;
    const char* m_delimiter;
    int m_delimiterLength;
    int m_pairCount;
    int m_longestReplacement;
    char m_plainChars[256];
    ConversionInfo_t m_replacements[256];
};

// Backslash escapes: \n \t \v \b \r \f \a \\ \? \' \"
class CUtlCStringConversion : public CUtlCharConversion
{
public:
    CUtlCStringConversion(char nEscapeChar, const char* pchDelimiter, int nCount, const ConversionArray_t* pArray);
    char DecodeEscape(const char* pchText, int* pnLength) const override;
    const char* SingleCharacterDecodeMap() const override { return m_decodeMap; }

private:
    char m_decodeMap[256];
};

// No escapes: a DEL byte decodes to NUL, every other byte stands for itself.
class CUtlNoEscConversion : public CUtlCharConversion
{
public:
    CUtlNoEscConversion(char nEscapeChar, const char* pchDelimiter, int nCount, const ConversionArray_t* pArray);
    char DecodeEscape(const char* pchText, int* pnLength) const override;
};

CUtlCharConversion* CStringEscapes();
CUtlCharConversion* NoEscapes();

// ------------------------------------------------------------- the buffer ---
class CUtlTextBuffer
{
public:
    enum ErrorFlags_t
    {
        PUT_OVERFLOW = 0x01,
        GET_OVERFLOW = 0x02,
    };

    enum BufferFlags_t
    {
        TEXT_BUFFER = 0x01,
        READ_ONLY = 0x08,
    };

    enum SeekType_t
    {
        SEEK_HEAD = 0,
        SEEK_CURRENT = 1,
        SEEK_TAIL = 2,
    };

    // A growable buffer: nGrowSize 0 grows by doubling, more grows in
    // multiples of it. The block is allocated at once when nInitSize is not 0.
    CUtlTextBuffer(int nGrowSize = 0, int nInitSize = 0, int nFlags = 0);

    // A buffer over the caller's memory: never grows, never freed here. With
    // READ_ONLY the whole block is data.
    CUtlTextBuffer(const void* pBuffer, int nSize, int nFlags = 0);

    ~CUtlTextBuffer();
    CUtlTextBuffer(const CUtlTextBuffer&) = delete;
    CUtlTextBuffer& operator=(const CUtlTextBuffer&) = delete;

    void SetTextMode(bool bText);
    bool IsText() const { return (m_flags & TEXT_BUFFER) != 0; }
    bool IsReadOnly() const { return (m_flags & READ_ONLY) != 0; }
    bool IsGrowable() const { return m_growSize >= 0; }

    // Makes sure the block holds n bytes (n + 1 for a growable buffer).
    void ReserveBytes(int nBytes);

    // Frees an owned block and empties the buffer.
    void Purge();

    void* Data() { return m_memory; }
    const void* Data() const { return m_memory; }
    int Size() const { return m_allocationCount; }

    int TellGet() const { return m_get; }
    int PutPosition() const { return m_put; }
    int TellMaxPut() const { return m_maxPut; }
    // Bytes between the read cursor and the end of the data.
    int GetBytesRemaining() const { return m_maxPut - m_get; }

    // Moves the read cursor (SeekType_t origin); GET_OVERFLOW is set while it
    // lies outside the data, before it as well as past it.
    void MoveGet(int nOrigin, int nOffset);
    // Moves the write cursor; past the end of the data, the data grows to it.
    // An owned block grows to hold it; where the block cannot, PUT_OVERFLOW is
    // set and the end of the data stays.
    void MovePut(int nOrigin, int nOffset);

    // A pointer to nCount bytes at the read cursor plus nOffset, or null.
    const char* PeekAt(int nCount, int nOffset = 0) const
    {
        if (m_error & GET_OVERFLOW)
            return nullptr;
        const int64_t nStart = static_cast<int64_t>(m_get) + nOffset;
        if (!m_memory || nCount < 0 || nStart < 0 || nStart + nCount > m_maxPut)
            return nullptr;
        return reinterpret_cast<const char*>(m_memory) + nStart;
    }

    char ReadChar();
    void SkipWhitespace();
    bool SkipLineComment();
    // White space and line comments in turn, as long as either follows; false
    // when an error is set (which is how the end of the text shows).
    bool SkipWhitespaceAndComments();
    bool PeekMatches(int nOffset, const char* pchText, int nLength) const;

    // Reads quoted text through a conversion into pDest (nCapacity 0: no
    // limit); at most nCapacity - 1 characters survive.
    void ReadDelimitedString(CUtlCharConversion* pConv, char* pDest, int nCapacity);
    // ReadDelimitedString, returning the length of what it left in pDest as
    // text (the bytes before the first NUL it stored), or -1 when it stored
    // nothing (no quoted text follows, or a negative capacity).
    int ReadDelimitedStringMeasured(CUtlCharConversion* pConv, char* pDest, int nCapacity);

    void PutBytes(const void* pSrc, int nCount);
    // Appends a NUL-terminated text without its terminator.
    void PutString(const char* pchText);

    bool HasError() const { return m_error != 0; }
    unsigned char GetError() const { return m_error; }

private:
    // Makes room for nSize bytes in all, growing an owned block by its grow
    // rule; false when the block cannot hold them.
    bool EnsureCapacity(int nSize);
    // Resizes an owned block to exactly nSize bytes; false when that fails.
    bool SetAllocation(int nSize);
    // After the write cursor moved: the end of the data follows it, with the
    // text-mode NUL stored after the data when one more byte fits.
    void FollowPut();
    // Stores the text-mode NUL at the write cursor when one more byte fits.
    void TerminateText();
    // Sets or clears GET_OVERFLOW by whether the read cursor lies in the data.
    void CheckGet();
    char ReadDecodedChar(CUtlCharConversion* pConv);

    unsigned char* m_memory;
    int m_allocationCount;
    int m_growSize;
    int m_get;
    int m_put;
    int m_maxPut;
    unsigned char m_error;
    unsigned char m_flags;
};

// ---------------------------------------------------------- file transfer ---
enum
{
    WRITE_BUFFER_FLUSH = 0x01,
};

// Reads a whole file into a growable buffer without error state; false when
// the file cannot be opened or read, or the path is longer than 259 characters.
bool ReadFileToBuffer(const char* pchPath, CUtlTextBuffer& buf, bool bText);

// The same from a file the caller has just opened and keeps open: for a file
// held while it is worked on (os.h).
bool ReadOpenFileToBuffer(os::File* pFile, CUtlTextBuffer& buf, bool bText);

// Writes the buffer's bytes up to its write position to a file created anew;
// false when it cannot be created, fewer bytes were written than asked, or the
// path is longer than 259 characters.
bool WriteBufferToFile(CUtlTextBuffer& buf, const char* pchPath, int nFlags);
