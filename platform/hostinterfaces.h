// The two interfaces a host hands the library: its file system and its
// registry, with the few types their operations take. They sit at the bottom
// of the tree, beside platform.h, so that every layer (the key-value
// documents, the standalone host file system, the library and its public
// header) can name them without reaching up to the library's exports.
// Plain C++ with fixed-width types only: a host compiles this as part of the
// public header.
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
    virtual bool ReadString(RegistryRoot eRoot, const char* pchKey, const char* pchValueName, char* pchOut,
                            uint32_t cubOut) = 0;
    virtual bool ReadDWORD(RegistryRoot eRoot, const char* pchKey, const char* pchValueName, uint32_t* pdwOut) = 0;
    virtual bool ReadBinary(RegistryRoot eRoot, const char* pchKey, const char* pchValueName, void* pOut,
                            uint32_t* pcubOut) = 0;
    virtual bool WriteString(RegistryRoot eRoot, const char* pchKey, const char* pchValueName,
                             const char* pchValue) = 0;
    virtual bool WriteDWORD(RegistryRoot eRoot, const char* pchKey, const char* pchValueName, uint32_t dwValue) = 0;
    virtual bool WriteBinary(RegistryRoot eRoot, const char* pchKey, const char* pchValueName, const void* pData,
                             uint32_t cubData) = 0;
    virtual bool DeleteValue(RegistryRoot eRoot, const char* pchKey, const char* pchValueName) = 0;
    virtual bool DeleteKey(RegistryRoot eRoot, const char* pchKey) = 0;
    virtual bool GetSubKeyInfo(RegistryRoot eRoot, const char* pchKey, uint32_t* pcSubKeys,
                               uint32_t* pcchMaxSubKeyLen) = 0;
    virtual bool GetValueInfo(RegistryRoot eRoot, const char* pchKey, uint32_t* pcValues, uint32_t* pcchMaxValueNameLen,
                              uint32_t* pcbMaxValueLen) = 0;
    virtual int EnumKey(RegistryRoot eRoot, const char* pchKey, uint32_t iIndex, char* pchName, uint32_t cchName) = 0;
    virtual int EnumValue(RegistryRoot eRoot, const char* pchKey, uint32_t iIndex, char* pchName, uint32_t cchName,
                          uint32_t* pdwType) = 0;
};
