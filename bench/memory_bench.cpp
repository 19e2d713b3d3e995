// What the library keeps after an export returns: one export on a generated
// script, with the process's resident set read before and after, each time
// after the C library handed back what it could (malloc_trim), so the figure
// is what the library itself holds.
//
//   bench_memory [languages|install] [--mb N | --keys N] [--calls N]
//   bench_memory [--mb N | --keys N] --write FILE
//
// --mb N: a script-shaped document of about N MB (bench/kvdocument.h), whose
// names repeat; --keys N: one block of N keys, every name different, so the
// key-name system enters N names. The export is called --calls times (default
// 1). It prints the resident set before the first call, its peak during the
// calls, and what is left after them; the allocator's live blocks and bytes;
// the number of names entered. --write only writes the script to FILE, for a
// host to be measured on (/usr/bin/time -v installscript-host ...).
#include <malloc.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "bench/kvdocument.h"
#include "installscript/installscript_api.h"
#include "platform/brendo/memalloc.h"
#include "platform/hostfs/hostfilesystem.h"
#include "platform/mortaz/keyvaluessystem.h"

namespace fs = std::filesystem;

namespace
{

double ResidentMB()
{
    FILE* pFile = fopen("/proc/self/statm", "r");
    long nSize = 0, nResident = 0;
    if (pFile)
    {
        if (fscanf(pFile, "%ld %ld", &nSize, &nResident) != 2)
            nResident = 0;
        fclose(pFile);
    }
    return static_cast<double>(nResident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// VmHWM of /proc/self/status, in MB.
double PeakMB()
{
    FILE* pFile = fopen("/proc/self/status", "r");
    char szLine[256];
    double flPeak = 0;
    while (pFile && fgets(szLine, sizeof(szLine), pFile))
    {
        long nKB;
        if (sscanf(szLine, "VmHWM: %ld kB", &nKB) == 1)
            flPeak = static_cast<double>(nKB) / 1024.0;
    }
    if (pFile)
        fclose(pFile);
    return flPeak;
}

void ResetPeak()
{
    FILE* pFile = fopen("/proc/self/clear_refs", "w");
    if (pFile)
    {
        fputs("5", pFile);
        fclose(pFile);
    }
}

double MB(size_t cub)
{
    return static_cast<double>(cub) / (1024.0 * 1024.0);
}

} // namespace

int main(int argc, char** argv)
{
    std::string exportName = "languages";
    int nMB = 0;
    int nKeys = 0;
    int nCalls = 1;
    const char* pchWrite = nullptr;
    for (int i = 1; i < argc; ++i)
    {
        if (!strcmp(argv[i], "--mb") && i + 1 < argc)
            nMB = atoi(argv[++i]);
        else if (!strcmp(argv[i], "--keys") && i + 1 < argc)
            nKeys = atoi(argv[++i]);
        else if (!strcmp(argv[i], "--calls") && i + 1 < argc)
            nCalls = atoi(argv[++i]);
        else if (!strcmp(argv[i], "--write") && i + 1 < argc)
            pchWrite = argv[++i];
        else if (!strcmp(argv[i], "languages") || !strcmp(argv[i], "install"))
            exportName = argv[i];
        else
        {
            fprintf(stderr, "usage: bench_memory [languages|install] [--mb N | --keys N] [--calls N]\n"
                            "       bench_memory [--mb N | --keys N] --write FILE\n");
            return 2;
        }
    }
    if (!nMB && !nKeys)
        nMB = 100;

    char szFolder[] = "/tmp/korva-memory-bench-XXXXXX";
    if (!mkdtemp(szFolder))
        return 1;
    const fs::path folder = szFolder;
    const std::string script = pchWrite ? std::string(pchWrite) : (folder / "installscript.kv").string();
    setenv("KORVA_REGISTRY_FILE", (folder / "registry.reg").c_str(), 1);
    {
        const std::string doc =
            nKeys ? kvbench::MakeFlatBlock(nKeys, 0) : kvbench::MakeDocument(static_cast<size_t>(nMB) << 20);
        FILE* pFile = fopen(script.c_str(), "wb");
        if (!pFile || fwrite(doc.data(), 1, doc.size(), pFile) != doc.size())
            return 1;
        fclose(pFile);
        printf("script: %s, %.1f MB\n", nKeys ? "one block of distinct names" : "script-shaped document",
               MB(doc.size()));
    }
    if (pchWrite)
    {
        fs::remove_all(folder);
        return 0;
    }

    // Everything the first call sets up once (the key-name system, the
    // conversions) is left out of the start: a call on a tiny script first.
    const std::string tiny = (folder / "tiny.kv").string();
    {
        FILE* pFile = fopen(tiny.c_str(), "wb");
        fputs("\"S\" { \"a\" \"1\" }\n", pFile);
        fclose(pFile);
    }
    CHostFileSystem fileSystem;
    auto call = [&](const std::string& path)
    {
        if (exportName == "install")
            return RunInstallScript(&fileSystem, 9001, folder.c_str(), path.c_str());
        int32_t nCount = 0;
        int32_t* pLanguages = GetInstallScriptSupportedLanguages(path.c_str(), &nCount);
        g_pMemAlloc->Free(pLanguages);
        return true;
    };
    call(tiny);

    malloc_trim(0);
    MemAllocStats_t before;
    g_pMemAlloc->GetStats(&before);
    const int nNamesBefore = KeyValuesSystem()->GetSymbolCount();
    const double flBefore = ResidentMB();
    ResetPeak();
    for (int i = 0; i < nCalls; ++i)
        call(script);
    const double flPeak = PeakMB();
    const double flBeforeTrim = ResidentMB();
    malloc_trim(0);
    const double flAfter = ResidentMB();
    MemAllocStats_t after;
    g_pMemAlloc->GetStats(&after);

    printf("export: %s, %d call%s\n", exportName.c_str(), nCalls, nCalls == 1 ? "" : "s");
    printf("resident before: %.1f MB, peak: %.1f MB, after: %.1f MB (%.1f before malloc_trim)\n", flBefore, flPeak,
           flAfter, flBeforeTrim);
    printf("kept by the call: %.1f MB resident\n", flAfter - flBefore);
    printf("allocator: %+lld live blocks, %+.1f MB live\n",
           static_cast<long long>(after.nLiveBlocks) - static_cast<long long>(before.nLiveBlocks),
           MB(after.nLiveBytes) - MB(before.nLiveBytes));
    printf("names entered: %d\n", KeyValuesSystem()->GetSymbolCount() - nNamesBefore);

    fs::remove_all(folder);
    return 0;
}
