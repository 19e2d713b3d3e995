// Starting processes on POSIX: the client's service, launched as the shell
// launches it on Windows, and the programs the service runs, as CreateProcessA
// starts them there. A process handle is the child's ID; the wait that sees
// the child end reaps it (see os.h).
#include "platform/os/os.h"
#include "platform/os/os_sys.h"

#include <errno.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "platform/brendo/memalloc.h"

extern char** environ;

namespace os
{

struct Process
{
    pid_t pid;
    bool bEnded;
    int nStatus;
};

// Children whose handle was closed while they still ran. Each later call of
// this section reaps those that have ended since; when the list is full the
// newest such child is left to the system (a zombie until this process ends).
enum
{
    MAX_ABANDONED_CHILDREN = 64
};
static pid_t s_rgAbandoned[MAX_ABANDONED_CHILDREN];
static int s_nAbandoned = 0;

void sys::ReapEndedChildren()
{
    int i = 0;
    while (i < s_nAbandoned)
    {
        int nStatus = 0;
        const pid_t result = waitpid(s_rgAbandoned[i], &nStatus, WNOHANG);
        if (result == 0 || (result < 0 && errno == EINTR))
        {
            ++i;
            continue;
        }
        // Ended and reaped, or no longer ours to wait for.
        s_rgAbandoned[i] = s_rgAbandoned[--s_nAbandoned];
    }
}

// Starts a program with an argument vector; 0 when it could not be started.
// The spawn reports a program that cannot be executed as its own failure.
static pid_t SpawnProgram(const char* pchPath, char** ppArgs)
{
    pid_t pid = 0;
    if (posix_spawn(&pid, pchPath, nullptr, nullptr, ppArgs, environ) != 0)
        return 0;
    return pid;
}

Process* sys::LaunchService(const SystemPath& file, const char* pchParameters)
{
    const char* szFile = file.sz;

    int nArgs = 0;
    char** ppArgs = SplitCommandLine(szFile, pchParameters, &nArgs);
    if (!ppArgs)
        return nullptr;
    const pid_t pid = SpawnProgram(szFile, ppArgs);
    g_pMemAlloc->Free(ppArgs);
    if (pid == 0)
        return nullptr;

    Process* pProcess = static_cast<Process*>(g_pMemAlloc->Alloc(sizeof(Process)));
    if (!pProcess)
    {
        // The child runs without a handle; the layer reaps it later.
        if (s_nAbandoned < MAX_ABANDONED_CHILDREN)
            s_rgAbandoned[s_nAbandoned++] = pid;
        return nullptr;
    }
    pProcess->pid = pid;
    pProcess->bEnded = false;
    pProcess->nStatus = 0;
    return pProcess;
}

// The exit code a Windows parent would see: the exit status, or 128 plus the
// signal that ended the child.
static uint32_t ExitCodeFromStatus(int nStatus)
{
    if (WIFEXITED(nStatus))
        return static_cast<uint32_t>(WEXITSTATUS(nStatus));
    if (WIFSIGNALED(nStatus))
        return 128u + static_cast<uint32_t>(WTERMSIG(nStatus));
    return 1;
}

bool sys::RunProcessAndWait(const char* pchProgram, const SystemPath& program, const char* pchCommandLine,
                            uint32_t* pdwExitCode)
{
    // argv[0] comes from the command line, as the program on Windows sees
    // it; an empty command line gives the program's own path.
    int nArgs = 0;
    char** ppArgs = SplitCommandLine(nullptr, pchCommandLine, &nArgs);
    if (ppArgs && nArgs == 0)
    {
        g_pMemAlloc->Free(ppArgs);
        ppArgs = SplitCommandLine(pchProgram, "", &nArgs);
    }
    if (!ppArgs)
        return false;
    const pid_t pid = SpawnProgram(program.sz, ppArgs);
    g_pMemAlloc->Free(ppArgs);
    if (pid == 0)
        return false;

    int nStatus = 0;
    pid_t result;
    do
        result = waitpid(pid, &nStatus, 0);
    while (result < 0 && errno == EINTR);
    if (result != pid)
        return false;
    *pdwExitCode = ExitCodeFromStatus(nStatus);
    return true;
}

static uint64_t MonotonicMilliseconds()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
}

WaitResult sys::WaitForProcess(Process* pProcess, uint32_t nMilliseconds)
{
    if (pProcess->bEnded)
        return WAIT_PROCESS_ENDED;

    const uint64_t msStart = MonotonicMilliseconds();
    for (;;)
    {
        int nStatus = 0;
        const pid_t result = waitpid(pProcess->pid, &nStatus, WNOHANG);
        if (result == pProcess->pid)
        {
            pProcess->bEnded = true;
            pProcess->nStatus = nStatus;
            return WAIT_PROCESS_ENDED;
        }
        // No such child: it has been reaped already (a host that ignores
        // SIGCHLD has the system reap its children), so it has ended.
        if (result < 0 && errno == ECHILD)
        {
            pProcess->bEnded = true;
            return WAIT_PROCESS_ENDED;
        }
        if (result < 0 && errno != EINTR)
            return WAIT_PROCESS_FAILED;

        const uint64_t msElapsed = MonotonicMilliseconds() - msStart;
        if (msElapsed >= nMilliseconds)
            return WAIT_PROCESS_TIMEOUT;
        const uint64_t msLeft = nMilliseconds - msElapsed;
        const timespec pause = {0, static_cast<long>((msLeft < 1 ? msLeft : 1) * 1000000)};
        nanosleep(&pause, nullptr);
    }
}

uint32_t sys::GetProcessID(Process* pProcess)
{
    return static_cast<uint32_t>(pProcess->pid);
}

void sys::CloseProcess(Process* pProcess)
{
    if (!pProcess->bEnded)
    {
        int nStatus = 0;
        if (waitpid(pProcess->pid, &nStatus, WNOHANG) == 0 && s_nAbandoned < MAX_ABANDONED_CHILDREN)
            s_rgAbandoned[s_nAbandoned++] = pProcess->pid;
    }
    g_pMemAlloc->Free(pProcess);
    ReapEndedChildren();
}

} // namespace os
