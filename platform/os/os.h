// The operating-system layer: the only way code outside platform/ reaches the
// system. Each function does what the Windows call of the same name does; the
// Windows build makes exactly that call, and the POSIX build imitates it
// wherever the library could see a difference.
//
// Paths: both '\' and '/' separate folders. The POSIX build turns '\' into '/'
// before it touches the file system; an absolute path there begins with '/'.
#pragma once

#include <stdint.h>

namespace os
{

// ----------------------------------------------------------------- files ---
// An open file. Opens share nothing: while one opener holds a file, every
// other open of it fails, as a Windows open with no share mode does. (POSIX
// imitates this with an exclusive advisory lock, so only openers that go
// through this layer are kept out.)
struct File;

// Opens an existing file for reading (GENERIC_READ, OPEN_EXISTING, normal
// attributes); null when it cannot be opened.
File* OpenFileForReading(const char* pchPath);

// Creates a file for writing, truncating one that exists (GENERIC_WRITE,
// CREATE_ALWAYS, normal attributes); null when it cannot be opened.
File* CreateFileForWriting(const char* pchPath);

// The low 32 bits of the file's size.
uint32_t GetFileSize(File* pFile);

// One read call of up to cubToRead bytes; *pcubRead gets the count read.
bool ReadFile(File* pFile, void* pDest, uint32_t cubToRead, uint32_t* pcubRead);

// One write call; *pcubWritten gets the count written.
bool WriteFile(File* pFile, const void* pSrc, uint32_t cubToWrite, uint32_t* pcubWritten);

bool FlushFileBuffers(File* pFile);

void CloseFile(File* pFile);

// The longest path the file calls take, in characters without the terminator.
enum { MAX_PATH_CHARS = 259 };

// --------------------------------------------------------------- modules ---
struct Module;

// Loads a shared library by file name (LoadLibraryA / dlopen); null on failure.
Module* LoadModule(const char* pchPath);

// The address of an exported symbol (GetProcAddress / dlsym), or null.
void* GetModuleSymbol(Module* pModule, const char* pchName);

void FreeModule(Module* pModule);

// Why the last LoadModule or GetModuleSymbol failed, for messages.
const char* GetModuleError();

// File name of a shared library of this build: "installscript" gives
// "installscript.dll" or "libinstallscript.so".
void FormatModuleFileName(const char* pchBaseName, char* pchOut, int cchOut);

// The folder holding the running executable, without a trailing separator.
bool GetExecutableFolder(char* pchOut, int cchOut);

}  // namespace os
