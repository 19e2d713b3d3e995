// Whole-file transfer between a CUtlTextBuffer and a file: one read or one
// write call through the operating-system layer, with the file opened
// exclusively for the length of the call (or, for a read, open already).
#include <stdint.h>

#include "cobrel/utlbuffer.h"
#include "platform/mortaz/strtools.h"
#include "platform/os/os.h"

namespace
{

// Copies a path for the file calls with every separator turned into '\'.
// A path longer than the file calls take is refused rather than cut, so a
// cut path never names another file.
bool CopyFilePath(const char* pchPath, char (&pchFixedPath)[os::MAX_PATH_CHARS + 1])
{
    if (!pchPath || Q_strlen(pchPath) > os::MAX_PATH_CHARS)
        return false;
    Q_CopyAndFixSlashes(pchPath, pchFixedPath, sizeof(pchFixedPath), '\\');
    return true;
}

} // namespace

bool WriteBufferToFile(CUtlTextBuffer& buf, const char* pchPath, int nFlags)
{
    char pchFixedPath[os::MAX_PATH_CHARS + 1];
    if (!CopyFilePath(pchPath, pchFixedPath))
        return false;

    os::File* pFile = os::CreateFileForWriting(pchFixedPath);
    if (!pFile)
        return false;

    // The bytes from the start of the block up to the write position, in one
    // call; an empty buffer makes an empty file without a call.
    bool bWritten = true;
    const uint32_t cubToWrite = buf.PutPosition() > 0 ? static_cast<uint32_t>(buf.PutPosition()) : 0;
    if (cubToWrite > 0)
    {
        uint32_t cubWritten = 0;
        bWritten = os::WriteFile(pFile, buf.Data(), cubToWrite, &cubWritten) && cubWritten == cubToWrite;
    }

    if (nFlags & WRITE_BUFFER_FLUSH)
        os::FlushFileBuffers(pFile);
    os::CloseFile(pFile);
    return bWritten;
}

bool ReadFileToBuffer(const char* pchPath, CUtlTextBuffer& buf, bool bText)
{
    char pchFixedPath[os::MAX_PATH_CHARS + 1];
    if (!CopyFilePath(pchPath, pchFixedPath))
        return false;

    buf.SetTextMode(bText);

    os::File* pFile = os::OpenFileForReading(pchFixedPath);
    if (!pFile)
        return false;
    const bool bRead = ReadOpenFileToBuffer(pFile, buf, bText);
    os::CloseFile(pFile);
    return bRead;
}

bool ReadOpenFileToBuffer(os::File* pFile, CUtlTextBuffer& buf, bool bText)
{
    buf.SetTextMode(bText);
    if (!pFile)
        return false;

    // The block must hold the whole file; a file too large for the buffer's
    // sizes, or a block that could not be had, fails the read instead of
    // overrunning the block.
    const uint32_t cubFile = os::GetFileSize(pFile);
    if (cubFile >= static_cast<uint32_t>(INT32_MAX))
        return false;
    buf.ReserveBytes(static_cast<int>(cubFile));
    if (buf.Size() < static_cast<int>(cubFile) || (cubFile > 0 && !buf.Data()))
        return false;

    uint32_t cubRead = 0;
    const bool bRead = !buf.Data() || os::ReadFile(pFile, buf.Data(), cubFile, &cubRead);
    if (cubRead > cubFile)
        cubRead = cubFile;

    buf.MovePut(CUtlTextBuffer::SEEK_HEAD, static_cast<int>(cubRead));
    return bRead;
}
