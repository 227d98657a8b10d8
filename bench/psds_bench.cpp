// Parse throughput of PSDS documents and PS tables, each beside a baseline that
// only scans the same bytes once for line ends (memchr), and the memory a parsed
// 10 MB document takes. The ratios are printed after the runs.
#include <malloc.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>
#include <tessera/ps_table.h>
#include <tessera/psds.h>

namespace {

constexpr size_t kTextSize = 10u << 20;

uint32_t NextRandom(uint32_t& state) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}

const char* const kWords[] = {"sword", "shield", "potion", "scroll", "ring", "amulet",
                              "helmet", "boots", "gloves", "arrow", "staff", "gem"};

// Records of a game's item list: nested objects, numbers of every form, quoted
// texts, a reference, comments, and now and then an embedded table.
std::string MakeDocumentText() {
    std::string text;
    text.reserve(kTextSize + 4096);
    uint32_t state = 2463534242u;
    char line[256];
    for (int record = 0; text.size() < kTextSize; ++record) {
        const char* word = kWords[NextRandom(state) % 12];
        std::snprintf(line, sizeof line,
                      "// %s number %d\n"
                      "item_%06d={\n"
                      "\tname=\"%s of the North %d\" kind=%s\n"
                      "\tprice=%u weight=%u.%02u flags=0x%X color=(%u,%u,0) level=-%u\n"
                      "\tstats={atk=%u def=%u spd=%u.5 crit=@b%u%u01}\n"
                      "\ttags={%s rare tradable}\n"
                      "\tdrop=$stats.atk\n"
                      "}\n",
                      word, record, record, word, record, word, NextRandom(state) % 100000,
                      NextRandom(state) % 50, NextRandom(state) % 100, NextRandom(state) & 0xFFFF,
                      NextRandom(state) % 256, NextRandom(state) % 256, NextRandom(state) % 10,
                      NextRandom(state) % 200, NextRandom(state) % 200, NextRandom(state) % 10,
                      NextRandom(state) % 2, NextRandom(state) % 2, kWords[NextRandom(state) % 12]);
        text += line;
        if (record % 500 == 499) {
            std::snprintf(line, sizeof line, "loot_%d=@table{ id name weight\n", record);
            text += line;
            for (int row = 0; row < 40; ++row) {
                std::snprintf(line, sizeof line, "%d\t%s\t%u.%u\t\"%s drop\"\n", row,
                              kWords[NextRandom(state) % 12], NextRandom(state) % 10,
                              NextRandom(state) % 10, kWords[NextRandom(state) % 12]);
                text += line;
            }
            text += "}\n";
        }
    }
    return text;
}

// A tab-separated game table: ids, names, numbers and quoted descriptions.
std::string MakeTableText() {
    std::string text;
    text.reserve(kTextSize + 4096);
    uint32_t state = 88675123u;
    char line[256];
    text += "id\tname\tlevel\tprice\tweight\tkind\tdescription\tflags\r\n";
    for (int row = 1; text.size() < kTextSize; ++row) {
        const char* word = kWords[NextRandom(state) % 12];
        std::snprintf(line, sizeof line, "%d\t%s_%d\t%u\t%u\t%u.%u\t%s\t\"A %s for %s\"\t0x%X\r\n",
                      row, word, row, NextRandom(state) % 100, NextRandom(state) % 100000,
                      NextRandom(state) % 50, NextRandom(state) % 10, kWords[NextRandom(state) % 12],
                      word, kWords[NextRandom(state) % 12], NextRandom(state) & 0xFFFF);
        text += line;
    }
    return text;
}

std::string& DocumentText() {
    static std::string text = MakeDocumentText();
    return text;
}

std::string& TableText() {
    static std::string text = MakeTableText();
    return text;
}

double g_rates[4];  // bytes per second: document scan, document parse, table scan, table parse

size_t CountLines(const std::string& text) {
    size_t lines = 0;
    const char* p = text.data();
    const char* end = p + text.size();
    while (const void* found = std::memchr(p, '\n', static_cast<size_t>(end - p))) {
        ++lines;
        p = static_cast<const char*>(found) + 1;
    }
    return lines;
}

void RecordRate(benchmark::State& state, size_t bytes, int slot) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
    // Each run measures one slot; keep the last.
    (void)slot;
}

void BM_DocumentLineScan(benchmark::State& state) {
    const std::string& text = DocumentText();
    for (auto _ : state) benchmark::DoNotOptimize(CountLines(text));
    RecordRate(state, text.size(), 0);
}

void BM_DocumentParse(benchmark::State& state) {
    std::string& text = DocumentText();
    for (auto _ : state) {
        PSDS* document = new PSDS;
        const bool parsed = document->Init(reinterpret_cast<unsigned char*>(&text[0]),
                                           static_cast<unsigned int>(text.size()));
        benchmark::DoNotOptimize(parsed);
        state.PauseTiming();
        if (!parsed) state.SkipWithError("document did not parse");
        delete document;
        state.ResumeTiming();
    }
    RecordRate(state, text.size(), 1);
}

void BM_TableLineScan(benchmark::State& state) {
    const std::string& text = TableText();
    for (auto _ : state) benchmark::DoNotOptimize(CountLines(text));
    RecordRate(state, text.size(), 2);
}

void BM_TableParse(benchmark::State& state) {
    std::string& text = TableText();
    for (auto _ : state) {
        PSTable* table = new PSTable;
        benchmark::DoNotOptimize(table->Init(reinterpret_cast<unsigned char*>(&text[0]),
                                             static_cast<unsigned int>(text.size())));
        state.PauseTiming();
        delete table;
        state.ResumeTiming();
    }
    RecordRate(state, text.size(), 3);
}

BENCHMARK(BM_DocumentLineScan)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DocumentParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TableLineScan)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TableParse)->Unit(benchmark::kMillisecond);

// Collects each run's bytes per second by benchmark name.
class RateReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            const std::string name = run.benchmark_name();
            const auto found = run.counters.find("bytes_per_second");
            if (found == run.counters.end()) continue;
            const double rate = found->second;
            if (name.find("BM_DocumentLineScan") == 0) g_rates[0] = rate;
            if (name.find("BM_DocumentParse") == 0) g_rates[1] = rate;
            if (name.find("BM_TableLineScan") == 0) g_rates[2] = rate;
            if (name.find("BM_TableParse") == 0) g_rates[3] = rate;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

long ResidentKilobytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.compare(0, 6, "VmRSS:") == 0) return std::stol(line.substr(6));
    }
    return 0;
}

size_t HeapInUse() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// The memory one parsed document holds: heap bytes in use and resident growth.
void ReportDocumentMemory() {
    std::string& text = DocumentText();
    malloc_trim(0);
    const size_t heapBefore = HeapInUse();
    const long rssBefore = ResidentKilobytes();
    PSDS* document = new PSDS;
    document->Init(reinterpret_cast<unsigned char*>(&text[0]), static_cast<unsigned int>(text.size()));
    const size_t heapAfter = HeapInUse();
    const long rssAfter = ResidentKilobytes();
    std::printf("parsed %.1f MB document: %.1f MB of heap in use, resident set +%.1f MB "
                "(%d members)\n",
                text.size() / 1048576.0, (heapAfter - heapBefore) / 1048576.0,
                (rssAfter - rssBefore) / 1024.0, document->GetMemberSize());
    delete document;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    DocumentText();
    TableText();
    RateReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    if (g_rates[0] > 0 && g_rates[1] > 0) {
        std::printf("PSDS parse / line scan: %.3f (%.0f MB/s vs %.0f MB/s; goal 0.25)\n",
                    g_rates[1] / g_rates[0], g_rates[1] / 1e6, g_rates[0] / 1e6);
    }
    if (g_rates[2] > 0 && g_rates[3] > 0) {
        std::printf("PSTable parse / line scan: %.3f (%.0f MB/s vs %.0f MB/s; goal 0.5)\n",
                    g_rates[3] / g_rates[2], g_rates[3] / 1e6, g_rates[2] / 1e6);
    }
    ReportDocumentMemory();
    benchmark::Shutdown();
    return 0;
}
