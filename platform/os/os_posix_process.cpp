// Processes on POSIX: the running client is alive while a signal could be sent
// to it, and there is neither a DLL-directory call nor a shell module.
#include "platform/os/os.h"
#include "platform/os/os_sys.h"

#include <errno.h>
#include <limits.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace os
{

bool sys::IsProcessRunning(uint32_t nProcessID)
{
    // kill() gives negative IDs a meaning of their own (every process); no
    // such ID names one running process.
    if (nProcessID > static_cast<uint32_t>(INT_MAX))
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

uint32_t sys::GetCurrentProcessId()
{
    return static_cast<uint32_t>(getpid());
}

PFNSetDllDirectory sys::GetSetDllDirectory()
{
    return nullptr;
}

PFNIsUserAnAdmin sys::GetIsUserAnAdmin()
{
    return nullptr;
}

} // namespace os
