// Files out of a ZIP pack, Tessera (with the ZIP pack reader) beside PhysicsFS
// on the same archive: 10,000 small files (1-8 KB) and 50 files of 1 MB.
//  - small files: open, read whole and close each, in shuffled order (files/s);
//  - big files: read each whole (MB/s);
//  - existence: tests of random existing names (tests/s).
// Both read cold: Tessera's pack list is loaded afresh (its decoded cache
// empty) for each pass, as PhysicsFS decodes on every open. The "warm" run
// shows Tessera's pass answered from its cache of decoded files.

#include <physfs.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <tessera/tessera.h>
#include <tessera_zip/zip_pack_reader.h>

#include "figure_reporter.h"
#include "pack_archive.h"

namespace {

using pack_archive::kBigFiles;
using pack_archive::kSmallFiles;

// Entry i of a Tessera list and entry i of its PhysicsFS list name the same file, so both
// libraries get the same work in the same order. BuildDataSet fills this once before the runs, and
// the benchmarks only read it.
struct SDataSet {
    std::string root;
    std::vector<std::string> smallTessera, smallPhysfs;  // same files, each library's spelling
    std::vector<std::string> bigTessera, bigPhysfs;
    std::vector<std::string> existTessera, existPhysfs;  // random existing names
    uint64_t smallBytes = 0;
};

SDataSet g_data;

void BuildDataSet() {
    char pattern[] = "/tmp/pack_bench_XXXXXX";
    // mkdtemp writes the final name into pattern itself, hence a writable array rather than a
    // string literal. The path is absolute, so it stays good after main changes directory.
    g_data.root = mkdtemp(pattern);
    // The fixed seed gives repeated runs of the binary the same sizes, contents and orders. Build
    // draws from the same generator first, so a change there also shifts the shuffle and picks
    // below.
    std::mt19937 random(12345);
    pack_archive::SArchive archive = pack_archive::Build(g_data.root, random);
    g_data.smallPhysfs = std::move(archive.small);
    g_data.bigPhysfs = std::move(archive.big);
    g_data.smallBytes = archive.smallBytes;

    // Archive order would favour sequential reads. Shuffle before the lists are converted, or the
    // two spellings would no longer line up by index.
    std::shuffle(g_data.smallPhysfs.begin(), g_data.smallPhysfs.end(), random);
    // The count must stay 65,536, because the existence benchmarks wrap their index with & 0xFFFF.
    for (int i = 0; i < (1 << 16); ++i) {
        // Picks run from 0 to 10,049: 9,999 is the last small file, 10,000 becomes bigPhysfs[0]
        // and 10,049 bigPhysfs[49].
        const size_t pick = random() % (kSmallFiles + kBigFiles);
        g_data.existPhysfs.push_back(pick < kSmallFiles ? g_data.smallPhysfs[pick]
                                                        : g_data.bigPhysfs[pick - kSmallFiles]);
    }
    auto toTessera = [](const std::vector<std::string>& names) {
        std::vector<std::string> out;
        // Taken by value, since the separators are replaced in the copy: data/small/s7.txt becomes
        // data\small\s7.txt while the PhysicsFS list keeps its slashes.
        for (std::string name : names) {
            std::replace(name.begin(), name.end(), '/', '\\');
            out.push_back(name);
        }
        return out;
    };
    g_data.smallTessera = toTessera(g_data.smallPhysfs);
    g_data.bigTessera = toTessera(g_data.bigPhysfs);
    g_data.existTessera = toTessera(g_data.existPhysfs);
}

// The high-water mark of the whole process, in kilobytes on Linux. It never falls, so it also
// covers building the archive and both libraries together.
long PeakRssKb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

long CurrentRssKb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // rfind from position 0 matches only at the start of the line. atol then skips the padding
        // and stops at the unit, so "VmRSS:   5120 kB" gives 5120.
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    }
    return 0;
}

// Deleting the list first is what empties the decoded cache. packs.ini is a relative name, so main
// must have changed to the root before the first call.
void LoadTesseraPack() {
    g_DeletePackList();
    if (g_LoadPackList("packs.ini", "Packs", g_GetZipPackReader(), 4) != 1) std::abort();
}

// Reads the whole file; the bytes it got.
template <int kPackOnly>
size_t ReadTessera(const std::string& name, std::vector<char>* buffer) {
    IFileData* file = g_OpenFile(name.c_str(), kPackOnly);
    if (file == nullptr) std::abort();
    const int size = file->GetSize();
    // The caller passes one buffer for all files, so its capacity settles at the largest file and
    // later reads rarely allocate.
    buffer->resize(static_cast<size_t>(size));
    const int got = file->Read(buffer->data(), size);
    file->Release();
    if (got != size) std::abort();
    return static_cast<size_t>(got);
}

size_t ReadPhysfs(const std::string& name, std::vector<char>* buffer) {
    PHYSFS_File* file = PHYSFS_openRead(name.c_str());
    if (file == nullptr) std::abort();
    const PHYSFS_sint64 size = PHYSFS_fileLength(file);
    buffer->resize(static_cast<size_t>(size));
    const PHYSFS_sint64 got =
        PHYSFS_readBytes(file, buffer->data(), static_cast<PHYSFS_uint64>(size));
    PHYSFS_close(file);
    if (got != size) std::abort();
    return static_cast<size_t>(got);
}

// Read is a template argument, so each library's reader is called directly and both go through the
// same loop.
template <size_t (*Read)(const std::string&, std::vector<char>*)>
void ReadAll(benchmark::State& state, const std::vector<std::string>& names, bool reloadTessera,
             const char* rateName, double perByte) {
    std::vector<char> buffer;
    uint64_t files = 0, bytes = 0;
    for (auto _ : state) {
        if (reloadTessera) {
            // The reload stays out of the measured time. Names within a pass are distinct, so
            // after a reload no file is answered from an earlier read.
            state.PauseTiming();
            LoadTesseraPack();
            state.ResumeTiming();
        }
        for (const std::string& name : names) bytes += Read(name, &buffer);
        files += names.size();
    }
    // perByte chooses what is counted: 0 reports files, a positive factor scales bytes. With
    // 1/2^20, a pass over the 50 big files adds 50 MB. kIsRate divides the total by the measured
    // time.
    state.counters[rateName] =
        benchmark::Counter(perByte > 0 ? bytes * perByte : files, benchmark::Counter::kIsRate);
}

void BM_SmallFiles_Tessera(benchmark::State& state) {
    ReadAll<ReadTessera<0>>(state, g_data.smallTessera, true, "files/s", 0);
}
// Without the loose-file check that every ordinary open makes first.
void BM_SmallFiles_TesseraPackOnly(benchmark::State& state) {
    ReadAll<ReadTessera<1>>(state, g_data.smallTessera, true, "files/s", 0);
}
void BM_SmallFiles_TesseraWarm(benchmark::State& state) {
    // Loaded once, outside the loop, and not reloaded between passes: the first pass fills the
    // cache and later ones find it filled.
    LoadTesseraPack();
    ReadAll<ReadTessera<0>>(state, g_data.smallTessera, false, "files/s", 0);
}
void BM_SmallFiles_Physfs(benchmark::State& state) {
    ReadAll<ReadPhysfs>(state, g_data.smallPhysfs, false, "files/s", 0);
}
void BM_BigFiles_Tessera(benchmark::State& state) {
    ReadAll<ReadTessera<0>>(state, g_data.bigTessera, true, "MB/s", 1.0 / (1 << 20));
}
void BM_BigFiles_Physfs(benchmark::State& state) {
    ReadAll<ReadPhysfs>(state, g_data.bigPhysfs, false, "MB/s", 1.0 / (1 << 20));
}

void BM_Exists_Tessera(benchmark::State& state) {
    LoadTesseraPack();
    size_t i = 0, found = 0;
    for (auto _ : state) found += g_IOFileExists(g_data.existTessera[i++ & 0xFFFF].c_str());
    // Every name exists, so a single miss makes the sums differ and ends the run rather than
    // reporting a rate for failed lookups.
    if (found != i) std::abort();
    state.counters["tests/s"] =
        benchmark::Counter(static_cast<double>(i), benchmark::Counter::kIsRate);
}
void BM_Exists_Physfs(benchmark::State& state) {
    size_t i = 0, found = 0;
    for (auto _ : state) found += PHYSFS_exists(g_data.existPhysfs[i++ & 0xFFFF].c_str());
    if (found != i) std::abort();
    state.counters["tests/s"] =
        benchmark::Counter(static_cast<double>(i), benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(BM_SmallFiles_Tessera)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_SmallFiles_Physfs)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_SmallFiles_TesseraPackOnly)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_SmallFiles_TesseraWarm)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_BigFiles_Tessera)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_BigFiles_Physfs)->Unit(benchmark::kMillisecond)->MinTime(2.0);
// A fixed count gives both libraries the same lookups: 15 full rounds of the 65,536 names and
// 16,960 more.
BENCHMARK(BM_Exists_Tessera)->Iterations(1000000);
BENCHMARK(BM_Exists_Physfs)->Iterations(1000000);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    BuildDataSet();
    if (chdir(g_data.root.c_str()) != 0) return 1;
    g_SetIORootPath(g_data.root.c_str());
    g_SetIOPathFile("");
    // Measured after the archive is built, so that work does not count as index memory.
    const long before = CurrentRssKb();
    // The mount is tried only once init has succeeded. A null mount point puts the archive at the
    // root, so names start with data/.
    if (PHYSFS_init(argv[0]) == 0 ||
        PHYSFS_mount((g_data.root + "/game.zip").c_str(), nullptr, 1) == 0) {
        std::fprintf(stderr, "PhysicsFS: %s\n", PHYSFS_getErrorByCode(PHYSFS_getLastErrorCode()));
        return 1;
    }
    const long physfsIndex = CurrentRssKb() - before;
    LoadTesseraPack();
    // Subtracting the PhysicsFS share leaves only the growth since its mount: from 8,000 KB to
    // 9,000 and then 12,000, the figures are 1,000 and 3,000. Loading Tessera first would need the
    // two swapped.
    const long tesseraIndex = CurrentRssKb() - before - physfsIndex;
    std::printf("archive: %d small files (%.1f MB), %d files of 1 MB\n", kSmallFiles,
                g_data.smallBytes / 1048576.0, kBigFiles);
    std::printf("index in memory: PhysicsFS %ld KB, Tessera %ld KB\n", physfsIndex, tesseraIndex);

    FigureReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Above 1 means Tessera is faster. A peer that did not run gives NaN, which fails the > 0 test
    // and yields 0.0. The names and rate keys must match the registered functions and their
    // counters exactly.
    auto ratio = [&](const char* ours, const char* theirs, const char* rate) {
        const double peer = reporter.Counter(theirs, rate);
        return peer > 0 ? reporter.Counter(ours, rate) / peer : 0.0;
    };
    std::printf(
        "\nTessera / PhysicsFS: small files %.2fx (warm %.2fx), big files %.2fx, existence %.2fx\n",
        ratio("BM_SmallFiles_Tessera", "BM_SmallFiles_Physfs", "files/s"),
        ratio("BM_SmallFiles_TesseraWarm", "BM_SmallFiles_Physfs", "files/s"),
        ratio("BM_BigFiles_Tessera", "BM_BigFiles_Physfs", "MB/s"),
        ratio("BM_Exists_Tessera", "BM_Exists_Physfs", "tests/s"));
    std::printf(
        "peak RSS of the run: %ld KB (Tessera's decoded cache holds every file read since its last "
        "load)\n",
        PeakRssKb());
    // Both libraries let go of the archive before its directory is removed.
    g_DeletePackList();
    PHYSFS_deinit();
    std::system(("rm -rf '" + g_data.root + "'").c_str());
    return 0;
}
