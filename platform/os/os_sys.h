// Inside the operating-system layer: the part of each call that differs
// between systems. The portable front (os.cpp, os_environment.cpp,
// os_fileops.cpp, os_machine.cpp, os_process.cpp, os_registry.cpp) defines every
// call of os.h once: its fault point, its argument checks, the work both
// systems share and its report to the operation trace. It then hands over to
// the functions below, which os_posix_*.cpp and os_win_*.cpp define. They are
// called only with arguments the front has checked: paths converted into the
// system's form, open objects that are not null.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include "platform/os/os.h"

#if !KORVA_PLATFORM_WINDOWS
struct stat;
#endif

namespace os
{

// The error of the calling thread's last failed system call, in Windows
// numbering: GetLastError on Windows, errno translated on POSIX.
long LastSystemResult();

// The calling thread's last error as the system keeps it (GetLastError,
// errno), to be put back unchanged with SetThreadError.
int GetThreadError();
void SetThreadError(int nError);

// A path in the form the system's own calls take, made by the front with
// ToSystemPath: never longer than MAX_PATH_CHARS.
struct SystemPath
{
    char sz[MAX_PATH_CHARS + 1];
};

// Converts a caller's path; false when it is null or too long.
bool MakeSystemPath(const char* pchPath, SystemPath* pPath);

// The system's handle of an open file.
#if KORVA_PLATFORM_WINDOWS
typedef void* SystemFile; // a HANDLE
#else
typedef int SystemFile; // a descriptor
#endif

struct File
{
    SystemFile hFile;
    char szPath[MAX_PATH_CHARS + 1]; // as the caller gave it, for reports
};

// The path a file was opened with, for reports.
const char* FilePath(File* pFile);

// HRESULTs of the known-folder query; the sign bit makes them failures.
const long RESULT_E_FAIL = static_cast<long>(static_cast<int32_t>(0x80004005u));
const long RESULT_E_INVALIDARG = static_cast<long>(static_cast<int32_t>(0x80070057u));

// Copies text into a caller's buffer of cchOut characters, cut to fit and
// terminated; nothing when the buffer is null or empty.
void CopyTextCut(char* pchOut, uint32_t cchOut, const char* pchText);

#if !KORVA_PLATFORM_WINDOWS
// POSIX: opens a path (in either spelling) with open(2) flags, without
// blocking, and keeps the descriptor only when it is a regular file, its facts
// in *pst when given; -1 otherwise, with errno saying why (EISDIR for a
// folder, EACCES for a FIFO, a device or a socket). Nothing is read, written
// or cut before the type is known (O_TRUNC aside, which a caller does not pass).
int OpenRegularFile(const char* pchPath, int nFlags, struct stat* pst);

// POSIX: one flock (LOCK_SH or LOCK_EX) tried without waiting; false when
// another open holds a lock that stands in its way.
bool TryLock(int fd, int nOperation);

// POSIX: closes a descriptor that is of no use, keeping the error that made
// it so; false, for the caller to answer with.
bool CloseKeepingError(int fd);
#endif

// What every system's open listing begins with: why FindNextFile last
// answered false, kept by the front.
struct FindState
{
    long lNextResult;
};

inline FindState* StateOf(Find* hFind)
{
    return reinterpret_cast<FindState*>(hFind);
}

namespace sys
{

// ----------------------------------------------------- paths and files ---
bool GetFullPathName(const SystemPath& path, char* pchOut, int cchOut);
bool FileExists(const SystemPath& path);
bool SetCurrentFolder(const SystemPath& path);
bool IsTerminal(FILE* pFile);

// The three ways the layer opens a file (see os.h): false when the file
// cannot be had, with the thread's error saying why.
enum FileOpening
{
    OPEN_FOR_READING,
    CREATE_FOR_WRITING,
    OPEN_FOR_HOLDING,
};
bool OpenFile(const SystemPath& path, FileOpening eOpening, SystemFile* phFile);
void CloseFile(SystemFile hFile);
uint32_t GetFileSize(SystemFile hFile);
bool ReadFile(SystemFile hFile, void* pDest, uint32_t cubToRead, uint32_t* pcubRead);
bool WriteFile(SystemFile hFile, const void* pSrc, uint32_t cubToWrite, uint32_t* pcubWritten);
bool FlushFileBuffers(SystemFile hFile);
FILE* OpenStream(const SystemPath& path, const char* pchMode);
bool IsFileHeld(const SystemPath& path);
bool IsFileAtPath(SystemFile hFile, const SystemPath& path);

// ------------------------------------------------------------- modules ---
// A failed load or look-up writes the system's text of why into pchError.
Module* LoadModule(const SystemPath& path, char* pchError, int cchError);
void* GetModuleSymbol(Module* pModule, const char* pchName, char* pchError, int cchError);
void FreeModule(Module* pModule);
// The path of the running executable; false when it does not fit.
bool GetExecutablePath(char* pchOut, int cchOut);

// --------------------------------------------------------- environment ---
// Names are not empty; the expansion's source is shorter than the limit.
bool SetEnvironmentVariable(const char* pchName, const char* pchValue);
bool GetEnvironmentVariable(const char* pchName, char* pchOut, uint32_t cchOut);
uint32_t ExpandEnvironmentStrings(const char* pchSrc, char* pchDest, uint32_t cchDest);
// pchPath is an emptied buffer of MAX_PATH_CHARS + 1 characters.
long GetKnownFolder(int nFolder, char* pchPath);

// ------------------------------------------------ file and folder work ---
bool CopyFile(const SystemPath& from, const SystemPath& to);
long CreateDirectory(const SystemPath& path);
bool DeleteFile(const SystemPath& path);
bool MoveFileReplacing(const SystemPath& from, const SystemPath& to);
uint32_t GetFileAttributes(const SystemPath& path);
bool SetFileAttributes(const SystemPath& path, uint32_t dwAttributes);
bool IsLink(const SystemPath& path);
bool GetFileIdentity(const SystemPath& path, FileIdentity* pIdentity);
// The first name of a listing; the listing's FindState is the front's to fill.
long FindFirstFile(const SystemPath& pattern, Find** phFind, FindData* pData);
// RESULT_SUCCESS with the next name, else why there is none.
long FindNextFile(Find* hFind, FindData* pData);
void FindClose(Find* hFind);

// ------------------------------------------------------- machine facts ---
// *pVersion is zeroed; cchOut is not 0; the other pointers are not null.
bool GetVersionEx(OSVersion* pVersion);
bool GetSystemDirectory(char* pchOut, uint32_t cchOut);
bool GetFileVersionInfo(const SystemPath& path, void* pData, uint32_t cubData);
bool VerQueryValue(const void* pBlock, const char* pchSubBlock, void** ppValue, uint32_t* pcubValue);

// ----------------------------------------------------------- processes ---
bool IsProcessRunning(uint32_t nProcessID);
uint32_t GetCurrentProcessId();
PFNSetDllDirectory GetSetDllDirectory();
PFNIsUserAnAdmin GetIsUserAnAdmin();

// Called by each call of the launch section before its work: POSIX reaps the
// children whose handles were closed while they ran and that have ended since
// (see os.h); Windows has nothing to do.
void ReapEndedChildren();

// The file is not empty. pchProgram is the program as the caller gave it,
// program the same path in the system's form.
Process* LaunchService(const SystemPath& file, const char* pchParameters);
bool RunProcessAndWait(const char* pchProgram, const SystemPath& program, const char* pchCommandLine,
                       uint32_t* pdwExitCode);
WaitResult WaitForProcess(Process* pProcess, uint32_t nMilliseconds);
uint32_t GetProcessID(Process* pProcess);
// Lets go of the process and releases the object.
void CloseProcess(Process* pProcess);

// ------------------------------------------------------------ registry ---
// The root is one of the three and phKey is not null (and null already).
long RegOpenKeyEx(RegistryHive eHive, const char* pchSubKey, uint32_t samDesired, RegKey** phKey);
long RegCreateKeyEx(RegistryHive eHive, const char* pchSubKey, uint32_t samDesired, RegKey** phKey);
long RegOpenKey(RegistryHive eHive, const char* pchSubKey, RegKey** phKey);
long RegQueryValueEx(RegKey* hKey, const char* pchValueName, uint32_t* pdwType, void* pData, uint32_t* pcbData);
long RegSetValueEx(RegKey* hKey, const char* pchValueName, uint32_t dwType, const void* pData, uint32_t cbData);
long RegDeleteValue(RegKey* hKey, const char* pchValueName);
long SHDeleteKey(RegKey* hKey, const char* pchSubKey);
long RegQueryInfoKey(RegKey* hKey, uint32_t* pcSubKeys, uint32_t* pcchMaxSubKeyLen, uint32_t* pcValues,
                     uint32_t* pcchMaxValueNameLen, uint32_t* pcbMaxValueLen);
long RegEnumKeyEx(RegKey* hKey, uint32_t dwIndex, char* pchName, uint32_t* pcchName);
long RegEnumValue(RegKey* hKey, uint32_t dwIndex, char* pchName, uint32_t* pcchName, uint32_t* pdwType, void* pData,
                  uint32_t* pcbData);
long RegCloseKey(RegKey* hKey);
// pchOut is an emptied buffer of cchOut characters, cchOut not 0.
bool GetRegistryStorePath(char* pchOut, int cchOut);

} // namespace sys

} // namespace os
