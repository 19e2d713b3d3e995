// A registry kept in memory for tests: values by root, key and name (names
// compare without regard to case, as in the system's registry), and a record
// of every call made through the interface.
#pragma once

#include <stdint.h>

#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "installscript/installscript_api.h"

class CFakeRegistry : public IRegistryInterface
{
public:
    struct Call
    {
        std::string operation; // "ReadString", "WriteDWORD", ...
        RegistryRoot eRoot;
        std::string key;
        std::string valueName;
    };

    struct Value
    {
        uint32_t type; // 1 text, 3 binary, 4 number
        std::string bytes;
    };

    // Stored values, set up by a test.
    void SetString(RegistryRoot eRoot, const std::string& key, const std::string& name, const std::string& text);
    void SetDWORD(RegistryRoot eRoot, const std::string& key, const std::string& name, uint32_t dwValue);
    // Null when the value is not stored.
    const Value* Find(RegistryRoot eRoot, const std::string& key, const std::string& name) const;

    const std::vector<Call>& Calls() const { return m_calls; }
    // How many calls of one operation were made.
    int CountCalls(const std::string& operation) const;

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

private:
    // Root, lower-cased key, lower-cased value name.
    typedef std::tuple<int, std::string, std::string> Address;
    static Address MakeAddress(RegistryRoot eRoot, const std::string& key, const std::string& name);
    void Record(const char* pchOperation, RegistryRoot eRoot, const char* pchKey, const char* pchValueName);
    // The key paths below one key, lower-cased, for the enumerations.
    std::vector<std::string> SubKeys(RegistryRoot eRoot, const std::string& key) const;
    std::vector<std::pair<std::string, const Value*>> Values(RegistryRoot eRoot, const std::string& key) const;

    std::map<Address, Value> m_values;
    std::map<Address, std::string> m_valueSpelling; // the name as written
    std::vector<Call> m_calls;
};

// Makes a registry the library's current one for the life of a scope, and
// puts the previous one back at the end.
class CRegistryScope
{
public:
    explicit CRegistryScope(IRegistryInterface* pRegistry);
    ~CRegistryScope();
    CRegistryScope(const CRegistryScope&) = delete;
    CRegistryScope& operator=(const CRegistryScope&) = delete;

private:
    IRegistryInterface* m_pPrevious;
};
