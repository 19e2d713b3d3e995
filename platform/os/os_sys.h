// Inside the operating-system layer: the system's own calls behind the
// operations that the layer reports to the operation trace
// (platform/brendo/trace.h). Each implementation of the layer defines these;
// os_trace.cpp defines the operations of os.h of the same names over them,
// each reporting what it did, so the trace is told in one place for both
// systems. Calls inside the layer that should not be reported use these.
#pragma once

#include <stdint.h>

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

// The path a file was opened with, for reports.
const char* FilePath(File* pFile);

#if !KORVA_PLATFORM_WINDOWS
// POSIX: opens a path (in either spelling) with open(2) flags, without
// blocking, and keeps the descriptor only when it is a regular file, its facts
// in *pst when given; -1 otherwise, with errno saying why (EISDIR for a
// folder, EACCES for a FIFO, a device or a socket). Nothing is read, written
// or cut before the type is known (O_TRUNC aside, which a caller does not pass).
int OpenRegularFile(const char* pchPath, int nFlags, struct stat* pst);
#endif

namespace sys
{
bool FileExists(const char* pchPath);
File* OpenFileForReading(const char* pchPath);
File* CreateFileForWriting(const char* pchPath);
File* OpenFileForHolding(const char* pchPath);
FILE* OpenStream(const char* pchPath, const char* pchMode);
bool ReadFile(File* pFile, void* pDest, uint32_t cubToRead, uint32_t* pcubRead);
bool WriteFile(File* pFile, const void* pSrc, uint32_t cubToWrite, uint32_t* pcubWritten);
Module* LoadModule(const char* pchPath);
bool CopyFile(const char* pchExistingPath, const char* pchNewPath);
long CreateDirectory(const char* pchPath);
bool DeleteFile(const char* pchPath);
bool MoveFileReplacing(const char* pchFrom, const char* pchTo);
uint32_t GetFileAttributes(const char* pchPath);
bool SetFileAttributes(const char* pchPath, uint32_t dwAttributes);
long FindFirstFile(const char* pchPattern, Find** phFind, FindData* pData);
Process* LaunchService(const char* pchFile, const char* pchParameters);
bool RunProcessAndWait(const char* pchProgram, const char* pchCommandLine, uint32_t* pdwExitCode);
bool SetEnvironmentVariable(const char* pchName, const char* pchValue);
} // namespace sys

} // namespace os
