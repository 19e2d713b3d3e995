// Helpers of the registry store's tests (POSIX): a store file of the test's
// own, one-call writes and reads through the registry calls, and the whole
// registry as one text to compare.
#pragma once

#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "platform/os/os.h"

// Points the store at a file of the test's own for the life of the scope.
class CStoreFile
{
public:
    explicit CStoreFile(const std::string& path) : m_path(path)
    {
        const char* pchWas = getenv("KORVA_REGISTRY_FILE");
        m_bHadWas = pchWas != nullptr;
        m_was = pchWas ? pchWas : "";
        setenv("KORVA_REGISTRY_FILE", path.c_str(), 1);
    }
    ~CStoreFile()
    {
        if (m_bHadWas)
            setenv("KORVA_REGISTRY_FILE", m_was.c_str(), 1);
        else
            unsetenv("KORVA_REGISTRY_FILE");
    }
    CStoreFile(const CStoreFile&) = delete;
    CStoreFile& operator=(const CStoreFile&) = delete;
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
    std::string m_was;
    bool m_bHadWas;
};

struct Stored
{
    long lResult;
    uint32_t dwType;
    std::string bytes;
};

inline std::string Dword(uint32_t dw)
{
    return std::string(reinterpret_cast<const char*>(&dw), 4);
}

inline std::string Sz(const std::string& text)
{
    return text + '\0';
}

// Sets a value below HKEY_CURRENT_USER in one open-act-close.
inline long Write(const std::string& key, const std::string& name, uint32_t dwType, const std::string& bytes)
{
    os::RegKey* hKey = nullptr;
    long lResult = os::RegCreateKeyEx(os::HIVE_CURRENT_USER, key.c_str(), os::ACCESS_KEY_ALL_ACCESS, &hKey);
    if (lResult != os::RESULT_SUCCESS)
        return lResult;
    lResult = os::RegSetValueEx(hKey, name.c_str(), dwType, bytes.data(), static_cast<uint32_t>(bytes.size()));
    const long lClose = os::RegCloseKey(hKey);
    return lResult != os::RESULT_SUCCESS ? lResult : lClose;
}

inline Stored Read(const std::string& key, const std::string& name)
{
    Stored stored = {0, 0, ""};
    os::RegKey* hKey = nullptr;
    stored.lResult = os::RegOpenKeyEx(os::HIVE_CURRENT_USER, key.c_str(), os::ACCESS_KEY_READ, &hKey);
    if (stored.lResult != os::RESULT_SUCCESS)
        return stored;
    uint32_t cbData = 0;
    stored.lResult = os::RegQueryValueEx(hKey, name.c_str(), &stored.dwType, nullptr, &cbData);
    if (stored.lResult == os::RESULT_SUCCESS)
    {
        stored.bytes.resize(cbData);
        stored.lResult = os::RegQueryValueEx(hKey, name.c_str(), &stored.dwType, &stored.bytes[0], &cbData);
    }
    os::RegCloseKey(hKey);
    return stored;
}

// The number of values of a key, or -1 when it cannot be opened.
inline int CountValues(const std::string& key)
{
    os::RegKey* hKey = nullptr;
    if (os::RegOpenKeyEx(os::HIVE_CURRENT_USER, key.c_str(), os::ACCESS_KEY_READ, &hKey) != os::RESULT_SUCCESS)
        return -1;
    uint32_t nValues = 0;
    os::RegQueryInfoKey(hKey, nullptr, nullptr, &nValues, nullptr, nullptr);
    os::RegCloseKey(hKey);
    return static_cast<int>(nValues);
}

// Every key below a key, with its values (name, type and bytes in hex) in
// their order, one line each; false when a key cannot be read.
inline bool DumpKey(os::RegistryHive eHive, const std::string& path, const std::string& shown, std::string* pOut)
{
    os::RegKey* hKey = nullptr;
    if (os::RegOpenKeyEx(eHive, path.c_str(), os::ACCESS_KEY_READ, &hKey) != os::RESULT_SUCCESS)
        return false;
    *pOut += "[" + shown + "]\n";
    bool bOk = true;
    static const char s_HexDigits[] = "0123456789abcdef";
    for (uint32_t i = 0;; ++i)
    {
        char szName[16384];
        uint32_t cchName = sizeof(szName);
        uint32_t dwType = 0;
        uint32_t cbData = 0;
        if (os::RegEnumValue(hKey, i, szName, &cchName, &dwType, nullptr, &cbData) != os::RESULT_SUCCESS)
            break;
        std::string data(cbData, '\0');
        cchName = sizeof(szName);
        bOk = bOk && os::RegEnumValue(hKey, i, szName, &cchName, &dwType, &data[0], &cbData) == os::RESULT_SUCCESS;
        // Long data shows as its size and a hash of it (FNV-1a).
        *pOut += "  \"" + std::string(szName) + "\" " + std::to_string(dwType) + ":";
        uint32_t nHash = 2166136261u;
        for (unsigned char ch : data)
        {
            nHash = (nHash ^ ch) * 16777619u;
            if (data.size() <= 32)
                *pOut += std::string{s_HexDigits[ch >> 4], s_HexDigits[ch & 15]};
        }
        if (data.size() > 32)
            *pOut += std::to_string(data.size()) + " bytes, hash " + std::to_string(nHash);
        *pOut += "\n";
    }
    for (uint32_t i = 0; bOk; ++i)
    {
        char szName[256];
        uint32_t cchName = sizeof(szName);
        if (os::RegEnumKeyEx(hKey, i, szName, &cchName) != os::RESULT_SUCCESS)
            break;
        bOk = DumpKey(eHive, path.empty() ? szName : path + "\\" + szName, shown + "\\" + szName, pOut);
    }
    os::RegCloseKey(hKey);
    return bOk;
}

// The whole registry as one text; "<unreadable>" when it cannot be read.
inline std::string DumpRegistry()
{
    std::string text;
    const char* const rgpchHives[] = {"HKEY_LOCAL_MACHINE", "HKEY_CURRENT_USER", "HKEY_CLASSES_ROOT"};
    for (int i = 0; i < 3; ++i)
    {
        if (!DumpKey(static_cast<os::RegistryHive>(i), "", rgpchHives[i], &text))
            return "<unreadable>";
    }
    return text;
}
