// The default registry implementation.
//
// Placeholder: every operation fails, as on a registry that holds nothing and
// refuses writes. It waits for the registry layer (the Windows registry calls
// and the POSIX registry store), which replaces these bodies.

#include "installscript/registry.h"

bool CRegistryDefault::ReadString(RegistryRoot, const char*, const char*, char*, uint32_t)
{
    return false;
}

bool CRegistryDefault::ReadDWORD(RegistryRoot, const char*, const char*, uint32_t*)
{
    return false;
}

bool CRegistryDefault::ReadBinary(RegistryRoot, const char*, const char*, void*, uint32_t*)
{
    return false;
}

bool CRegistryDefault::WriteString(RegistryRoot, const char*, const char*, const char*)
{
    return false;
}

bool CRegistryDefault::WriteDWORD(RegistryRoot, const char*, const char*, uint32_t)
{
    return false;
}

bool CRegistryDefault::WriteBinary(RegistryRoot, const char*, const char*, const void*, uint32_t)
{
    return false;
}

bool CRegistryDefault::DeleteValue(RegistryRoot, const char*, const char*)
{
    return false;
}

bool CRegistryDefault::DeleteKey(RegistryRoot, const char*)
{
    return false;
}

bool CRegistryDefault::GetSubKeyInfo(RegistryRoot, const char*, uint32_t*, uint32_t*)
{
    return false;
}

bool CRegistryDefault::GetValueInfo(RegistryRoot, const char*, uint32_t*, uint32_t*, uint32_t*)
{
    return false;
}

int CRegistryDefault::EnumKey(RegistryRoot, const char*, uint32_t, char*, uint32_t)
{
    return 0;
}

int CRegistryDefault::EnumValue(RegistryRoot, const char*, uint32_t, char*, uint32_t, uint32_t*)
{
    return 0;
}
