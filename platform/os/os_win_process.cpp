// Processes on Windows: the running client's liveness through its exit code,
// and SetDllDirectoryA looked up at run time, as systems without it exist.
#include "platform/os/os.h"
#include "platform/os/os_fault.h"

#include <windows.h>

namespace os
{

bool IsProcessRunning(uint32_t nProcessID)
{
    if (KORVA_OS_FAULT("IsProcessRunning"))
        return false;
    const HANDLE hProcess = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, nProcessID);
    if (!hProcess)
        return false;

    DWORD dwExitCode = 0;
    const bool bRunning = GetExitCodeProcess(hProcess, &dwExitCode) && dwExitCode == STILL_ACTIVE;
    CloseHandle(hProcess);
    return bRunning;
}

uint32_t GetCurrentProcessId()
{
    return ::GetCurrentProcessId();
}

typedef BOOL(WINAPI* PFNSetDllDirectoryA)(LPCSTR lpPathName);

// The looked-up SetDllDirectoryA, called through the layer's own signature.
static PFNSetDllDirectoryA s_pfnSetDllDirectoryA = nullptr;

static bool SetDllDirectoryTrampoline(const char* pchFolder)
{
    return s_pfnSetDllDirectoryA(pchFolder) != FALSE;
}

PFNSetDllDirectory GetSetDllDirectory()
{
    if (KORVA_OS_FAULT("GetSetDllDirectory"))
        return nullptr;
    const HMODULE hKernel32 = GetModuleHandleA("kernel32");
    if (!hKernel32)
        return nullptr;
    s_pfnSetDllDirectoryA =
        reinterpret_cast<PFNSetDllDirectoryA>(reinterpret_cast<void*>(GetProcAddress(hKernel32, "SetDllDirectoryA")));
    if (!s_pfnSetDllDirectoryA)
        return nullptr;
    return SetDllDirectoryTrampoline;
}

} // namespace os
