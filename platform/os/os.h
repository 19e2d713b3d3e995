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
//     layer (in any process). OpenFileForHolding is the one open that shares:
//     see "Holding a file" below.
//   - Only a regular file opens as a file: a folder, a FIFO, a device or a
//     socket is refused at once. POSIX opens without blocking (a FIFO would
//     otherwise hold the open until someone opened its other end) and looks
//     at the type before it reads, writes or cuts anything.
//   - A read or a write is one call: the POSIX build loops over short
//     transfers and interrupted system calls until the whole count has moved,
//     the file has ended (read) or an error stops it.
//
// Each call is defined once, by the layer's portable front (os.cpp,
// os_environment.cpp, os_fileops.cpp, os_machine.cpp, os_process.cpp), which
// checks the arguments, holds the fault points of test builds and reports to
// the operation trace; os_posix*.cpp and os_win*.cpp hold only what differs
// between the systems (os_sys.h).
//
// Some names here are also macros of <windows.h> (FreeModule, CopyFile,
// GetFullPathName, ...); each os_win*.cpp undefines those it defines, and no
// file outside platform/ includes both headers.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include "platform/platform.h"

namespace os
{

// --------------------------------------------------------------- results ---
// The system's error codes that calls of the layer answer with or leave as
// the thread's last error: Windows numbering, on both systems.
enum : long
{
    RESULT_SUCCESS = 0,
    RESULT_FILE_NOT_FOUND = 2,
    RESULT_PATH_NOT_FOUND = 3,
    RESULT_ACCESS_DENIED = 5,
    RESULT_NOT_ENOUGH_MEMORY = 8,
    RESULT_NO_MORE_FILES = 18,
    RESULT_WRITE_FAULT = 29,
    RESULT_SHARING_VIOLATION = 32,
    RESULT_INVALID_PARAMETER = 87,
    RESULT_ALREADY_EXISTS = 183,
    RESULT_FILENAME_EXCED_RANGE = 206,
    RESULT_MORE_DATA = 234,
    RESULT_NO_MORE_ITEMS = 259,
    RESULT_STOPPED_ON_SYMLINK = 681,
    RESULT_KEY_DELETED = 1018,
};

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

// Makes a folder the current folder of the process (SetCurrentDirectoryA;
// chdir, with '\\' taken as '/'). False when it cannot be entered.
bool SetCurrentFolder(const char* pchPath);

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

// Opens a C stream on a regular file (fopen, with an fopen mode); null when it
// cannot be opened. Never waits, and refuses anything but a regular file:
// POSIX opens the path without blocking and looks at its type before the
// stream is made; Windows opens with fopen and keeps the stream only when its
// handle is a disk file (GetFileType).
FILE* OpenStream(const char* pchPath, const char* pchMode);

// True when a C stream is an interactive terminal: on Windows a console (a
// character device whose console mode can be read, so the null device, which
// is a character device too, is none), on POSIX isatty.
bool IsTerminal(FILE* pFile);

// Holding a file, so that other processes can tell that someone works on it.
// A holder shares reading and deletion, nothing else: several holders may
// hold a file at once, the layer's own no-sharing opens above (and with them
// ReadFileToBuffer and WriteBufferToFile) are refused while it is held, and a
// holder is refused while one of those has the file. POSIX holds with a
// shared flock; IsFileHeld tries an exclusive one for an instant, so a holder
// that opens at that instant is refused and should try again a moment later,
// as a Windows opener refused by a probing open would.
//
// What the holder may do with its file: DeleteFile succeeds (on Windows the
// name goes when the last handle is closed, and until then it can be neither
// opened nor made again). Replacing it differs: Windows refuses to move
// another file over a file that is open, even by an opener that shares
// deletion (MoveFileReplacing fails), while POSIX replaces it and the holder
// goes on holding the old file, which no longer has the name. So a holder
// that replaces its file holds the new file first, tries the move, and only
// when it is refused lets go of the old file and moves again: the hold on the
// new file follows it to the name, and the name is unheld only between the
// two steps, on Windows.

// Opens an existing regular file for reading and holds it until CloseFile
// (CreateFileA: GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
// OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL; POSIX: opened without blocking, so a
// FIFO never hangs the caller, anything but a regular file refused, then a
// shared flock tried without waiting); null when it cannot be had.
File* OpenFileForHolding(const char* pchPath);

// Whether some opener holds the file now: an open with share mode 0 is refused
// with ERROR_SHARING_VIOLATION (POSIX: an exclusive flock cannot be had, tried
// without waiting). False when the file is missing or not a regular file;
// never blocks.
bool IsFileHeld(const char* pchPath);

// Whether the path names the open file itself, not another file made under
// its name since it was opened (GetFileInformationByHandle: the same volume
// and file index; POSIX: the same device and inode). False when it does not
// exist.
bool IsFileAtPath(File* pFile, const char* pchPath);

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

// -------------------------------------------------------------- registry ---
// The registry. On Windows these are the registry calls themselves. On POSIX
// they work on the registry store: one text file in the REGEDIT4 format that
// registry editors export and import, named by the environment variable
// KORVA_REGISTRY_FILE, else $XDG_DATA_HOME/korva/registry.reg (XDG_DATA_HOME
// defaulting to ~/.local/share). Key and value names compare without regard
// to case, as on Windows, and keep the spelling they were created with.
//
// Each open key holds the store's lock until it is closed: the open reads the
// store and the journal of changes beside it, the calls made with the key
// change them in memory, and the close of the last open key appends the
// change to the journal and flushes it (once the journal outgrows the store,
// it writes a new store beside the old one instead, flushes it and renames it
// over the old one). So an open-act-close is one atomic change: a process
// killed or a power cut at any moment leaves the old or the new registry,
// and two processes never lose each other's writes. Keys opened while another
// key of the same process is open share that process's hold on the store. A
// store path that is a symbolic link is read and written where it points.
//
// The root keys always exist. A store file that cannot be read (another
// first line than REGEDIT4, a line the format does not allow, a journal
// record that does not read) is reported on the warning channel and refused:
// every open fails until it is mended, and it is never written over.
//
// Results are the system's error codes (see "results" above).

// The root keys that can be reached.
enum RegistryHive
{
    HIVE_LOCAL_MACHINE = 0,
    HIVE_CURRENT_USER = 1,
    HIVE_CLASSES_ROOT = 2,
};

// Access masks (the Windows values).
enum : uint32_t
{
    ACCESS_KEY_QUERY_VALUE = 0x0001,
    ACCESS_KEY_ENUMERATE_SUB_KEYS = 0x0008,
    ACCESS_KEY_READ = 0x20019,
    ACCESS_KEY_ALL_ACCESS = 0xF003F,
};

// Value types (the Windows numbers). The store keeps the four apart.
enum : uint32_t
{
    REGTYPE_NONE = 0,
    REGTYPE_SZ = 1,
    REGTYPE_EXPAND_SZ = 2,
    REGTYPE_BINARY = 3,
    REGTYPE_DWORD = 4,
};

// An open registry key.
struct RegKey;

// Opens an existing key below a root (RegOpenKeyExA, no registry-view flags).
long RegOpenKeyEx(RegistryHive eHive, const char* pchSubKey, uint32_t samDesired, RegKey** phKey);

// Opens a key, creating it and every missing key on its path (RegCreateKeyExA:
// no class, REG_OPTION_NON_VOLATILE, default security).
long RegCreateKeyEx(RegistryHive eHive, const char* pchSubKey, uint32_t samDesired, RegKey** phKey);

// Opens an existing key with the default access (RegOpenKeyA).
long RegOpenKey(RegistryHive eHive, const char* pchSubKey, RegKey** phKey);

// Reads a value (RegQueryValueExA): its type, and its bytes into pData when
// given, *pcbData holding the room on entry and the size on return.
// RESULT_MORE_DATA when the room is too small.
long RegQueryValueEx(RegKey* hKey, const char* pchValueName, uint32_t* pdwType, void* pData, uint32_t* pcbData);

// Writes a value of a type (RegSetValueExA); "" or null names the unnamed value.
long RegSetValueEx(RegKey* hKey, const char* pchValueName, uint32_t dwType, const void* pData, uint32_t cbData);

// Deletes a value (RegDeleteValueA).
long RegDeleteValue(RegKey* hKey, const char* pchValueName);

// Deletes a sub-key with all its values and sub-keys (SHDeleteKeyA); "" is
// the open key itself.
long SHDeleteKey(RegKey* hKey, const char* pchSubKey);

// Facts about a key (RegQueryInfoKeyA); null pointers ask for nothing. Name
// lengths are in characters without the terminator.
long RegQueryInfoKey(RegKey* hKey, uint32_t* pcSubKeys, uint32_t* pcchMaxSubKeyLen, uint32_t* pcValues,
                     uint32_t* pcchMaxValueNameLen, uint32_t* pcbMaxValueLen);

// The name of the sub-key at an index (RegEnumKeyExA): *pcchName holds the
// room in characters on entry and the name's length on return.
// RESULT_NO_MORE_ITEMS past the last one.
long RegEnumKeyEx(RegKey* hKey, uint32_t dwIndex, char* pchName, uint32_t* pcchName);

// The name, type and (when pData is given) data of the value at an index
// (RegEnumValueA), lengths as for RegEnumKeyEx and RegQueryValueEx.
long RegEnumValue(RegKey* hKey, uint32_t dwIndex, char* pchName, uint32_t* pcchName, uint32_t* pdwType, void* pData,
                  uint32_t* pcbData);

// Closes a key (RegCloseKey); on POSIX the close of the last open key of the
// process writes the store when it changed and releases it, and answers
// RESULT_WRITE_FAULT when that write failed (the changes are then lost).
long RegCloseKey(RegKey* hKey);

// The file of the registry store (POSIX); "" on Windows.
bool GetRegistryStorePath(char* pchOut, int cchOut);

// ------------------------------------------------------------ processes ---
// Whether the process with this ID is running: OpenProcess with
// PROCESS_QUERY_INFORMATION and no inheritance, GetExitCodeProcess yielding
// STILL_ACTIVE, the handle always closed. POSIX: kill(pid, 0) succeeds.
bool IsProcessRunning(uint32_t nProcessID);

// The calling process's ID (GetCurrentProcessId; getpid).
uint32_t GetCurrentProcessId();

// SetDllDirectoryA, looked up in "kernel32" at run time: adds a folder to the
// search path of the libraries that loaded libraries load; null resets it.
// Null where the system has no such call; POSIX has none.
typedef bool (*PFNSetDllDirectory)(const char* pchFolder);
PFNSetDllDirectory GetSetDllDirectory();

// ---------------------------------------------------------- environment ---
// Environment variables of the process. Names compare without regard to case,
// as on Windows: on POSIX, setting a name replaces a variable whose name
// differs only in case.

// Sets a variable (SetEnvironmentVariableA); a null value removes it.
bool SetEnvironmentVariable(const char* pchName, const char* pchValue);

// Reads a variable (GetEnvironmentVariableA) into a buffer, cut to fit and
// terminated; false when it is not set.
bool GetEnvironmentVariable(const char* pchName, char* pchOut, uint32_t cchOut);

// Replaces every %NAME% naming a variable by its value (ExpandEnvironmentStringsA):
// an unset name keeps its %NAME% text, a lone % stays. Writes at most
// cchDest characters with the terminator (cut and terminated when cchDest is
// not 0) and returns the size the whole result needs, terminator included.
// The system's expansion takes sources shorter than 32,767 characters: a
// longer one is refused (0, an empty result), never handed over.
enum
{
    EXPAND_SOURCE_LIMIT_CHARS = 32767,
};
uint32_t ExpandEnvironmentStrings(const char* pchSrc, char* pchDest, uint32_t cchDest);

// ------------------------------------------------------- known folders ---
// The folders a shell knows, by CSIDL number.
enum
{
    FOLDER_PERSONAL = 5,          // the user's documents
    FOLDER_APPDATA = 26,          // the user's roaming application data
    FOLDER_LOCAL_APPDATA = 28,    // the user's local application data
    FOLDER_COMMON_DOCUMENTS = 46, // documents shared by all users
};

// The path of a known folder (SHGetFolderPathA with no window, no token and
// the current path) into a buffer of 260 characters. The result is the
// system's HRESULT: zero or above is success. POSIX: the XDG folders (see
// the README for the table).
long SHGetFolderPath(int nFolder, char* pchPath);

// ------------------------------------------------- file and folder work ---
// Copying, creating and deleting files and folders, and listing a folder.
//
// Where the POSIX build imitates Windows on purpose:
//   - Attributes: a folder is ATTRIBUTE_DIRECTORY; a file whose owner may not
//     write it is ATTRIBUTE_READONLY, any other file ATTRIBUTE_NORMAL. Setting
//     ATTRIBUTE_NORMAL gives the owner write permission back; setting
//     ATTRIBUTE_READONLY takes every write permission away.
//   - A read-only file cannot be deleted or copied over, even by a user whom
//     POSIX would let do it (root): Windows refuses both with access denied.
//   - Listing patterns match names without regard to case, and "*.*" matches
//     every name, also those without a full stop. "." and ".." are listed.

// Attribute bits (the Windows values).
enum : uint32_t
{
    ATTRIBUTE_READONLY = 0x01,
    ATTRIBUTE_DIRECTORY = 0x10,
    ATTRIBUTE_NORMAL = 0x80,
    INVALID_ATTRIBUTES = 0xFFFFFFFF,
};

// Copies a file (CopyFileA with bFailIfExists false): an existing destination
// is replaced, the bytes arrive exactly, and the copy keeps the source's
// attributes and last-write time. Fails for a folder as source, a read-only
// destination, and a destination that is the source itself. A copy that fails
// part way leaves no destination behind. POSIX copies in the kernel where it
// can (copy_file_range) and in large blocks otherwise.
//
// A copy never writes through a link: a destination that is a link (IsLink)
// is refused with RESULT_STOPPED_ON_SYMLINK and stays as it is, whatever it
// leads to (POSIX opens it with O_NOFOLLOW; Windows asks IsLink first).
// Folders on the way to either path may be links. POSIX copies regular files
// only: a FIFO, a device or a socket as source or destination is refused
// without waiting.
bool CopyFile(const char* pchExistingPath, const char* pchNewPath);

// Creates one folder (CreateDirectoryA, default security): RESULT_SUCCESS,
// RESULT_ALREADY_EXISTS when a file or folder of that name exists,
// RESULT_PATH_NOT_FOUND when its parent does not, or another error.
long CreateDirectory(const char* pchPath);

// Deletes a file, not a folder (DeleteFileA).
bool DeleteFile(const char* pchPath);

// Moves a file to another name in the same folder or volume, replacing a file
// there (MoveFileExA with MOVEFILE_REPLACE_EXISTING; POSIX: rename); true on
// success. A process killed during the move leaves the old file or the new
// one under the name. A read-only destination is not replaced (Windows refuses
// it, whoever asks), nor one that is held on Windows (see "Holding a file").
bool MoveFileReplacing(const char* pchFrom, const char* pchTo);

// The attributes of a file or folder (GetFileAttributesA); INVALID_ATTRIBUTES
// when it does not exist or cannot be reached.
uint32_t GetFileAttributes(const char* pchPath);

// Sets the attributes of a file or folder (SetFileAttributesA); only
// ATTRIBUTE_READONLY and ATTRIBUTE_NORMAL change anything on POSIX.
bool SetFileAttributes(const char* pchPath, uint32_t dwAttributes);

// Links: a name that leads to another file or folder. POSIX: a symbolic link.
// Windows: a symbolic link or a junction, that is a reparse point whose tag
// is a name surrogate (or that has no tag, as Wine shows a link of the system
// beneath it); other reparse points (files kept in the cloud, deduplicated
// files) are files and folders like any other.

// Whether the path's last component is a link (POSIX: lstat; Windows: the
// reparse tag that FindFirstFileA lists for the name). What it leads to plays
// no part, and folders on the way may be links. False when nothing of that
// name exists.
bool IsLink(const char* pchPath);

// What a file or folder is, whatever path reaches it: two paths name the same
// one exactly when their identities are equal.
struct FileIdentity
{
    uint64_t nVolume; // POSIX: the device; Windows: the volume serial number
    uint64_t nIndex;  // POSIX: the inode; Windows: the file index
};

inline bool IsSameFile(const FileIdentity& a, const FileIdentity& b)
{
    return a.nVolume == b.nVolume && a.nIndex == b.nIndex;
}

// The identity of the file or folder a path leads to, links followed
// (GetFileInformationByHandle on a handle opened with no access, every kind
// of sharing and FILE_FLAG_BACKUP_SEMANTICS, so folders open too; POSIX:
// stat). False when it cannot be reached.
bool GetFileIdentity(const char* pchPath, FileIdentity* pIdentity);

// One name of a folder listing. The attributes are those of what the name
// leads to on POSIX and of the name itself on Windows; bLink tells a link on
// both (see IsLink).
struct FindData
{
    uint32_t dwFileAttributes;
    bool bLink;
    char szFileName[MAX_PATH_CHARS + 1];
};

// An open folder listing, allocated through g_pMemAlloc; FindClose releases it.
struct Find;

// Starts a listing of the names matching a pattern whose last component may
// hold '*' and '?' (FindFirstFileA) and gives the first one: RESULT_SUCCESS
// with *phFind set, RESULT_FILE_NOT_FOUND when nothing matches, or another
// error (the folder is missing or cannot be read) with *phFind null.
long FindFirstFile(const char* pchPattern, Find** phFind, FindData* pData);

// The next name (FindNextFileA); false after the last one, and when the
// listing breaks off.
bool FindNextFile(Find* hFind, FindData* pData);

// Why FindNextFile last answered false (GetLastError after FindNextFileA):
// RESULT_NO_MORE_FILES after the last name, another error when the listing
// broke off before it.
long GetFindNextResult(Find* hFind);

// Ends a listing (FindClose); null is ignored.
void FindClose(Find* hFind);

// -------------------------------------------------------- machine facts ---
// The system's version and the version resources of files, for the
// requirement blocks of scripts. POSIX is no Windows version: every call
// here fails there, so a requirement that asks for a particular Windows
// version or update never matches.

// The version of the running system.
struct OSVersion
{
    uint32_t dwMajorVersion;
    uint32_t dwMinorVersion;
    uint32_t dwBuildNumber;
};

// GetVersionExA with a zeroed OSVERSIONINFOA whose size field is 148: the
// version the system reports to this program (Windows may report an older one
// to programs not declared for the newer). *pVersion is zeroed first, so a
// failed call leaves 0.0.0.
bool GetVersionEx(OSVersion* pVersion);

// The system folder (GetSystemDirectoryA) into cchOut characters; false when
// the call fails or the folder does not fit.
bool GetSystemDirectory(char* pchOut, uint32_t cchOut);

// The version resource of a file (GetFileVersionInfoA, handle 0) into a block
// of cubData bytes; false when the file is missing or has no version resource.
bool GetFileVersionInfo(const char* pchPath, void* pData, uint32_t cubData);

// A value of a version resource read by GetFileVersionInfo (VerQueryValueA):
// "\" (one backslash) is the root block, a VS_FIXEDFILEINFO. *ppValue points
// into pBlock and *pcubValue is its size in bytes.
bool VerQueryValue(const void* pBlock, const char* pchSubBlock, void** ppValue, uint32_t* pcubValue);

// -------------------------------------------------------- process launch ---
// Starting the client's service and the programs it runs, and watching them
// end.
//
// Where the POSIX build imitates Windows on purpose:
//   - A process handle is the child's ID. The child stays unreaped (a zombie)
//     until a wait sees it end; a handle closed while its child still runs
//     hands the child to the layer, which reaps it in a later call of this
//     section once it has ended, so no child is left a zombie for long.
//   - A command line is one text, as on Windows: it is split into arguments
//     by the Windows command-line rules (SplitCommandLine) before exec.
//   - There is no shell module, so GetIsUserAnAdmin finds nothing.

// The client's service executable, relative to the current folder.
const char* const SERVICE_EXECUTABLE = KORVA_PLATFORM_WINDOWS ? "bin\\KorvaService.exe" : "bin/KorvaService";

// A started process, allocated through g_pMemAlloc; CloseProcess releases it.
struct Process;

// ShellExecuteExA with a zeroed record: SEE_MASK_NOCLOSEPROCESS, no window,
// verb "open", the file and parameters, no folder, SW_HIDE. The process, or
// null when it could not be started. POSIX: the file (relative to the current
// folder unless absolute) is executed with argv[0] the file and the
// parameters split by SplitCommandLine as the further arguments.
Process* LaunchService(const char* pchFile, const char* pchParameters);

// Starts a program with a command line and waits for it to end
// (CreateProcessA with the program and a copy of the command line, no
// inherited handles; WaitForSingleObject without time-out;
// GetExitCodeProcess). An empty command line starts the program with its own
// path as the command line, as a null one does on Windows. False when the
// program could not be started. POSIX: argv is the command line split by
// SplitCommandLine, argv[0] included, and the program is executed from its
// path; the exit code is the exit status, or 128 plus the signal number of a
// child that a signal ended.
bool RunProcessAndWait(const char* pchProgram, const char* pchCommandLine, uint32_t* pdwExitCode);

enum WaitResult
{
    WAIT_PROCESS_ENDED,
    WAIT_PROCESS_TIMEOUT,
    WAIT_PROCESS_FAILED,
};

// WaitForSingleObject on the process for at most nMilliseconds. POSIX polls
// waitpid without blocking until the time is up, and reaps the child that has
// ended; a child the system has reaped already (for a host that ignores
// SIGCHLD) counts as ended too. A launch that the system reported as done
// without a process to watch counts as ended.
WaitResult WaitForProcess(Process* pProcess, uint32_t nMilliseconds);

// The ID of the process (GetProcessId); 0 when there is none to name.
uint32_t GetProcessID(Process* pProcess);

// Closes the handle (CloseHandle) and releases the object; null is ignored.
// The process itself goes on running.
void CloseProcess(Process* pProcess);

// How many processes this layer has handed out and not yet had closed.
int GetOpenProcessCount();

// IsUserAnAdmin of the shell, looked up at run time in the already loaded
// module "shell32" (GetModuleHandleA, GetProcAddress); nothing is loaded for
// it. Null when the module or the function is not there; POSIX has none.
typedef bool (*PFNIsUserAnAdmin)();
PFNIsUserAnAdmin GetIsUserAnAdmin();

// Splits a command line into arguments by the Windows rules: arguments are
// separated by blanks and tabs outside double quotes; a double quote starts
// or ends a quoted part (of any argument, which may be empty: "" is an empty
// argument); inside quotes two double quotes give one; backslashes are taken
// as they are unless they come before a double quote, where each pair gives
// one backslash and an odd one left over makes the quote a literal character.
// When pchProgram is given it becomes the first argument and the command line
// gives the rest. The result is one block from g_pMemAlloc, an array of
// *pnArgs pointers and a null after them, followed by the texts; free it with
// g_pMemAlloc->Free. Null when memory runs out.
char** SplitCommandLine(const char* pchProgram, const char* pchCommandLine, int* pnArgs);

} // namespace os
