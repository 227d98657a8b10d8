// Loose-file opens whatever the letter case, on a tree of 10,000 loose files
// in 100 directories, with the pack benchmark's ZIP loaded as a game has it:
//  (a) exact-case loose opens,
//  (b) opens of the same files through paths in another case,
//  (c) packed small-file opens through g_OpenFile with packOnly 0, where the
//      loose check fails first,
// (a) and (c) each with the case fallback and with it turned off, and (c) once
// more with the packs' directories present in the loose tree as well. Each
// open is g_OpenFile and Release, in shuffled order. Goals: (a) and (c) keep
// at least 0.95 of their rate without the fallback; (b) reaches 0.5 of (a).

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <tessera/tessera.h>
#include <tessera_zip/zip_pack_reader.h>

#include "io/directory_name_cache.h"
#include "io/path_resolver.h"
#include "figure_reporter.h"
#include "pack_archive.h"

namespace {

constexpr int kDirectories = 100;
constexpr int kFilesPerDirectory = 100;

struct SDataSet {
    std::string root;
    std::vector<std::string> exact, otherCase, packed;  // game paths
};

SDataSet g_data;

// On disk dir05/item042.txt; the game asks for Dir05\ITEM042.Txt as well.
std::string OtherCase(const std::string& name) {
    std::string other = name;
    bool upper = true;
    for (char& c : other) {
        if (c >= 'a' && c <= 'z' && upper) c = static_cast<char>(c - 'a' + 'A');
        if (c == '\\' || c == '.') upper = !upper;
    }
    return other;
}

void BuildDataSet() {
    char pattern[] = "/tmp/path_case_bench_XXXXXX";
    g_data.root = mkdtemp(pattern);
    std::mt19937 random(12345);
    const pack_archive::SArchive archive = pack_archive::Build(g_data.root, random);
    for (const std::string& name : archive.small) {
        std::string game = name;
        std::replace(game.begin(), game.end(), '/', '\\');
        g_data.packed.push_back(game);
    }
    char name[64];
    for (int d = 0; d < kDirectories; ++d) {
        std::snprintf(name, sizeof(name), "dir%02d", d);
        const std::string directory = name;
        mkdir((g_data.root + "/" + directory).c_str(), 0777);
        for (int f = 0; f < kFilesPerDirectory; ++f) {
            std::snprintf(name, sizeof(name), "item%03d.txt", f);
            pack_archive::WriteFile(g_data.root + "/" + directory + "/" + name,
                                    pack_archive::Content(64, random));
            g_data.exact.push_back(directory + "\\" + name);
        }
    }
    std::shuffle(g_data.exact.begin(), g_data.exact.end(), random);
    std::shuffle(g_data.packed.begin(), g_data.packed.end(), random);
    for (const std::string& path : g_data.exact) g_data.otherCase.push_back(OtherCase(path));
}

// One pass of opens over names; its seconds.
double OpenPass(const std::vector<std::string>& names, bool fallback) {
    CPathResolver::SetFolding(fallback);
    const auto start = std::chrono::steady_clock::now();
    for (const std::string& name : names) {
        IFileData* file = g_OpenFile(name.c_str(), 0);
        if (file == nullptr) std::abort();
        file->Release();
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    CPathResolver::SetFolding(true);
    return took.count();
}

// The machine is shared and its load drifts, so the two sides of each
// comparison run in alternating passes (their order swapping each time) and
// each side's rate is its opens over its own time.
void Compare(benchmark::State& state, const std::vector<std::string>& first, bool firstFallback,
             const std::vector<std::string>& second, bool secondFallback) {
    double firstSeconds = 0, secondSeconds = 0;
    uint64_t passes = 0;
    for (auto _ : state) {
        if (passes % 2 == 0) {
            firstSeconds += OpenPass(first, firstFallback);
            secondSeconds += OpenPass(second, secondFallback);
        } else {
            secondSeconds += OpenPass(second, secondFallback);
            firstSeconds += OpenPass(first, firstFallback);
        }
        ++passes;
    }
    const double firstRate = passes * first.size() / firstSeconds;
    const double secondRate = passes * second.size() / secondSeconds;
    state.counters["opens/s"] = firstRate;
    state.counters["base/s"] = secondRate;
    state.counters["ratio"] = firstRate / secondRate;
}

// (a): exact-case opens with the fallback, against the same without it.
void BM_LooseExact(benchmark::State& state) {
    Compare(state, g_data.exact, true, g_data.exact, false);
}
// (b): other-case opens, against exact-case opens, both with the fallback.
void BM_LooseOtherCase(benchmark::State& state) {
    Compare(state, g_data.otherCase, true, g_data.exact, true);
}
// (c): packed opens with the fallback, against the same without it.
void BM_PackedOpen(benchmark::State& state) {
    Compare(state, g_data.packed, true, g_data.packed, false);
}

// (c) again where the loose tree has the packs' directories too (a patch
// directory, say): data/small exists loosely, with one file in it.
void BM_PackedOpenBesideLooseDirectories(benchmark::State& state) {
    const std::string small = g_data.root + "/data/small";
    mkdir((g_data.root + "/data").c_str(), 0777);
    mkdir(small.c_str(), 0777);
    pack_archive::WriteFile(small + "/patch.txt", "patch");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the times settle, as installed
    Compare(state, g_data.packed, true, g_data.packed, false);
    std::system(("rm -rf '" + g_data.root + "/data'").c_str());
}

}  // namespace

BENCHMARK(BM_LooseExact)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_LooseOtherCase)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_PackedOpen)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_PackedOpenBesideLooseDirectories)->Unit(benchmark::kMillisecond)->MinTime(3.0);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    BuildDataSet();
    if (chdir(g_data.root.c_str()) != 0) return 1;
    g_SetIORootPath(g_data.root.c_str());
    g_SetIOPathFile("");
    if (g_LoadPackList("packs.ini", "Packs", g_GetZipPackReader(), 4) != 1) return 1;
    // A game's tree was installed long before it runs: let the directories' times settle.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));

    // The cache as the other-case opens leave it: every directory of the tree listed.
    for (const std::string& name : g_data.otherCase) {
        IFileData* file = g_OpenFile(name.c_str(), 0);
        if (file == nullptr) return 1;
        file->Release();
    }
    const size_t cacheBytes = CDirectoryNameCache::Instance().MemoryBytes();
    std::printf("tree: %d loose files in %d directories; pack: %d small files\n",
                kDirectories * kFilesPerDirectory, kDirectories, pack_archive::kSmallFiles);
    std::printf("directory name cache for the tree: %zu bytes (%.1f KB)\n", cacheBytes,
                cacheBytes / 1024.0);

    FigureReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n(a) exact case, with / without the fallback: %.3f (goal >= 0.95)\n",
                reporter.Counter("BM_LooseExact", "ratio"));
    std::printf("(b) other case / exact case, with the fallback: %.3f (goal >= 0.5)\n",
                reporter.Counter("BM_LooseOtherCase", "ratio"));
    std::printf("(c) packed, with / without the fallback: %.3f (goal >= 0.95)\n",
                reporter.Counter("BM_PackedOpen", "ratio"));
    std::printf("    the same beside loose directories of the same names: %.3f\n",
                reporter.Counter("BM_PackedOpenBesideLooseDirectories", "ratio"));
    g_DeletePackList();
    std::system(("rm -rf '" + g_data.root + "'").c_str());
    return 0;
}
