// The key-value parser against three JSON parsers and a plain byte scan, side
// by side on the same tree.
//
// The tree is the large generated document of an install script's shape
// (bench/kvdocument.h). The JSON peers read the very tree the key-value parser
// made of it, written as JSON: every block an object, every key a member in
// the same order, integers and floats as JSON numbers, text as JSON strings,
// laid out with the same tabs and line feeds. So every parser builds a tree of
// the same keys and values; only the spelling of the text differs (JSON has
// no comments, adds commas and colons). Each text is in memory before the
// clock starts; every parser builds its normal DOM:
//   KeyValues    LoadFromBuffer into a root with escape sequences on, over a
//                read-only buffer on the text (as an install script is read)
//   RapidJSON    Document::Parse with the default flags (not in situ: the
//                text is left alone and strings are copied into the document)
//   simdjson     dom::parser::parse of the text (padded once, outside the
//                timing); one parser kept from parse to parse, as that library
//                is meant to be used, so its buffers are allocated once
//   nlohmann     json::parse of the text
//   ByteScan     one pass over the key-value text looking at every byte (the
//                count of quotation marks): the ceiling of any parser of it
// Every tree is destroyed outside the timing, the same way for all.
//   Destroy_KeyValues   the release of our parsed tree alone (the parse is
//                       outside the timing)
//
//   bench_parse_peers --benchmark_counters_tabular=true
//   bench_parse_peers --memory     live heap and peak resident memory of each
//                                  parsed tree, one child process per parser
//   bench_parse_peers --parse-once [rapidjson|simdjson]   one parse, for a profiler
//                                  (ours is then destroyed in ProfiledDestroyKeyValues)
//   bench_parse_peers --fastest N  N rounds of one parse of each of ours,
//                                  RapidJSON and simdjson in turn, in one
//                                  process; the fastest parse of each and
//                                  the ratios (see bench/README.md for why)
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <string>

#include <nlohmann/json.hpp>
#include <rapidjson/document.h>
#include <simdjson.h>

#include "bench/kvdocument.h"
#include "bench/kvjson.h"
#include "cobrel/keyvalues.h"
#include "cobrel/utlbuffer.h"
#include "platform/brendo/dbg.h"

namespace
{

const std::string& KeyValuesText()
{
    return kvbench::LargeDocument();
}

KeyValues* ParseKeyValues(const std::string& text)
{
    return kvbench::Parse(text, "InstallScript");
}

const std::string& JsonText()
{
    static const std::string s_text = kvbench::MakeJson(KeyValuesText());
    return s_text;
}

void CountSimdjson(simdjson::dom::object object, kvbench::TreeCount_t& count)
{
    for (simdjson::dom::key_value_pair member : object)
    {
        simdjson::dom::object child;
        if (member.value.get(child) == simdjson::SUCCESS)
        {
            ++count.nBlocks;
            CountSimdjson(child, count);
        }
        else
        {
            ++count.nValues;
        }
    }
}

void CountNlohmann(const nlohmann::json& object, kvbench::TreeCount_t& count)
{
    for (const auto& item : object.items())
    {
        if (item.value().is_object())
        {
            ++count.nBlocks;
            CountNlohmann(item.value(), count);
        }
        else
        {
            ++count.nValues;
        }
    }
}

void SetCounters(benchmark::State& state, const std::string& text, const kvbench::TreeCount_t& count)
{
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
    state.counters["text_MB"] = static_cast<double>(text.size()) / (1 << 20);
    state.counters["blocks"] = static_cast<double>(count.nBlocks);
    state.counters["values"] = static_cast<double>(count.nValues);
}

void BM_Parse_KeyValues(benchmark::State& state)
{
    const std::string& text = KeyValuesText();
    kvbench::TreeCount_t count;
    for (auto _ : state)
    {
        KeyValues* pRoot = ParseKeyValues(text);
        benchmark::DoNotOptimize(pRoot);
        state.PauseTiming();
        if (count.nBlocks == 0)
            kvbench::CountKeyValues(pRoot, count);
        pRoot->Destroy();
        state.ResumeTiming();
    }
    SetCounters(state, text, count);
}

// The release of the tree alone: each run parses outside the timing and times
// only the root's Destroy.
void BM_Destroy_KeyValues(benchmark::State& state)
{
    const std::string& text = KeyValuesText();
    for (auto _ : state)
    {
        state.PauseTiming();
        KeyValues* pRoot = ParseKeyValues(text);
        state.ResumeTiming();
        pRoot->Destroy();
    }
    state.counters["text_MB"] = static_cast<double>(text.size()) / (1 << 20);
}

void BM_Parse_RapidJSON(benchmark::State& state)
{
    const std::string& text = JsonText();
    kvbench::TreeCount_t count;
    for (auto _ : state)
    {
        rapidjson::Document* pDocument = new rapidjson::Document;
        pDocument->Parse(text.c_str());
        benchmark::DoNotOptimize(pDocument);
        state.PauseTiming();
        if (pDocument->HasParseError())
        {
            state.SkipWithError("RapidJSON could not parse the document");
            delete pDocument;
            break;
        }
        if (count.nBlocks == 0)
            kvbench::CountRapidJson((*pDocument)["InstallScript"], count);
        delete pDocument;
        state.ResumeTiming();
    }
    SetCounters(state, text, count);
}

// The JSON text with the padding simdjson reads past its end.
const simdjson::padded_string& PaddedJsonText()
{
    static const simdjson::padded_string s_text(JsonText());
    return s_text;
}

void BM_Parse_simdjson(benchmark::State& state)
{
    const simdjson::padded_string& text = PaddedJsonText();
    simdjson::dom::parser parser;
    kvbench::TreeCount_t count;
    for (auto _ : state)
    {
        simdjson::dom::element root;
        const simdjson::error_code error = parser.parse(text).get(root);
        benchmark::DoNotOptimize(root);
        state.PauseTiming();
        simdjson::dom::object script;
        if (error || root["InstallScript"].get(script))
        {
            state.SkipWithError("simdjson could not parse the document");
            break;
        }
        if (count.nBlocks == 0)
            CountSimdjson(script, count);
        state.ResumeTiming();
    }
    SetCounters(state, JsonText(), count);
}

void BM_Parse_nlohmann(benchmark::State& state)
{
    const std::string& text = JsonText();
    kvbench::TreeCount_t count;
    for (auto _ : state)
    {
        nlohmann::json* pDocument = new nlohmann::json(nlohmann::json::parse(text));
        benchmark::DoNotOptimize(pDocument);
        state.PauseTiming();
        if (count.nBlocks == 0)
            CountNlohmann((*pDocument)["InstallScript"], count);
        delete pDocument;
        state.ResumeTiming();
    }
    SetCounters(state, text, count);
}

// Every byte looked at once; the count keeps the loop from being dropped.
void BM_ByteScan(benchmark::State& state)
{
    const std::string& text = KeyValuesText();
    for (auto _ : state)
    {
        const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
        const unsigned char* pEnd = p + text.size();
        long nQuotes = 0;
        for (; p != pEnd; ++p)
            nQuotes += (*p == '"');
        benchmark::DoNotOptimize(nQuotes);
    }
    SetCounters(state, text, kvbench::TreeCount_t());
}

BENCHMARK(BM_Parse_KeyValues)->Unit(benchmark::kMillisecond)->MinTime(3.0);
// A fixed count of runs: a destroy of a few microseconds would otherwise call
// for millions of parses outside the timing.
BENCHMARK(BM_Destroy_KeyValues)->Unit(benchmark::kMicrosecond)->Iterations(20);
BENCHMARK(BM_Parse_RapidJSON)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_Parse_simdjson)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_Parse_nlohmann)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_ByteScan)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// ------------------------------------------------------------- memory ---

long ReadStatusKiB(const char* pchField)
{
    FILE* pFile = fopen("/proc/self/status", "r");
    if (!pFile)
        return -1;
    char line[256];
    long nKiB = -1;
    const size_t nField = strlen(pchField);
    while (fgets(line, sizeof(line), pFile))
    {
        if (strncmp(line, pchField, nField) == 0 && line[nField] == ':')
        {
            nKiB = strtol(line + nField + 1, nullptr, 10);
            break;
        }
    }
    fclose(pFile);
    return nKiB;
}

// Parses once in a child process and prints what the parsed tree holds: the
// growth of the C library's live heap (mallinfo2: bytes in use, blocks mapped
// on their own included; every allocation of every parser passes through it) and the growth of the peak resident set
// over the resident set just before the parse. The child makes its own text first and hands the memory that took back
// to the system (malloc_trim), so the parse cannot reuse pages that were already resident; then the peak is reset.
typedef const std::string& (*TextFn_t)();

// Bytes in use in the heap and in blocks the C library mapped on their own.
size_t LiveHeapBytes()
{
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

typedef void* (*ParseFn_t)(const std::string& text);

void MeasureInChild(const char* pchName, TextFn_t pfnText, ParseFn_t pfnParse)
{
    fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0)
    {
        const std::string& text = pfnText();
        malloc_trim(0);
        FILE* pClear = fopen("/proc/self/clear_refs", "w");
        if (pClear)
        {
            fputs("5", pClear);
            fclose(pClear);
        }
        const long nRssBefore = ReadStatusKiB("VmRSS");
        const size_t nHeapBefore = LiveHeapBytes();
        void* pTree = pfnParse(text);
        const size_t nHeapAfter = LiveHeapBytes();
        const long nPeak = ReadStatusKiB("VmHWM");
        const double dTextMB = static_cast<double>(text.size()) / (1 << 20);
        const double dHeapMB = static_cast<double>(nHeapAfter - nHeapBefore) / (1 << 20);
        const double dPeakMB = static_cast<double>(nPeak - nRssBefore) / 1024.0;
        printf("memory %s text_MB=%.2f heap_MB=%.1f heap_per_text_MB=%.2f peak_rss_MB=%.1f peak_per_text_MB=%.2f\n",
               pchName, dTextMB, dHeapMB, dHeapMB / dTextMB, dPeakMB, dPeakMB / dTextMB);
        fflush(stdout);
        benchmark::DoNotOptimize(pTree);
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
}

// One simdjson parse into a parser of its own, which then holds the tree; also the parse a profiler is pointed at.
__attribute__((noinline)) simdjson::dom::parser* ProfiledParseSimdjson(const simdjson::padded_string& text)
{
    simdjson::dom::parser* pParser = new simdjson::dom::parser;
    simdjson::dom::element root;
    if (pParser->parse(text).get(root))
        return nullptr;
    return pParser;
}

// Each child starts from this process before it has made any text or read
// any key-value text, so the names the key-value tree enters count for it.
int RunMemory()
{
    MeasureInChild("KeyValues", KeyValuesText, [](const std::string& text) -> void* { return ParseKeyValues(text); });
    MeasureInChild("RapidJSON", JsonText,
                   [](const std::string& text) -> void*
                   {
                       rapidjson::Document* pDocument = new rapidjson::Document;
                       pDocument->Parse(text.c_str());
                       return pDocument;
                   });
    // simdjson's input is the padded copy of the text, made before the measure like the others' text (without it the
    // parser would copy the text into a padded buffer of its own); its tree is the parser's tape and strings.
    MeasureInChild(
        "simdjson",
        []() -> const std::string&
        {
            PaddedJsonText();
            return JsonText();
        },
        [](const std::string&) -> void* { return ProfiledParseSimdjson(PaddedJsonText()); });
    MeasureInChild("nlohmann", JsonText,
                   [](const std::string& text) -> void* { return new nlohmann::json(nlohmann::json::parse(text)); });
    return 0;
}

// The parses a profiler is pointed at, kept out of line so it finds them.
__attribute__((noinline)) KeyValues* ProfiledParseKeyValues(const std::string& text)
{
    return ParseKeyValues(text);
}

// The release of a parsed tree alone, for a profiler:
//   valgrind --tool=callgrind --toggle-collect='*ProfiledDestroy*' ... --parse-once
__attribute__((noinline)) void ProfiledDestroyKeyValues(KeyValues* pRoot)
{
    pRoot->Destroy();
}

__attribute__((noinline)) rapidjson::Document* ProfiledParseRapidJson(const std::string& text)
{
    rapidjson::Document* pDocument = new rapidjson::Document;
    pDocument->Parse(text.c_str());
    return pDocument;
}

// The fastest of nRounds parses of ours, RapidJSON's and simdjson's, taken
// in turn within each round, so that all three see the same state of the
// process and the machine; each tree is destroyed outside the timing.
int RunFastest(int nRounds)
{
    const std::string& text = KeyValuesText();
    const std::string& json = JsonText();
    const simdjson::padded_string& padded = PaddedJsonText();
    simdjson::dom::parser parser;
    double dOurs = 1e30, dRapid = 1e30, dSimd = 1e30;
    const auto msSince = [](std::chrono::steady_clock::time_point start)
    { return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count(); };
    for (int i = 0; i < nRounds; ++i)
    {
        auto start = std::chrono::steady_clock::now();
        KeyValues* pRoot = ParseKeyValues(text);
        dOurs = std::min(dOurs, msSince(start));
        pRoot->Destroy();

        start = std::chrono::steady_clock::now();
        rapidjson::Document* pDocument = ProfiledParseRapidJson(json);
        dRapid = std::min(dRapid, msSince(start));
        delete pDocument;

        start = std::chrono::steady_clock::now();
        simdjson::dom::element root;
        const simdjson::error_code error = parser.parse(padded).get(root);
        dSimd = std::min(dSimd, msSince(start));
        if (error)
        {
            fprintf(stderr, "simdjson could not parse the document\n");
            return 1;
        }
    }
    printf("fastest of %d parses, ms: KeyValues %.2f RapidJSON %.2f simdjson %.2f; ours/RapidJSON %.2f ours/simdjson "
           "%.2f\n",
           nRounds, dOurs, dRapid, dSimd, dOurs / dRapid, dOurs / dSimd);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // The generated document is sound; anything reported would only be noise.
    SpewOutputFunc([](SpewType_t, const char*) {});
    if (argc == 2 && strcmp(argv[1], "--memory") == 0)
        return RunMemory();
    if (argc == 3 && strcmp(argv[1], "--fastest") == 0)
    {
        const int nRounds = atoi(argv[2]);
        if (nRounds < 1)
        {
            fprintf(stderr, "--fastest needs a number of rounds, 1 or more\n");
            return 2;
        }
        return RunFastest(nRounds);
    }
    if (argc >= 2 && strcmp(argv[1], "--parse-once") == 0)
    {
        // One parse and nothing else, for a profiler; the text is made first:
        //   valgrind --tool=callgrind --toggle-collect='*ProfiledParse*' ... --parse-once
        //   valgrind --tool=callgrind --toggle-collect='*ProfiledParse*' ... --parse-once rapidjson
        if (argc == 3 && strcmp(argv[2], "rapidjson") == 0)
        {
            const std::string& text = JsonText();
            delete ProfiledParseRapidJson(text);
            return 0;
        }
        if (argc == 3 && strcmp(argv[2], "simdjson") == 0)
        {
            const simdjson::padded_string& text = PaddedJsonText();
            delete ProfiledParseSimdjson(text);
            return 0;
        }
        ProfiledDestroyKeyValues(ProfiledParseKeyValues(KeyValuesText()));
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
