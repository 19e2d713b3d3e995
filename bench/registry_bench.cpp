// One registry read and one registry write through the library's default
// registry, on registries holding 100, 10,000 and 100,000 values (in keys of
// 100 values each, below HKCU\Software\Nimbel\KorvaBench).
//
// On POSIX the registry is the store file and the journal of changes beside
// it, which every operation locks and reads (only when another process or
// file changed them); a write appends its change to the journal:
//   Read         a read, the store unchanged since this process last saw it
//   ReadChanged  a read of a store this process has not seen: the file is read
//                and parsed whole
//   Write        a write: its change appended to the journal and flushed to
//                the disk; once the journal outgrows the store, the whole
//                store is written to a new file, flushed and renamed over the
//                old one instead
// On Windows it is the system's registry (under Wine: Wine's registry server).
//
//   bench_registry --benchmark_counters_tabular=true     (Google Benchmark)
//   bench_registry.exe                                    (Windows: a plain timing run)
//
// On POSIX also an install's worth of writes into a large store:
//   bench_registry --large-store[=MB]   100 values written one by one, each an
//                                       open-set-close, into a store of MB
//                                       megabytes (100 when not given): the time
//                                       and the bytes this process wrote
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <string>

#include "installscript/registry.h"
#include "platform/os/os.h"

#ifndef KORVA_BENCH_PLAIN
#include <benchmark/benchmark.h>
#endif

namespace
{

const int VALUES_PER_KEY = 100;

std::string BenchKey(int nValues)
{
    return "Software\\Nimbel\\KorvaBench\\N" + std::to_string(nValues);
}

// The key and value that the operations use: in the middle of the store.
std::string TargetKey(int nValues)
{
    return BenchKey(nValues) + "\\K" + std::to_string(nValues / 2 / VALUES_PER_KEY);
}

std::string TargetValue(int nValues)
{
    return "v" + std::to_string(nValues / 2);
}

#if KORVA_PLATFORM_WINDOWS

// Fills the registry through the system's calls, once: a registry that
// already holds the last value is left as it is.
bool MakeRegistry(int nValues)
{
    CRegistryDefault registry;
    uint32_t dwLast = 0;
    const int iLast = nValues - 1;
    const std::string lastKey = BenchKey(nValues) + "\\K" + std::to_string(iLast / VALUES_PER_KEY);
    if (registry.ReadDWORD(REGISTRY_ROOT_CURRENT_USER, lastKey.c_str(), ("v" + std::to_string(iLast)).c_str(), &dwLast))
        return true;
    for (int iKey = 0; iKey * VALUES_PER_KEY < nValues; ++iKey)
    {
        const std::string key = BenchKey(nValues) + "\\K" + std::to_string(iKey);
        os::RegKey* hKey = nullptr;
        if (os::RegCreateKeyEx(os::HIVE_CURRENT_USER, key.c_str(), os::ACCESS_KEY_ALL_ACCESS, &hKey) !=
            os::RESULT_SUCCESS)
            return false;
        for (int i = iKey * VALUES_PER_KEY; i < (iKey + 1) * VALUES_PER_KEY && i < nValues; ++i)
        {
            const uint32_t dw = static_cast<uint32_t>(i);
            os::RegSetValueEx(hKey, ("v" + std::to_string(i)).c_str(), os::REGTYPE_DWORD, &dw, sizeof(dw));
        }
        os::RegCloseKey(hKey);
    }
    return true;
}

void UseRegistry(int, int) {}

void RemoveRegistry()
{
    CRegistryDefault registry;
    registry.DeleteKey(REGISTRY_ROOT_CURRENT_USER, "Software\\Nimbel\\KorvaBench");
}

#else

// The store files of the benchmark: two identical ones per size, so that a
// read can be made to meet a store it has not seen.
std::string StorePath(int nValues, int iCopy)
{
    const char* pchTemp = getenv("TMPDIR");
    return std::string(pchTemp && pchTemp[0] ? pchTemp : "/tmp") + "/korva-registry-bench-" + std::to_string(nValues) +
           (iCopy ? "-b.reg" : "-a.reg");
}

// Removes a store file and the files beside it.
void RemoveStore(const std::string& path)
{
    for (const char* pchSuffix : {"", ".lock", ".journal", ".journal.unapplied"})
        remove((path + pchSuffix).c_str());
}

// Writes the store text directly: far quicker than value by value.
bool MakeRegistry(int nValues)
{
    std::string text = "REGEDIT4\r\n\r\n";
    text.reserve(static_cast<size_t>(nValues) * 24 + 4096);
    char szLine[128];
    for (int i = 0; i < nValues; ++i)
    {
        if (i % VALUES_PER_KEY == 0)
        {
            text += "[HKEY_CURRENT_USER\\" + BenchKey(nValues) + "\\K" + std::to_string(i / VALUES_PER_KEY) + "]\r\n";
        }
        snprintf(szLine, sizeof(szLine), "\"v%d\"=dword:%08x\r\n", i, static_cast<unsigned>(i));
        text += szLine;
    }
    for (int iCopy = 0; iCopy < 2; ++iCopy)
    {
        RemoveStore(StorePath(nValues, iCopy));
        FILE* pFile = fopen(StorePath(nValues, iCopy).c_str(), "wb");
        if (!pFile)
            return false;
        const bool bWritten = fwrite(text.data(), 1, text.size(), pFile) == text.size();
        if (fclose(pFile) != 0 || !bWritten)
            return false;
    }
    return true;
}

void UseRegistry(int nValues, int iCopy)
{
    setenv("KORVA_REGISTRY_FILE", StorePath(nValues, iCopy).c_str(), 1);
}

void RemoveRegistry()
{
    for (int nValues : {100, 10000, 100000})
    {
        for (int iCopy = 0; iCopy < 2; ++iCopy)
            RemoveStore(StorePath(nValues, iCopy));
    }
}

// Bytes this process has written with write calls so far (wchar of
// /proc/self/io), and of those the bytes that went to a disk (write_bytes),
// or -1 each when the kernel does not tell.
void BytesWritten(long long* pnCalls, long long* pnDisk)
{
    *pnCalls = *pnDisk = -1;
    FILE* pFile = fopen("/proc/self/io", "r");
    if (!pFile)
        return;
    char szLine[128];
    while (fgets(szLine, sizeof(szLine), pFile))
    {
        long long n;
        if (sscanf(szLine, "wchar: %lld", &n) == 1)
            *pnCalls = n;
        else if (sscanf(szLine, "write_bytes: %lld", &n) == 1)
            *pnDisk = n;
    }
    fclose(pFile);
}

double Seconds(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// 100 values written one by one into a store of nMegabytes, as an install
// writes them: each write is an open-set-close of the default registry. The
// first write reads the store, the others find it unchanged.
int LargeStore(int nMegabytes)
{
    const std::string path = StorePath(nMegabytes, 0) + ".large";
    RemoveStore(path);
    {
        FILE* pFile = fopen(path.c_str(), "wb");
        if (!pFile)
        {
            printf("cannot make %s\n", path.c_str());
            return 1;
        }
        std::string text = "REGEDIT4\r\n\r\n";
        const long long cubWanted = static_cast<long long>(nMegabytes) * 1000000;
        long long cubWritten = 0;
        char szLine[128];
        for (int i = 0; cubWritten + static_cast<long long>(text.size()) < cubWanted; ++i)
        {
            if (i % VALUES_PER_KEY == 0)
                text += "\r\n[HKEY_CURRENT_USER\\Software\\Nimbel\\KorvaLarge\\K" + std::to_string(i / VALUES_PER_KEY) +
                        "]\r\n";
            snprintf(szLine, sizeof(szLine), "\"v%d\"=dword:%08x\r\n", i, static_cast<unsigned>(i));
            text += szLine;
            if (text.size() > (1 << 20))
            {
                cubWritten += static_cast<long long>(fwrite(text.data(), 1, text.size(), pFile));
                text.clear();
            }
        }
        cubWritten += static_cast<long long>(fwrite(text.data(), 1, text.size(), pFile));
        if (fclose(pFile) != 0)
            return 1;
        printf("store: %s, %lld bytes\n", path.c_str(), cubWritten);
    }
    setenv("KORVA_REGISTRY_FILE", path.c_str(), 1);

    CRegistryDefault registry;
    long long nCallsBefore, nDiskBefore;
    BytesWritten(&nCallsBefore, &nDiskBefore);
    const auto start = std::chrono::steady_clock::now();
    double dFirst = 0;
    for (int i = 0; i < 100; ++i)
    {
        const std::string name = "installed" + std::to_string(i);
        if (!registry.WriteDWORD(REGISTRY_ROOT_CURRENT_USER, "Software\\Nimbel\\KorvaLarge\\Install", name.c_str(),
                                 static_cast<uint32_t>(i)))
        {
            printf("write %d failed\n", i);
            return 1;
        }
        if (i == 0)
            dFirst = Seconds(start);
    }
    const double dAll = Seconds(start);
    long long nCallsAfter, nDiskAfter;
    BytesWritten(&nCallsAfter, &nDiskAfter);
    printf("100 writes: %.2f s (the first, which reads the store: %.2f s; the other 99: %.1f ms each)\n", dAll, dFirst,
           (dAll - dFirst) * 1000 / 99);
    printf("bytes written: %lld by write calls, %lld to the disk\n", nCallsAfter - nCallsBefore,
           nDiskAfter - nDiskBefore);
    RemoveStore(path);
    return 0;
}

#endif

bool Read(int nValues)
{
    static CRegistryDefault s_registry;
    uint32_t dwValue = 0;
    return s_registry.ReadDWORD(REGISTRY_ROOT_CURRENT_USER, TargetKey(nValues).c_str(), TargetValue(nValues).c_str(),
                                &dwValue) &&
           dwValue != 0xFFFFFFFF;
}

bool Write(int nValues, uint32_t dwValue)
{
    static CRegistryDefault s_registry;
    return s_registry.WriteDWORD(REGISTRY_ROOT_CURRENT_USER, TargetKey(nValues).c_str(), TargetValue(nValues).c_str(),
                                 dwValue);
}

#ifndef KORVA_BENCH_PLAIN

void BM_Read(benchmark::State& state)
{
    const int nValues = static_cast<int>(state.range(0));
    if (!MakeRegistry(nValues))
        state.SkipWithError("cannot make the registry");
    UseRegistry(nValues, 0);
    Read(nValues);
    for (auto _ : state)
    {
        if (!Read(nValues))
            state.SkipWithError("read failed");
    }
    state.counters["values"] = nValues;
}
BENCHMARK(BM_Read)->Arg(100)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

void BM_ReadChanged(benchmark::State& state)
{
    const int nValues = static_cast<int>(state.range(0));
    if (!MakeRegistry(nValues))
        state.SkipWithError("cannot make the registry");
    int iCopy = 0;
    for (auto _ : state)
    {
        // Another store file each time: the whole file is read and parsed.
        UseRegistry(nValues, iCopy ^= 1);
        if (!Read(nValues))
            state.SkipWithError("read failed");
    }
    state.counters["values"] = nValues;
}
BENCHMARK(BM_ReadChanged)->Arg(100)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

void BM_Write(benchmark::State& state)
{
    const int nValues = static_cast<int>(state.range(0));
    if (!MakeRegistry(nValues))
        state.SkipWithError("cannot make the registry");
    UseRegistry(nValues, 0);
    uint32_t dwValue = 0;
    for (auto _ : state)
    {
        if (!Write(nValues, ++dwValue))
            state.SkipWithError("write failed");
    }
    state.counters["values"] = nValues;
}
BENCHMARK(BM_Write)->Arg(100)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
#if !KORVA_PLATFORM_WINDOWS
    if (argc == 2 && strncmp(argv[1], "--large-store", 13) == 0)
        return LargeStore(argv[1][13] == '=' ? atoi(argv[1] + 14) : 100);
#endif
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    RemoveRegistry();
    return 0;
}

#else

// Runs an operation until half a second has passed (at least 10 times) and
// prints the mean time of one.
template <class FN> bool Time(const char* pchName, int nValues, FN fn)
{
    fn();
    int nRuns = 0;
    const auto start = std::chrono::steady_clock::now();
    std::chrono::duration<double> elapsed(0);
    while (nRuns < 10 || elapsed.count() < 0.5)
    {
        if (!fn())
        {
            printf("%-6s %7d values: failed\n", pchName, nValues);
            return false;
        }
        ++nRuns;
        elapsed = std::chrono::steady_clock::now() - start;
    }
    printf("%-6s %7d values: %10.1f us per operation (%d runs)\n", pchName, nValues, elapsed.count() * 1e6 / nRuns,
           nRuns);
    fflush(stdout);
    return true;
}

} // namespace

int main()
{
    bool bOk = true;
    for (int nValues : {100, 10000, 100000})
    {
        if (!MakeRegistry(nValues))
        {
            printf("cannot make a registry of %d values\n", nValues);
            bOk = false;
            continue;
        }
        UseRegistry(nValues, 0);
        uint32_t dwValue = 0;
        bOk = Time("read", nValues, [&] { return Read(nValues); }) && bOk;
        bOk = Time("write", nValues, [&] { return Write(nValues, ++dwValue); }) && bOk;
    }
    RemoveRegistry();
    return bOk ? 0 : 1;
}

#endif
