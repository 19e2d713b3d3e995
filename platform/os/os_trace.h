// Inside the operating-system layer: how the front reports its calls to the
// operation trace (platform/brendo/trace.h). Each report does nothing without
// a trace hook, and keeps the thread's last error as the call left it, so a
// caller that reads it after a traced call sees the call's own error.
#pragma once

#include <stdint.h>

#include "platform/brendo/trace.h"
#include "platform/os/os.h"

namespace os
{

// Keeps the thread's last error across a report.
class CLastErrorKeeper
{
public:
    CLastErrorKeeper();
    ~CLastErrorKeeper();

private:
    int m_nError;
};

// An operation whose outcome is a system error code (RESULT_SUCCESS: it
// succeeded).
void TraceResult(TraceKind_t eKind, const char* pchOperation, const char* pchSubject, const char* pchDetail,
                 long nResult);

// An operation that succeeded or failed; a failure is told with the system's
// last error when the call left one.
void TraceOutcome(TraceKind_t eKind, const char* pchOperation, const char* pchSubject, const char* pchDetail,
                  bool bSucceeded);

// A read or a write: the count asked for and the count moved.
void TraceTransfer(const char* pchOperation, File* pFile, uint32_t cubAsked, uint32_t cubMoved, bool bSucceeded);

} // namespace os
