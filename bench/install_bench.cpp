// The time of one whole install: RunInstallScript on the example script
// examples/hello, as the client calls it after installing the application.
//
// Every run starts from scratch: a fresh copy of the example's folder as the
// install folder and an empty registry store (KORVA_REGISTRY_FILE), both in a
// throw-away folder that is also the current folder, so no run-once record of
// an earlier run makes the script skip anything. The script defers one
// program (its Run Process entry for this system); the library writes it to
// runprocess.kvt and launches bin/KorvaService from the current folder. Here
// that is a stand-in that exits at once, so the timed figure holds the whole
// install (loading and parsing the script, every section against the
// registry store and the file system, writing runprocess.kvt) and the start
// of one short process, but not the programs the real service would run.
// Preparing the folder and waiting for the stand-in to end are not timed.
//
//   bench_install [--benchmark_...] [EXAMPLE_FOLDER]   (default: examples/hello of this tree)
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "installscript/installscript_api.h"
#include "platform/brendo/dbg.h"
#include "platform/hostfs/hostfilesystem.h"

namespace fs = std::filesystem;

namespace
{

std::string g_exampleFolder = KORVA_SOURCE_DIR "/examples/hello";
fs::path g_workFolder;

// The throw-away folder: the current folder of the runs, holding the stand-in
// service, the registry store and each run's install folder.
bool MakeWorkFolder()
{
    char szTemplate[] = "/tmp/korva-install-bench-XXXXXX";
    if (!mkdtemp(szTemplate))
        return false;
    g_workFolder = szTemplate;
    fs::create_directories(g_workFolder / "bin");
    const fs::path service = g_workFolder / "bin" / "KorvaService";
    FILE* pFile = fopen(service.c_str(), "w");
    if (!pFile)
        return false;
    fputs("#!/bin/sh\nexit 0\n", pFile);
    fclose(pFile);
    fs::permissions(service, fs::perms::owner_all);
    setenv("KORVA_REGISTRY_FILE", (g_workFolder / "registry.reg").c_str(), 1);
    return chdir(g_workFolder.c_str()) == 0;
}

void BM_RunInstallScript(benchmark::State& state)
{
    static CHostFileSystem s_fileSystem;
    const fs::path installFolder = g_workFolder / "hello";
    const std::string script = (installFolder / "installscript.kv").string();
    int64_t nSucceeded = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        std::error_code error;
        fs::remove_all(installFolder, error);
        fs::remove(g_workFolder / "registry.reg", error);
        fs::copy(g_exampleFolder, installFolder, fs::copy_options::recursive);
        state.ResumeTiming();

        const bool bResult = RunInstallScript(&s_fileSystem, 9001, installFolder.c_str(), script.c_str());

        state.PauseTiming();
        nSucceeded += bResult ? 1 : 0;
        while (!IsInstallScriptDone())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        state.ResumeTiming();
    }
    state.counters["succeeded"] = static_cast<double>(nSucceeded) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_RunInstallScript)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (argc > 1)
        g_exampleFolder = argv[1];
    if (!fs::exists(fs::path(g_exampleFolder) / "installscript.kv"))
    {
        fprintf(stderr, "bench_install: no installscript.kv in %s\n", g_exampleFolder.c_str());
        return 1;
    }
    if (!MakeWorkFolder())
    {
        fprintf(stderr, "bench_install: cannot make a throw-away folder\n");
        return 1;
    }
    // The library's reports (none are expected) would only be noise here.
    SpewOutputFunc([](SpewType_t, const char*) {});
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code error;
    fs::remove_all(g_workFolder, error);
    return 0;
}
