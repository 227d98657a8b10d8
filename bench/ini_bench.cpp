// PSFileIni loading the shared settings texts, side by side with inih on the
// same bytes. inih only parses and hands each pair to a callback, so it runs
// twice: with a callback that only counts (the parse alone) and with one that
// keeps every pair in hash maps (what a game would need to look values up, as
// PSFileIni lets it). The ratio of interest is inih's time over PSFileIni's;
// the goals, with each figure against inih of this run, are printed after the runs.

#include <benchmark/benchmark.h>
#include <ini.h>
#include <tessera/ps_file_ini.h>

#include <cstdio>
#include <string>
#include <unordered_map>

#include "figure_reporter.h"
#include "goal_table.h"
#include "settings_texts.h"

namespace {

const std::string& Text(int which) {
    static const std::string typical = MakeTypicalSettingsText();
    static const std::string oneSection = MakeOneSectionText();
    return which == 0 ? typical : oneSection;
}

void Label(benchmark::State& state, const std::string& text) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(text.size()));
    state.SetLabel(state.range(0) == 0 ? "typical 200 KB" : "one section 20 MB");
}

int CountFirstSection(const PSFileIni& ini) {
    void* section = ini.NextSection(nullptr, nullptr, nullptr);
    int members = 0;
    for (void* m = ini.NextMember(section, nullptr, nullptr, nullptr); m != nullptr;
         m = ini.NextMember(section, m, nullptr, nullptr))
        ++members;
    return members;
}

// Each iteration builds a document and destroys it again.
void BM_PSFileIni_Load(benchmark::State& state) {
    const std::string& text = Text(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        PSFileIni ini;
        if (!ini.Init(reinterpret_cast<const unsigned char*>(text.data()),
                      static_cast<unsigned>(text.size())))
            state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(ini);
    }
    PSFileIni check;
    check.Init(reinterpret_cast<const unsigned char*>(text.data()),
               static_cast<unsigned>(text.size()));
    state.counters["first_section_members"] = CountFirstSection(check);
    Label(state, text);
}

// Linear in the text's size: one section of N keys, 250,000 to 1,000,000; the
// time per key should stay flat.
void BM_PSFileIni_OneSectionScaling(benchmark::State& state) {
    const int keys = static_cast<int>(state.range(0));
    std::string text = "[Items]\n";
    char line[96];
    for (int k = 0; k < keys; ++k) {
        std::snprintf(line, sizeof line, "key_%07d=value text of key %07d\n", k, k);
        text += line;
    }
    for (auto _ : state) {
        PSFileIni ini;
        if (!ini.Init(reinterpret_cast<const unsigned char*>(text.data()),
                      static_cast<unsigned>(text.size())))
            state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(ini);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * keys);
}

int CountPair(void* user, const char*, const char*, const char*) {
    ++*static_cast<long*>(user);
    return 1;
}

void BM_Inih_ParseOnly(benchmark::State& state) {
    const std::string& text = Text(static_cast<int>(state.range(0)));
    long pairs = 0;
    for (auto _ : state) {
        pairs = 0;
        if (ini_parse_string(text.c_str(), CountPair, &pairs) != 0)
            state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(pairs);
    }
    state.counters["pairs"] = static_cast<double>(pairs);
    Label(state, text);
}

using Document = std::unordered_map<std::string, std::unordered_map<std::string, std::string>>;

int KeepPair(void* user, const char* section, const char* name, const char* value) {
    (*static_cast<Document*>(user))[section][name] = value;
    return 1;
}

void BM_Inih_IntoMaps(benchmark::State& state) {
    const std::string& text = Text(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        Document document;
        if (ini_parse_string(text.c_str(), KeepPair, &document) != 0)
            state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(document);
    }
    Label(state, text);
}

}  // namespace

BENCHMARK(BM_PSFileIni_Load)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PSFileIni_OneSectionScaling)
    ->Arg(250000)
    ->Arg(500000)
    ->Arg(1000000)
    ->Arg(2000000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Inih_ParseOnly)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Inih_IntoMaps)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

namespace {

void PrintGoals(const FigureReporter& figures) {
    GoalTable goals("ini_bench: goals (CPU time per load; inih in this run)");
    const char* const kTexts[] = {"INI document, 200 KB typical",
                                  "INI document, 20 MB one section"};
    for (int text = 0; text < 2; ++text) {
        const std::string arg = "/" + std::to_string(text);
        const double ours = figures.CpuSeconds("BM_PSFileIni_Load" + arg);
        const double parseOnly = figures.CpuSeconds("BM_Inih_ParseOnly" + arg);
        const double intoMaps = figures.CpuSeconds("BM_Inih_IntoMaps" + arg);
        goals.AtLeast(kTexts[text], "speed / inih parse alone", parseOnly / ours, 1.5,
                      GoalTable::Text("%.3f ms against %.3f ms", ours * 1e3, parseOnly * 1e3));
        goals.Info(kTexts[text], "speed / inih into maps", intoMaps / ours,
                   GoalTable::Text("inih into maps %.3f ms", intoMaps * 1e3));
    }
    goals.Print();
}

}  // namespace

int main(int argc, char** argv) { return RunWithGoals(argc, argv, PrintGoals); }
