// The fault points of the operating-system layer's test build ask the plan
// installed here.
#include "platform/os/os_fault.h"
#include "tests/support/faults.h"

static CFaultPlan* s_pOSFaultPlan = nullptr;

void SetOSFaultPlan(CFaultPlan* pPlan)
{
    s_pOSFaultPlan = pPlan;
}

bool os::FaultInjected(const char* pchCall)
{
    return s_pOSFaultPlan && s_pOSFaultPlan->Fail(pchCall);
}
