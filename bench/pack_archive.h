#pragma once

// The pack benchmarks' archive: 10,000 small files (1-8 KB) under data/small
// and 50 files of 1 MB under data/big, zipped into <root>/game.zip and named
// by <root>/packs.ini (section Packs), as a game ships them.

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace pack_archive {

constexpr int kSmallFiles = 10000;
constexpr int kBigFiles = 50;
constexpr size_t kBigSize = 1 << 20;

struct SArchive {
    std::vector<std::string> small, big;  // entry names, with '/'
    uint64_t smallBytes = 0;
};

// Game-like bytes: words from a small vocabulary with numbers, about 3:1 under deflate.
inline std::string Content(size_t size, std::mt19937& random) {
    static const char* words[] = {"sword", "shield", "potion", "level", "quest", "dragon",
                                  "gold",  "map",    "npc",    "spawn", "item",  "skill"};
    std::string text;
    text.reserve(size + 16);
    while (text.size() < size) {
        text += words[random() % 12];
        text += '=';
        text += std::to_string(random() % 100000);
        text += (random() % 8 == 0) ? '\n' : ' ';
    }
    text.resize(size);
    return text;
}

inline void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Builds the archive in root (an existing directory). random carries on for the caller.
inline SArchive Build(const std::string& root, std::mt19937& random) {
    SArchive archive;
    const std::string stage = root + "/stage";
    std::system(("mkdir -p '" + stage + "/data/small' '" + stage + "/data/big'").c_str());
    for (int i = 0; i < kSmallFiles; ++i) {
        const std::string name = "data/small/s" + std::to_string(i) + ".txt";
        const size_t size = 1024 + random() % (7 * 1024 + 1);
        archive.smallBytes += size;
        WriteFile(stage + "/" + name, Content(size, random));
        archive.small.push_back(name);
    }
    for (int i = 0; i < kBigFiles; ++i) {
        const std::string name = "data/big/b" + std::to_string(i) + ".txt";
        WriteFile(stage + "/" + name, Content(kBigSize, random));
        archive.big.push_back(name);
    }
    // The one command that makes a pack, from the directory the names are relative to.
    const std::string zip = "cd '" + stage + "' && zip -q -r ../game.zip data";
    if (std::system(zip.c_str()) != 0) std::abort();
    std::system(("rm -rf '" + stage + "'").c_str());
    WriteFile(root + "/packs.ini", "[Packs]\nPath=" + root + "\n1=game.zip\n");
    return archive;
}

}  // namespace pack_archive
