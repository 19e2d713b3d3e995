// What the parsed tree of the generated 32 MB document (bench/kvdocument.h)
// holds, counted by the allocators themselves rather than by the C library, so
// that it runs on every build: Linux, and 64-bit and 32-bit Windows (under
// Wine). A plain program; no Google Benchmark.
//
// Ours: the growth of g_pMemAlloc's live bytes and blocks over one
// KeyValues::LoadFromBuffer, as bench_parse_peers makes it (a root with escape
// sequences on, over a read-only text buffer). Every block the tree takes
// comes from g_pMemAlloc: the key-name system's chunks of nodes, its tables and
// the texts of the names entered, and the values too long for the parser's
// nodes. Live bytes are the bytes asked for; the allocator's header and guard
// of each block and the C library's own header come on top. The parse is the
// first of the process, so the names it enters count, as in a fresh process.
//
// RapidJSON's DOM (where the build has its headers): Document::Parse with the
// default flags of the very tree ours made, written as JSON
// (bench/kvjson.h), with an allocator beneath its pool that counts the bytes
// asked for and the blocks in the same way.
//
//   bench_tree_memory          the 32 MB document
//   bench_tree_memory --mb N   a document of about N MB
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "bench/kvdocument.h"
#include "bench/kvjson.h"
#include "cobrel/keyvalues.h"
#include "platform/brendo/dbg.h"
#include "platform/brendo/memalloc.h"

#if defined(KORVA_BENCH_RAPIDJSON)
#include <rapidjson/document.h>
#endif

namespace
{

const double k_cubMB = 1024.0 * 1024.0;

MemAllocStats_t AllocatorStats()
{
    MemAllocStats_t stats;
    g_pMemAlloc->GetStats(&stats);
    return stats;
}

void PrintRow(const char* pchName, size_t cubText, size_t cubLive, size_t nBlocks, size_t cubKept)
{
    const double dText = static_cast<double>(cubText) / k_cubMB;
    const double dLive = static_cast<double>(cubLive) / k_cubMB;
    printf("%-18s %8.2f %9.1f %12.3f %10zu %14.1f %8.1f\n", pchName, dText, dLive, dLive / dText, nBlocks,
           nBlocks ? static_cast<double>(cubLive) / static_cast<double>(nBlocks) : 0.0,
           static_cast<double>(cubKept) / k_cubMB);
}

#if defined(KORVA_BENCH_RAPIDJSON)

// The allocator beneath RapidJSON's pool and parse stack: the C library's,
// with the size of each block kept in front of it so that a block freed
// without its size is still counted out.
struct CountingAllocator
{
    static const bool kNeedFree = true;
    static const size_t k_cubPrefix = alignof(max_align_t);
    static size_t s_cubLive;
    static size_t s_nLiveBlocks;

    void* Malloc(size_t cub)
    {
        if (cub == 0)
            return nullptr;
        unsigned char* p = static_cast<unsigned char*>(malloc(cub + k_cubPrefix));
        if (!p)
            return nullptr;
        memcpy(p, &cub, sizeof(cub));
        s_cubLive += cub;
        ++s_nLiveBlocks;
        return p + k_cubPrefix;
    }

    void* Realloc(void* pOld, size_t, size_t cubNew)
    {
        if (!pOld)
            return Malloc(cubNew);
        if (cubNew == 0)
        {
            Free(pOld);
            return nullptr;
        }
        unsigned char* pBlock = static_cast<unsigned char*>(pOld) - k_cubPrefix;
        size_t cubOld;
        memcpy(&cubOld, pBlock, sizeof(cubOld));
        unsigned char* pNew = static_cast<unsigned char*>(realloc(pBlock, cubNew + k_cubPrefix));
        if (!pNew)
            return nullptr;
        memcpy(pNew, &cubNew, sizeof(cubNew));
        s_cubLive = s_cubLive - cubOld + cubNew;
        return pNew + k_cubPrefix;
    }

    static void Free(void* p)
    {
        if (!p)
            return;
        unsigned char* pBlock = static_cast<unsigned char*>(p) - k_cubPrefix;
        size_t cub;
        memcpy(&cub, pBlock, sizeof(cub));
        s_cubLive -= cub;
        --s_nLiveBlocks;
        free(pBlock);
    }
};
size_t CountingAllocator::s_cubLive = 0;
size_t CountingAllocator::s_nLiveBlocks = 0;

typedef rapidjson::GenericDocument<rapidjson::UTF8<>, rapidjson::MemoryPoolAllocator<CountingAllocator>,
                                   CountingAllocator>
    CountedDocument_t;

// Parses the JSON text of the tree and prints its row; false when the parse
// failed or built another tree than ours.
bool MeasureRapidJson(const std::string& kvText, const kvbench::TreeCount_t& ours)
{
    const std::string json = kvbench::MakeJson(kvText);
    const size_t cubBefore = CountingAllocator::s_cubLive;
    const size_t nBlocksBefore = CountingAllocator::s_nLiveBlocks;
    CountedDocument_t* pDocument = new CountedDocument_t;
    pDocument->Parse(json.c_str());
    const size_t cubLive = CountingAllocator::s_cubLive - cubBefore;
    const size_t nBlocks = CountingAllocator::s_nLiveBlocks - nBlocksBefore;
    if (pDocument->HasParseError() || !pDocument->HasMember("InstallScript"))
    {
        fprintf(stderr, "bench_tree_memory: RapidJSON could not parse the JSON text of the tree\n");
        delete pDocument;
        return false;
    }
    kvbench::TreeCount_t count;
    kvbench::CountRapidJson((*pDocument)["InstallScript"], count);
    PrintRow("RapidJSON DOM", json.size(), cubLive, nBlocks, 0);
    delete pDocument;
    if (count.nBlocks != ours.nBlocks || count.nValues != ours.nValues)
    {
        fprintf(stderr, "bench_tree_memory: RapidJSON's tree has %ld blocks and %ld values, ours %ld and %ld\n",
                count.nBlocks, count.nValues, ours.nBlocks, ours.nValues);
        return false;
    }
    return CountingAllocator::s_cubLive == cubBefore;
}

#endif

} // namespace

int main(int argc, char** argv)
{
    size_t cubDocument = kvbench::k_cubLargeDocument;
    if (argc == 3 && strcmp(argv[1], "--mb") == 0 && atoi(argv[2]) > 0)
        cubDocument = static_cast<size_t>(atoi(argv[2])) << 20;
    else if (argc != 1)
    {
        fprintf(stderr, "usage: bench_tree_memory [--mb N]\n");
        return 2;
    }
    // The generated document is sound; anything reported would only be noise.
    SpewOutputFunc([](SpewType_t, const char*) {});

    const std::string text = kvbench::MakeDocument(cubDocument);
    const MemAllocStats_t before = AllocatorStats();
    KeyValues* pRoot = kvbench::Parse(text, "InstallScript");
    const MemAllocStats_t parsed = AllocatorStats();
    kvbench::TreeCount_t count;
    kvbench::CountKeyValues(pRoot, count);

    printf("Memory of the parsed tree by the allocators' own counters, %d-bit build: %ld blocks and %ld values\n",
           static_cast<int>(sizeof(void*) * 8), count.nBlocks, count.nValues);
    printf("%-18s %8s %9s %12s %10s %14s %8s\n", "", "text MB", "live MB", "per text MB", "blocks", "bytes / block",
           "kept MB");
    PrintRow("KeyValues (ours)", text.size(), parsed.nLiveBytes - before.nLiveBytes,
             parsed.nLiveBlocks - before.nLiveBlocks, parsed.nKeptBytes - before.nKeptBytes);

    // What stays of the parse once the tree is gone and its unused memory
    // given back: the names it entered, which live as long as the process.
    pRoot->Destroy();
    KeyValues::ReleaseUnusedMemory();
    const MemAllocStats_t after = AllocatorStats();
    PrintRow("  of which stays", text.size(), after.nLiveBytes - before.nLiveBytes,
             after.nLiveBlocks - before.nLiveBlocks, 0);

    bool bSound = count.nBlocks > 0 && count.nValues > 0;
#if defined(KORVA_BENCH_RAPIDJSON)
    bSound = MeasureRapidJson(text, count) && bSound;
#else
    printf("RapidJSON DOM: not measured (this build was made without its headers)\n");
#endif
    printf("live: bytes asked for, without the allocator's headers; kept: freed blocks our allocator keeps for "
           "reuse\n");
    return bSound ? 0 : 1;
}
