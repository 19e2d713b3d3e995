// installscript-host: following a call through the operation trace, and the
// registry and file-system objects whose calls go into the trace.

#include "tools/host/observer.h"

#include <string.h>

#include "installscript/runcontext.h"
#include "platform/mortaz/strtools.h"
#include "platform/os/os.h"

// The trace hook is a plain function with no object, so OnTrace reaches the observer through this
// pointer. Only the most recently started observer receives events.
CRunObserver* CRunObserver::s_pObserver = nullptr;

CRunObserver::CRunObserver(FILE* pTraceOut, const char* pchDeferredFile)
    : m_pTraceOut(pTraceOut), m_deferredFile(pchDeferredFile)
{
}

CRunObserver::~CRunObserver()
{
    // Stopping here means s_pObserver and the trace hook never go on pointing at an observer that
    // has been destroyed.
    Stop();
}

void CRunObserver::Start()
{
    // A second Start is a no-op. Without this check, the saved previous hook would be overwritten
    // with OnTrace itself, and Stop could then never remove it.
    if (m_bStarted)
        return;
    s_pObserver = this;
    // The hook that was installed before is kept so Stop can put it back.
    m_pfnPrevious = SetTraceFunc(OnTrace);
    m_bStarted = true;
}

void CRunObserver::Stop()
{
    if (!m_bStarted)
        return;
    // The hook is restored before the pointer is cleared. Because OnTrace checks the pointer for
    // null, an event arriving in between is dropped rather than sent to a stopped observer.
    SetTraceFunc(m_pfnPrevious);
    s_pObserver = nullptr;
    m_bStarted = false;
    // Flushing here means every line traced so far has reached its output by the time Stop
    // returns.
    if (m_pTraceOut)
        fflush(m_pTraceOut);
}

void CRunObserver::OnTrace(const TraceEvent_t& event)
{
    // Events that arrive while no observer is started are ignored.
    if (s_pObserver)
        s_pObserver->Observe(event);
}

// The same file, whichever separators and (on Windows) letter case the two
// spellings use: the library names the file with a backslash on every system.
bool CRunObserver::IsDeferredFile(const char* pchPath) const
{
    const size_t cchPath = strlen(pchPath);
    // Each separator maps to one character, so spellings of different lengths can never be the
    // same file.
    if (cchPath != m_deferredFile.size())
        return false;
    for (size_t i = 0; i < cchPath; ++i)
    {
        // Both sides are brought to forward slashes, so "C:\inst\deferred" matches
        // "C:/inst/deferred" character by character.
        const char a = pchPath[i] == '\\' ? '/' : pchPath[i];
        const char b = m_deferredFile[i] == '\\' ? '/' : m_deferredFile[i];
        // Windows compares one character at a time without regard to case; other systems compare
        // exactly.
        if (KORVA_PLATFORM_WINDOWS ? Q_strnicmp(&a, &b, 1) != 0 : a != b)
            return false;
    }
    return true;
}

static const char* KindName(TraceKind_t eKind)
{
    switch (eKind)
    {
        case TRACE_FILE:
            return "file";
        case TRACE_PROCESS:
            return "process";
        case TRACE_REGISTRY:
            return "registry";
        case TRACE_ENTRY:
            return "entry";
        case TRACE_DEFERRED:
            return "deferred";
    }
    // A kind missing from the switch still gets a trace line, labelled "other".
    return "other";
}

void CRunObserver::Observe(const TraceEvent_t& event)
{
    // The host's own operations are not the library's.
    if (m_bHeldBack && (event.eKind == TRACE_FILE || event.eKind == TRACE_PROCESS))
        return;

    // Every event that is not held back is written to the trace first, whatever the summary fields
    // below make of it.
    Line(KindName(event.eKind), event.pchOperation, event.pchSubject, event.pchDetail, event.pchResult);

    switch (event.eKind)
    {
        case TRACE_PROCESS:
            // Each LaunchService event overwrites these three fields, so the summary reflects the
            // last launch seen.
            if (strcmp(event.pchOperation, "LaunchService") == 0)
            {
                bLaunchAttempted = true;
                bLaunched = event.bSucceeded;
                launchResult = event.pchResult;
            }
            break;
        case TRACE_FILE:
            // Only writes to the deferred-run file count. The two flags are set from the same
            // event, so after each such event exactly one of them is true and the last write
            // decides.
            if (strcmp(event.pchOperation, "CreateFileForWriting") == 0 && IsDeferredFile(event.pchSubject))
            {
                bDeferredFileWritten = event.bSucceeded;
                bDeferredFileWriteFailed = !event.bSucceeded;
                deferredWriteResult = event.pchResult;
            }
            break;
        case TRACE_ENTRY:
            // Only failed entries are kept. An operation named "undo" goes to failedUndoSteps and
            // every other operation goes to failedEntries. For example, section "Files", entry
            // "a.txt" and result "denied" give: Files "a.txt": denied. A null detail gives empty
            // quotes.
            if (!event.bSucceeded)
            {
                std::string step = std::string(event.pchSubject) + " \"" + (event.pchDetail ? event.pchDetail : "") +
                                   "\": " + event.pchResult;
                (strcmp(event.pchOperation, "undo") == 0 ? failedUndoSteps : failedEntries).push_back(step);
            }
            break;
        case TRACE_DEFERRED:
            // The library's notes on its deferred run are all kept, in the order they arrived.
            deferredNotes.push_back(event.pchResult);
            break;
        case TRACE_REGISTRY:
            // Registry events appear only as trace lines; the summary keeps nothing from them.
            break;
    }
}

void CRunObserver::Line(const char* pchKind, const char* pchOperation, const char* pchSubject, const char* pchDetail,
                        const char* pchResult)
{
    // With no trace output, the summary fields are still filled in by Observe; only the printing
    // is skipped.
    if (!m_pTraceOut)
        return;
    // The kind is padded to eight characters so the operations line up, as in: file     Open
    // "a.txt" -> ok.
    fprintf(m_pTraceOut, "%-8s %s \"%s\"", pchKind, pchOperation, pchSubject);
    if (pchDetail)
        fprintf(m_pTraceOut, " \"%s\"", pchDetail);
    fprintf(m_pTraceOut, " -> %s\n", pchResult);
    // Each line is flushed at once, so the trace stays in order with the library's reports on
    // standard error.
    fflush(m_pTraceOut);
}

// --------------------------------------------------------------- registry ---

static const char* RootName(RegistryRoot eRoot)
{
    switch (eRoot)
    {
        case REGISTRY_ROOT_LOCAL_MACHINE:
            return "HKEY_LOCAL_MACHINE";
        case REGISTRY_ROOT_CURRENT_USER:
            return "HKEY_CURRENT_USER";
        case REGISTRY_ROOT_CLASSES_ROOT:
            return "HKEY_CLASSES_ROOT";
    }
    return "(no root)";
}

static std::string Quoted(const char* pchText)
{
    // A null pointer prints as (null), while an empty string prints as "", so the two cases can be
    // told apart.
    return pchText ? "\"" + std::string(pchText) + "\"" : std::string("(null)");
}

static std::string Number(uint32_t nValue)
{
    // Sixteen characters are enough, since the largest uint32_t has ten digits.
    char szValue[16];
    Q_snprintf(szValue, sizeof(szValue), "%u", nValue);
    return szValue;
}

void CTracingRegistry::Line(const char* pchOperation, RegistryRoot eRoot, const char* pchKey, const char* pchValueName,
                            const std::string& result)
{
    // A null key still yields the root with a trailing backslash, e.g. HKEY_CURRENT_USER\.
    const std::string key = std::string(RootName(eRoot)) + "\\" + (pchKey ? pchKey : "");
    m_pObserver->Line("registry", pchOperation, key.c_str(), pchValueName, result.c_str());
}

bool CTracingRegistry::ReadString(RegistryRoot eRoot, const char* pchKey, const char* pchValueName, char* pchOut,
                                  uint32_t cubOut)
{
    // Each method passes the call unchanged to the default registry and returns its result. The
    // trace line is written afterwards so that it can show what was read or written.
    const bool bRead = GetDefaultRegistry()->ReadString(eRoot, pchKey, pchValueName, pchOut, cubOut);
    // The output buffer is quoted only when the read succeeded; otherwise the line says "not
    // read".
    Line("ReadString", eRoot, pchKey, pchValueName, bRead ? Quoted(pchOut) : "not read");
    return bRead;
}

bool CTracingRegistry::ReadDWORD(RegistryRoot eRoot, const char* pchKey, const char* pchValueName, uint32_t* pdwOut)
{
    const bool bRead = GetDefaultRegistry()->ReadDWORD(eRoot, pchKey, pchValueName, pdwOut);
    // A null output pointer is never dereferenced; it is reported as "not read".
    Line("ReadDWORD", eRoot, pchKey, pchValueName, bRead && pdwOut ? Number(*pdwOut) : "not read");
    return bRead;
}

bool CTracingRegistry::ReadBinary(RegistryRoot eRoot, const char* pchKey, const char* pchValueName, void* pOut,
                                  uint32_t* pcubOut)
{
    const bool bRead = GetDefaultRegistry()->ReadBinary(eRoot, pchKey, pchValueName, pOut, pcubOut);
    Line("ReadBinary", eRoot, pchKey, pchValueName, bRead && pcubOut ? Number(*pcubOut) + " bytes" : "not read");
    return bRead;
}

bool CTracingRegistry::WriteString(RegistryRoot eRoot, const char* pchKey, const char* pchValueName,
                                   const char* pchValue)
{
    const bool bWritten = GetDefaultRegistry()->WriteString(eRoot, pchKey, pchValueName, pchValue);
    Line("WriteString", eRoot, pchKey, pchValueName, Quoted(pchValue) + (bWritten ? " written" : " not written"));
    return bWritten;
}

bool CTracingRegistry::WriteDWORD(RegistryRoot eRoot, const char* pchKey, const char* pchValueName, uint32_t dwValue)
{
    const bool bWritten = GetDefaultRegistry()->WriteDWORD(eRoot, pchKey, pchValueName, dwValue);
    Line("WriteDWORD", eRoot, pchKey, pchValueName, Number(dwValue) + (bWritten ? " written" : " not written"));
    return bWritten;
}

bool CTracingRegistry::WriteBinary(RegistryRoot eRoot, const char* pchKey, const char* pchValueName, const void* pData,
                                   uint32_t cubData)
{
    const bool bWritten = GetDefaultRegistry()->WriteBinary(eRoot, pchKey, pchValueName, pData, cubData);
    Line("WriteBinary", eRoot, pchKey, pchValueName,
         Number(cubData) + " bytes" + (bWritten ? " written" : " not written"));
    return bWritten;
}

bool CTracingRegistry::DeleteValue(RegistryRoot eRoot, const char* pchKey, const char* pchValueName)
{
    const bool bDeleted = GetDefaultRegistry()->DeleteValue(eRoot, pchKey, pchValueName);
    Line("DeleteValue", eRoot, pchKey, pchValueName, bDeleted ? "deleted" : "not deleted (not there?)");
    return bDeleted;
}

bool CTracingRegistry::DeleteKey(RegistryRoot eRoot, const char* pchKey)
{
    const bool bDeleted = GetDefaultRegistry()->DeleteKey(eRoot, pchKey);
    Line("DeleteKey", eRoot, pchKey, nullptr, bDeleted ? "deleted" : "not deleted");
    return bDeleted;
}

bool CTracingRegistry::GetSubKeyInfo(RegistryRoot eRoot, const char* pchKey, uint32_t* pcSubKeys,
                                     uint32_t* pcchMaxSubKeyLen)
{
    const bool bRead = GetDefaultRegistry()->GetSubKeyInfo(eRoot, pchKey, pcSubKeys, pcchMaxSubKeyLen);
    // When the read succeeded but no count pointer was given, the line just says "read".
    Line("GetSubKeyInfo", eRoot, pchKey, nullptr,
         bRead && pcSubKeys ? Number(*pcSubKeys) + " sub keys" : std::string(bRead ? "read" : "not read"));
    return bRead;
}

bool CTracingRegistry::GetValueInfo(RegistryRoot eRoot, const char* pchKey, uint32_t* pcValues,
                                    uint32_t* pcchMaxValueNameLen, uint32_t* pcbMaxValueLen)
{
    const bool bRead = GetDefaultRegistry()->GetValueInfo(eRoot, pchKey, pcValues, pcchMaxValueNameLen, pcbMaxValueLen);
    Line("GetValueInfo", eRoot, pchKey, nullptr,
         bRead && pcValues ? Number(*pcValues) + " values" : std::string(bRead ? "read" : "not read"));
    return bRead;
}

int CTracingRegistry::EnumKey(RegistryRoot eRoot, const char* pchKey, uint32_t iIndex, char* pchName, uint32_t cchName)
{
    // A positive return means a name was found; zero or less is shown as "none". The index appears
    // as the detail, e.g. "#3".
    const int cchFound = GetDefaultRegistry()->EnumKey(eRoot, pchKey, iIndex, pchName, cchName);
    const std::string index = "#" + Number(iIndex);
    Line("EnumKey", eRoot, pchKey, index.c_str(), cchFound > 0 ? Quoted(pchName) : "none");
    return cchFound;
}

int CTracingRegistry::EnumValue(RegistryRoot eRoot, const char* pchKey, uint32_t iIndex, char* pchName,
                                uint32_t cchName, uint32_t* pdwType)
{
    const int cchFound = GetDefaultRegistry()->EnumValue(eRoot, pchKey, iIndex, pchName, cchName, pdwType);
    const std::string index = "#" + Number(iIndex);
    Line("EnumValue", eRoot, pchKey, index.c_str(), cchFound > 0 ? Quoted(pchName) : "none");
    return cchFound;
}

// ------------------------------------------------------------ file system ---

std::string CTracingFileSystem::HandleName(FileHandle_t file)
{
    // Handles are numbered from 1 in the order they are first seen. A handle never seen before is
    // appended, so it gets the next number.
    if (!file)
        return "no file";
    for (size_t i = 0; i < m_handles.size(); ++i)
    {
        if (m_handles[i] == file)
            return "file #" + Number(static_cast<uint32_t>(i + 1));
    }
    m_handles.push_back(file);
    return "file #" + Number(static_cast<uint32_t>(m_handles.size()));
}

int32_t CTracingFileSystem::Read(void* pOutput, int32_t nSize, FileHandle_t file)
{
    // Holding back around the base call drops the system-level file events it causes, since the
    // single hostfs line stands for them. HoldBack does not nest: it is simply cleared afterwards.
    m_pObserver->HoldBack(true);
    const int32_t nRead = CHostFileSystem::Read(pOutput, nSize, file);
    m_pObserver->HoldBack(false);
    const std::string asked = Number(static_cast<uint32_t>(nSize)) + " bytes";
    m_pObserver->Line("hostfs", "Read", HandleName(file).c_str(), asked.c_str(),
                      (Number(static_cast<uint32_t>(nRead)) + " bytes").c_str());
    return nRead;
}

int32_t CTracingFileSystem::Write(const void* pInput, int32_t nSize, FileHandle_t file)
{
    m_pObserver->HoldBack(true);
    const int32_t nWritten = CHostFileSystem::Write(pInput, nSize, file);
    m_pObserver->HoldBack(false);
    const std::string asked = Number(static_cast<uint32_t>(nSize)) + " bytes";
    // Any nonzero count is reported as "written", without comparing it to the size asked for.
    m_pObserver->Line("hostfs", "Write", HandleName(file).c_str(), asked.c_str(), nWritten ? "written" : "failed");
    return nWritten;
}

FileHandle_t CTracingFileSystem::Open(const char* pchFileName, const char* pchOptions, const char* pchPathID)
{
    m_pObserver->HoldBack(true);
    const FileHandle_t file = CHostFileSystem::Open(pchFileName, pchOptions, pchPathID);
    m_pObserver->HoldBack(false);
    // A handle is numbered only when the open succeeded, so failed opens use up no number.
    m_pObserver->Line("hostfs", "Open", pchFileName ? pchFileName : "(null)", pchOptions,
                      file ? HandleName(file).c_str() : "failed");
    return file;
}

void CTracingFileSystem::Close(FileHandle_t file)
{
    // The name is taken before the handle is closed and its slot cleared, so the Close line shows
    // the number the file had.
    const std::string name = HandleName(file);
    m_pObserver->HoldBack(true);
    CHostFileSystem::Close(file);
    m_pObserver->HoldBack(false);
    m_pObserver->Line("hostfs", "Close", name.c_str(), nullptr, "closed");
    // A later open may be given the same handle: it gets a number of its own.
    for (FileHandle_t& handle : m_handles)
    {
        // Matching slots are set to null rather than erased, which keeps the numbers of other open
        // files from shifting.
        if (handle == file)
            handle = nullptr;
    }
}

uint32_t CTracingFileSystem::Size(FileHandle_t file)
{
    m_pObserver->HoldBack(true);
    const uint32_t cubSize = CHostFileSystem::Size(file);
    m_pObserver->HoldBack(false);
    m_pObserver->Line("hostfs", "Size", HandleName(file).c_str(), nullptr, (Number(cubSize) + " bytes").c_str());
    return cubSize;
}

bool CTracingFileSystem::FileExists(const char* pchFileName, const char* pchPathID)
{
    m_pObserver->HoldBack(true);
    const bool bExists = CHostFileSystem::FileExists(pchFileName, pchPathID);
    m_pObserver->HoldBack(false);
    // A null file name prints as (null) instead of being passed to the format.
    m_pObserver->Line("hostfs", "FileExists", pchFileName ? pchFileName : "(null)", nullptr, bExists ? "yes" : "no");
    return bExists;
}
