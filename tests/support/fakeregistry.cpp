/*
 * Implements the in-memory registry: each value is stored under an address of root, lower-cased
 * key path and lower-cased value name, and a second map keeps the name as last written, so lookups
 * ignore case while value enumerations give back the caller's spelling. Every interface method
 * first records its call and then reads or changes the maps, whereas the test setters SetString
 * and SetDWORD write without recording. Keys have no storage of their own: a key exists only while
 * some value sits at or below it, so sub-key lists and key deletion are worked out by prefix
 * matching over stored value paths.
 */
#include "tests/support/fakeregistry.h"

#include <string.h>

#include <algorithm>
#include <set>

namespace
{

// Only ASCII A to Z are changed, so "Software\\App" becomes "software\\app" and every other byte
// stays as it is.
std::string Lower(std::string text)
{
    for (char& ch : text)
        if (ch >= 'A' && ch <= 'Z')
            ch = static_cast<char>(ch - 'A' + 'a');
    return text;
}

std::string Text(const char* pch)
{
    // A null pointer reads as the empty string, so a null key or name addresses the same slot as
    // "".
    return pch ? pch : "";
}

// Copies a name into a buffer of cchName characters; its length, or 0 when
// it does not fit with its terminator.
int CopyName(const std::string& name, char* pchName, uint32_t cchName)
{
    // A name of 3 characters needs cchName of at least 4; with 3 nothing is copied and 0 comes
    // back.
    if (!pchName || name.size() + 1 > cchName)
        return 0;
    memcpy(pchName, name.c_str(), name.size() + 1);
    return static_cast<int>(name.size());
}

} // namespace

CFakeRegistry::Address CFakeRegistry::MakeAddress(RegistryRoot eRoot, const std::string& key, const std::string& name)
{
    // Both parts are lower-cased, so "Foo" and "FOO" under one key and root land on the same
    // value.
    return Address(static_cast<int>(eRoot), Lower(key), Lower(name));
}

void CFakeRegistry::Record(const char* pchOperation, RegistryRoot eRoot, const char* pchKey, const char* pchValueName)
{
    m_calls.push_back(Call{pchOperation, eRoot, Text(pchKey), Text(pchValueName)});
}

void CFakeRegistry::SetString(RegistryRoot eRoot, const std::string& key, const std::string& name,
                              const std::string& text)
{
    const Address address = MakeAddress(eRoot, key, name);
    // The text is stored with its terminator, so "abc" takes 4 bytes, and ReadString copies that
    // terminator along with it.
    m_values[address] = Value{1, text + '\0'};
    // Replaced on every write, so the spelling of the most recent write is the one enumerations
    // report.
    m_valueSpelling[address] = name;
}

void CFakeRegistry::SetDWORD(RegistryRoot eRoot, const std::string& key, const std::string& name, uint32_t dwValue)
{
    const Address address = MakeAddress(eRoot, key, name);
    // The four bytes of the number in the host's byte order.
    m_values[address] = Value{4, std::string(reinterpret_cast<const char*>(&dwValue), sizeof(dwValue))};
    m_valueSpelling[address] = name;
}

const CFakeRegistry::Value* CFakeRegistry::Find(RegistryRoot eRoot, const std::string& key,
                                                const std::string& name) const
{
    const auto it = m_values.find(MakeAddress(eRoot, key, name));
    return it == m_values.end() ? nullptr : &it->second;
}

int CFakeRegistry::CountCalls(const std::string& operation) const
{
    // Matches the operation name exactly, case included.
    return static_cast<int>(
        std::count_if(m_calls.begin(), m_calls.end(), [&](const Call& call) { return call.operation == operation; }));
}

std::vector<std::string> CFakeRegistry::SubKeys(RegistryRoot eRoot, const std::string& key) const
{
    // Keys exist by the values stored below them.
    const std::string prefix = Lower(key).empty() ? "" : Lower(key) + "\\";
    // A set drops the duplicates that several values below one sub-key produce and keeps the names
    // sorted, so enumeration order is lexicographic on lower-cased names.
    std::set<std::string> names;
    for (const auto& entry : m_values)
    {
        const std::string& path = std::get<1>(entry.first);
        // Skips other roots, paths outside the key and paths no longer than the prefix, which
        // leaves out the key's own values.
        if (std::get<0>(entry.first) != static_cast<int>(eRoot) || path.size() <= prefix.size() ||
            path.compare(0, prefix.size(), prefix) != 0)
            continue;
        // Keeps only the first component after the prefix: for key "a" and path "a\\b\\c" the
        // prefix is "a\\", the next backslash is at 3, giving "b"; with no further backslash find
        // gives npos and the rest of the path is taken.
        names.insert(path.substr(prefix.size(), path.find('\\', prefix.size()) - prefix.size()));
    }
    return std::vector<std::string>(names.begin(), names.end());
}

std::vector<std::pair<std::string, const CFakeRegistry::Value*>> CFakeRegistry::Values(RegistryRoot eRoot,
                                                                                       const std::string& key) const
{
    std::vector<std::pair<std::string, const Value*>> values;
    for (const auto& entry : m_values)
    {
        // Exact match on the key, so values of deeper keys are not included; order follows the
        // map, sorted by lower-cased name.
        if (std::get<0>(entry.first) == static_cast<int>(eRoot) && std::get<1>(entry.first) == Lower(key))
            values.emplace_back(m_valueSpelling.at(entry.first), &entry.second);
    }
    return values;
}

bool CFakeRegistry::ReadString(RegistryRoot eRoot, const char* pchKey, const char* pchValueName, char* pchOut,
                               uint32_t cubOut)
{
    Record("ReadString", eRoot, pchKey, pchValueName);
    const Value* pValue = Find(eRoot, Text(pchKey), Text(pchValueName));
    // Fails when the value is missing, is not text, or is larger than the buffer including its
    // terminator; the buffer is left untouched on failure.
    if (!pValue || pValue->type != 1 || pValue->bytes.size() > cubOut)
        return false;
    memcpy(pchOut, pValue->bytes.data(), pValue->bytes.size());
    return true;
}

bool CFakeRegistry::ReadDWORD(RegistryRoot eRoot, const char* pchKey, const char* pchValueName, uint32_t* pdwOut)
{
    Record("ReadDWORD", eRoot, pchKey, pchValueName);
    const Value* pValue = Find(eRoot, Text(pchKey), Text(pchValueName));
    // Needs type 4 and exactly four stored bytes.
    if (!pValue || pValue->type != 4 || pValue->bytes.size() != sizeof(uint32_t))
        return false;
    memcpy(pdwOut, pValue->bytes.data(), sizeof(uint32_t));
    return true;
}

bool CFakeRegistry::ReadBinary(RegistryRoot eRoot, const char* pchKey, const char* pchValueName, void* pOut,
                               uint32_t* pcubOut)
{
    Record("ReadBinary", eRoot, pchKey, pchValueName);
    const Value* pValue = Find(eRoot, Text(pchKey), Text(pchValueName));
    // *pcubOut is the capacity going in and the byte count coming out; on failure it is left
    // unchanged.
    if (!pValue || pValue->type != 3 || pValue->bytes.size() > *pcubOut)
        return false;
    memcpy(pOut, pValue->bytes.data(), pValue->bytes.size());
    *pcubOut = static_cast<uint32_t>(pValue->bytes.size());
    return true;
}

bool CFakeRegistry::WriteString(RegistryRoot eRoot, const char* pchKey, const char* pchValueName, const char* pchValue)
{
    Record("WriteString", eRoot, pchKey, pchValueName);
    // Always succeeds; a null value is stored as empty text, a lone terminator.
    SetString(eRoot, Text(pchKey), Text(pchValueName), Text(pchValue));
    return true;
}

bool CFakeRegistry::WriteDWORD(RegistryRoot eRoot, const char* pchKey, const char* pchValueName, uint32_t dwValue)
{
    Record("WriteDWORD", eRoot, pchKey, pchValueName);
    SetDWORD(eRoot, Text(pchKey), Text(pchValueName), dwValue);
    return true;
}

bool CFakeRegistry::WriteBinary(RegistryRoot eRoot, const char* pchKey, const char* pchValueName, const void* pData,
                                uint32_t cubData)
{
    Record("WriteBinary", eRoot, pchKey, pchValueName);
    const Address address = MakeAddress(eRoot, Text(pchKey), Text(pchValueName));
    m_values[address] = Value{3, std::string(static_cast<const char*>(pData), cubData)};
    m_valueSpelling[address] = Text(pchValueName);
    return true;
}

bool CFakeRegistry::DeleteValue(RegistryRoot eRoot, const char* pchKey, const char* pchValueName)
{
    Record("DeleteValue", eRoot, pchKey, pchValueName);
    const Address address = MakeAddress(eRoot, Text(pchKey), Text(pchValueName));
    // Spelling and value are removed together so Values never looks up a name that has no
    // spelling; true only when a value was stored there.
    m_valueSpelling.erase(address);
    return m_values.erase(address) == 1;
}

bool CFakeRegistry::DeleteKey(RegistryRoot eRoot, const char* pchKey)
{
    Record("DeleteKey", eRoot, pchKey, nullptr);
    const std::string key = Lower(Text(pchKey));
    bool bFound = false;
    for (auto it = m_values.begin(); it != m_values.end();)
    {
        const std::string& path = std::get<1>(it->first);
        // Matches the key itself or paths that start with the key and a backslash, so deleting "a"
        // removes "a\\b" but not "ab".
        if (std::get<0>(it->first) == static_cast<int>(eRoot) &&
            (path == key || path.compare(0, key.size() + 1, key + "\\") == 0))
        {
            m_valueSpelling.erase(it->first);
            // erase hands back the next entry, keeping the loop valid while it removes.
            it = m_values.erase(it);
            bFound = true;
        }
        else
            ++it;
    }
    // True when at least one value was removed; a key with no values counts as absent.
    return bFound;
}

bool CFakeRegistry::GetSubKeyInfo(RegistryRoot eRoot, const char* pchKey, uint32_t* pcSubKeys,
                                  uint32_t* pcchMaxSubKeyLen)
{
    Record("GetSubKeyInfo", eRoot, pchKey, nullptr);
    // Always answers true, with a count of 0 for a key that has no values below it; each null
    // out-pointer is skipped.
    const std::vector<std::string> subKeys = SubKeys(eRoot, Text(pchKey));
    size_t cchMax = 0;
    for (const std::string& name : subKeys)
        cchMax = std::max(cchMax, name.size());
    if (pcSubKeys)
        *pcSubKeys = static_cast<uint32_t>(subKeys.size());
    if (pcchMaxSubKeyLen)
        *pcchMaxSubKeyLen = static_cast<uint32_t>(cchMax);
    return true;
}

bool CFakeRegistry::GetValueInfo(RegistryRoot eRoot, const char* pchKey, uint32_t* pcValues,
                                 uint32_t* pcchMaxValueNameLen, uint32_t* pcbMaxValueLen)
{
    Record("GetValueInfo", eRoot, pchKey, nullptr);
    const auto values = Values(eRoot, Text(pchKey));
    size_t cchMaxName = 0, cbMax = 0;
    for (const auto& value : values)
    {
        cchMaxName = std::max(cchMaxName, value.first.size());
        // Counts stored bytes, so a text value includes its terminator.
        cbMax = std::max(cbMax, value.second->bytes.size());
    }
    if (pcValues)
        *pcValues = static_cast<uint32_t>(values.size());
    if (pcchMaxValueNameLen)
        *pcchMaxValueNameLen = static_cast<uint32_t>(cchMaxName);
    if (pcbMaxValueLen)
        *pcbMaxValueLen = static_cast<uint32_t>(cbMax);
    return true;
}

int CFakeRegistry::EnumKey(RegistryRoot eRoot, const char* pchKey, uint32_t iIndex, char* pchName, uint32_t cchName)
{
    Record("EnumKey", eRoot, pchKey, nullptr);
    const std::vector<std::string> subKeys = SubKeys(eRoot, Text(pchKey));
    // Each call rebuilds the list, so changes made between calls show up in later indexes; an
    // index past the end gives 0.
    return iIndex < subKeys.size() ? CopyName(subKeys[iIndex], pchName, cchName) : 0;
}

int CFakeRegistry::EnumValue(RegistryRoot eRoot, const char* pchKey, uint32_t iIndex, char* pchName, uint32_t cchName,
                             uint32_t* pdwType)
{
    Record("EnumValue", eRoot, pchKey, nullptr);
    const auto values = Values(eRoot, Text(pchKey));
    if (iIndex >= values.size())
        return 0;
    // The type is written before the name is copied, so it is set even when the name does not fit.
    if (pdwType)
        *pdwType = values[iIndex].second->type;
    return CopyName(values[iIndex].first, pchName, cchName);
}
