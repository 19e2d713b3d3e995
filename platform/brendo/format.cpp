// The runtime's formatter. The 64-bit forms %I64d, %I64i, %I64u, %I64x and
// %I64X are turned into the C99 ll length modifier, and the C library does the
// rest, so every build formats 64-bit numbers the same way.

#include <stdio.h>
#include <string.h>

#include "platform/brendo/dbg.h"
#include "platform/brendo/formatimpl.h"
#include "platform/brendo/memalloc.h"

// Formats up to this length are translated on the stack; longer ones take a
// block from the allocator.
static const size_t k_cchStackFormat = 512;

// Characters that may stand between '%' and the length modifier: flags,
// argument position, width and precision.
static bool IsConversionSpecChar(char c)
{
    return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == ' ' || c == '#' || c == '\'' || c == '.' ||
           c == '*' || c == '$';
}

// Copies pchFormat to pOut with every I64 length modifier written as ll. The
// result is never longer than the format, so pOut needs strlen(pchFormat) + 1.
static void TranslateFormat(const char* pchFormat, char* pOut)
{
    const char* p = pchFormat;
    char* o = pOut;
    while (*p)
    {
        if (*p != '%')
        {
            *o++ = *p++;
            continue;
        }
        *o++ = *p++;
        if (*p == '%')
        {
            *o++ = *p++;
            continue;
        }
        while (*p && IsConversionSpecChar(*p))
            *o++ = *p++;
        if (p[0] == 'I' && p[1] == '6' && p[2] == '4')
        {
            *o++ = 'l';
            *o++ = 'l';
            p += 3;
        }
    }
    *o = '\0';
}

int FormatTextV(char* pDest, size_t cubDest, const char* pchFormat, va_list args)
{
    if (!pDest)
        cubDest = 0;
    if (!pchFormat)
        pchFormat = "";

    char szStackFormat[k_cchStackFormat];
    char* pchTranslated = szStackFormat;
    const size_t cchFormat = strlen(pchFormat);
    if (cchFormat >= sizeof(szStackFormat))
    {
        pchTranslated = static_cast<char*>(g_pMemAlloc->Alloc(cchFormat + 1));
        if (!pchTranslated)
        {
            if (cubDest)
                pDest[0] = '\0';
            return -1;
        }
    }
    TranslateFormat(pchFormat, pchTranslated);

    const int nResult = vsnprintf(cubDest ? pDest : nullptr, cubDest, pchTranslated, args);
    if (nResult < 0 && cubDest)
        pDest[0] = '\0';

    if (pchTranslated != szStackFormat)
        g_pMemAlloc->Free(pchTranslated);
    return nResult;
}

int FormatText(char* pDest, size_t cubDest, const char* pchFormat, ...)
{
    va_list args;
    va_start(args, pchFormat);
    const int nResult = FormatTextV(pDest, cubDest, pchFormat, args);
    va_end(args);
    return nResult;
}

int Plat_vsnprintf(char* pDest, int nMaxLen, const char* pchFormat, va_list args)
{
    if (!pDest || nMaxLen <= 0)
    {
        // Nothing can be stored; only an empty text fits.
        const int nLength = FormatTextV(nullptr, 0, pchFormat, args);
        return nLength == 0 ? 0 : -1;
    }

    const int nLength = FormatTextV(pDest, static_cast<size_t>(nMaxLen), pchFormat, args);
    if (nLength < 0 || nLength >= nMaxLen)
        return -1;
    return nLength;
}
