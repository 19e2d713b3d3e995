// Starting processes on Windows: the client's service through the shell and
// the programs the service runs through CreateProcessA. The front
// (os_process.cpp) checks the arguments before these are called.
#include "platform/os/os.h"
#include "platform/os/os_sys.h"

#include <string.h>
#include <windows.h>

#include <shellapi.h> // after <windows.h>, whose types it uses

#include "platform/brendo/memalloc.h"

namespace os
{

struct Process
{
    // Null when the shell reported the launch as done without a process.
    HANDLE hProcess;
};

// The launch record the 32-bit library hands the shell is 60 bytes long.
static_assert(sizeof(void*) != 4 || sizeof(SHELLEXECUTEINFOA) == 60, "the 32-bit launch record is 60 bytes");

void sys::ReapEndedChildren() {}

Process* sys::LaunchService(const SystemPath& file, const char* pchParameters)
{
    SHELLEXECUTEINFOA sei;
    ZeroMemory(&sei, sizeof(sei));
    sei.cbSize = sizeof(sei);
    sei.fMask = SEE_MASK_NOCLOSEPROCESS;
    sei.hwnd = nullptr;
    sei.lpVerb = "open";
    sei.lpFile = file.sz;
    sei.lpParameters = pchParameters;
    sei.lpDirectory = nullptr;
    sei.nShow = SW_HIDE;
    if (!ShellExecuteExA(&sei))
        return nullptr;

    Process* pProcess = static_cast<Process*>(g_pMemAlloc->Alloc(sizeof(Process)));
    if (!pProcess)
    {
        if (sei.hProcess)
            CloseHandle(sei.hProcess);
        return nullptr;
    }
    pProcess->hProcess = sei.hProcess;
    return pProcess;
}

bool sys::RunProcessAndWait(const char*, const SystemPath& program, const char* pchCommandLine, uint32_t* pdwExitCode)
{
    // CreateProcessA may write into the command line, so it gets a copy; an
    // empty one is passed as none, and the program's path serves.
    char* pchCommandCopy = nullptr;
    if (pchCommandLine && pchCommandLine[0])
    {
        const size_t cubCommand = strlen(pchCommandLine) + 1;
        pchCommandCopy = static_cast<char*>(g_pMemAlloc->Alloc(cubCommand));
        if (!pchCommandCopy)
            return false;
        memcpy(pchCommandCopy, pchCommandLine, cubCommand);
    }

    STARTUPINFOA si;
    ZeroMemory(&si, sizeof(si));
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi;
    ZeroMemory(&pi, sizeof(pi));
    const BOOL bStarted =
        CreateProcessA(program.sz, pchCommandCopy, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi);
    g_pMemAlloc->Free(pchCommandCopy);
    if (!bStarted)
        return false;

    CloseHandle(pi.hThread);
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD dwExitCode = 0;
    const BOOL bExitCode = GetExitCodeProcess(pi.hProcess, &dwExitCode);
    CloseHandle(pi.hProcess);
    if (!bExitCode)
        return false;
    *pdwExitCode = dwExitCode;
    return true;
}

WaitResult sys::WaitForProcess(Process* pProcess, uint32_t nMilliseconds)
{
    if (!pProcess->hProcess)
        return WAIT_PROCESS_ENDED;
    switch (WaitForSingleObject(pProcess->hProcess, nMilliseconds))
    {
        case WAIT_OBJECT_0:
            return WAIT_PROCESS_ENDED;
        case WAIT_TIMEOUT:
            return WAIT_PROCESS_TIMEOUT;
        default:
            return WAIT_PROCESS_FAILED;
    }
}

uint32_t sys::GetProcessID(Process* pProcess)
{
    return pProcess->hProcess ? ::GetProcessId(pProcess->hProcess) : 0;
}

void sys::CloseProcess(Process* pProcess)
{
    if (pProcess->hProcess)
        CloseHandle(pProcess->hProcess);
    g_pMemAlloc->Free(pProcess);
}

} // namespace os
