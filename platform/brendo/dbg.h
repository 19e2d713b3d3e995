// Diagnostics of the runtime: assertion reports, messages and warnings.
//
// Everything goes to one channel: standard error by default (on Windows also
// the debugger output), or to the spew hook a host or a test installs. A report
// is one line of text; an assertion report holds the source file and line and
// then the message exactly as the caller gave it.
#pragma once

#include <stdarg.h>

#include "platform/platform.h"

enum SpewType_t
{
    SPEW_MESSAGE = 0, // Msg
    SPEW_WARNING,     // Warning
    SPEW_ASSERT,      // AssertMsgImplementation
};

// Receives every piece of text the channel emits, already formatted.
typedef void (*SpewOutputFunc_t)(SpewType_t type, const char* pchText);

// Installs a hook for the channel and returns the one it replaces; null puts
// the default (standard error) back. The hook is called under the channel's
// lock, one text at a time; it may report itself on the same thread.
BRENDO_API SpewOutputFunc_t SpewOutputFunc(SpewOutputFunc_t pfnSpew);

// printf-style; the text ends in a line feed supplied by the caller. The
// 64-bit forms %I64u, %I64d and %I64i are understood on every build.
BRENDO_API void Msg(const char* pchFormat, ...);
BRENDO_API void Warning(const char* pchFormat, ...);

// Per-site flag bits, kept by the reporter in the byte each assertion site owns.
enum
{
    ASSERT_SITE_REPORTED = 0x01, // the site has fired at least once
};

// Reports a failed assertion and returns; the caller goes on along its own
// fallback path. pchMsg is the whole text ("Assertion Failed: pScript");
// pFlag is the site's own flag byte, zero at load and touched only here.
// When the environment variable KORVA_ASSERT_ONCE is set to 1, each site
// reports only its first failure.
BRENDO_API void AssertMsgImplementation(const char* pchMsg, bool bFatal, const char* pchFile, unsigned int nLine,
                                        unsigned char* pFlag, bool bBreak);

// Reports a message built by the caller, from this site.
#define AssertMsgReport(pchMsg)                                                                                        \
    do                                                                                                                 \
    {                                                                                                                  \
        static unsigned char s_fAssertSite = 0;                                                                        \
        AssertMsgImplementation((pchMsg), false, __FILE__, __LINE__, &s_fAssertSite, false);                           \
    } while (0)

// Checks an expression; a false one is reported as "Assertion Failed: " and the
// expression's own text, and the code goes on.
#define Assert(exp)                                                                                                    \
    do                                                                                                                 \
    {                                                                                                                  \
        if (!(exp))                                                                                                    \
        {                                                                                                              \
            AssertMsgReport("Assertion Failed: " #exp);                                                                \
        }                                                                                                              \
    } while (0)

// Formats into a caller's buffer with the runtime's own formatter: cut to fit,
// always terminated, the 64-bit forms understood. Returns the number of
// characters stored, or -1 when the text was cut.
BRENDO_API int Plat_vsnprintf(char* pDest, int nMaxLen, const char* pchFormat, va_list args);
