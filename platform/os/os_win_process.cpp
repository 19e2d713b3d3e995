// Processes on Windows: the running client's liveness through its exit code,
// and the calls looked up at run time, as systems without them exist:
// SetDllDirectoryA in "kernel32" and the shell's IsUserAnAdmin in "shell32".
#include "platform/os/os.h"
#include "platform/os/os_sys.h"

#include <windows.h>

namespace os
{

bool sys::IsProcessRunning(uint32_t nProcessID)
{
    const HANDLE hProcess = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, nProcessID);
    if (!hProcess)
        return false;

    DWORD dwExitCode = 0;
    const bool bRunning = GetExitCodeProcess(hProcess, &dwExitCode) && dwExitCode == STILL_ACTIVE;
    CloseHandle(hProcess);
    return bRunning;
}

uint32_t sys::GetCurrentProcessId()
{
    return ::GetCurrentProcessId();
}

// A function of a module that is loaded already (GetModuleHandleA,
// GetProcAddress); nothing is loaded for it. Null when either is missing.
static void* FindLoadedFunction(const char* pchModule, const char* pchName)
{
    const HMODULE hModule = GetModuleHandleA(pchModule);
    return hModule ? reinterpret_cast<void*>(GetProcAddress(hModule, pchName)) : nullptr;
}

// The looked-up calls, each called through the layer's own signature.
typedef BOOL(WINAPI* PFNSetDllDirectoryA)(LPCSTR lpPathName);
static PFNSetDllDirectoryA s_pfnSetDllDirectoryA = nullptr;

static bool SetDllDirectoryTrampoline(const char* pchFolder)
{
    return s_pfnSetDllDirectoryA(pchFolder) != FALSE;
}

typedef BOOL(WINAPI* PFNIsUserAnAdminShell)();
static PFNIsUserAnAdminShell s_pfnIsUserAnAdmin = nullptr;

static bool IsUserAnAdminTrampoline()
{
    return s_pfnIsUserAnAdmin() != FALSE;
}

PFNSetDllDirectory sys::GetSetDllDirectory()
{
    s_pfnSetDllDirectoryA = reinterpret_cast<PFNSetDllDirectoryA>(FindLoadedFunction("kernel32", "SetDllDirectoryA"));
    return s_pfnSetDllDirectoryA ? SetDllDirectoryTrampoline : nullptr;
}

PFNIsUserAnAdmin sys::GetIsUserAnAdmin()
{
    s_pfnIsUserAnAdmin = reinterpret_cast<PFNIsUserAnAdminShell>(FindLoadedFunction("shell32", "IsUserAnAdmin"));
    return s_pfnIsUserAnAdmin ? IsUserAnAdminTrampoline : nullptr;
}

} // namespace os
