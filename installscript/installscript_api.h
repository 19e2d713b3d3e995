// The library's boundary with its hosts: the six exported functions and the
// two interfaces that cross it. A host loads the library at run time, looks
// the functions up by these names and calls them with the C calling
// convention; booleans are one byte.
#pragma once

#include <stdint.h>

// ---------------------------------------------------------------------------
// The host's file system. The host passes its own object into each run; the
// library reads templates and writes generated files through it. The slots
// stand in this order; the library calls Read, Write, Open, Close, Size and
// FileExists.
// ---------------------------------------------------------------------------
typedef void* FileHandle_t;

enum FileSystemSeek_t
{
    FILESYSTEM_SEEK_HEAD = 0,
    FILESYSTEM_SEEK_CURRENT = 1,
    FILESYSTEM_SEEK_TAIL = 2,
};

class IHostFileSystem
{
public:
    // Reads up to nSize bytes; the number read.
    virtual int32_t Read(void* pOutput, int32_t nSize, FileHandle_t file) = 0;
    // Writes nSize bytes; nonzero when all of them were written.
    virtual int32_t Write(const void* pInput, int32_t nSize, FileHandle_t file) = 0;
    // Opens a file with an fopen-style mode ("rb", "w+b"); null on failure.
    virtual FileHandle_t Open(const char* pchFileName, const char* pchOptions, const char* pchPathID) = 0;
    virtual void Close(FileHandle_t file) = 0;
    virtual void Seek(FileHandle_t file, int32_t nPosition, FileSystemSeek_t seekType) = 0;
    virtual uint32_t Tell(FileHandle_t file) = 0;
    virtual void Flush(FileHandle_t file) = 0;
    // Size in bytes of an open file.
    virtual uint32_t Size(FileHandle_t file) = 0;
    virtual bool EndOfFile(FileHandle_t file) = 0;
    virtual bool IsOk(FileHandle_t file) = 0;
    virtual bool FileExists(const char* pchFileName, const char* pchPathID) = 0;
};

// ---------------------------------------------------------------------------
// Registry access. Every registry read, write and delete of a run goes
// through the current registry interface; a host may install its own with
// SetRegistryInterface. No data and no virtual destructor: the object is the
// host's, and the library never frees it.
// ---------------------------------------------------------------------------
enum RegistryRoot : int32_t
{
    REGISTRY_ROOT_LOCAL_MACHINE = 0,
    REGISTRY_ROOT_CURRENT_USER = 1,
    REGISTRY_ROOT_CLASSES_ROOT = 2,
};

class IRegistryInterface
{
public:
    virtual bool ReadString(RegistryRoot eRoot, const char* pchKey, const char* pchValueName, char* pchOut, uint32_t cubOut) = 0;
    virtual bool ReadDWORD(RegistryRoot eRoot, const char* pchKey, const char* pchValueName, uint32_t* pdwOut) = 0;
    virtual bool ReadBinary(RegistryRoot eRoot, const char* pchKey, const char* pchValueName, void* pOut, uint32_t* pcubOut) = 0;
    virtual bool WriteString(RegistryRoot eRoot, const char* pchKey, const char* pchValueName, const char* pchValue) = 0;
    virtual bool WriteDWORD(RegistryRoot eRoot, const char* pchKey, const char* pchValueName, uint32_t dwValue) = 0;
    virtual bool WriteBinary(RegistryRoot eRoot, const char* pchKey, const char* pchValueName, const void* pData, uint32_t cubData) = 0;
    virtual bool DeleteValue(RegistryRoot eRoot, const char* pchKey, const char* pchValueName) = 0;
    virtual bool DeleteKey(RegistryRoot eRoot, const char* pchKey) = 0;
    virtual bool GetSubKeyInfo(RegistryRoot eRoot, const char* pchKey, uint32_t* pcSubKeys, uint32_t* pcchMaxSubKeyLen) = 0;
    virtual bool GetValueInfo(RegistryRoot eRoot, const char* pchKey, uint32_t* pcValues, uint32_t* pcchMaxValueNameLen, uint32_t* pcbMaxValueLen) = 0;
    virtual int EnumKey(RegistryRoot eRoot, const char* pchKey, uint32_t iIndex, char* pchName, uint32_t cchName) = 0;
    virtual int EnumValue(RegistryRoot eRoot, const char* pchKey, uint32_t iIndex, char* pchName, uint32_t cchName, uint32_t* pdwType) = 0;
};

// ---------------------------------------------------------------------------
// The exports.
// ---------------------------------------------------------------------------
extern "C" {

// Performs the install sections of the script for one application; true when
// every section and the hand-over of deferred executables succeeded.
bool RunInstallScript(IHostFileSystem* pFilesystem, uint32_t nAppID, const char* pchInstallPath, const char* pchScriptPath);

// Undoes what an install recorded; true when at least one undo step failed,
// false when all succeeded or there was nothing to undo.
bool RunInstallScriptCleanUp(IHostFileSystem* pFilesystem, uint32_t nAppID, const char* pchInstallPath, const char* pchScriptPath);

// Copies a localized text of the script into pchOut; always true.
bool GetInstallScriptString(IHostFileSystem* pFilesystem, uint32_t nAppID, const char* pchInstallPath, const char* pchScriptPath,
                            const char* pchSection, const char* pchKey, char* pchOut, uint32_t cubOut);

// The languages the script provides, as ELanguage values; the caller frees the
// array with g_pMemAlloc. Null when pnCount is null.
int32_t* GetInstallScriptSupportedLanguages(const char* pchScriptPath, int32_t* pnCount);

// True when no elevated process launched by a run is still running.
bool IsInstallScriptDone();

// Makes pRegistry the registry of every later run; it must outlive them.
void SetRegistryInterface(IRegistryInterface* pRegistry);

}  // extern "C"

// Types of the exports, for hosts that look them up by name.
typedef bool (*RunInstallScript_t)(IHostFileSystem*, uint32_t, const char*, const char*);
typedef bool (*RunInstallScriptCleanUp_t)(IHostFileSystem*, uint32_t, const char*, const char*);
typedef bool (*GetInstallScriptString_t)(IHostFileSystem*, uint32_t, const char*, const char*, const char*, const char*, char*, uint32_t);
typedef int32_t* (*GetInstallScriptSupportedLanguages_t)(const char*, int32_t*);
typedef bool (*IsInstallScriptDone_t)();
typedef void (*SetRegistryInterface_t)(IRegistryInterface*);
