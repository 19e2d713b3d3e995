// A host file system over the C runtime's files, for hosts that have none of
// their own: installscript-host and the tests. File names are used as given,
// relative to the current folder ('\' and '/' both separate folders); path
// identifiers are accepted and play no part. Open takes an fopen mode ("rb",
// "w+b", ...) and gives null on failure, also at once for anything but a
// regular file (a folder, a FIFO, a device); Write answers nonzero only when
// every byte was written; FileExists is true only for a regular file.
// Every operation accepts a null handle and does nothing with it.
#pragma once

#include "platform/hostinterfaces.h"

class CHostFileSystem : public IHostFileSystem
{
public:
    int32_t Read(void* pOutput, int32_t nSize, FileHandle_t file) override;
    int32_t Write(const void* pInput, int32_t nSize, FileHandle_t file) override;
    FileHandle_t Open(const char* pchFileName, const char* pchOptions, const char* pchPathID) override;
    void Close(FileHandle_t file) override;
    void Seek(FileHandle_t file, int32_t nPosition, FileSystemSeek_t seekType) override;
    uint32_t Tell(FileHandle_t file) override;
    void Flush(FileHandle_t file) override;
    uint32_t Size(FileHandle_t file) override;
    bool EndOfFile(FileHandle_t file) override;
    bool IsOk(FileHandle_t file) override;
    bool FileExists(const char* pchFileName, const char* pchPathID) override;
};
