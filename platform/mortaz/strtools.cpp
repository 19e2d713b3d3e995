// String and path helpers. Every helper takes a null text as empty, never
// writes past the size it is given, and terminates what it writes.

#include "platform/mortaz/strtools.h"

#include <limits.h>
#include <stdint.h>
#include <string.h>

#include "platform/brendo/dbg.h"

// Letter case is folded for ASCII letters only; other bytes compare as they are.
static inline unsigned char FoldCase(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + ('a' - 'A')) : c;
}

static inline bool IsPathSeparator(char c)
{
    return c == '\\' || c == '/';
}

int Q_strlen(const char* pch)
{
    // A null text counts as length 0. The size_t length is narrowed to int.
    return pch ? static_cast<int>(strlen(pch)) : 0;
}

void Q_strncpy(char* pDest, const char* pSrc, int nDestSize)
{
    // Without a destination or with no room, nothing is written, not even a terminator.
    if (!pDest || nDestSize <= 0)
        return;
    if (!pSrc)
        pSrc = "";
    size_t cch = 0;
    // At most nDestSize - 1 bytes are copied, so the terminator always fits. For example, "abcdef"
    // into 4 bytes gives "abc".
    const size_t cchMax = static_cast<size_t>(nDestSize) - 1;
    while (cch < cchMax && pSrc[cch])
        ++cch;
    // The source may lie inside the destination.
    memmove(pDest, pSrc, cch);
    pDest[cch] = '\0';
}

int Q_vsnprintf(char* pDest, int nDestSize, const char* pchFormat, va_list args)
{
    return Plat_vsnprintf(pDest, nDestSize, pchFormat, args);
}

int Q_snprintf(char* pDest, int nDestSize, const char* pchFormat, ...)
{
    va_list args;
    va_start(args, pchFormat);
    const int nResult = Plat_vsnprintf(pDest, nDestSize, pchFormat, args);
    va_end(args);
    return nResult;
}

void Q_strcat(char* pDest, const char* pSrc, int nDestSize)
{
    // A negative count removes the character limit, so only the room left in pDest bounds the
    // copy.
    Q_strncat(pDest, pSrc, nDestSize, -1);
}

void Q_strncat(char* pDest, const char* pSrc, int nDestSize, int nMaxCharsToCopy)
{
    if (!pDest || nDestSize <= 0)
        return;
    const size_t cubDest = static_cast<size_t>(nDestSize);
    size_t cchDest = 0;
    // The scan for the current end stops at nDestSize, so an unterminated destination is never
    // read past its size.
    while (cchDest < cubDest && pDest[cchDest])
        ++cchDest;
    if (cchDest == cubDest)
    {
        // An unterminated destination is cut so that it ends inside its size.
        pDest[cubDest - 1] = '\0';
        return;
    }
    if (!pSrc)
        return;

    size_t cchCopy = 0;
    // The room is what remains after the existing text and one byte for the terminator. For
    // example, "ab" in 6 bytes leaves 3 bytes to append.
    const size_t cchRoom = cubDest - 1 - cchDest;
    // Copying stops at the first of three limits: the room runs out, the source ends, or
    // nMaxCharsToCopy characters have been copied (a negative count sets no limit).
    while (cchCopy < cchRoom && pSrc[cchCopy] &&
           (nMaxCharsToCopy < 0 || cchCopy < static_cast<size_t>(nMaxCharsToCopy)))
        ++cchCopy;
    memmove(pDest + cchDest, pSrc, cchCopy);
    pDest[cchDest + cchCopy] = '\0';
}

// Null sorts before every text, and two nulls are equal.
static bool CompareNulls(const char* a, const char* b, int* pnResult)
{
    if (a && b)
        return false;
    *pnResult = (a == b) ? 0 : (a ? 1 : -1);
    return true;
}

// Compares at most n characters (n < 0: all), folding case when asked.
static int CompareText(const char* a, const char* b, int n, bool bIgnoreCase)
{
    int nResult;
    if (CompareNulls(a, b, &nResult))
        return nResult;
    const unsigned char* pa = reinterpret_cast<const unsigned char*>(a);
    const unsigned char* pb = reinterpret_cast<const unsigned char*>(b);
    // A negative n compares up to the terminator. Otherwise the loop also stops when both texts
    // end together before n characters.
    for (int i = 0; n < 0 || i < n; ++i)
    {
        unsigned char ca = pa[i];
        unsigned char cb = pb[i];
        if (bIgnoreCase)
        {
            ca = FoldCase(ca);
            cb = FoldCase(cb);
        }
        if (ca != cb)
            return ca < cb ? -1 : 1;
        if (!ca)
            break;
    }
    return 0;
}

int Q_strcmp(const char* a, const char* b)
{
    return CompareText(a, b, -1, false);
}

int Q_stricmp(const char* a, const char* b)
{
    return CompareText(a, b, -1, true);
}

int Q_strncmp(const char* a, const char* b, int n)
{
    // With n of 0 the texts are equal, even when one of them is null, since the null check is
    // skipped.
    return n == 0 ? 0 : CompareText(a, b, n, false);
}

int Q_strnicmp(const char* a, const char* b, int n)
{
    return n == 0 ? 0 : CompareText(a, b, n, true);
}

const char* Q_stristr(const char* pchText, const char* pchWord)
{
    if (!pchText || !pchWord)
        return nullptr;
    // An empty word is found at the start of the text.
    if (!*pchWord)
        return pchText;
    const unsigned char chFirst = FoldCase(static_cast<unsigned char>(*pchWord));
    for (const char* p = pchText; *p; ++p)
    {
        if (FoldCase(static_cast<unsigned char>(*p)) != chFirst)
            continue;
        const char* t = p + 1;
        const char* w = pchWord + 1;
        while (*w && *t && FoldCase(static_cast<unsigned char>(*t)) == FoldCase(static_cast<unsigned char>(*w)))
        {
            ++t;
            ++w;
        }
        if (!*w)
            return p;
        // When the text runs out during a partial match, every later start has even less text
        // left, so no match can follow.
        if (!*t)
            return nullptr; // the rest of the text is shorter than the word
    }
    return nullptr;
}

char* Q_stristr(char* pchText, const char* pchWord)
{
    return const_cast<char*>(Q_stristr(static_cast<const char*>(pchText), pchWord));
}

const char* Q_strnchr(const char* pch, char c, int n)
{
    if (!pch)
        return nullptr;
    // The search covers at most n characters and stops at the terminator. Since the match is
    // tested first, searching for '\0' finds the terminator when it lies within n.
    for (int i = 0; i < n; ++i)
    {
        if (pch[i] == c)
            return pch + i;
        if (!pch[i])
            break;
    }
    return nullptr;
}

int Q_atoi(const char* pch)
{
    if (!pch)
        return 0;
    // Leading spaces and the control characters tab through carriage return are skipped.
    while (*pch == ' ' || (*pch >= '\t' && *pch <= '\r'))
        ++pch;
    bool bNegative = false;
    if (*pch == '-' || *pch == '+')
    {
        bNegative = *pch == '-';
        ++pch;
    }
    // Accumulated as a magnitude that stops growing once past the 32-bit range.
    const int64_t nLimit = bNegative ? -static_cast<int64_t>(INT_MIN) : INT_MAX;
    int64_t nValue = 0;
    for (; *pch >= '0' && *pch <= '9'; ++pch)
    {
        nValue = nValue * 10 + (*pch - '0');
        if (nValue > nLimit)
            nValue = nLimit;
    }
    return static_cast<int>(bNegative ? -nValue : nValue);
}

// Returns the bytes written including the terminator, or 0 on a lone surrogate or when the output
// does not fit. Even then, pUTF8 ends terminated after the characters already written.
int Q_UnicodeToUTF8(const uchar16* pUnicode, char* pUTF8, int cubDestSizeInBytes)
{
    if (!pUTF8 || cubDestSizeInBytes <= 0)
        return 0;
    const size_t cubDest = static_cast<size_t>(cubDestSizeInBytes);
    size_t iOut = 0;
    if (pUnicode)
    {
        for (size_t iIn = 0; pUnicode[iIn]; ++iIn)
        {
            uint32_t nCode = pUnicode[iIn];
            if (nCode >= 0xD800 && nCode <= 0xDBFF)
            {
                // A high surrogate at the end of the text reads the terminator here, which is not
                // a low half, so the conversion fails.
                const uint32_t nLow = pUnicode[iIn + 1];
                if (nLow < 0xDC00 || nLow > 0xDFFF)
                {
                    pUTF8[iOut] = '\0';
                    return 0; // a high surrogate without its low half
                }
                // For example, D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, which is
                // then written as four bytes.
                nCode = 0x10000 + ((nCode - 0xD800) << 10) + (nLow - 0xDC00);
                ++iIn;
            }
            else if (nCode >= 0xDC00 && nCode <= 0xDFFF)
            {
                pUTF8[iOut] = '\0';
                return 0; // a low surrogate on its own
            }

            unsigned char bytes[4];
            size_t cubChar;
            if (nCode < 0x80)
            {
                bytes[0] = static_cast<unsigned char>(nCode);
                cubChar = 1;
            }
            else if (nCode < 0x800)
            {
                bytes[0] = static_cast<unsigned char>(0xC0 | (nCode >> 6));
                bytes[1] = static_cast<unsigned char>(0x80 | (nCode & 0x3F));
                cubChar = 2;
            }
            else if (nCode < 0x10000)
            {
                bytes[0] = static_cast<unsigned char>(0xE0 | (nCode >> 12));
                bytes[1] = static_cast<unsigned char>(0x80 | ((nCode >> 6) & 0x3F));
                bytes[2] = static_cast<unsigned char>(0x80 | (nCode & 0x3F));
                cubChar = 3;
            }
            else
            {
                bytes[0] = static_cast<unsigned char>(0xF0 | (nCode >> 18));
                bytes[1] = static_cast<unsigned char>(0x80 | ((nCode >> 12) & 0x3F));
                bytes[2] = static_cast<unsigned char>(0x80 | ((nCode >> 6) & 0x3F));
                bytes[3] = static_cast<unsigned char>(0x80 | (nCode & 0x3F));
                cubChar = 4;
            }

            // A character that does not fit whole is left out, with the terminator.
            if (iOut + cubChar + 1 > cubDest)
            {
                pUTF8[iOut] = '\0';
                return 0;
            }
            memcpy(pUTF8 + iOut, bytes, cubChar);
            iOut += cubChar;
        }
    }
    pUTF8[iOut] = '\0';
    // An empty or null source gives 1, counting only the terminator.
    return static_cast<int>(iOut + 1);
}

bool Q_IsAbsolutePath(const char* pchPath)
{
    if (!pchPath || !*pchPath)
        return false;
    if (IsPathSeparator(pchPath[0]))
        return true;
#if defined(_WIN32)
    // A drive letter, its colon and a separator.
    const char c = pchPath[0];
    const bool bLetter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    // Only a drive letter, a colon and a separator count as absolute. "C:file" is not absolute.
    return bLetter && pchPath[1] == ':' && IsPathSeparator(pchPath[2]);
#else
    return false;
#endif
}

void Q_ComposeFileName(const char* pchFolder, const char* pchName, char* pDest, int nDestSize)
{
    if (!pDest || nDestSize <= 0)
        return;
    if (!pchFolder)
        pchFolder = "";
    if (!pchName)
        pchName = "";

    // The folder first: it may already lie in pDest.
    if (pDest != pchFolder)
        Q_strncpy(pDest, pchFolder, nDestSize);
    else
        Q_strncat(pDest, "", nDestSize); // terminates within the size

    const int cchFolder = Q_strlen(pDest);
    if (cchFolder > 0)
    {
        // One backslash between folder and name, not two.
        if (!IsPathSeparator(pDest[cchFolder - 1]))
            Q_strncat(pDest, "\\", nDestSize);
        // The name's leading separators are dropped only after a non-empty folder. With an empty
        // folder, the name is copied as it is.
        while (IsPathSeparator(*pchName))
            ++pchName;
    }
    Q_strncat(pDest, pchName, nDestSize);
}

bool Q_StripFilename(char* pchPath)
{
    if (!pchPath)
        return false;
    char* pchLastSeparator = nullptr;
    for (char* p = pchPath; *p; ++p)
    {
        if (IsPathSeparator(*p))
            pchLastSeparator = p;
    }
    // A path without a separator is emptied and gives false. For example, "dir\file.txt" becomes
    // "dir" and "/x" becomes "" with true.
    if (!pchLastSeparator)
    {
        pchPath[0] = '\0';
        return false;
    }
    *pchLastSeparator = '\0';
    return true;
}

void Q_StripTrailingSlash(char* pchPath)
{
    const int cch = Q_strlen(pchPath);
    // Only one trailing separator is removed: "a//" becomes "a/".
    if (cch > 0 && IsPathSeparator(pchPath[cch - 1]))
        pchPath[cch - 1] = '\0';
}

void Q_FileBase(const char* pchPath, char* pDest, int nDestSize)
{
    if (!pDest || nDestSize <= 0)
        return;
    if (!pchPath)
        pchPath = "";

    // The last component, not counting separators at the end of the path.
    const char* pchEnd = pchPath + strlen(pchPath);
    while (pchEnd > pchPath && IsPathSeparator(pchEnd[-1]))
        --pchEnd;
    const char* pchStart = pchEnd;
    while (pchStart > pchPath && !IsPathSeparator(pchStart[-1]))
        --pchStart;

    // Without its extension; a leading dot starts a name, not an extension.
    for (const char* p = pchEnd; p > pchStart + 1; --p)
    {
        if (p[-1] == '.')
        {
            pchEnd = p - 1;
            break;
        }
    }

    const size_t cchBase = static_cast<size_t>(pchEnd - pchStart);
    // The base is cut to nDestSize - 1 bytes to leave room for the terminator.
    const size_t cchCopy = cchBase < static_cast<size_t>(nDestSize) - 1 ? cchBase : static_cast<size_t>(nDestSize) - 1;
    memmove(pDest, pchStart, cchCopy);
    pDest[cchCopy] = '\0';
}

void Q_CopyAndFixSlashes(const char* pSrc, char* pDest, int nDestSize, char chSeparator)
{
    if (!pDest || nDestSize <= 0)
        return;
    // The copy is cut to fit pDest first, then both kinds of separator in the copy are replaced by
    // chSeparator.
    Q_strncpy(pDest, pSrc, nDestSize);
    for (char* p = pDest; *p; ++p)
    {
        if (IsPathSeparator(*p))
            *p = chSeparator;
    }
}
