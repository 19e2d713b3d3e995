// String and path helpers. Text is 8-bit; every size argument is the full
// capacity of the destination in bytes, terminator included. Copies are cut to
// fit and always terminated.
#pragma once

#include <stdarg.h>
#include <stddef.h>

#include "platform/platform.h"

// 16-bit characters of wide text (UTF-16).
typedef char16_t uchar16;

MORTAZ_API int Q_strlen(const char* pch);
MORTAZ_API void Q_strncpy(char* pDest, const char* pSrc, int nDestSize);
MORTAZ_API int Q_snprintf(char* pDest, int nDestSize, const char* pchFormat, ...);
MORTAZ_API int Q_vsnprintf(char* pDest, int nDestSize, const char* pchFormat, va_list args);
MORTAZ_API void Q_strcat(char* pDest, const char* pSrc, int nDestSize);
// Appends at most nMaxCharsToCopy characters of pSrc (-1: all of it).
MORTAZ_API void Q_strncat(char* pDest, const char* pSrc, int nDestSize, int nMaxCharsToCopy = -1);
MORTAZ_API int Q_strcmp(const char* a, const char* b);
MORTAZ_API int Q_stricmp(const char* a, const char* b);
MORTAZ_API int Q_strncmp(const char* a, const char* b, int n);
MORTAZ_API int Q_strnicmp(const char* a, const char* b, int n);
// First occurrence of pchWord in pchText, ignoring ASCII letter case, or null.
MORTAZ_API const char* Q_stristr(const char* pchText, const char* pchWord);
MORTAZ_API char* Q_stristr(char* pchText, const char* pchWord);
// First occurrence of c within the first n characters, or null.
MORTAZ_API const char* Q_strnchr(const char* pch, char c, int n);
MORTAZ_API int Q_atoi(const char* pch);

// UTF-16 to UTF-8, terminated; 0 on failure, otherwise not 0.
MORTAZ_API int Q_UnicodeToUTF8(const uchar16* pUnicode, char* pUTF8, int cubDestSizeInBytes);

// Paths. Both '\' and '/' separate folders when paths are taken apart.
MORTAZ_API bool Q_IsAbsolutePath(const char* pchPath);
// Folder and name joined by a backslash; pDest may be pchFolder's own buffer.
MORTAZ_API void Q_ComposeFileName(const char* pchFolder, const char* pchName, char* pDest, int nDestSize);
// Cuts the last component in place; false when there was none.
MORTAZ_API bool Q_StripFilename(char* pchPath);
// Drops one trailing separator in place.
MORTAZ_API void Q_StripTrailingSlash(char* pchPath);
// The last component of a path, without its extension.
MORTAZ_API void Q_FileBase(const char* pchPath, char* pDest, int nDestSize);
// Copies with every '\' and '/' turned into chSeparator.
MORTAZ_API void Q_CopyAndFixSlashes(const char* pSrc, char* pDest, int nDestSize, char chSeparator);
