// The front of processes: the running client's liveness, the run-time
// look-ups of system calls, and starting the client's service and the
// programs it runs. Each call of os.h is defined here once, with its fault
// point, its argument checks, the count of open process handles and its report
// to the operation trace; os_posix_process.cpp, os_posix_launch.cpp and their
// Windows counterparts do the work (see os_sys.h).
#include "platform/os/os.h"

#include "platform/os/os_fault.h"
#include "platform/os/os_sys.h"
#include "platform/os/os_trace.h"

namespace os
{

bool IsProcessRunning(uint32_t nProcessID)
{
    // No running process has the ID 0.
    return !KORVA_OS_FAULT("IsProcessRunning") && nProcessID != 0 && sys::IsProcessRunning(nProcessID);
}

uint32_t GetCurrentProcessId()
{
    return sys::GetCurrentProcessId();
}

PFNSetDllDirectory GetSetDllDirectory()
{
    return KORVA_OS_FAULT("GetSetDllDirectory") ? nullptr : sys::GetSetDllDirectory();
}

PFNIsUserAnAdmin GetIsUserAnAdmin()
{
    return KORVA_OS_FAULT("GetIsUserAnAdmin") ? nullptr : sys::GetIsUserAnAdmin();
}

// -------------------------------------------------------- process launch ---

// The process handles handed out and not yet closed.
static int s_nOpenProcesses = 0;

Process* LaunchService(const char* pchFile, const char* pchParameters)
{
    SystemPath file;
    Process* pProcess = nullptr;
    if (!KORVA_OS_FAULT("LaunchService"))
    {
        sys::ReapEndedChildren();
        if (MakeSystemPath(pchFile, &file) && file.sz[0])
            pProcess = sys::LaunchService(file, pchParameters);
    }
    if (pProcess)
    {
        ++s_nOpenProcesses;
        if (IsTraceOn())
        {
            CLastErrorKeeper keeper;
            TraceOperation(TRACE_PROCESS, "LaunchService", pchFile, pchParameters, true, "process %u",
                           GetProcessID(pProcess));
        }
    }
    else
    {
        TraceOutcome(TRACE_PROCESS, "LaunchService", pchFile, pchParameters, false);
    }
    return pProcess;
}

bool RunProcessAndWait(const char* pchProgram, const char* pchCommandLine, uint32_t* pdwExitCode)
{
    SystemPath program;
    uint32_t dwExitCode = 0;
    bool bRan = false;
    if (!KORVA_OS_FAULT("RunProcessAndWait"))
    {
        sys::ReapEndedChildren();
        bRan = MakeSystemPath(pchProgram, &program) && program.sz[0] &&
               sys::RunProcessAndWait(pchProgram, program, pchCommandLine, &dwExitCode);
    }
    if (pdwExitCode)
        *pdwExitCode = dwExitCode;
    if (!bRan)
    {
        TraceOutcome(TRACE_PROCESS, "RunProcessAndWait", pchProgram, pchCommandLine, false);
    }
    else if (IsTraceOn())
    {
        CLastErrorKeeper keeper;
        TraceOperation(TRACE_PROCESS, "RunProcessAndWait", pchProgram, pchCommandLine, true, "exit code %u",
                       dwExitCode);
    }
    return bRan;
}

WaitResult WaitForProcess(Process* pProcess, uint32_t nMilliseconds)
{
    if (KORVA_OS_FAULT("WaitForProcess"))
        return WAIT_PROCESS_FAILED;
    sys::ReapEndedChildren();
    return pProcess ? sys::WaitForProcess(pProcess, nMilliseconds) : WAIT_PROCESS_FAILED;
}

uint32_t GetProcessID(Process* pProcess)
{
    return pProcess ? sys::GetProcessID(pProcess) : 0;
}

void CloseProcess(Process* pProcess)
{
    if (!pProcess)
        return;
    sys::CloseProcess(pProcess);
    --s_nOpenProcesses;
}

int GetOpenProcessCount()
{
    return s_nOpenProcesses;
}

} // namespace os
