// Section file and table file loads beside the peers a game would pick.
//
// Section texts: g_LoadStructFromMemory (which builds every section and key)
// beside inih parsing the same bytes with a handler that keeps nothing, on the
// typical settings text and on the one-section text. Tables: g_LoadTableFromMemory
// of a 10 MB, 50-column table (copy into its buffer, index, release) beside a
// scalar one-pass scan that only records cell spans, a byte at a time.
//
// The counter heap_MB is the memory service's heap in use by one loaded
// object (glibc's mallinfo2 before and after the load). Each benchmark runs in
// five repetitions interleaved at random with the others, and the fastest of
// each stands for it. The goals, each figure against its peer of this run,
// are printed as a table after the runs.

#include <benchmark/benchmark.h>
#include <ini.h>
#include <malloc.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <tessera/file_struct.h>
#include <tessera/file_table.h>

#include "figure_reporter.h"
#include "goal_table.h"
#include "settings_texts.h"

namespace {

const std::string& TypicalText() {
    static const std::string text = MakeTypicalSettingsText();
    return text;
}

const std::string& OneSectionText() {
    static const std::string text = MakeOneSectionText();
    return text;
}

// About 10 MB: a header line of column names, then rows of 50 cells of
// numbers and words, tab-separated, CR LF line ends.
const std::string& LargeTable() {
    static const std::string text = [] {
        constexpr int kColumns = 50;
        std::string out;
        out.reserve(11 * 1024 * 1024);
        for (int c = 0; c < kColumns; ++c) {
            out += "column_" + std::to_string(c);
            out += c + 1 == kColumns ? "\r\n" : "\t";
        }
        uint32_t state = 0x1234567u;
        static const char* const kWords[] = {"sword",        "shield", "potion", "",
                                             "ring of fire", "bow",    "arrow",  "helmet"};
        char cell[32];
        while (out.size() < 10u * 1024 * 1024) {
            for (int c = 0; c < kColumns; ++c) {
                const uint32_t r = settings_texts::NextRandom(state);
                if (c % 5 == 1) {
                    out += kWords[r % 8];
                } else if (c % 5 == 3) {
                    std::snprintf(cell, sizeof cell, "%u.%02u", r % 1000u, (r >> 10) % 100u);
                    out += cell;
                } else {
                    std::snprintf(cell, sizeof cell, "%u", r % 100000u);
                    out += cell;
                }
                out += c + 1 == kColumns ? "\r\n" : "\t";
            }
        }
        return out;
    }();
    return text;
}

// Bytes of the C heap in use, small blocks and mapped ones.
size_t HeapInUse() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// The load alone is timed; releasing the object is not.
void SectionLoad(benchmark::State& state, const std::string& text) {
    for (auto _ : state) {
        IFileStruct* object = g_LoadStructFromMemory(text.c_str());
        benchmark::DoNotOptimize(object);
        state.PauseTiming();
        object->Release();
        state.ResumeTiming();
    }
    const size_t before = HeapInUse();
    IFileStruct* object = g_LoadStructFromMemory(text.c_str());
    state.counters["heap_MB"] = static_cast<double>(HeapInUse() - before) / (1024.0 * 1024.0);
    object->Release();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(text.size()));
}

int KeepNothing(void* user, const char*, const char*, const char*) {
    ++*static_cast<long*>(user);
    return 1;
}

void InihParse(benchmark::State& state, const std::string& text) {
    long members = 0;
    for (auto _ : state) {
        ini_parse_string(text.c_str(), KeepNothing, &members);
        benchmark::DoNotOptimize(members);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(text.size()));
}

void BM_SectionLoad_Typical(benchmark::State& state) { SectionLoad(state, TypicalText()); }
void BM_Inih_Typical(benchmark::State& state) { InihParse(state, TypicalText()); }
void BM_SectionLoad_OneSection(benchmark::State& state) { SectionLoad(state, OneSectionText()); }
void BM_Inih_OneSection(benchmark::State& state) { InihParse(state, OneSectionText()); }

void BM_TableLoad(benchmark::State& state) {
    const std::string& text = LargeTable();
    for (auto _ : state) {
        IFileTable* table = g_LoadTableFromMemory(text.data(), static_cast<int>(text.size()));
        benchmark::DoNotOptimize(table);
        state.PauseTiming();
        table->Release();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(text.size()));
}

struct SCellSpan {
    int32_t offset;
    int32_t length;
};

// The baseline: one pass, a byte at a time, a switch on tab, LF and CR,
// recording each cell's span into an array allocated once beforehand.
size_t ScalarCellScan(const char* text, size_t size, SCellSpan* cells) {
    size_t count = 0;
    size_t start = 0;
    for (size_t i = 0; i < size; ++i) {
        switch (text[i]) {
            case '\t':
            case '\n':
                cells[count++] = {static_cast<int32_t>(start), static_cast<int32_t>(i - start)};
                start = i + 1;
                break;
            case '\r':
                cells[count++] = {static_cast<int32_t>(start), static_cast<int32_t>(i - start)};
                if (i + 1 < size && text[i + 1] == '\n') ++i;
                start = i + 1;
                break;
            default:
                break;
        }
    }
    if (start < size) {
        cells[count++] = {static_cast<int32_t>(start), static_cast<int32_t>(size - start)};
    }
    return count;
}

void BM_TableScalarBaseline(benchmark::State& state) {
    const std::string& text = LargeTable();
    std::vector<SCellSpan> cells(text.size() + 1);
    for (auto _ : state) {
        benchmark::DoNotOptimize(ScalarCellScan(text.data(), text.size(), cells.data()));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(text.size()));
}

}  // namespace

BENCHMARK(BM_SectionLoad_Typical)->Unit(benchmark::kMicrosecond)->ComputeStatistics("min", FastestRepetition);
BENCHMARK(BM_Inih_Typical)->Unit(benchmark::kMicrosecond)->ComputeStatistics("min", FastestRepetition);
BENCHMARK(BM_SectionLoad_OneSection)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", FastestRepetition);
BENCHMARK(BM_Inih_OneSection)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", FastestRepetition);
BENCHMARK(BM_TableLoad)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", FastestRepetition);
BENCHMARK(BM_TableScalarBaseline)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", FastestRepetition);

namespace {

void PrintGoals(const FigureReporter& figures) {
    GoalTable goals("sections_bench: goals (CPU time per load; each peer in this run)");
    const struct {
        const char* work;
        const char* ours;
        const char* peer;
        const char* figure;
        double goal;
    } kPairs[] = {
        {"section file, 200 KB typical", "BM_SectionLoad_Typical", "BM_Inih_Typical",
         "speed / inih", 1.5},
        {"section file, 20 MB one section", "BM_SectionLoad_OneSection", "BM_Inih_OneSection",
         "speed / inih", 1.5},
        {"table file, 10 MB", "BM_TableLoad", "BM_TableScalarBaseline", "speed / scalar scan", 1.0},
    };
    for (const auto& pair : kPairs) {
        const double ours = figures.CpuSeconds(pair.ours);
        const double peer = figures.CpuSeconds(pair.peer);
        goals.AtLeast(pair.work, pair.figure, peer / ours, pair.goal,
                      GoalTable::Text("%.3f ms against %.3f ms", ours * 1e3, peer * 1e3));
    }
    goals.Print();
}

}  // namespace

int main(int argc, char** argv) {
    InterleavedArguments arguments(argc, argv);
    return RunWithGoals(arguments.count(), arguments.values(), PrintGoals);
}
