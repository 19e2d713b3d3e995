// Processes on POSIX: the running client is alive while a signal could be sent
// to it, and there is no DLL-directory call.
#include "platform/os/os.h"
#include "platform/os/os_fault.h"

#include <errno.h>
#include <limits.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace os
{

bool IsProcessRunning(uint32_t nProcessID)
{
    if (KORVA_OS_FAULT("IsProcessRunning"))
        return false;
    // kill() gives 0 and negative IDs a meaning of their own (the caller's
    // process group, every process); no such ID names one running process.
    if (nProcessID == 0 || nProcessID > static_cast<uint32_t>(INT_MAX))
        return false;

    // A child of this process that has ended but is not yet reaped still
    // answers kill(); it runs no more. WNOWAIT looks without reaping, so the
    // one holding the child still collects its exit status.
    siginfo_t info = {};
    if (waitid(P_PID, static_cast<id_t>(nProcessID), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == static_cast<pid_t>(nProcessID))
        return false;

    // EPERM: the process exists but belongs to someone else; it still runs.
    return kill(static_cast<pid_t>(nProcessID), 0) == 0 || errno == EPERM;
}

uint32_t GetCurrentProcessId()
{
    return static_cast<uint32_t>(getpid());
}

PFNSetDllDirectory GetSetDllDirectory()
{
    if (KORVA_OS_FAULT("GetSetDllDirectory"))
        return nullptr;
    return nullptr;
}

} // namespace os
