// PSDS documents and PS tables beside the peers a game would pick, in one run.
//
//   item list  PSDS::Init of a 10 MB item list beside RapidJSON's Document::Parse
//              of the same content written as JSON: documents become objects,
//              numbered elements and table rows arrays, numbers stay numbers (a
//              hexadecimal, tuple or bit literal becomes the number it stands for),
//              names, quoted texts, references and table cells become strings.
//              Comments are not content and stay out of the JSON.
//   nested     the same pair on documents of objects nested 200 levels deep, at
//              1, 2 and 4 MB, in time per MB.
//   table      PSTable::Init of a 10 MB table beside a scalar one-pass indexer
//              that applies the table's cell, row-end and quote rules a byte at a
//              time and records each cell's row, column and span in an array
//              allocated before timing.
//   memory     heap held by one parsed document: glibc's count of bytes in use
//              (mallinfo2) with the document alive, less the count before its
//              parse; fresh pages: the minor page faults (getrusage) of a reparse
//              into a fresh object. Both come from a process forked before this
//              one parsed anything (what a parse faults in depends on what the
//              allocator was left with; the fresh_pages counters of the timed
//              loops show this run's history). The table's come from a process
//              started anew for them, and count its parse alone against the
//              whole pages of what it holds (see MeasureTableReparse).
//
// Times are CPU time per parse, the fastest of five repetitions that run
// interleaved at random with the other benchmarks'; the destruction of what a
// parse built is not timed. Before timing, the texts of each document are parsed by both peers and
// compared value for value, and the indexer's cells against the table's, so
// both sides of each pair do the same work. The goals, with each figure against
// its peer of this run, are printed as a table after the runs.
#include <malloc.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <rapidjson/document.h>
#include <tessera/ps_table.h>
#include <tessera/psds.h>

#include "figure_reporter.h"
#include "goal_table.h"

namespace {

constexpr size_t kItemListSize = 10u << 20;
constexpr size_t kTableSize = 10u << 20;
constexpr int kNestingDepth = 200;
constexpr int kNestedSizes[] = {1, 2, 4};  // MB
constexpr double kMegabyte = 1048576.0;

uint32_t NextRandom(uint32_t& state) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}

const char* const kWords[] = {"sword",  "shield", "potion", "scroll", "ring",  "amulet",
                              "helmet", "boots",  "gloves", "arrow",  "staff", "gem"};

const char* Word(uint32_t& state) { return kWords[NextRandom(state) % 12]; }

__attribute__((format(printf, 2, 3))) void AppendFormat(std::string& text, const char* format,
                                                        ...) {
    char piece[512];
    va_list arguments;
    va_start(arguments, format);
    const int length = std::vsnprintf(piece, sizeof piece, format, arguments);
    va_end(arguments);
    text.append(piece, static_cast<size_t>(length));
}

// One document written in both notations.
struct SDocumentTexts {
    std::string psds;
    std::string json;
};

// A record of a game's item list: nested objects, numbers of every form, quoted
// texts, a reference and a comment.
void AppendItem(SDocumentTexts& out, uint32_t& state, int record) {
    const char* word = Word(state);
    const uint32_t price = NextRandom(state) % 100000;
    const uint32_t weight = NextRandom(state) % 50;
    const uint32_t cents = NextRandom(state) % 100;
    const uint32_t flags = NextRandom(state) & 0xFFFF;
    const uint32_t red = NextRandom(state) % 256;
    const uint32_t green = NextRandom(state) % 256;
    const uint32_t level = NextRandom(state) % 10;
    const uint32_t attack = NextRandom(state) % 200;
    const uint32_t defence = NextRandom(state) % 200;
    const uint32_t speed = NextRandom(state) % 10;
    const uint32_t critHigh = NextRandom(state) % 2;
    const uint32_t critLow = NextRandom(state) % 2;
    const char* tag = Word(state);
    AppendFormat(out.psds,
                 "// %s number %d\n"
                 "item_%06d={\n"
                 "\tname=\"%s of the North %d\" kind=%s\n"
                 "\tprice=%u weight=%u.%02u flags=0x%X color=(%u,%u,0) level=-%u\n"
                 "\tstats={atk=%u def=%u spd=%u.5 crit=@b%u%u01}\n"
                 "\ttags={%s rare tradable}\n"
                 "\tdrop=$stats.atk\n"
                 "}\n",
                 word, record, record, word, record, word, price, weight, cents, flags, red, green,
                 level, attack, defence, speed, critHigh, critLow, tag);
    // The tuple (red,green,0) is the number of those bytes; @b<h><l>01 its bits.
    AppendFormat(out.json,
                 "%s\"item_%06d\":{\n"
                 "\t\"name\":\"%s of the North %d\",\"kind\":\"%s\",\n"
                 "\t\"price\":%u,\"weight\":%u.%02u,\"flags\":%u,\"color\":%u,\"level\":-%u,\n"
                 "\t\"stats\":{\"atk\":%u,\"def\":%u,\"spd\":%u.5,\"crit\":%u},\n"
                 "\t\"tags\":[\"%s\",\"rare\",\"tradable\"],\n"
                 "\t\"drop\":\"$stats.atk\"\n"
                 "}",
                 record == 0 ? "" : ",\n", record, word, record, word, price, weight, cents, flags,
                 (red << 16) | (green << 8), level, attack, defence, speed,
                 critHigh * 8 + critLow * 4 + 1, tag);
}

// An embedded table of 40 rows; in the JSON an array of rows of strings.
void AppendLootTable(SDocumentTexts& out, uint32_t& state, int record) {
    AppendFormat(out.psds, "loot_%d=@table{ id name weight\n", record);
    AppendFormat(out.json, ",\n\"loot_%d\":[\n", record);
    for (int row = 0; row < 40; ++row) {
        const char* name = Word(state);
        const uint32_t whole = NextRandom(state) % 10;
        const uint32_t tenth = NextRandom(state) % 10;
        const char* drop = Word(state);
        AppendFormat(out.psds, "%d\t%s\t%u.%u\t\"%s drop\"\n", row, name, whole, tenth, drop);
        AppendFormat(out.json, "%s[\"%d\",\"%s\",\"%u.%u\",\"%s drop\"]", row == 0 ? "" : ",\n",
                     row, name, whole, tenth, drop);
    }
    out.psds += "}\n";
    out.json += "]";
}

SDocumentTexts MakeItemList() {
    SDocumentTexts out;
    out.psds.reserve(kItemListSize + 4096);
    out.json.reserve(kItemListSize * 5 / 4);
    out.json = "{\n";
    uint32_t state = 2463534242u;
    for (int record = 0; out.psds.size() < kItemListSize; ++record) {
        AppendItem(out, state, record);
        if (record % 500 == 499) AppendLootTable(out, state, record);
    }
    out.json += "\n}\n";
    return out;
}

// Numbers, decimals and quoted texts until the PSDS text has grown by `bytes`.
// Keys count on from `key`, so an object never holds one twice; in the JSON a
// comma goes before each member but its object's first. Returns whether the
// object now holds a member.
bool AppendMembers(SDocumentTexts& out, uint32_t& state, size_t bytes, int& key,
                   bool holdsMembers) {
    const size_t end = out.psds.size() + bytes;
    while (out.psds.size() < end) {
        const char* comma = holdsMembers ? "," : "";
        const char* blank = key % 8 == 7 ? "\n" : " ";
        const uint32_t r = NextRandom(state);
        switch (r % 3) {
            case 0:
                AppendFormat(out.psds, "k%d=%u%s", key, r % 100000, blank);
                AppendFormat(out.json, "%s\"k%d\":%u", comma, key, r % 100000);
                break;
            case 1:
                AppendFormat(out.psds, "f%d=%u.%02u%s", key, r % 1000, (r >> 10) % 100, blank);
                AppendFormat(out.json, "%s\"f%d\":%u.%02u", comma, key, r % 1000, (r >> 10) % 100);
                break;
            default: {
                const char* first = Word(state);
                const char* second = Word(state);
                AppendFormat(out.psds, "s%d=\"%s %s\"%s", key, first, second, blank);
                AppendFormat(out.json, "%s\"s%d\":\"%s %s\"", comma, key, first, second);
                break;
            }
        }
        holdsMembers = true;
        ++key;
    }
    return holdsMembers;
}

// n0={... n1={... n2={...} ...} ...}: objects kNestingDepth levels deep, each
// level holding an equal share of the members, half before its child and half
// after it, about `size` bytes of PSDS text in all.
SDocumentTexts MakeNestedDocument(size_t size) {
    SDocumentTexts out;
    uint32_t state = 3141592653u;
    const size_t halfShare = size / kNestingDepth / 2;
    std::vector<bool> holdsMembers(kNestingDepth);
    std::vector<int> keys(kNestingDepth);
    out.json = "{";
    for (int level = 0; level < kNestingDepth; ++level) {
        const bool parentHoldsMembers = level > 0 && holdsMembers[level - 1];
        AppendFormat(out.psds, "n%d={\n", level);
        AppendFormat(out.json, "%s\"n%d\":{\n", parentHoldsMembers ? "," : "", level);
        if (level > 0) holdsMembers[level - 1] = true;
        holdsMembers[level] = AppendMembers(out, state, halfShare, keys[level], false);
    }
    for (int level = kNestingDepth - 1; level >= 0; --level) {
        AppendMembers(out, state, halfShare, keys[level], holdsMembers[level]);
        out.psds += "}\n";
        out.json += "}\n";
    }
    out.json += "}\n";
    return out;
}

// A tab-separated game table: ids, names, numbers and quoted descriptions.
std::string MakeTableText() {
    std::string text;
    text.reserve(kTableSize + 4096);
    uint32_t state = 88675123u;
    char line[256];
    text += "id\tname\tlevel\tprice\tweight\tkind\tdescription\tflags\r\n";
    for (int row = 1; text.size() < kTableSize; ++row) {
        const char* word = kWords[NextRandom(state) % 12];
        std::snprintf(line, sizeof line, "%d\t%s_%d\t%u\t%u\t%u.%u\t%s\t\"A %s for %s\"\t0x%X\r\n",
                      row, word, row, NextRandom(state) % 100, NextRandom(state) % 100000,
                      NextRandom(state) % 50, NextRandom(state) % 10,
                      kWords[NextRandom(state) % 12], word, kWords[NextRandom(state) % 12],
                      NextRandom(state) & 0xFFFF);
        text += line;
    }
    return text;
}

SDocumentTexts& ItemList() {
    static SDocumentTexts texts = MakeItemList();
    return texts;
}

SDocumentTexts& NestedDocument(int megabytes) {
    static std::map<int, SDocumentTexts> texts;
    auto found = texts.find(megabytes);
    if (found == texts.end()) {
        found = texts.emplace(megabytes, MakeNestedDocument(static_cast<size_t>(megabytes) << 20))
                    .first;
    }
    return found->second;
}

std::string& TableText() {
    static std::string text = MakeTableText();
    return text;
}

unsigned char* Bytes(std::string& text) { return reinterpret_cast<unsigned char*>(&text[0]); }
unsigned int Size(const std::string& text) { return static_cast<unsigned int>(text.size()); }

// Bytes of the C heap in use, small blocks and mapped ones.
double HeapInUse() {
    const struct mallinfo2 info = mallinfo2();
    return static_cast<double>(info.uordblks + info.hblkhd);
}

double MinorFaults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_minflt);
}

// --- the scalar indexer, the peer of PSTable::Init ---

struct SCellSpan {
    int32_t row;
    int32_t col;
    uint32_t offset;
    uint32_t length;
};

// One pass, a byte at a time, with the table's rules: a tab ends a cell; a line
// feed or carriage return ends a cell and its row, and one more of either right
// after it belongs to the same row end; a cell that starts with a double quote
// and holds another keeps the bytes between its first and its last quote; the
// last cell counts only when it is not empty.
size_t IndexCells(const char* text, size_t size, SCellSpan* cells) {
    size_t count = 0;
    int32_t row = 1;
    int32_t col = 1;
    size_t start = 0;
    size_t lastQuote = 0;  // the current cell has one past its first byte when > start
    auto store = [&](size_t end) {
        size_t offset = start;
        size_t length = end - start;
        if (length > 0 && text[start] == '"' && lastQuote > start) {
            offset = start + 1;
            length = lastQuote - start - 1;
        }
        cells[count++] = {row, col, static_cast<uint32_t>(offset), static_cast<uint32_t>(length)};
    };
    for (size_t i = 0; i < size; ++i) {
        switch (text[i]) {
            case '"':
                lastQuote = i;
                break;
            case '\t':
                store(i);
                ++col;
                start = i + 1;
                break;
            case '\n':
            case '\r':
                store(i);
                ++row;
                col = 1;
                if (i + 1 < size && (text[i + 1] == '\n' || text[i + 1] == '\r')) ++i;
                start = i + 1;
                break;
            default:
                break;
        }
    }
    if (start < size) store(size);
    return count;
}

// An upper bound of the cells of a text: one per tab or row-end byte, and the last.
size_t CellBound(const std::string& text) {
    size_t bound = 1;
    for (const char c : text) bound += c == '\t' || c == '\n' || c == '\r';
    return bound;
}

// --- the peers do the same work ---

bool SameValue(const rapidjson::Value& json, const rapidjson::Value& parent, PSDSItem* item);

// A reference's value, read from the JSON object that holds it ("$stats.atk").
const rapidjson::Value* JsonPath(const rapidjson::Value& parent, const char* path) {
    const rapidjson::Value* value = &parent;
    std::string name;
    for (const char* p = path + 1;; ++p) {
        if (*p != '.' && *p != '\0') {
            name += *p;
            continue;
        }
        if (!value->IsObject() || !value->HasMember(name.c_str())) return nullptr;
        value = &(*value)[name.c_str()];
        name.clear();
        if (*p == '\0') return value;
    }
}

bool SameDocument(const rapidjson::Value& json, PSDS* document) {
    if (document == nullptr) return false;
    if (json.IsArray()) {
        if (document->GetArraySize() != static_cast<int>(json.Size())) return false;
        for (rapidjson::SizeType i = 0; i < json.Size(); ++i) {
            if (!SameValue(json[i], json, document->GetItemInfo(static_cast<int>(i) + 1)))
                return false;
        }
        return document->GetMemberSize() == 0;
    }
    if (!json.IsObject() || document->GetMemberSize() != static_cast<int>(json.MemberCount()))
        return false;
    for (auto member = json.MemberBegin(); member != json.MemberEnd(); ++member) {
        if (!SameValue(member->value, json, document->GetItemInfo(member->name.GetString())))
            return false;
    }
    return document->GetArraySize() == 0;
}

bool SameTable(const rapidjson::Value& rows, PSTable* table) {
    if (!rows.IsArray() || table->GetRowNum() != static_cast<int>(rows.Size())) return false;
    if (rows.Size() > 0 && table->GetColumnNum() != static_cast<int>(rows[0].Size())) return false;
    for (rapidjson::SizeType r = 0; r < rows.Size(); ++r) {
        for (rapidjson::SizeType c = 0; c < rows[r].Size(); ++c) {
            const char* cell = table->GetString(static_cast<int>(r) + 1, static_cast<int>(c) + 1,
                                                nullptr, nullptr);
            if (cell == nullptr || std::strcmp(cell, rows[r][c].GetString()) != 0) return false;
        }
    }
    return true;
}

// The two parsers may round a decimal fraction a unit in the last place apart.
bool SameNumber(double ours, double json) {
    return std::fabs(ours - json) <= 1e-12 * std::fabs(json);
}

bool SameValue(const rapidjson::Value& json, const rapidjson::Value& parent, PSDSItem* item) {
    if (item == nullptr) return false;
    if (json.IsNumber())
        return item->GetType() != DS_STRING && SameNumber(item->GetDouble(NAN), json.GetDouble());
    // In this content only the references' strings start with '$'.
    if (json.IsString() && json.GetString()[0] == '$') {
        // Reading the item resolved the reference to a copy of what it names.
        const rapidjson::Value* named = JsonPath(parent, json.GetString());
        return named != nullptr && named->IsNumber() &&
               SameNumber(item->GetDouble(NAN), named->GetDouble());
    }
    if (json.IsString()) {
        const char* text = item->GetString(nullptr, nullptr);
        return text != nullptr && std::strcmp(text, json.GetString()) == 0;
    }
    if (item->GetType() == DS_TABLE) return SameTable(json, item->GetTable());
    return SameDocument(json, item->GetObjectW());
}

bool SameContent(const char* what, SDocumentTexts& texts) {
    std::string psds = texts.psds;  // reads resolve references: keep the timed text apart
    PSDS document;
    rapidjson::Document json;
    json.Parse(texts.json.data(), texts.json.size());
    const bool same = document.Init(Bytes(psds), Size(psds)) && !json.HasParseError() &&
                      SameDocument(json, &document);
    if (!same) std::fprintf(stderr, "psds_bench: the two texts of the %s differ\n", what);
    return same;
}

bool SameCells(std::string& text) {
    std::vector<SCellSpan> cells(CellBound(text));
    const size_t count = IndexCells(text.data(), text.size(), cells.data());
    PSTable table;
    bool same = count > 0 && table.Init(Bytes(text), Size(text)) &&
                table.GetRowNum() == cells[count - 1].row;
    for (size_t i = 0; same && i < count; i += 997) {
        int length = -1;
        const char* cell = table.GetString(cells[i].row, cells[i].col, &length, nullptr);
        same = cell != nullptr && static_cast<uint32_t>(length) == cells[i].length &&
               std::memcmp(cell, text.data() + cells[i].offset, cells[i].length) == 0;
    }
    if (!same) std::fprintf(stderr, "psds_bench: the indexer's cells differ from the table's\n");
    return same;
}

// --- the benchmarks ---

void ParsePsds(benchmark::State& state, const std::string& source) {
    std::string text = source;
    const double faults = MinorFaults();
    for (auto _ : state) {
        PSDS* document = new PSDS;
        const bool parsed = document->Init(Bytes(text), Size(text));
        benchmark::DoNotOptimize(parsed);
        state.PauseTiming();
        if (!parsed) state.SkipWithError("the document did not parse");
        delete document;
        state.ResumeTiming();
    }
    state.counters["fresh_pages"] =
        (MinorFaults() - faults) / static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void ParseJson(benchmark::State& state, const std::string& text) {
    const double faults = MinorFaults();
    for (auto _ : state) {
        rapidjson::Document* document = new rapidjson::Document;
        document->Parse(text.data(), text.size());
        benchmark::DoNotOptimize(document->IsObject());
        state.PauseTiming();
        if (document->HasParseError()) state.SkipWithError("the JSON did not parse");
        delete document;
        state.ResumeTiming();
    }
    state.counters["fresh_pages"] =
        (MinorFaults() - faults) / static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_ItemList_PSDS(benchmark::State& state) { ParsePsds(state, ItemList().psds); }
void BM_ItemList_RapidJSON(benchmark::State& state) { ParseJson(state, ItemList().json); }
void BM_Nested_PSDS(benchmark::State& state) {
    ParsePsds(state, NestedDocument(static_cast<int>(state.range(0))).psds);
}
void BM_Nested_RapidJSON(benchmark::State& state) {
    ParseJson(state, NestedDocument(static_cast<int>(state.range(0))).json);
}

void BM_Table_PSTable(benchmark::State& state) {
    std::string& text = TableText();
    const double faults = MinorFaults();
    for (auto _ : state) {
        PSTable* table = new PSTable;
        benchmark::DoNotOptimize(table->Init(Bytes(text), Size(text)));
        state.PauseTiming();
        delete table;
        state.ResumeTiming();
    }
    state.counters["fresh_pages"] =
        (MinorFaults() - faults) / static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_Table_ScalarIndexer(benchmark::State& state) {
    const std::string& text = TableText();
    std::vector<SCellSpan> cells(CellBound(text));
    for (auto _ : state) {
        benchmark::DoNotOptimize(IndexCells(text.data(), text.size(), cells.data()));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

BENCHMARK(BM_ItemList_PSDS)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", FastestRepetition);
BENCHMARK(BM_ItemList_RapidJSON)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", FastestRepetition);
BENCHMARK(BM_Nested_PSDS)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", FastestRepetition);
BENCHMARK(BM_Nested_RapidJSON)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", FastestRepetition);
BENCHMARK(BM_Table_PSTable)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", FastestRepetition);
BENCHMARK(BM_Table_ScalarIndexer)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", FastestRepetition);

// --- memory, measured apart from the timed runs ---

// What parsing a text into a fresh object costs: the same text is parsed and
// the object destroyed, then parsed three times more into a fresh object each
// time. heldBytes is the heap such an object holds (glibc's bytes in use with
// it alive, less before its parse); freshPages the most minor page faults one
// of the three reparses took; seconds the CPU time of the fastest.
struct SReparse {
    double freshPages;
    double heldBytes;
    double seconds;
};

double CpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

template <typename Object, typename Parse>
SReparse MeasureReparse(Parse parse) {
    delete parse(new Object);
    SReparse figures{0, 0, INFINITY};
    for (int reparse = 0; reparse < 3; ++reparse) {
        const double heapBefore = HeapInUse();
        const double faultsBefore = MinorFaults();
        const double start = CpuSeconds();
        Object* object = parse(new Object);
        figures.seconds = std::min(figures.seconds, CpuSeconds() - start);
        figures.freshPages = std::max(figures.freshPages, MinorFaults() - faultsBefore);
        figures.heldBytes = HeapInUse() - heapBefore;
        delete object;
    }
    return figures;
}

// Runs a measurement in a child process forked before this one has parsed or
// freed anything, so the allocator is in the state a game starts in, not in the
// one this benchmark's earlier work left (glibc moves its mapping threshold as
// large blocks are freed, which changes what a reparse faults in).
template <typename Measure>
SReparse InFreshProcess(Measure measure) {
    int channel[2];
    if (pipe(channel) != 0) return {NAN, NAN, NAN};
    const pid_t child = fork();
    if (child == 0) {
        const SReparse figures = measure();
        const bool written = write(channel[1], &figures, sizeof figures) == sizeof figures;
        _exit(written ? 0 : 1);
    }
    close(channel[1]);
    SReparse figures{NAN, NAN, NAN};
    if (child < 0 || read(channel[0], &figures, sizeof figures) != sizeof figures)
        figures = {NAN, NAN, NAN};
    close(channel[0]);
    if (child > 0) waitpid(child, nullptr, 0);
    return figures;
}

// The table's reparse, measured in a process started anew for it (see
// main): a forked child's first write to each page it still shares with its
// parent is a page fault as well, which the count would take for the parse's.
// The fresh object is made before the count starts, so the figures are the
// parse's alone: its faults, and the heap it then holds.
constexpr char kTableReparseFlag[] = "--table-reparse-child";

SReparse MeasureTableReparse() {
    const auto parse = [](PSTable* table) { table->Init(Bytes(TableText()), Size(TableText())); };
    PSTable* first = new PSTable;
    parse(first);
    delete first;
    SReparse figures{0, 0, INFINITY};
    for (int reparse = 0; reparse < 3; ++reparse) {
        PSTable* table = new PSTable;
        const double heapBefore = HeapInUse();
        const double faultsBefore = MinorFaults();
        const double start = CpuSeconds();
        parse(table);
        figures.seconds = std::min(figures.seconds, CpuSeconds() - start);
        figures.freshPages = std::max(figures.freshPages, MinorFaults() - faultsBefore);
        figures.heldBytes = HeapInUse() - heapBefore;
        delete table;
    }
    return figures;
}

SReparse InNewProcess(const char* program) {
    SReparse figures{NAN, NAN, NAN};
    int channel[2];
    if (pipe(channel) != 0) return figures;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, channel[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, channel[0]);
    posix_spawn_file_actions_addclose(&actions, channel[1]);
    char* arguments[] = {const_cast<char*>(program), const_cast<char*>(kTableReparseFlag), nullptr};
    pid_t child = -1;
    const bool started = posix_spawn(&child, program, &actions, nullptr, arguments, environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    close(channel[1]);
    if (started && read(channel[0], &figures, sizeof figures) != sizeof figures)
        figures = {NAN, NAN, NAN};
    close(channel[0]);
    if (started) waitpid(child, nullptr, 0);
    return figures;
}

struct SMemoryFigures {
    SReparse itemList;
    SReparse itemListJson;
    SReparse table;
};

SMemoryFigures MeasureMemory() {
    SMemoryFigures figures;
    figures.itemList = InFreshProcess([] {
        return MeasureReparse<PSDS>([](PSDS* document) {
            document->Init(Bytes(ItemList().psds), Size(ItemList().psds));
            return document;
        });
    });
    figures.itemListJson = InFreshProcess([] {
        return MeasureReparse<rapidjson::Document>([](rapidjson::Document* document) {
            document->Parse(ItemList().json.data(), ItemList().json.size());
            return document;
        });
    });
    figures.table = InNewProcess("/proc/self/exe");
    return figures;
}

void PrintGoals(const FigureReporter& figures, const SMemoryFigures& memory) {
    using Text = std::string;
    GoalTable goals("psds_bench: goals (CPU time per parse; each peer in this run)");
    const double milli = 1e3;

    const double ours = figures.CpuSeconds("BM_ItemList_PSDS");
    const double peer = figures.CpuSeconds("BM_ItemList_RapidJSON");
    goals.AtLeast("PSDS::Init, 10 MB item list", "speed / RapidJSON Parse", peer / ours, 1.0,
                  GoalTable::Text("%.1f ms against %.1f ms", ours * milli, peer * milli));
    const double heldOurs = memory.itemList.heldBytes;
    const double heldPeer = memory.itemListJson.heldBytes;
    goals.AtMost(
        "PSDS::Init, 10 MB item list", "heap held / RapidJSON's", heldOurs / heldPeer, 1.5,
        GoalTable::Text("%.1f MB against %.1f MB", heldOurs / kMegabyte, heldPeer / kMegabyte));
    goals.Info("PSDS::Init, 10 MB item list", "fresh pages of a reparse",
               memory.itemList.freshPages,
               GoalTable::Text("RapidJSON %.0f", memory.itemListJson.freshPages));
    goals.Info(
        "PSDS::Init, 10 MB item list", "speed / RapidJSON, fresh process",
        memory.itemListJson.seconds / memory.itemList.seconds,
        GoalTable::Text("%.1f ms against %.1f ms, page faults included",
                        memory.itemList.seconds * milli, memory.itemListJson.seconds * milli));

    const double flatPerMB = ours * milli / (ItemList().psds.size() / kMegabyte);
    std::map<int, double> perMB;
    const int smallest = kNestedSizes[0];
    const int largest = kNestedSizes[sizeof kNestedSizes / sizeof kNestedSizes[0] - 1];
    for (const int megabytes : kNestedSizes) {
        const Text arg = "/" + std::to_string(megabytes);
        const SDocumentTexts& texts = NestedDocument(megabytes);
        const double nested = figures.CpuSeconds("BM_Nested_PSDS" + arg);
        const double nestedPeer = figures.CpuSeconds("BM_Nested_RapidJSON" + arg);
        perMB[megabytes] = nested * milli / (texts.psds.size() / kMegabyte);
        const Text work = "PSDS::Init, nested 200 deep, " + std::to_string(megabytes) + " MB";
        const Text detail =
            GoalTable::Text("%.1f ms against %.1f ms", nested * milli, nestedPeer * milli);
        if (megabytes == largest) {
            goals.AtLeast(work, "speed / RapidJSON Parse", nestedPeer / nested, 1.0, detail);
        } else {
            goals.Info(work, "speed / RapidJSON Parse", nestedPeer / nested, detail);
        }
        goals.Info(work, "ms per MB", perMB[megabytes],
                   GoalTable::Text("RapidJSON %.2f ms per MB",
                                   nestedPeer * milli / (texts.json.size() / kMegabyte)));
    }
    goals.AtMost("PSDS::Init, nested 200 deep", "ms per MB, largest / smallest",
                 perMB[largest] / perMB[smallest], 1.2, "time linear in size");
    goals.Info("PSDS::Init, nested 200 deep", "ms per MB / the item list's",
               perMB[largest] / flatPerMB, GoalTable::Text("item list %.2f ms per MB", flatPerMB));

    const double table = figures.CpuSeconds("BM_Table_PSTable");
    const double indexer = figures.CpuSeconds("BM_Table_ScalarIndexer");
    goals.AtLeast("PSTable::Init, 10 MB table", "speed / scalar indexer", indexer / table, 1.0,
                  GoalTable::Text("%.1f ms against %.1f ms", table * milli, indexer * milli));
    // Page faults come in whole pages: the pages its held bytes fill, the
    // last one counted whole.
    const double heldPages =
        std::ceil(memory.table.heldBytes / static_cast<double>(sysconf(_SC_PAGESIZE)));
    goals.AtMost(
        "PSTable::Init, 10 MB table", "fresh pages of a reparse / pages held",
        memory.table.freshPages / heldPages, 1.0,
        GoalTable::Text("%.0f fresh pages; the table holds %.1f MB, %.0f pages",
                        memory.table.freshPages, memory.table.heldBytes / kMegabyte, heldPages));
    goals.Info("PSTable::Init, 10 MB table", "speed / scalar indexer, fresh process",
               indexer / memory.table.seconds,
               GoalTable::Text("%.1f ms, page faults included", memory.table.seconds * milli));
    goals.Print();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], kTableReparseFlag) == 0) {
        const SReparse figures = MeasureTableReparse();
        return write(STDOUT_FILENO, &figures, sizeof figures) == sizeof figures ? 0 : 1;
    }
    SMemoryFigures memory;
    const auto prepare = [&memory] {
        memory = MeasureMemory();  // first, while this process is fresh
        bool same = SameContent("item list", ItemList()) && SameCells(TableText());
        for (const int megabytes : kNestedSizes) {
            const std::string what = "nested document of " + std::to_string(megabytes) + " MB";
            same = same && SameContent(what.c_str(), NestedDocument(megabytes));
        }
        return same;
    };
    InterleavedArguments arguments(argc, argv);
    return RunWithGoals(arguments.count(), arguments.values(), prepare,
                        [&memory](const FigureReporter& figures) { PrintGoals(figures, memory); });
}
