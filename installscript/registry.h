// The registry layer: the default implementation of IRegistryInterface and the
// syntax of registry paths in scripts ("HKLM\Software\Example").
#pragma once

#include <stdint.h>

#include "installscript/installscript_api.h"

// Works directly on the system's registry, opening and closing the key in
// every operation; holds no data and no open handles between calls.
class CRegistryDefault : public IRegistryInterface
{
public:
    bool ReadString(RegistryRoot eRoot, const char* pchKey, const char* pchValueName, char* pchOut,
                    uint32_t cubOut) override;
    bool ReadDWORD(RegistryRoot eRoot, const char* pchKey, const char* pchValueName, uint32_t* pdwOut) override;
    bool ReadBinary(RegistryRoot eRoot, const char* pchKey, const char* pchValueName, void* pOut,
                    uint32_t* pcubOut) override;
    bool WriteString(RegistryRoot eRoot, const char* pchKey, const char* pchValueName, const char* pchValue) override;
    bool WriteDWORD(RegistryRoot eRoot, const char* pchKey, const char* pchValueName, uint32_t dwValue) override;
    bool WriteBinary(RegistryRoot eRoot, const char* pchKey, const char* pchValueName, const void* pData,
                     uint32_t cubData) override;
    bool DeleteValue(RegistryRoot eRoot, const char* pchKey, const char* pchValueName) override;
    bool DeleteKey(RegistryRoot eRoot, const char* pchKey) override;
    bool GetSubKeyInfo(RegistryRoot eRoot, const char* pchKey, uint32_t* pcSubKeys,
                       uint32_t* pcchMaxSubKeyLen) override;
    bool GetValueInfo(RegistryRoot eRoot, const char* pchKey, uint32_t* pcValues, uint32_t* pcchMaxValueNameLen,
                      uint32_t* pcbMaxValueLen) override;
    int EnumKey(RegistryRoot eRoot, const char* pchKey, uint32_t iIndex, char* pchName, uint32_t cchName) override;
    int EnumValue(RegistryRoot eRoot, const char* pchKey, uint32_t iIndex, char* pchName, uint32_t cchName,
                  uint32_t* pdwType) override;
};

// Splits a registry path into its root, its key path and, when a value-name
// buffer is given, the value name (the last component). The root prefix is
// one of HKEY_LOCAL_MACHINE/HKLM, HKEY_CURRENT_USER/HKCU or
// HKEY_CLASSES_ROOT/HKCR, in any letter case. False when the path has no
// backslash, nothing after it, or an unknown prefix; false too, with the
// outputs left empty, when the path is longer than 511 characters or its key
// path or value name does not fit its buffer (a cut path names another key).
bool ParseRegistryPath(const char* pchRegPath, RegistryRoot* peRoot, char* pchKeyPath, uint32_t cubKeyPath,
                       char* pchValueName, uint32_t cubValueName);
