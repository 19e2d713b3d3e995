// The formatting core shared by the files of brendo_s; not exported.
#pragma once

#include <stdarg.h>
#include <stddef.h>

// Formats like the C library's vsnprintf after turning the 64-bit length
// modifier I64 into ll: writes at most cubDest bytes, terminated when cubDest
// is not 0, and returns the length of the whole text (negative on an encoding
// error), so a caller can measure first and format again.
int FormatTextV(char* pDest, size_t cubDest, const char* pchFormat, va_list args);

// The same with the arguments inline.
int FormatText(char* pDest, size_t cubDest, const char* pchFormat, ...);
