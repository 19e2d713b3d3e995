// The standalone host file system: each handle is a C stream opened with the
// caller's mode. A null handle is answered with "nothing": no bytes, no size,
// no file.
#include "platform/hostfs/hostfilesystem.h"

#include <stdio.h>

#include "platform/os/os.h"

static FILE* Stream(FileHandle_t file)
{
    return static_cast<FILE*>(file);
}

// An fopen mode: 'r', 'w' or 'a', then at most one each of '+', 'b' and 't'.
// Anything else is refused here, since some C runtimes end the process on a
// mode they do not know instead of failing the open.
static bool IsValidMode(const char* pchMode)
{
    if (pchMode[0] != 'r' && pchMode[0] != 'w' && pchMode[0] != 'a')
        return false;
    bool bPlus = false, bBinary = false, bText = false;
    for (const char* pch = pchMode + 1; *pch; ++pch)
    {
        bool* pbSeen = (*pch == '+') ? &bPlus : (*pch == 'b') ? &bBinary : (*pch == 't') ? &bText : nullptr;
        if (!pbSeen || *pbSeen)
            return false;
        *pbSeen = true;
    }
    return !(bBinary && bText);
}

int32_t CHostFileSystem::Read(void* pOutput, int32_t nSize, FileHandle_t file)
{
    if (!file || !pOutput || nSize <= 0)
        return 0;
    return static_cast<int32_t>(fread(pOutput, 1, static_cast<size_t>(nSize), Stream(file)));
}

int32_t CHostFileSystem::Write(const void* pInput, int32_t nSize, FileHandle_t file)
{
    if (!file || nSize < 0 || (!pInput && nSize > 0))
        return 0;
    if (nSize == 0)
        return 1;
    return fwrite(pInput, 1, static_cast<size_t>(nSize), Stream(file)) == static_cast<size_t>(nSize) ? 1 : 0;
}

FileHandle_t CHostFileSystem::Open(const char* pchFileName, const char* pchOptions, const char* pchPathID)
{
    (void)pchPathID;
    if (!pchFileName || !pchOptions || !IsValidMode(pchOptions))
        return nullptr;

    // Regular files only, and the open never waits: a FIFO in a template's
    // place would otherwise hold the run until someone wrote to it.
    char szPath[os::MAX_PATH_CHARS + 1];
    if (!os::ToSystemPath(pchFileName, szPath, sizeof(szPath)))
        return nullptr;
    return os::OpenStream(szPath, pchOptions);
}

void CHostFileSystem::Close(FileHandle_t file)
{
    if (file)
        fclose(Stream(file));
}

void CHostFileSystem::Seek(FileHandle_t file, int32_t nPosition, FileSystemSeek_t seekType)
{
    if (!file)
        return;
    int nOrigin;
    switch (seekType)
    {
        case FILESYSTEM_SEEK_HEAD:
            nOrigin = SEEK_SET;
            break;
        case FILESYSTEM_SEEK_CURRENT:
            nOrigin = SEEK_CUR;
            break;
        case FILESYSTEM_SEEK_TAIL:
            nOrigin = SEEK_END;
            break;
        default:
            return;
    }
    fseek(Stream(file), nPosition, nOrigin);
}

uint32_t CHostFileSystem::Tell(FileHandle_t file)
{
    if (!file)
        return 0;
    const long nPosition = ftell(Stream(file));
    return nPosition < 0 ? 0 : static_cast<uint32_t>(nPosition);
}

void CHostFileSystem::Flush(FileHandle_t file)
{
    if (file)
        fflush(Stream(file));
}

// The size is taken by seeking to the end and back, which also puts pending
// writes into the file first; the read position is kept (the end-of-file
// mark is cleared, as by any seek).
uint32_t CHostFileSystem::Size(FileHandle_t file)
{
    if (!file)
        return 0;
    FILE* pStream = Stream(file);
    const long nPosition = ftell(pStream);
    if (nPosition < 0 || fseek(pStream, 0, SEEK_END) != 0)
        return 0;
    const long nSize = ftell(pStream);
    fseek(pStream, nPosition, SEEK_SET);
    return nSize < 0 ? 0 : static_cast<uint32_t>(nSize);
}

bool CHostFileSystem::EndOfFile(FileHandle_t file)
{
    return !file || feof(Stream(file)) != 0;
}

bool CHostFileSystem::IsOk(FileHandle_t file)
{
    return file && ferror(Stream(file)) == 0;
}

bool CHostFileSystem::FileExists(const char* pchFileName, const char* pchPathID)
{
    (void)pchPathID;
    return pchFileName && os::FileExists(pchFileName);
}
