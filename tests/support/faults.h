// Fault injection for tests: a plan that makes the n-th call of a layer fail,
// and three layers that follow such a plan. A registry and a host file system
// wrap the real ones and fail the way a real failure looks to their callers;
// the operating-system layer of the test build (KORVA_OS_FAULTS) asks the plan
// installed with SetOSFaultPlan at each of its fault points.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "installscript/installscript_api.h"

class CFaultPlan
{
public:
    // Starts counting anew; the call numbered nFailAt (from 1) fails, and with
    // 0 none does.
    void Reset(int nFailAt);
    // Counts one call and records its name; true when it is the one to fail.
    bool Fail(const char* pchCall);

    int Calls() const { return static_cast<int>(m_calls.size()); }
    // The name of every call, in order.
    const std::vector<std::string>& Names() const { return m_calls; }
    // The call that was made to fail, or "" when none was.
    const std::string& Failed() const { return m_failed; }

private:
    int m_nFailAt = 0;
    std::vector<std::string> m_calls;
    std::string m_failed;
};

// The plan the operating-system layer's fault points follow, or null for none.
void SetOSFaultPlan(CFaultPlan* pPlan);

// A registry that forwards every one of its twelve operations to another and
// counts each in a plan. The call the plan picks is not forwarded: it answers
// false (0 for the enumerations), with empty text in a text or name buffer.
// Every call is recorded, the failed one too.
class CFaultRegistry : public IRegistryInterface
{
public:
    struct Call
    {
        std::string operation; // "ReadString", "WriteDWORD", ...
        RegistryRoot eRoot;
        std::string key;
        std::string valueName;
        bool bFailed;
    };

    CFaultRegistry(IRegistryInterface* pInner, CFaultPlan* pPlan) : m_pInner(pInner), m_pPlan(pPlan) {}

    const std::vector<Call>& Calls() const { return m_calls; }
    void ClearCalls() { m_calls.clear(); }
    // True for the operations that change the registry.
    static bool IsChange(const std::string& operation);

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
    // Counts and records the call; true when it is to fail.
    bool Fail(const char* pchOperation, RegistryRoot eRoot, const char* pchKey, const char* pchValueName);

    IRegistryInterface* m_pInner;
    CFaultPlan* m_pPlan;
    std::vector<Call> m_calls;
};

// A host file system that forwards to another and counts its fallible
// operations (Open, Read, Write, Size, FileExists) in a plan; the call the
// plan picks answers as a failure: no handle, nothing read or written, no
// size, no file.
class CFaultHostFileSystem : public IHostFileSystem
{
public:
    CFaultHostFileSystem(IHostFileSystem* pInner, CFaultPlan* pPlan) : m_pInner(pInner), m_pPlan(pPlan) {}

    int32_t Read(void* pOutput, int32_t nSize, FileHandle_t file) override;
    int32_t Write(const void* pInput, int32_t nSize, FileHandle_t file) override;
    FileHandle_t Open(const char* pchFileName, const char* pchOptions, const char* pchPathID) override;
    void Close(FileHandle_t file) override { m_pInner->Close(file); }
    void Seek(FileHandle_t file, int32_t nPosition, FileSystemSeek_t seekType) override
    {
        m_pInner->Seek(file, nPosition, seekType);
    }
    uint32_t Tell(FileHandle_t file) override { return m_pInner->Tell(file); }
    void Flush(FileHandle_t file) override { m_pInner->Flush(file); }
    uint32_t Size(FileHandle_t file) override;
    bool EndOfFile(FileHandle_t file) override { return m_pInner->EndOfFile(file); }
    bool IsOk(FileHandle_t file) override { return m_pInner->IsOk(file); }
    bool FileExists(const char* pchFileName, const char* pchPathID) override;

private:
    IHostFileSystem* m_pInner;
    CFaultPlan* m_pPlan;
};
