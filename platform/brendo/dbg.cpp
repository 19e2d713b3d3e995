// The diagnostic channel: messages, warnings and assertion reports, each
// formatted whole and then handed, under one lock, to the installed spew hook
// or to standard error (and on Windows also the debugger output).

#include "platform/brendo/dbg.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "platform/brendo/formatimpl.h"
#include "platform/brendo/memalloc.h"
#include "platform/brendo/threadtools.h"

#if defined(_WIN32)
#include <windows.h>
#endif

// Most texts fit here; longer ones are measured and formatted into a block of
// their own size, so no message is ever cut.
static const size_t k_cchSpewStack = 1024;

static std::atomic<SpewOutputFunc_t> s_pfnSpewOutput{nullptr};

// Serialises delivery so lines from different threads never interleave. It is
// recursive, so a hook may itself report without dead-locking.
static CThreadFastMutex& SpewLock()
{
    static CThreadFastMutex s_lock;
    return s_lock;
}

static void DefaultSpewOutput(const char* pchText)
{
#if defined(_WIN32)
    OutputDebugStringA(pchText);
#endif
    fputs(pchText, stderr);
    fflush(stderr);
}

static void DeliverSpew(SpewType_t type, const char* pchText)
{
    CAutoLockT<CThreadFastMutex> lock(SpewLock());
    const SpewOutputFunc_t pfnSpew = s_pfnSpewOutput.load(std::memory_order_acquire);
    if (pfnSpew)
        pfnSpew(type, pchText);
    else
        DefaultSpewOutput(pchText);
}

// Formats the whole text and delivers it.
static void SpewV(SpewType_t type, const char* pchFormat, va_list args)
{
    va_list argsAgain;
    va_copy(argsAgain, args);

    char szStack[k_cchSpewStack];
    const int nLength = FormatTextV(szStack, sizeof(szStack), pchFormat, args);
    if (nLength >= 0 && static_cast<size_t>(nLength) >= sizeof(szStack))
    {
        const size_t cubText = static_cast<size_t>(nLength) + 1;
        char* pchText = static_cast<char*>(g_pMemAlloc->Alloc(cubText));
        if (pchText)
        {
            FormatTextV(pchText, cubText, pchFormat, argsAgain);
            DeliverSpew(type, pchText);
            g_pMemAlloc->Free(pchText);
            va_end(argsAgain);
            return;
        }
        // Out of memory: the cut text is better than none.
    }
    va_end(argsAgain);
    DeliverSpew(type, szStack);
}

static void Spew(SpewType_t type, const char* pchFormat, ...)
{
    va_list args;
    va_start(args, pchFormat);
    SpewV(type, pchFormat, args);
    va_end(args);
}

SpewOutputFunc_t SpewOutputFunc(SpewOutputFunc_t pfnSpew)
{
    // Taken under the delivery lock, so a text being delivered finishes with
    // the hook it started with.
    CAutoLockT<CThreadFastMutex> lock(SpewLock());
    return s_pfnSpewOutput.exchange(pfnSpew, std::memory_order_acq_rel);
}

void Msg(const char* pchFormat, ...)
{
    va_list args;
    va_start(args, pchFormat);
    SpewV(SPEW_MESSAGE, pchFormat, args);
    va_end(args);
}

void Warning(const char* pchFormat, ...)
{
    va_list args;
    va_start(args, pchFormat);
    SpewV(SPEW_WARNING, pchFormat, args);
    va_end(args);
}

// KORVA_ASSERT_ONCE=1 limits every assertion site to its first report.
static bool AssertOncePerSite()
{
    static const bool s_bOnce = []
    {
        const char* pchValue = getenv("KORVA_ASSERT_ONCE");
        return pchValue && strcmp(pchValue, "1") == 0;
    }();
    return s_bOnce;
}

void AssertMsgImplementation(const char* pchMsg, bool bFatal, const char* pchFile, unsigned int nLine,
                             unsigned char* pFlag, bool bBreak)
{
    // A failed assertion is reported and the caller goes on along its own
    // fallback path; nothing here stops or breaks into the process.
    (void)bFatal;
    (void)bBreak;

    if (pFlag)
    {
        // The site's byte may be touched by several threads at once.
        const unsigned char fPrevious =
            __atomic_fetch_or(pFlag, static_cast<unsigned char>(ASSERT_SITE_REPORTED), __ATOMIC_RELAXED);
        if ((fPrevious & ASSERT_SITE_REPORTED) && AssertOncePerSite())
            return;
    }

    Spew(SPEW_ASSERT, "%s(%u): %s\n", pchFile ? pchFile : "(unknown)", nLine, pchMsg ? pchMsg : "");
}
