// installscript-host: what the host sees of one install or uninstall call.
//
// The host follows the call through the operation trace
// (platform/brendo/trace.h): the library reports each entry it carried out or
// undid and what became of its deferred run, and the operating-system layer
// each file and folder operation and each program it started. The host keeps
// what its summary needs, so that the summary says only what was seen. With
// --trace it also writes every operation out, one line each, in the order
// made, together with each call the library made of the host's registry
// object and file-system object (CTracingRegistry, CTracingFileSystem), so an
// author can tell which entry failed and why.
//
// A line reads "<kind> <operation> "<subject>" ["<detail>"] -> <result>";
// the kinds are file, process, registry, hostfs, entry and deferred.
#pragma once

#include <stdio.h>

#include <string>
#include <vector>

#include "platform/brendo/trace.h"
#include "platform/hostfs/hostfilesystem.h"

class CRunObserver
{
public:
    // pTraceOut receives the trace lines, or null for none. pchDeferredFile is
    // the deferred-run file of the call's install folder.
    CRunObserver(FILE* pTraceOut, const char* pchDeferredFile);
    ~CRunObserver();
    CRunObserver(const CRunObserver&) = delete;
    CRunObserver& operator=(const CRunObserver&) = delete;

    // Follows the trace from now until Stop (or the end of the object).
    void Start();
    void Stop();

    // The host's own operations (its checks of the deferred-run file, the
    // system calls its file-system object makes for the library) are not the
    // library's: they are left out while held back.
    void HoldBack(bool bHoldBack) { m_bHeldBack = bHoldBack; }

    // Writes one trace line (when a trace is asked for).
    void Line(const char* pchKind, const char* pchOperation, const char* pchSubject, const char* pchDetail,
              const char* pchResult);

    // What was seen of the deferred run.
    bool bLaunchAttempted = false; // the service was launched, or its launch failed
    bool bLaunched = false;
    std::string launchResult; // "process 4242", or the failure
    bool bDeferredFileWritten = false;
    bool bDeferredFileWriteFailed = false;
    std::string deferredWriteResult;
    std::vector<std::string> deferredNotes; // the library's own words on its deferred run

    // What was seen of the entries: those that failed, as
    // "<section> "<entry>": <result>".
    std::vector<std::string> failedEntries;
    std::vector<std::string> failedUndoSteps;

private:
    static void OnTrace(const TraceEvent_t& event);
    void Observe(const TraceEvent_t& event);
    bool IsDeferredFile(const char* pchPath) const;

    FILE* m_pTraceOut;
    std::string m_deferredFile;
    bool m_bHeldBack = false;
    bool m_bStarted = false;
    TraceFunc_t m_pfnPrevious = nullptr;

    static CRunObserver* s_pObserver;
};

// The library's registry calls, made on the registry the library itself would
// use (the host's own copy of the library's default registry) and written to
// the trace.
class CTracingRegistry : public IRegistryInterface
{
public:
    explicit CTracingRegistry(CRunObserver* pObserver) : m_pObserver(pObserver) {}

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
    void Line(const char* pchOperation, RegistryRoot eRoot, const char* pchKey, const char* pchValueName,
              const std::string& result);

    CRunObserver* m_pObserver;
};

// The host's file system with each call the library makes written to the
// trace; the system calls it makes for them are held back, since its own line
// tells them.
class CTracingFileSystem : public CHostFileSystem
{
public:
    explicit CTracingFileSystem(CRunObserver* pObserver) : m_pObserver(pObserver) {}

    int32_t Read(void* pOutput, int32_t nSize, FileHandle_t file) override;
    int32_t Write(const void* pInput, int32_t nSize, FileHandle_t file) override;
    FileHandle_t Open(const char* pchFileName, const char* pchOptions, const char* pchPathID) override;
    void Close(FileHandle_t file) override;
    uint32_t Size(FileHandle_t file) override;
    bool FileExists(const char* pchFileName, const char* pchPathID) override;

private:
    // The handle as a small number, in the order the files were opened.
    std::string HandleName(FileHandle_t file);

    CRunObserver* m_pObserver;
    std::vector<FileHandle_t> m_handles;
};
