// The operating-system layer on POSIX: the system is no Windows version and
// its files carry no Windows version resources, so every question here is
// answered "no". The requirement blocks of scripts then find the machine to be
// Linux, without any Windows update.
#include "platform/os/os.h"
#include "platform/os/os_sys.h"

namespace os
{

bool sys::GetVersionEx(OSVersion*)
{
    return false;
}

bool sys::GetSystemDirectory(char*, uint32_t)
{
    return false;
}

bool sys::GetFileVersionInfo(const SystemPath&, void*, uint32_t)
{
    return false;
}

bool sys::VerQueryValue(const void*, const char*, void**, uint32_t*)
{
    return false;
}

} // namespace os
