// Copy Folders against cp -r: generates a tree of many small files and a few
// large ones, copies it with a Copy Folders entry and with `cp -r` on the same
// disk, and prints both times and their ratio.
//
//   bench_copyfolders [--small N] [--large N] [--large-mb N] [--rounds N] [--dir FOLDER]
//
// The tree is made in a new folder under --dir (default: the system's
// temporary folder) and removed at the end. Each round copies with both, in
// alternating order, into fresh destinations; the page cache is flushed to
// disk (sync) between copies, outside the timed part. The best and the median
// round are printed.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "cobrel/keyvalues.h"
#include "installscript/actions.h"
#include "installscript/runcontext.h"

namespace fs = std::filesystem;

namespace
{

// A registry that remembers nothing, so that every round copies again.
class CForgetfulRegistry : public IRegistryInterface
{
public:
    bool ReadString(RegistryRoot, const char*, const char*, char*, uint32_t) override { return false; }
    bool ReadDWORD(RegistryRoot, const char*, const char*, uint32_t*) override { return false; }
    bool ReadBinary(RegistryRoot, const char*, const char*, void*, uint32_t*) override { return false; }
    bool WriteString(RegistryRoot, const char*, const char*, const char*) override { return true; }
    bool WriteDWORD(RegistryRoot, const char*, const char*, uint32_t) override { return true; }
    bool WriteBinary(RegistryRoot, const char*, const char*, const void*, uint32_t) override { return true; }
    bool DeleteValue(RegistryRoot, const char*, const char*) override { return true; }
    bool DeleteKey(RegistryRoot, const char*) override { return true; }
    bool GetSubKeyInfo(RegistryRoot, const char*, uint32_t*, uint32_t*) override { return false; }
    bool GetValueInfo(RegistryRoot, const char*, uint32_t*, uint32_t*, uint32_t*) override { return false; }
    int EnumKey(RegistryRoot, const char*, uint32_t, char*, uint32_t) override { return 0; }
    int EnumValue(RegistryRoot, const char*, uint32_t, char*, uint32_t, uint32_t*) override { return 0; }
};

struct Options
{
    int nSmall = 3000;
    int nLarge = 20;
    int nLargeMB = 20;
    int nRounds = 3;
    std::string dir = fs::temp_directory_path().string();
};

// Each option consumes the next argument as its value, so a flag given last, or any unknown flag,
// fails the parse. atoi turns a non-number into 0, so "--large-mb x" fails the final check while
// "--small x" passes with no small files.
bool ParseOptions(int argc, char** argv, Options* pOptions)
{
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        if (i + 1 >= argc)
            return false;
        const char* pchValue = argv[++i];
        if (arg == "--small")
            pOptions->nSmall = atoi(pchValue);
        else if (arg == "--large")
            pOptions->nLarge = atoi(pchValue);
        else if (arg == "--large-mb")
            pOptions->nLargeMB = atoi(pchValue);
        else if (arg == "--rounds")
            pOptions->nRounds = atoi(pchValue);
        else if (arg == "--dir")
            pOptions->dir = pchValue;
        else
            return false;
    }
    // Zero small or large files is allowed, but the size and round count must be positive; at
    // least one round keeps min_element and Median off empty vectors.
    return pOptions->nSmall >= 0 && pOptions->nLarge >= 0 && pOptions->nLargeMB > 0 && pOptions->nRounds > 0;
}

void WriteFile(const fs::path& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Small files of 100 bytes to 64 KB spread over nested folders, and the large
// files at the top; returns the total size in bytes.
uint64_t MakeTree(const fs::path& root, const Options& options)
{
    // A fixed seed makes the generated tree identical on every run, so timings compare across
    // runs.
    std::mt19937 random(12345);
    uint64_t cubTotal = 0;
    std::string bytes;
    for (int i = 0; i < options.nSmall; ++i)
    {
        // File i goes to group(i % 30)/set(i % 7); for example i = 45 lands in group15/set3.
        // Because 30 and 7 share no factor, 210 distinct folders are used once nSmall reaches 210.
        const fs::path folder = root / ("group" + std::to_string(i % 30)) / ("set" + std::to_string(i % 7));
        fs::create_directories(folder);
        // Sizes run from 100 to 100 + 65535 bytes, and every byte is random.
        bytes.resize(100 + random() % (64 * 1024));
        for (char& ch : bytes)
            ch = static_cast<char>(random());
        WriteFile(folder / ("file" + std::to_string(i) + ".dat"), bytes);
        cubTotal += bytes.size();
    }
    // The size_t cast keeps the product from overflowing int for large --large-mb values. resize
    // zero-fills, and only every fourth byte is then made random.
    bytes.resize(static_cast<size_t>(options.nLargeMB) * 1024 * 1024);
    for (size_t i = 0; i < bytes.size(); i += 4)
        bytes[i] = static_cast<char>(random());
    for (int i = 0; i < options.nLarge; ++i)
    {
        // The first byte holds the file index, so the large files differ from one another; as a
        // char it repeats after 256 files.
        bytes[0] = static_cast<char>(i);
        WriteFile(root / ("large" + std::to_string(i) + ".pak"), bytes);
        cubTotal += bytes.size();
    }
    return cubTotal;
}

double Seconds(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Only CopyFoldersEntry is timed; building and destroying the entry are not. A failed copy ends
// the whole process with status 1.
double TimeCopyFolders(const fs::path& source, const fs::path& dest)
{
    KeyValues* pEntry = new KeyValues("bench");
    pEntry->SetStringValue("SrcFolder", source.string().c_str());
    pEntry->SetStringValue("DstFolder", dest.string().c_str());
    const auto start = std::chrono::steady_clock::now();
    const bool bOk = CopyFoldersEntry(pEntry);
    const double dSeconds = Seconds(start);
    pEntry->Destroy();
    if (!bOk)
    {
        fprintf(stderr, "Copy Folders failed\n");
        exit(1);
    }
    return dSeconds;
}

double TimeCpR(const fs::path& source, const fs::path& dest)
{
    // The paths are wrapped in single quotes so the shell takes each one as a single argument even
    // with spaces.
    const std::string command = "cp -r '" + source.string() + "' '" + dest.string() + "'";
    const auto start = std::chrono::steady_clock::now();
    // The timed span includes starting the shell, not only cp. Any non-zero status counts as a
    // failure.
    const int nStatus = system(command.c_str());
    const double dSeconds = Seconds(start);
    if (nStatus != 0)
    {
        fprintf(stderr, "%s failed\n", command.c_str());
        exit(1);
    }
    return dSeconds;
}

// Both copies must hold the same names and sizes.
bool SameTree(const fs::path& a, const fs::path& b)
{
    // Each entry is recorded as its path relative to the root with its size; folders get size 0.
    // Both lists are sorted because directory iteration order is unspecified.
    std::vector<std::pair<std::string, uintmax_t>> listA, listB;
    for (const auto& entry : fs::recursive_directory_iterator(a))
        listA.push_back({fs::relative(entry.path(), a).string(), entry.is_regular_file() ? entry.file_size() : 0});
    for (const auto& entry : fs::recursive_directory_iterator(b))
        listB.push_back({fs::relative(entry.path(), b).string(), entry.is_regular_file() ? entry.file_size() : 0});
    std::sort(listA.begin(), listA.end());
    std::sort(listB.begin(), listB.end());
    return listA == listB;
}

// The vector is taken by value, so sorting does not reorder the caller's times. With an even count
// the upper middle is chosen: {1, 2, 3, 4} gives index 2, the value 3.
double Median(std::vector<double> times)
{
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!ParseOptions(argc, argv, &options))
    {
        fprintf(stderr, "usage: %s [--small N] [--large N] [--large-mb N] [--rounds N] [--dir FOLDER]\n", argv[0]);
        return 2;
    }

    CForgetfulRegistry registry;
    // The global registry is set before any copy runs, so every Copy Folders entry sees the
    // forgetful registry.
    g_pRegistry = &registry;

    // The process id in the folder name keeps concurrent runs under the same --dir apart.
    const fs::path work = fs::path(options.dir) / ("copyfolders-bench-" + std::to_string(getpid()));
    const fs::path source = work / "source";
    fs::create_directories(source);
    printf("generating %d small files and %d files of %d MB in %s\n", options.nSmall, options.nLarge, options.nLargeMB,
           source.string().c_str());
    const uint64_t cubTotal = MakeTree(source, options);
    // Flushing here keeps the generated tree's pending writes out of the first timed copy.
    if (system("sync") != 0)
        fprintf(stderr, "sync failed\n");

    std::vector<double> copyFolders, cpR;
    for (int iRound = 0; iRound < options.nRounds; ++iRound)
    {
        const fs::path destOurs = work / "ours";
        const fs::path destCp = work / "cp";
        for (int iTurn = 0; iTurn < 2; ++iTurn)
        {
            // On even rounds Copy Folders goes first: round 0 runs ours then cp, round 1 runs cp
            // then ours, and so on. This spreads any advantage of going first across both.
            const bool bOursFirst = (iRound % 2) == 0;
            if ((iTurn == 0) == bOursFirst)
                copyFolders.push_back(TimeCopyFolders(source, destOurs));
            else
                cpR.push_back(TimeCpR(source, destCp));
            if (system("sync") != 0)
                fprintf(stderr, "sync failed\n");
        }
        // The trees are compared only after both copies, and before the round's times are printed.
        if (!SameTree(source, destOurs) || !SameTree(source, destCp))
        {
            fprintf(stderr, "round %d: a copy differs from the source\n", iRound + 1);
            fs::remove_all(work);
            return 1;
        }
        printf("round %d: Copy Folders %.3f s, cp -r %.3f s\n", iRound + 1, copyFolders.back(), cpR.back());
        // Both destinations are removed so the next round copies into folders that do not yet
        // exist, under the same names.
        fs::remove_all(destOurs);
        fs::remove_all(destCp);
        if (system("sync") != 0)
            fprintf(stderr, "sync failed\n");
    }

    // Neither vector can be empty, since nRounds > 0 adds one time to each per round.
    const double dOursBest = *std::min_element(copyFolders.begin(), copyFolders.end());
    const double dCpBest = *std::min_element(cpR.begin(), cpR.end());
    // The file count is nSmall + nLarge; the size comes from the bytes MakeTree wrote.
    printf("tree: %d files, %.1f MB\n", options.nSmall + options.nLarge, cubTotal / (1024.0 * 1024.0));
    // A ratio above 1 means Copy Folders took longer than cp -r.
    printf("best:   Copy Folders %.3f s, cp -r %.3f s, ratio %.2f\n", dOursBest, dCpBest, dOursBest / dCpBest);
    printf("median: Copy Folders %.3f s, cp -r %.3f s, ratio %.2f\n", Median(copyFolders), Median(cpR),
           Median(copyFolders) / Median(cpR));
    fs::remove_all(work);
    return 0;
}
