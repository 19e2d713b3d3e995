/*
 * Counts calls against a plan that fails exactly one chosen call, and wraps a registry and a host
 * file system so each fallible operation asks the plan before it is forwarded. Wrappers given the
 * same plan count into one sequence, so a test can set a failure point anywhere in a run and read
 * back the order of calls through Names. Reset must come before a run to choose the failing call
 * and clear the previous log; the registry wrapper also keeps its own record of each call and
 * whether it failed.
 */
#include "tests/support/faults.h"

void CFaultPlan::Reset(int nFailAt)
{
    // With 0 or a negative number no call fails, since the count after a call is always at least
    // 1.
    m_nFailAt = nFailAt;
    m_calls.clear();
    m_failed.clear();
}

bool CFaultPlan::Fail(const char* pchCall)
{
    m_calls.push_back(pchCall);
    // Counted after the push, so the first call is number 1: with nFailAt 3, calls 1 and 2 pass,
    // call 3 fails and becomes Failed(), and later calls pass.
    if (static_cast<int>(m_calls.size()) != m_nFailAt)
        return false;
    m_failed = pchCall;
    return true;
}

// ------------------------------------------------------------- registry ---

namespace
{

std::string Text(const char* pch)
{
    return pch ? pch : "";
}

void ClearText(char* pch, uint32_t cch)
{
    // Writes only the first character, and only when there is a buffer with room for it.
    if (pch && cch)
        pch[0] = '\0';
}

} // namespace

bool CFaultRegistry::IsChange(const std::string& operation)
{
    // The names are the ones Fail records, so these checks pick out the writes and deletes in
    // Calls().
    return operation == "WriteString" || operation == "WriteDWORD" || operation == "WriteBinary" ||
           operation == "DeleteValue" || operation == "DeleteKey";
}

bool CFaultRegistry::Fail(const char* pchOperation, RegistryRoot eRoot, const char* pchKey, const char* pchValueName)
{
    // The plan is asked first so the record carries its answer; m_pPlan must be set, as it is used
    // without a check.
    const bool bFail = m_pPlan->Fail(pchOperation);
    m_calls.push_back(Call{pchOperation, eRoot, Text(pchKey), Text(pchValueName), bFail});
    return bFail;
}

bool CFaultRegistry::ReadString(RegistryRoot eRoot, const char* pchKey, const char* pchValueName, char* pchOut,
                                uint32_t cubOut)
{
    if (Fail("ReadString", eRoot, pchKey, pchValueName))
    {
        // Cleared so the caller finds empty text rather than whatever the buffer held before.
        ClearText(pchOut, cubOut);
        return false;
    }
    return m_pInner->ReadString(eRoot, pchKey, pchValueName, pchOut, cubOut);
}

bool CFaultRegistry::ReadDWORD(RegistryRoot eRoot, const char* pchKey, const char* pchValueName, uint32_t* pdwOut)
{
    if (Fail("ReadDWORD", eRoot, pchKey, pchValueName))
        return false;
    return m_pInner->ReadDWORD(eRoot, pchKey, pchValueName, pdwOut);
}

bool CFaultRegistry::ReadBinary(RegistryRoot eRoot, const char* pchKey, const char* pchValueName, void* pOut,
                                uint32_t* pcubOut)
{
    if (Fail("ReadBinary", eRoot, pchKey, pchValueName))
        return false;
    // On a refused read *pcubOut keeps the size the caller passed.
    return m_pInner->ReadBinary(eRoot, pchKey, pchValueName, pOut, pcubOut);
}

bool CFaultRegistry::WriteString(RegistryRoot eRoot, const char* pchKey, const char* pchValueName, const char* pchValue)
{
    // A refused write is never forwarded, so the inner registry holds no trace of it.
    if (Fail("WriteString", eRoot, pchKey, pchValueName))
        return false;
    return m_pInner->WriteString(eRoot, pchKey, pchValueName, pchValue);
}

bool CFaultRegistry::WriteDWORD(RegistryRoot eRoot, const char* pchKey, const char* pchValueName, uint32_t dwValue)
{
    if (Fail("WriteDWORD", eRoot, pchKey, pchValueName))
        return false;
    return m_pInner->WriteDWORD(eRoot, pchKey, pchValueName, dwValue);
}

bool CFaultRegistry::WriteBinary(RegistryRoot eRoot, const char* pchKey, const char* pchValueName, const void* pData,
                                 uint32_t cubData)
{
    if (Fail("WriteBinary", eRoot, pchKey, pchValueName))
        return false;
    return m_pInner->WriteBinary(eRoot, pchKey, pchValueName, pData, cubData);
}

bool CFaultRegistry::DeleteValue(RegistryRoot eRoot, const char* pchKey, const char* pchValueName)
{
    if (Fail("DeleteValue", eRoot, pchKey, pchValueName))
        return false;
    return m_pInner->DeleteValue(eRoot, pchKey, pchValueName);
}

bool CFaultRegistry::DeleteKey(RegistryRoot eRoot, const char* pchKey)
{
    // Recorded with an empty value name, since the operation has none.
    if (Fail("DeleteKey", eRoot, pchKey, nullptr))
        return false;
    return m_pInner->DeleteKey(eRoot, pchKey);
}

bool CFaultRegistry::GetSubKeyInfo(RegistryRoot eRoot, const char* pchKey, uint32_t* pcSubKeys,
                                   uint32_t* pcchMaxSubKeyLen)
{
    if (Fail("GetSubKeyInfo", eRoot, pchKey, nullptr))
        return false;
    return m_pInner->GetSubKeyInfo(eRoot, pchKey, pcSubKeys, pcchMaxSubKeyLen);
}

bool CFaultRegistry::GetValueInfo(RegistryRoot eRoot, const char* pchKey, uint32_t* pcValues,
                                  uint32_t* pcchMaxValueNameLen, uint32_t* pcbMaxValueLen)
{
    if (Fail("GetValueInfo", eRoot, pchKey, nullptr))
        return false;
    return m_pInner->GetValueInfo(eRoot, pchKey, pcValues, pcchMaxValueNameLen, pcbMaxValueLen);
}

int CFaultRegistry::EnumKey(RegistryRoot eRoot, const char* pchKey, uint32_t iIndex, char* pchName, uint32_t cchName)
{
    if (Fail("EnumKey", eRoot, pchKey, nullptr))
    {
        ClearText(pchName, cchName);
        // 0 is the answer CFakeRegistry gives for an index past the last sub-key.
        return 0;
    }
    return m_pInner->EnumKey(eRoot, pchKey, iIndex, pchName, cchName);
}

int CFaultRegistry::EnumValue(RegistryRoot eRoot, const char* pchKey, uint32_t iIndex, char* pchName, uint32_t cchName,
                              uint32_t* pdwType)
{
    if (Fail("EnumValue", eRoot, pchKey, nullptr))
    {
        ClearText(pchName, cchName);
        return 0;
    }
    return m_pInner->EnumValue(eRoot, pchKey, iIndex, pchName, cchName, pdwType);
}

// ------------------------------------------------------ host file system ---

int32_t CFaultHostFileSystem::Read(void* pOutput, int32_t nSize, FileHandle_t file)
{
    // The "IHostFileSystem::" names keep these calls apart from the registry's in the plan's
    // Names().
    if (m_pPlan->Fail("IHostFileSystem::Read"))
        return 0;
    return m_pInner->Read(pOutput, nSize, file);
}

int32_t CFaultHostFileSystem::Write(const void* pInput, int32_t nSize, FileHandle_t file)
{
    if (m_pPlan->Fail("IHostFileSystem::Write"))
        return 0;
    return m_pInner->Write(pInput, nSize, file);
}

FileHandle_t CFaultHostFileSystem::Open(const char* pchFileName, const char* pchOptions, const char* pchPathID)
{
    // Null stands for no handle, so the inner file system is never asked to open the file.
    if (m_pPlan->Fail("IHostFileSystem::Open"))
        return nullptr;
    return m_pInner->Open(pchFileName, pchOptions, pchPathID);
}

uint32_t CFaultHostFileSystem::Size(FileHandle_t file)
{
    // A refused size reads as an empty file.
    if (m_pPlan->Fail("IHostFileSystem::Size"))
        return 0;
    return m_pInner->Size(file);
}

bool CFaultHostFileSystem::FileExists(const char* pchFileName, const char* pchPathID)
{
    if (m_pPlan->Fail("IHostFileSystem::FileExists"))
        return false;
    return m_pInner->FileExists(pchFileName, pchPathID);
}
