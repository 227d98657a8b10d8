#pragma once

// A game directory in a fresh temporary directory (root and current directory
// both), with packs made by the zip tool under packs/ and a pack list file.

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <tessera/io.h>
#include <tessera/name_hash.h>
#include <tessera/pack.h>
#include <tessera_zip/zip_pack_reader.h>

#include "pack/thread_file.h"
#include "tests/loader_test_clock.h"
#include "tests/zip_test_archive.h"

namespace packtest {

using Files = std::map<std::string, std::string>;

// The name whose pack key ("\" + name) hashes to id 0.
constexpr const char* kIdZeroName = "zero_bm2ycdk";

inline uint32_t IdOf(const char* key) { return NameHash(key); }

// Passes through to the ZIP reader, counting the unpacks, and can report one
// entry under id 0 (kept in ascending order).
class CCountingReader final : public IPackReader {
public:
    int ReadIndex(int handle, const char* path, uintptr_t sizeOrCopy,
                  PackEntryCallback callback) override {
        s_entries.clear();
        if (g_GetZipPackReader()->ReadIndex(handle, path, sizeOrCopy, Collect) == 0) return 0;
        std::sort(s_entries.begin(), s_entries.end(),
                  [](const SPackEntry& a, const SPackEntry& b) { return a.id < b.id; });
        for (const SPackEntry& e : s_entries) {
            callback(e.id, e.offset, e.size, e.method, e.storedSize,
                     static_cast<int32_t>(s_entries.size()), e.extra);
        }
        return 1;
    }
    int Unpack(int method, const void* stored, unsigned storedCount, void* destination,
               unsigned destinationSize) override {
        unpacks.fetch_add(1);
        return g_GetZipPackReader()->Unpack(method, stored, storedCount, destination,
                                            destinationSize);
    }

    std::atomic<int> unpacks{0};

private:
    static void Collect(uint32_t id, uint32_t offset, uint32_t size, int32_t method,
                        uint32_t storedSize, int32_t, uint32_t extra) {
        s_entries.push_back({id, offset, size, method, storedSize, 0, extra});
    }
    static inline std::vector<SPackEntry> s_entries;
};

// Keeps the loader busy until released, so what is posted after it (the
// merged index build) waits.
class CLoaderBlock {
public:
    CLoaderBlock() {
        g_IOPostLoadFileWorkInThread("", Hold, this);
        loadertest::WaitFor([this] { return m_holding.load(); });
    }
    ~CLoaderBlock() {
        Release();
        loadertest::WaitFor([this] { return m_left.load(); });
    }
    void Release() { m_released.store(true); }

private:
    static void Hold(const char*, void* self, IBuffer*) {
        CLoaderBlock* block = static_cast<CLoaderBlock*>(self);
        block->m_holding.store(true);
        loadertest::WaitFor([block] { return block->m_released.load(); });
        block->m_left.store(true);  // the last touch: the block may go at once
    }
    std::atomic<bool> m_holding{false};
    std::atomic<bool> m_released{false};
    std::atomic<bool> m_left{false};
};

class PackTest : public ::testing::Test {
protected:
    void SetUp() override {
        char cwd[PATH_MAX];
        ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
        m_previousDirectory = cwd;
        ASSERT_EQ(chdir(m_dir.Path().c_str()), 0);
        g_SetIORootPath(m_dir.Path().c_str());
        g_SetIOPathFile("");
    }
    void TearDown() override {
        g_DeletePackList();
        ASSERT_EQ(chdir(m_previousDirectory.c_str()), 0);
    }

    // packs/<name>, made by `zip -r` of the files (name relative to the pack's root).
    void MakePack(const std::string& name, const Files& files) {
        const std::string stage = "stage/" + name;
        for (const auto& f : files) ziptest::WriteFile(m_dir / (stage + "/" + f.first), f.second);
        ziptest::WriteFile(m_dir / "packs/.keep", "");
        ziptest::RunZip(m_dir / stage, "-r", "../../packs/" + name, ".");
    }

    // Writes the list file and loads its section "Packs".
    int LoadList(const std::string& text, IPackReader* reader = g_GetZipPackReader(),
                 int maxPacks = 16, const char* listName = "packs.ini") {
        ziptest::WriteFile(m_dir / listName, text);
        return g_LoadPackList(listName, "Packs", reader, maxPacks);
    }

    // The decoded bytes of a game path read through a file object; "<none>" when it does not open.
    static std::string ReadThrough(const char* path, int packOnly = 0) {
        IFileData* file = g_OpenFile(path, packOnly);
        if (file == nullptr) return "<none>";
        std::string bytes(static_cast<size_t>(std::max(file->GetSize(), 0)), '\0');
        const int got = bytes.empty() ? 0 : file->Read(&bytes[0], static_cast<int>(bytes.size()));
        file->Release();
        if (got != static_cast<int>(bytes.size())) return "<short>";
        return bytes;
    }

    loadertest::CTestClockScope m_clock;
    ziptest::CTempDir m_dir;
    std::string m_previousDirectory;
};

}  // namespace packtest
