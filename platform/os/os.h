// The operating-system layer: the only way code outside platform/ reaches the
// system. Each function does what the Windows call it is named after does; the
// Windows build makes exactly that call, with the flags given here, and the
// POSIX build imitates it wherever the library could see a difference.
//
// Where the POSIX build imitates Windows on purpose:
//   - Paths: both '\' and '/' separate folders. The POSIX build turns every
//     '\' into '/' before it touches the file system; an absolute path there
//     begins with '/'. Paths longer than MAX_PATH_CHARS fail, as the Windows
//     calls that take 8-bit text do; they are never cut to fit.
//   - Files are opened without sharing: while one opener holds a file, every
//     other open of it fails, as a Windows open with share mode 0 does. POSIX
//     takes an exclusive advisory lock (flock) right after the open and before
//     anything is truncated, so a refused opener leaves the file as it was.
//     Being advisory, the lock keeps out only openers that go through this
//     layer (in any process).
//   - A folder cannot be opened as a file.
//   - A read or a write is one call: the POSIX build loops over short
//     transfers and interrupted system calls until the whole count has moved,
//     the file has ended (read) or an error stops it.
//
// Some names here are also macros of <windows.h> (FreeModule,
// GetFullPathName); os_win.cpp undefines them, and no other file includes
// both headers.
#pragma once

#include <stdint.h>

#include "platform/platform.h"

namespace os
{

// ----------------------------------------------------------------- paths ---

// The longest path the file calls take, in characters without the terminator.
enum
{
    MAX_PATH_CHARS = 259
};

// The separator this system writes when it composes a path.
const char PATH_SEPARATOR = KORVA_PLATFORM_WINDOWS ? '\\' : '/';

// Copies a path into the form the system's own calls take ('\' becomes '/' on
// POSIX; unchanged on Windows). False when it does not fit in cchOut bytes.
bool ToSystemPath(const char* pchPath, char* pchOut, int cchOut);

// The absolute form of a path (GetFullPathNameA): a relative path is taken
// from the current folder, and "." and ".." are resolved by the text alone, so
// the path need not exist. False when the result does not fit in cchOut bytes.
bool GetFullPathName(const char* pchPath, char* pchOut, int cchOut);

// True when the path names an existing file, not a folder or a device
// (GetFileAttributesA).
bool FileExists(const char* pchPath);

// ----------------------------------------------------------------- files ---
// An open file, allocated through g_pMemAlloc; CloseFile releases it.
struct File;

// Opens an existing file for reading (CreateFileA: GENERIC_READ, share mode 0,
// OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL); null when it cannot be opened.
File* OpenFileForReading(const char* pchPath);

// Creates a file for writing, truncating one that exists (CreateFileA:
// GENERIC_WRITE, share mode 0, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL); null
// when it cannot be opened, in which case an existing file is left untouched.
File* CreateFileForWriting(const char* pchPath);

// The low 32 bits of the file's size (GetFileSize); 0xFFFFFFFF when the size
// cannot be taken.
uint32_t GetFileSize(File* pFile);

// One read of up to cubToRead bytes at the file position (ReadFile); at the
// end of the file it succeeds with 0. *pcubRead (when not null) gets the count
// read, also on failure.
bool ReadFile(File* pFile, void* pDest, uint32_t cubToRead, uint32_t* pcubRead);

// One write of cubToWrite bytes at the file position (WriteFile). *pcubWritten
// (when not null) gets the count written, also on failure.
bool WriteFile(File* pFile, const void* pSrc, uint32_t cubToWrite, uint32_t* pcubWritten);

// Puts everything written so far on the disk (FlushFileBuffers).
bool FlushFileBuffers(File* pFile);

// Closes the file (CloseHandle) and releases the object; null is ignored.
void CloseFile(File* pFile);

// --------------------------------------------------------------- modules ---
// A loaded shared library.
struct Module;

// Loads a shared library by file name (LoadLibraryA; dlopen with RTLD_NOW and
// RTLD_LOCAL); null on failure.
Module* LoadModule(const char* pchPath);

// The address of an exported function or variable (GetProcAddress; dlsym), or
// null when there is none.
void* GetModuleSymbol(Module* pModule, const char* pchName);

// Unloads a library (FreeLibrary; dlclose); null is ignored.
void FreeModule(Module* pModule);

// Why the last LoadModule or GetModuleSymbol failed, as one line for messages
// (the system's own text). Kept in a static buffer until the next failure.
const char* GetModuleError();

// File name of a shared library of this build: "installscript" gives
// "installscript.dll" or "libinstallscript.so". Cut to fit, always terminated.
void FormatModuleFileName(const char* pchBaseName, char* pchOut, int cchOut);

// The folder holding the running executable (GetModuleFileNameA; the link
// /proc/self/exe), without a trailing separator. False when it does not fit.
bool GetExecutableFolder(char* pchOut, int cchOut);

} // namespace os
