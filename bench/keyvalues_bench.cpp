// Benchmarks of the key-value engine: parse throughput on a large document of
// a script's shape, time per key as one block grows (which must stay flat),
// and write throughput.
//
//   bench_keyvalues --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include <string>

#include "bench/kvdocument.h"
#include "cobrel/keyvalues.h"
#include "cobrel/utlbuffer.h"
#include "platform/brendo/dbg.h"

namespace
{

using kvbench::LargeDocument;

KeyValues* Parse(const std::string& text)
{
    return kvbench::Parse(text, "bench");
}

void BM_ParseDocument(benchmark::State& state)
{
    const std::string& doc = LargeDocument();
    for (auto _ : state)
    {
        KeyValues* pRoot = Parse(doc);
        benchmark::DoNotOptimize(pRoot);
        state.PauseTiming();
        pRoot->Destroy();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(doc.size()));
    state.counters["doc_MB"] = static_cast<double>(doc.size()) / (1 << 20);
}
BENCHMARK(BM_ParseDocument)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The time per key of one block as it grows. With every name different the
// key-name system's table grows too; with 1,000 names used over and over only
// the block does.
void BM_ParseFlatBlock(benchmark::State& state)
{
    const int nKeys = static_cast<int>(state.range(0));
    const std::string doc = kvbench::MakeFlatBlock(nKeys, static_cast<int>(state.range(1)));
    {
        // Names are entered once for the life of the process.
        Parse(doc)->Destroy();
    }
    for (auto _ : state)
    {
        KeyValues* pRoot = Parse(doc);
        benchmark::DoNotOptimize(pRoot);
        state.PauseTiming();
        pRoot->Destroy();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * nKeys);
    state.counters["time_per_key"] = benchmark::Counter(
        static_cast<double>(nKeys), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ParseFlatBlock)
    ->ArgNames({"keys", "names"})
    ->Args({1000, 0})
    ->Args({10000, 0})
    ->Args({100000, 0})
    ->Args({1000000, 0})
    ->Args({1000, 1000})
    ->Args({10000, 1000})
    ->Args({100000, 1000})
    ->Args({1000000, 1000})
    ->Unit(benchmark::kMillisecond);

// The same block with names new to the process in every run: each key enters
// its name, as the first read of a document does. Names stay for the life of
// the process, so the runs are counted out, and each run meets the names of
// the runs before it in the key-name system's tables.
void BM_ParseFlatBlockNewNames(benchmark::State& state)
{
    const int nKeys = static_cast<int>(state.range(0));
    static int s_nRun = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        const std::string doc = kvbench::MakeFlatBlock(nKeys, 0, ("run" + std::to_string(s_nRun++) + "key").c_str());
        state.ResumeTiming();
        KeyValues* pRoot = Parse(doc);
        benchmark::DoNotOptimize(pRoot);
        state.PauseTiming();
        pRoot->Destroy();
        state.ResumeTiming();
    }
    state.counters["time_per_key"] = benchmark::Counter(
        static_cast<double>(nKeys), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ParseFlatBlockNewNames)->ArgName("keys")->Arg(1000)->Iterations(50)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseFlatBlockNewNames)->ArgName("keys")->Arg(10000)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseFlatBlockNewNames)->ArgName("keys")->Arg(100000)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseFlatBlockNewNames)->ArgName("keys")->Arg(1000000)->Iterations(2)->Unit(benchmark::kMillisecond);

void BM_WriteDocument(benchmark::State& state)
{
    KeyValues* pRoot = Parse(LargeDocument());
    int64_t nBytes = 0;
    for (auto _ : state)
    {
        CUtlTextBuffer out;
        pRoot->SaveToBuffer(out);
        nBytes += out.TellMaxPut();
        benchmark::DoNotOptimize(out.Data());
    }
    state.SetBytesProcessed(nBytes);
    pRoot->Destroy();
}
BENCHMARK(BM_WriteDocument)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace

int main(int argc, char** argv)
{
    // Damaged input is not part of these documents; anything reported would
    // only be noise in the figures.
    SpewOutputFunc([](SpewType_t, const char*) {});
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
