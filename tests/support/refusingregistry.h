// A registry that refuses every call: each read, write and delete fails and
// each enumeration finds no key (ERROR_FILE_NOT_FOUND). Tests derive from it
// and answer only the calls their case is about.
#pragma once

#include <stdint.h>

#include "installscript/installscript_api.h"

class CRefusingRegistry : public IRegistryInterface
{
public:
    bool ReadString(RegistryRoot, const char*, const char*, char*, uint32_t) override { return false; }
    bool ReadDWORD(RegistryRoot, const char*, const char*, uint32_t*) override { return false; }
    bool ReadBinary(RegistryRoot, const char*, const char*, void*, uint32_t*) override { return false; }
    bool WriteString(RegistryRoot, const char*, const char*, const char*) override { return false; }
    bool WriteDWORD(RegistryRoot, const char*, const char*, uint32_t) override { return false; }
    bool WriteBinary(RegistryRoot, const char*, const char*, const void*, uint32_t) override { return false; }
    bool DeleteValue(RegistryRoot, const char*, const char*) override { return false; }
    bool DeleteKey(RegistryRoot, const char*) override { return false; }
    bool GetSubKeyInfo(RegistryRoot, const char*, uint32_t*, uint32_t*) override { return false; }
    bool GetValueInfo(RegistryRoot, const char*, uint32_t*, uint32_t*, uint32_t*) override { return false; }
    int EnumKey(RegistryRoot, const char*, uint32_t, char*, uint32_t) override { return 2; }
    int EnumValue(RegistryRoot, const char*, uint32_t, char*, uint32_t, uint32_t*) override { return 2; }
};
