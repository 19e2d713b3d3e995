// The operation trace: one hook, installed by a host, that every reporter of
// the process shares (the library and the host each carry their own copy of
// the operating-system layer, and both reach the hook through this runtime).

#include "platform/brendo/trace.h"

#include <stdarg.h>

#include <atomic>

#include "platform/brendo/formatimpl.h"

static std::atomic<TraceFunc_t> s_pfnTrace{nullptr};

TraceFunc_t SetTraceFunc(TraceFunc_t pfnTrace)
{
    return s_pfnTrace.exchange(pfnTrace, std::memory_order_acq_rel);
}

bool IsTraceOn()
{
    return s_pfnTrace.load(std::memory_order_acquire) != nullptr;
}

void TraceOperation(TraceKind_t eKind, const char* pchOperation, const char* pchSubject, const char* pchDetail,
                    bool bSucceeded, const char* pchResultFormat, ...)
{
    const TraceFunc_t pfnTrace = s_pfnTrace.load(std::memory_order_acquire);
    if (!pfnTrace)
        return;

    // A result is a few words; a longer one is cut, which a trace line can bear.
    char szResult[512];
    if (pchResultFormat && pchResultFormat[0])
    {
        va_list args;
        va_start(args, pchResultFormat);
        FormatTextV(szResult, sizeof(szResult), pchResultFormat, args);
        va_end(args);
    }
    else
    {
        FormatText(szResult, sizeof(szResult), "%s", bSucceeded ? "ok" : "failed");
    }

    TraceEvent_t event;
    event.eKind = eKind;
    event.pchOperation = pchOperation ? pchOperation : "";
    event.pchSubject = pchSubject ? pchSubject : "";
    event.pchDetail = pchDetail;
    event.bSucceeded = bSucceeded;
    event.pchResult = szResult;
    pfnTrace(event);
}
