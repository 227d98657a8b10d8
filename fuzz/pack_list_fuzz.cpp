// A pack list file of any bytes, naming real small packs (and files that are
// no packs) in a temporary game root: g_LoadPackList loads it, loads it again
// on top, and every packed file is then opened and read. Whatever the list
// says, a file reads whole as one version some pack holds, or not at all; the
// pack names stay readable; the list deletes.
//
// Lists naming ".." are skipped: game paths reach outside the root by design,
// and the machine's other files are no part of this test.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <tessera/io.h>
#include <tessera/pack.h>
#include <tessera_zip/zip_pack_reader.h>

namespace {

constexpr int kMaxPacks = 4;

void Check(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "pack list mismatch: %s\n", what);
    std::abort();
}

std::string g_root;
// Game path -> every content a pack holds under it.
std::map<std::string, std::set<std::string>> g_versions;

void Write(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string Repeat(const std::string& line, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text += line;
    return text;
}

// packs/<pack> made by the zip tool from the files, which are then removed so
// that only the pack holds them.
void MakePack(const std::string& pack, const std::map<std::string, std::string>& files) {
    std::string members;
    for (const auto& file : files) {
        const std::string path = g_root + "/" + file.first;
        mkdir((g_root + "/data").c_str(), 0755);
        Write(path, file.second);
        members += " '" + file.first + "'";
        std::string gamePath = file.first;
        for (char& c : gamePath) c = c == '/' ? '\\' : c;
        g_versions[gamePath].insert(file.second);
    }
    const std::string command =
        "cd '" + g_root + "' && zip -q -X 'packs/" + pack + "'" + members + " >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) std::abort();
    for (const auto& file : files) unlink((g_root + "/" + file.first).c_str());
}

std::string ReadWhole(IFileData* file) {
    const int size = file->GetSize();
    std::string bytes;
    char chunk[97];
    for (int got; (got = file->Read(chunk, sizeof(chunk))) > 0;)
        bytes.append(chunk, static_cast<size_t>(got));
    Check(bytes.size() == static_cast<size_t>(size), "a packed file reads its size");
    return bytes;
}

void ReadEveryFile() {
    for (const auto& name : g_versions) {
        IFileData* file = g_OpenFile(name.first.c_str(), 1);
        Check((file != nullptr) == (g_GetFilePack(name.first.c_str()) != nullptr),
              "open agrees with the index");
        if (file == nullptr) continue;
        Check(name.second.count(ReadWhole(file)) == 1, "a file reads as one version a pack holds");
        file->Release();
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char pattern[] = "/tmp/pack_list_fuzz_XXXXXX";
    if (mkdtemp(pattern) == nullptr) std::abort();
    g_root = pattern;
    mkdir((g_root + "/packs").c_str(), 0755);
    MakePack("a.zip", {{"data/item.txt", Repeat("alpha item line\n", 300)},
                       {"data/only_a.txt", "only in a"},
                       {"shared.txt", "A"}});
    MakePack("b.zip", {{"data/item.txt", Repeat("beta\n", 40)}, {"shared.txt", "BBBBBBBBBBBB"}});
    MakePack("c.zip", {{"data/empty.txt", ""}, {"shared.txt", Repeat("c", 5000)}});
    Write(g_root + "/packs/garbage.zip", "PK\x05\x06 this is no archive");
    Write(g_root + "/packs/list.txt", "[Packs]\n1=a.zip\n");
    g_SetIORootPath(g_root.c_str());
    g_SetIOPathFile("");
    std::atexit([] { std::system(("rm -rf '" + g_root + "'").c_str()); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string list(reinterpret_cast<const char*>(data), size);
    if (list.find("..") != std::string::npos) return 0;
    Write(g_root + "/list.ini", list);
    // Packs on disk open by the path as the list composes it, from the current
    // directory; packs read into memory and the list itself are game paths.
    // The fuzzer's own paths are relative to where it started.
    char started[4096];
    if (getcwd(started, sizeof(started)) == nullptr || chdir(g_root.c_str()) != 0) std::abort();

    const int added = g_LoadPackList("list.ini", "Packs", g_GetZipPackReader(), kMaxPacks);
    Check(added >= 0 && added <= kMaxPacks, "packs added within the limit");
    ReadEveryFile();
    const int more = g_LoadPackList("list.ini", "Packs", g_GetZipPackReader(), kMaxPacks);
    Check(more >= 0 && added + more <= kMaxPacks, "packs added within the limit, over two loads");
    for (int index = 1; index <= added + more; ++index) {
        const char* name = g_GetPackName(index);
        Check(name != nullptr, "every pack added has a name");
        (void)std::strlen(name);
    }
    Check(g_GetPackName(added + more + 1) == nullptr, "no name beyond the packs");
    ReadEveryFile();
    Check(g_DeletePackList() == 1, "the list deletes");
    if (chdir(started) != 0) std::abort();
    return 0;
}
