// Fault points of the operating-system layer. A test build of the layer
// (KORVA_OS_FAULTS defined) asks at the top of every call that can fail
// whether this call is to fail; the call then gives the result it gives on a
// real failure of the system, without touching the system. The product is
// built without the definition: every point is then a constant false and
// costs nothing.
#pragma once

#ifdef KORVA_OS_FAULTS

namespace os
{
// Defined by the test program: true when this call of the layer is to fail.
bool FaultInjected(const char* pchCall);
} // namespace os

#define KORVA_OS_FAULT(call) (::os::FaultInjected(call))

#else

#define KORVA_OS_FAULT(call) (false)

#endif
