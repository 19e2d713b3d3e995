// Power cuts during writes of the registry store. A sequence of writes runs
// over a file layer that records every creation, write, truncation, flush,
// rename and removal the store makes. Then, for every point of that
// sequence, the store's folder is built as a power cut there could leave it
// on the disk, in each way the cut could:
//   - each write to a file since that file's last flush kept whole, kept in
//     its first half only, kept as the file's size alone (its bytes zeros),
//     or lost, each write on its own;
//   - each truncation of a file since its last flush kept or lost;
//   - each creation, rename and removal in the folder since the folder's
//     last flush kept or lost, each on its own.
// The store opened from each such folder must read, without a report, as
// the registry after the last acknowledged write or after the write under
// way at the cut; its file must be a REGEDIT4 file that reads on its own;
// and it must take a further write that a later reader finds.

#include "platform/platform.h"

#if !KORVA_PLATFORM_WINDOWS

#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/os/os.h"
#include "platform/os/os_posix_registry_reader.h"
#include "platform/os/os_posix_registry_store.h"
#include "tests/support/registrystore.h"
#include "tests/support/spewcapture.h"
#include "tests/support/tempfolder.h"

namespace
{

// One call the store made on its files, or a mark of the test's.
struct Op
{
    enum Kind
    {
        BEGIN, // the test starts write nWrite
        DONE,  // write nWrite returned success
        CREATE,
        WRITE,
        TRUNCATE,
        SYNC_FILE,
        RENAME,
        UNLINK,
        SYNC_FOLDER,
    } eKind;
    int nFile;         // the file written, truncated, flushed or created
    std::string name;  // CREATE, RENAME (from), UNLINK
    std::string to;    // RENAME
    uint64_t nOffset;  // WRITE: where; TRUNCATE: the size
    std::string bytes; // WRITE
    int nWrite;        // BEGIN, DONE
};

// The file layer that records: every call goes to the system, and every
// call that changes the folder or a file is noted with what it changed.
// Files are numbered as the disk knows them, whatever their names.
struct Recorder
{
    std::string folder;
    std::map<std::string, int> names; // the folder as the running system sees it
    std::map<int, int> fdFiles;       // open descriptors: their file, or -1 for the folder
    int nFiles = 0;
    std::vector<Op> ops;

    static Recorder* s_pThis;

    static Op Note(Op::Kind eKind, int nFile)
    {
        Op op = {eKind, nFile, "", "", 0, "", 0};
        return op;
    }
    std::string NameOf(const char* pchPath) const
    {
        const std::string path = pchPath;
        EXPECT_EQ(path.compare(0, folder.size() + 1, folder + "/"), 0) << path;
        return path.substr(folder.size() + 1);
    }

    static int Open(const char* pchPath, int nFlags, mode_t nMode)
    {
        Recorder& r = *s_pThis;
        struct stat st;
        const bool bExisted = lstat(pchPath, &st) == 0;
        const int fd = open(pchPath, nFlags, nMode);
        if (fd < 0)
            return fd;
        if (pchPath == r.folder)
        {
            r.fdFiles[fd] = -1;
            return fd;
        }
        const std::string name = r.NameOf(pchPath);
        if (!bExisted)
        {
            Op op = Note(Op::CREATE, r.nFiles++);
            op.name = name;
            r.ops.push_back(op);
            r.names[name] = op.nFile;
        }
        else if (nFlags & O_TRUNC)
            r.ops.push_back(Note(Op::TRUNCATE, r.names.at(name)));
        r.fdFiles[fd] = r.names.at(name);
        return fd;
    }
    static ssize_t Write(int fd, const void* pBuffer, size_t cub, off_t nOffset)
    {
        const ssize_t n = pwrite(fd, pBuffer, cub, nOffset);
        if (n > 0)
        {
            Op op = Note(Op::WRITE, s_pThis->fdFiles.at(fd));
            op.nOffset = static_cast<uint64_t>(nOffset);
            op.bytes.assign(static_cast<const char*>(pBuffer), static_cast<size_t>(n));
            s_pThis->ops.push_back(op);
        }
        return n;
    }
    static int Truncate(int fd, off_t cub)
    {
        const int nResult = ftruncate(fd, cub);
        if (nResult == 0)
        {
            Op op = Note(Op::TRUNCATE, s_pThis->fdFiles.at(fd));
            op.nOffset = static_cast<uint64_t>(cub);
            s_pThis->ops.push_back(op);
        }
        return nResult;
    }
    static int Sync(int fd)
    {
        const int nResult = fsync(fd);
        const int nFile = s_pThis->fdFiles.at(fd);
        if (nResult == 0)
            s_pThis->ops.push_back(Note(nFile < 0 ? Op::SYNC_FOLDER : Op::SYNC_FILE, nFile));
        return nResult;
    }
    static int Close(int fd)
    {
        s_pThis->fdFiles.erase(fd);
        return close(fd);
    }
    static int Rename(const char* pchFrom, const char* pchTo)
    {
        Recorder& r = *s_pThis;
        const int nResult = rename(pchFrom, pchTo);
        if (nResult == 0)
        {
            Op op = Note(Op::RENAME, -1);
            op.name = r.NameOf(pchFrom);
            op.to = r.NameOf(pchTo);
            r.ops.push_back(op);
            r.names[op.to] = r.names.at(op.name);
            r.names.erase(op.name);
        }
        return nResult;
    }
    static int Unlink(const char* pchPath)
    {
        Recorder& r = *s_pThis;
        const int nResult = unlink(pchPath);
        if (nResult == 0)
        {
            Op op = Note(Op::UNLINK, -1);
            op.name = r.NameOf(pchPath);
            r.ops.push_back(op);
            r.names.erase(op.name);
        }
        return nResult;
    }
};

Recorder* Recorder::s_pThis = nullptr;

const os::RegistryStoreFileCalls s_recordingCalls = {Recorder::Open,     pread,           Recorder::Write,
                                                     Recorder::Truncate, Recorder::Sync,  Recorder::Close,
                                                     Recorder::Rename,   Recorder::Unlink};

// A scratch folder in memory where the system has one (/dev/shm): flushes
// cost nothing there, and the test makes thousands of them.
std::unique_ptr<CTempFolder> MemoryFolder()
{
    const char* pchWas = getenv("TMPDIR");
    const std::string was = pchWas ? pchWas : "";
    if (access("/dev/shm", W_OK) == 0)
        setenv("TMPDIR", "/dev/shm", 1);
    std::unique_ptr<CTempFolder> pFolder(new CTempFolder());
    if (pchWas)
        setenv("TMPDIR", was.c_str(), 1);
    else
        unsetenv("TMPDIR");
    return pFolder;
}

// The bytes of a file after a change to it, kept as a power cut left it.
enum Kept
{
    KEPT_WHOLE,
    KEPT_LOST,
    KEPT_FIRST_HALF, // the first half of the bytes, the file as long as the whole write made it
    KEPT_SIZE,       // the file as long as the write made it, the bytes never written (zeros)
};

void Apply(std::string* pContent, const Op& op, Kept eKept)
{
    if (eKept == KEPT_LOST)
        return;
    if (op.eKind == Op::TRUNCATE)
    {
        pContent->resize(op.nOffset);
        return;
    }
    const size_t iEnd = op.nOffset + op.bytes.size();
    if (pContent->size() < iEnd)
        pContent->resize(iEnd, '\0');
    const size_t cub = eKept == KEPT_WHOLE ? op.bytes.size() : eKept == KEPT_FIRST_HALF ? op.bytes.size() / 2 : 0;
    pContent->replace(op.nOffset, cub, op.bytes, 0, cub);
}

void ApplyToFolder(std::map<std::string, int>* pNames, const Op& op)
{
    if (op.eKind == Op::CREATE)
        (*pNames)[op.name] = op.nFile;
    else if (op.eKind == Op::RENAME && pNames->count(op.name))
    {
        (*pNames)[op.to] = pNames->at(op.name);
        pNames->erase(op.name);
    }
    else if (op.eKind == Op::UNLINK)
        pNames->erase(op.name);
}

// What the disk holds for sure at a point of the sequence, what may or may
// not have reached it, and which writes were acknowledged and begun.
struct Disk
{
    std::map<std::string, int> names;
    std::map<int, std::string> contents;
    std::vector<Op> folderChanges;
    std::map<int, std::vector<Op>> fileChanges;
    int nDone = 0;
    int nBegun = 0;
};

Disk DiskAt(const Disk& start, const std::vector<Op>& ops, size_t nOps)
{
    Disk disk = start;
    for (size_t i = 0; i < nOps; ++i)
    {
        const Op& op = ops[i];
        switch (op.eKind)
        {
            case Op::BEGIN:
                disk.nBegun = op.nWrite;
                break;
            case Op::DONE:
                disk.nDone = op.nWrite;
                break;
            case Op::CREATE:
            case Op::RENAME:
            case Op::UNLINK:
                disk.folderChanges.push_back(op);
                break;
            case Op::WRITE:
            case Op::TRUNCATE:
                disk.fileChanges[op.nFile].push_back(op);
                break;
            case Op::SYNC_FILE:
                for (const Op& change : disk.fileChanges[op.nFile])
                    Apply(&disk.contents[op.nFile], change, KEPT_WHOLE);
                disk.fileChanges.erase(op.nFile);
                break;
            case Op::SYNC_FOLDER:
                for (const Op& change : disk.folderChanges)
                    ApplyToFolder(&disk.names, change);
                disk.folderChanges.clear();
                break;
        }
    }
    return disk;
}

// Calls fn with the files (name, bytes) of every folder a power cut can
// leave from a disk; the number of folders.
int ForEachCut(const Disk& disk, const std::function<void(const std::map<std::string, std::string>&)>& fn)
{
    std::vector<const Op*> fileChanges;
    for (const auto& changes : disk.fileChanges)
    {
        for (const Op& op : changes.second)
            fileChanges.push_back(&op);
    }
    const size_t nFolderWays = size_t(1) << disk.folderChanges.size();
    int nCuts = 0;
    std::vector<int> kept(fileChanges.size(), 0);
    for (;;)
    {
        std::map<int, std::string> contents = disk.contents;
        for (size_t i = 0; i < fileChanges.size(); ++i)
            Apply(&contents[fileChanges[i]->nFile], *fileChanges[i], static_cast<Kept>(kept[i]));
        for (size_t iWay = 0; iWay < nFolderWays; ++iWay)
        {
            std::map<std::string, int> names = disk.names;
            for (size_t i = 0; i < disk.folderChanges.size(); ++i)
            {
                if (iWay & (size_t(1) << i))
                    ApplyToFolder(&names, disk.folderChanges[i]);
            }
            std::map<std::string, std::string> files;
            for (const auto& name : names)
                files[name.first] = contents[name.second];
            fn(files);
            ++nCuts;
        }
        // The next way the file changes can be kept: each write four ways,
        // each truncation two.
        size_t i = 0;
        for (; i < kept.size(); ++i)
        {
            const int nWays = fileChanges[i]->eKind == Op::WRITE ? 4 : 2;
            if (++kept[i] < nWays)
                break;
            kept[i] = 0;
        }
        if (i == kept.size())
            return nCuts;
    }
}

// Empties a folder and fills it with files.
void FillFolder(const std::string& path, const std::map<std::string, std::string>& files)
{
    for (const auto& entry : std::filesystem::directory_iterator(path))
        std::filesystem::remove(entry.path());
    for (const auto& file : files)
    {
        FILE* pFile = fopen((path + "/" + file.first).c_str(), "wb");
        ASSERT_NE(pFile, nullptr);
        fwrite(file.second.data(), 1, file.second.size(), pFile);
        fclose(pFile);
    }
}

long SetDword(const char* pchKey, const char* pchName, uint32_t dw)
{
    return Write(std::string("Software\\Crash\\") + pchKey, pchName, os::REGTYPE_DWORD, Dword(dw));
}

long DeleteValue(const char* pchName)
{
    os::RegKey* hKey = nullptr;
    long lResult = os::RegOpenKeyEx(os::HIVE_CURRENT_USER, "Software\\Crash\\Values", os::ACCESS_KEY_ALL_ACCESS, &hKey);
    if (lResult != os::RESULT_SUCCESS)
        return lResult;
    lResult = os::RegDeleteValue(hKey, pchName);
    const long lClose = os::RegCloseKey(hKey);
    return lResult != os::RESULT_SUCCESS ? lResult : lClose;
}

// A power cut at any point of appends to the journal, of folds of the
// journal into the store (when it outgrows the store, and on demand), of a
// fold whose store is the one already there, and of the journal's first
// creation leaves a store that reads as the registry before or after the
// write under way, and takes further writes.
TEST(RegistryStoreCrash, PowerCutAtAnyPointLeavesTheOldOrTheNewStore)
{
    std::unique_ptr<CTempFolder> pFolder = MemoryFolder();
    const std::string folder = pFolder->Path() + "/store";
    std::filesystem::create_directories(folder);

    // Before the sequence there is no store, but a new store that a writer
    // killed before its rename left.
    Disk start;
    start.names["registry.reg.tmp.1"] = 0;
    start.contents[0] = "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Lef";
    FillFolder(folder, {{"registry.reg.tmp.1", start.contents[0]}});

    const std::function<long()> writes[] = {
        // The first write makes the store file, and removes what the
        // killed writer left.
        [] { return Write("Software\\Crash\\Values", "ballast", os::REGTYPE_BINARY, std::string(300, 'c')); },
        // The journal's first record creates it.
        [] { return SetDword("Values", "a", 1); },
        // One open-act-close of two values: one record.
        []
        {
            os::RegKey* hKey = nullptr;
            os::RegCreateKeyEx(os::HIVE_CURRENT_USER, "Software\\Crash\\Values", os::ACCESS_KEY_ALL_ACCESS, &hKey);
            os::RegSetValueEx(hKey, "b", os::REGTYPE_SZ, "two", 4);
            os::RegSetValueEx(hKey, "c", os::REGTYPE_SZ, "three", 6);
            return os::RegCloseKey(hKey);
        },
        [] { return DeleteValue("a"); },
        [] { return SetDword("Sub", "d", 4); },
        // Larger than the store: the journal is folded into a new store.
        [] { return Write("Software\\Crash\\Values", "big", os::REGTYPE_BINARY, std::string(700, 'B')); },
        // The journal of the old store is started anew in place.
        [] { return SetDword("Values", "e", 5); },
        []
        {
            os::RegKey* hKey = nullptr;
            os::RegOpenKeyEx(os::HIVE_CURRENT_USER, "Software\\Crash", os::ACCESS_KEY_ALL_ACCESS, &hKey);
            const long lResult = os::SHDeleteKey(hKey, "Sub");
            const long lClose = os::RegCloseKey(hKey);
            return lResult != os::RESULT_SUCCESS ? lResult : lClose;
        },
        [] { return os::FoldRegistryStore(); },
        [] { return SetDword("Values", "f", 6); },
        [] { return DeleteValue("f"); },
        // The store file holds the registry already: only the journal is
        // started anew.
        [] { return os::FoldRegistryStore(); },
        [] { return SetDword("Values", "g", 7); },
    };

    // The sequence, recorded, with the registry after each write.
    Recorder recorder;
    recorder.folder = folder;
    recorder.names = start.names;
    recorder.nFiles = static_cast<int>(start.names.size());
    Recorder::s_pThis = &recorder;
    std::vector<std::string> registries;
    {
        CStoreFile store(folder + "/registry.reg");
        registries.push_back(DumpRegistry());
        os::SetRegistryStoreFileCalls(&s_recordingCalls);
        for (size_t i = 0; i < sizeof(writes) / sizeof(writes[0]); ++i)
        {
            Op op = Recorder::Note(Op::BEGIN, -1);
            op.nWrite = static_cast<int>(i + 1);
            recorder.ops.push_back(op);
            ASSERT_EQ(writes[i](), os::RESULT_SUCCESS) << "write " << i + 1;
            op.eKind = Op::DONE;
            recorder.ops.push_back(op);
            registries.push_back(DumpRegistry());
        }
        os::SetRegistryStoreFileCalls(nullptr);
    }
    const std::vector<Op>& ops = recorder.ops;

    // Every way a power cut at every point leaves the folder.
    const std::string cuts[] = {pFolder->Path() + "/cut-a", pFolder->Path() + "/cut-b"};
    for (const std::string& cut : cuts)
        std::filesystem::create_directories(cut);
    int nCuts = 0;
    for (size_t nOps = 0; nOps <= ops.size(); ++nOps)
    {
        const Disk disk = DiskAt(start, ops, nOps);
        SCOPED_TRACE("power cut after " + std::to_string(nOps) + " of " + std::to_string(ops.size()) +
                     " calls, during write " + std::to_string(disk.nBegun));
        bool bFailed = false;
        ForEachCut(
            disk,
            [&](const std::map<std::string, std::string>& files)
            {
                if (bFailed)
                    return;
                const std::string& path = cuts[nCuts++ % 2];
                FillFolder(path, files);
                std::string shown;
                for (const auto& file : files)
                    shown += file.first + " (" + std::to_string(file.second.size()) + " bytes) ";
                SCOPED_TRACE("files: " + shown);

                CSpewCapture spew;
                std::string registry;
                {
                    CStoreFile store(path + "/registry.reg");
                    registry = DumpRegistry();
                }
                int iFound = -1;
                for (int i = disk.nDone; i <= disk.nBegun && iFound < 0; ++i)
                    iFound = registries[static_cast<size_t>(i)] == registry ? i : -1;
                bool bStoreReads = true;
                if (files.count("registry.reg"))
                {
                    const std::string& text = files.at("registry.reg");
                    bool bStable = false;
                    bStoreReads = os::ParseRegistryStoreText(text.data(), static_cast<uint32_t>(text.size()), &bStable);
                }
                EXPECT_GE(iFound, 0) << "the store read as no registry between write " << disk.nDone << " and write "
                                     << disk.nBegun << ":\n"
                                     << registry;
                EXPECT_TRUE(bStoreReads) << "the store file is no REGEDIT4 file of its own";
                EXPECT_EQ(spew.All(), "");

                // A further write, read by a later reader.
                {
                    CStoreFile store(path + "/registry.reg");
                    EXPECT_EQ(SetDword("After", "v", 1), os::RESULT_SUCCESS);
                }
                CStoreFile later(path + "/./registry.reg");
                std::string after = DumpRegistry();
                // It adds its value, and the keys on the way that were missing.
                const std::string value = "[HKEY_CURRENT_USER\\Software\\Crash\\After]\n  \"v\" 4:01000000\n";
                for (const std::string& added : {std::string("[HKEY_CURRENT_USER\\Software]\n"),
                                                 std::string("[HKEY_CURRENT_USER\\Software\\Crash]\n"), value})
                {
                    const size_t iAdded = after.find(added);
                    if (iAdded != std::string::npos && (added == value || registry.find(added) == std::string::npos))
                        after.erase(iAdded, added.size());
                    else if (added == value)
                        ADD_FAILURE() << "the further write is not read: " << after;
                }
                EXPECT_EQ(after, registry) << "the further write changed more than its value";
                bFailed = ::testing::Test::HasFailure();
            });
        if (bFailed)
            break;
    }
    printf("%zu calls recorded, %d folders a power cut can leave, all read\n", ops.size(), nCuts);
    EXPECT_GT(nCuts, static_cast<int>(ops.size()));
}

} // namespace

#endif // !KORVA_PLATFORM_WINDOWS
