// A registry in memory for the tests of run-once markers and the actions that
// keep them: REG_DWORD values by root, key and name (compared without regard
// to case, as in the system's registry), a log of the writes and deletes, and
// a switch that makes writes fail. It becomes the library's registry for the
// life of the object.
#pragma once

#include <stdint.h>

#include <algorithm>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "installscript/runcontext.h"
#include "tests/support/refusingregistry.h"

class CMarkerStore : public CRefusingRegistry
{
public:
    CMarkerStore() : m_pPrevious(g_pRegistry) { g_pRegistry = this; }
    ~CMarkerStore() { g_pRegistry = m_pPrevious; }
    CMarkerStore(const CMarkerStore&) = delete;
    CMarkerStore& operator=(const CMarkerStore&) = delete;

    void Set(RegistryRoot eRoot, const std::string& key, const std::string& name, uint32_t dwValue)
    {
        m_values[Address(eRoot, key, name)] = dwValue;
    }
    // The stored number, or -1 when there is none.
    int64_t Get(RegistryRoot eRoot, const std::string& key, const std::string& name) const
    {
        auto it = m_values.find(Address(eRoot, key, name));
        return it == m_values.end() ? -1 : static_cast<int64_t>(it->second);
    }
    bool Empty() const { return m_values.empty(); }

    // "WriteDWORD 1 Software\A name=2", "DeleteValue 0 Software\A name".
    std::vector<std::string> m_log;
    bool m_bFailWrites = false;

    bool ReadDWORD(RegistryRoot eRoot, const char* pchKey, const char* pchValueName, uint32_t* pdwOut) override
    {
        auto it = m_values.find(Address(eRoot, pchKey, pchValueName));
        if (it == m_values.end())
            return false;
        *pdwOut = it->second;
        return true;
    }
    bool WriteDWORD(RegistryRoot eRoot, const char* pchKey, const char* pchValueName, uint32_t dwValue) override
    {
        m_log.push_back("WriteDWORD " + std::to_string(eRoot) + " " + pchKey + " " + pchValueName + "=" +
                        std::to_string(dwValue));
        if (m_bFailWrites)
            return false;
        Set(eRoot, pchKey, pchValueName, dwValue);
        return true;
    }
    bool DeleteValue(RegistryRoot eRoot, const char* pchKey, const char* pchValueName) override
    {
        m_log.push_back("DeleteValue " + std::to_string(eRoot) + " " + pchKey + " " + pchValueName);
        return m_values.erase(Address(eRoot, pchKey, pchValueName)) != 0;
    }

private:
    typedef std::tuple<int, std::string, std::string> Address_t;
    static std::string Lower(std::string text)
    {
        std::transform(text.begin(), text.end(), text.begin(),
                       [](unsigned char ch) { return static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch + 32 : ch); });
        return text;
    }
    static Address_t Address(RegistryRoot eRoot, const std::string& key, const std::string& name)
    {
        return Address_t(eRoot, Lower(key), Lower(name));
    }

    std::map<Address_t, uint32_t> m_values;
    IRegistryInterface* m_pPrevious;
};
