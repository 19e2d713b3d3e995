// A host written outside the tree against the installed header and library:
// it links with the library (no loading by name), hands it a file system of
// its own over the C library's files, and runs a copy of the hello example
// from the installed client folder, where the library finds its service.
//
//   consumer CLIENT_DIR INSTALL_DIR      INSTALL_DIR holds the example's files
//
// Exit status 0 when every step did what it should; each failure is printed.
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <installscript/installscript_api.h>
#include <platform/brendo/memalloc.h>

namespace
{

int g_cFailures = 0;

void Check(bool bCondition, const char* pchWhat)
{
    printf("%s: %s\n", bCondition ? "ok" : "FAILED", pchWhat);
    if (!bCondition)
        ++g_cFailures;
}

bool Exists(const char* pchFolder, const char* pchName)
{
    char szPath[4096];
    snprintf(szPath, sizeof(szPath), "%s/%s", pchFolder, pchName);
    struct stat info;
    return stat(szPath, &info) == 0;
}

// Polls IsInstallScriptDone for up to a minute.
bool WaitUntilDone()
{
    for (int i = 0; i < 600; ++i)
    {
        if (IsInstallScriptDone())
            return true;
        const timespec pause = {0, 100 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
    return false;
}

// The host's file system: the C library's files. The library writes paths
// as a script does, with backslashes, which separate folders here too.
class StdioFileSystem : public IHostFileSystem
{
    static const char* SystemPath(const char* pchPath, char* pchOut, size_t cchOut)
    {
        snprintf(pchOut, cchOut, "%s", pchPath);
        for (char* pch = pchOut; *pch; ++pch)
        {
            if (*pch == '\\')
                *pch = '/';
        }
        return pchOut;
    }

public:
    int32_t Read(void* pOutput, int32_t nSize, FileHandle_t file) override
    {
        return static_cast<int32_t>(fread(pOutput, 1, static_cast<size_t>(nSize), static_cast<FILE*>(file)));
    }
    int32_t Write(const void* pInput, int32_t nSize, FileHandle_t file) override
    {
        return fwrite(pInput, 1, static_cast<size_t>(nSize), static_cast<FILE*>(file)) == static_cast<size_t>(nSize);
    }
    FileHandle_t Open(const char* pchFileName, const char* pchOptions, const char*) override
    {
        char szPath[4096];
        return fopen(SystemPath(pchFileName, szPath, sizeof(szPath)), pchOptions);
    }
    void Close(FileHandle_t file) override { fclose(static_cast<FILE*>(file)); }
    void Seek(FileHandle_t file, int32_t nPosition, FileSystemSeek_t seekType) override
    {
        fseek(static_cast<FILE*>(file), nPosition,
              seekType == FILESYSTEM_SEEK_HEAD   ? SEEK_SET
              : seekType == FILESYSTEM_SEEK_TAIL ? SEEK_END
                                                 : SEEK_CUR);
    }
    uint32_t Tell(FileHandle_t file) override { return static_cast<uint32_t>(ftell(static_cast<FILE*>(file))); }
    void Flush(FileHandle_t file) override { fflush(static_cast<FILE*>(file)); }
    uint32_t Size(FileHandle_t file) override
    {
        struct stat info;
        return fstat(fileno(static_cast<FILE*>(file)), &info) == 0 ? static_cast<uint32_t>(info.st_size) : 0;
    }
    bool EndOfFile(FileHandle_t file) override { return feof(static_cast<FILE*>(file)) != 0; }
    bool IsOk(FileHandle_t file) override { return ferror(static_cast<FILE*>(file)) == 0; }
    bool FileExists(const char* pchFileName, const char*) override
    {
        char szPath[4096];
        struct stat info;
        return stat(SystemPath(pchFileName, szPath, sizeof(szPath)), &info) == 0 && S_ISREG(info.st_mode);
    }
};

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
    {
        fprintf(stderr, "usage: consumer CLIENT_DIR INSTALL_DIR\n");
        return 2;
    }
    const char* pchClientDir = argv[1];
    const char* pchInstallDir = argv[2];
    char szScript[4096];
    snprintf(szScript, sizeof(szScript), "%s/installscript.kv", pchInstallDir);
    const uint32_t nAppID = 9001;
    StdioFileSystem fileSystem;

    // english (0), german and french, in a list the host frees.
    int32_t nCount = -1;
    int32_t* pLanguages = GetInstallScriptSupportedLanguages(szScript, &nCount);
    Check(pLanguages && nCount == 3 && pLanguages[0] == 0, "the example provides three languages, english first");
    g_pMemAlloc->Free(pLanguages);

    char szTitle[256] = "";
    Check(GetInstallScriptString(&fileSystem, nAppID, pchInstallDir, szScript, "Strings", "title", szTitle,
                                 sizeof(szTitle)) &&
              strncmp(szTitle, "Hello, installed in /", 21) == 0,
          "the title names the install folder");

    // The calls run in the client folder, from which the library launches
    // bin/KorvaService.
    Check(chdir(pchClientDir) == 0, "the client folder is entered");
    Check(RunInstallScript(&fileSystem, nAppID, pchInstallDir, szScript), "RunInstallScript succeeds");
    Check(WaitUntilDone(), "the service ends");
    Check(Exists(pchInstallDir, "cfg/hello.cfg"), "the template is written");
    Check(Exists(pchInstallDir, "runtime-setup.log"), "the service ran the deferred setup program");
    Check(!Exists(pchInstallDir, "runprocess.kvt"), "the service finished the deferred-run file");

    Check(!RunInstallScriptCleanUp(&fileSystem, nAppID, pchInstallDir, szScript), "every undo step succeeds");
    Check(WaitUntilDone(), "the service ends after the uninstall");
    Check(!Exists(pchInstallDir, "cfg/hello.cfg"), "the uninstall deletes the written file");
    Check(Exists(pchInstallDir, "hello-uninstalled.log"), "the service ran the uninstall program");
    return g_cFailures == 0 ? 0 : 1;
}
