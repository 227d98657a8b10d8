// Eight threads open, read and release packed files while pack lists are
// loaded, patched by a newer pack, purged by the loader and deleted, over and
// over, with the packs on disk and in memory. Every read gives one version of
// a file, whole, or nothing; a read in pieces never leaves one version.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/pack_test_fixture.h"

namespace {

using namespace packtest;

constexpr int kFiles = 12;
constexpr int kReaders = 8;
constexpr auto kRunFor = std::chrono::milliseconds(2500);

std::string NameOf(int i) { return "f" + std::to_string(i) + ".txt"; }

class PackListStressTest : public PackTest {
protected:
    void SetUp() override {
        PackTest::SetUp();
        Files older, newer, other;
        for (int i = 0; i < kFiles; ++i) {
            // The newer version is longer for some names and shorter for others,
            // so a read that mixed them shows in its length or its bytes.
            m_versions[i][0] = ziptest::TextOf(1500 + 97 * i, static_cast<char>('a' + i));
            m_versions[i][1] = i % 3 == 0
                                   ? ziptest::NoiseOf(700 + 13 * i, i)
                                   : ziptest::TextOf(2600 - 61 * i, static_cast<char>('A' + i));
            older[NameOf(i)] = m_versions[i][0];
            newer[NameOf(i)] = m_versions[i][1];
            other["other" + std::to_string(i) + ".txt"] = ziptest::TextOf(300 + i, 'o');
        }
        MakePack("older.zip", older);
        MakePack("newer.zip", newer);
        MakePack("other.zip", other);
        ziptest::WriteFile(m_dir / "base.ini", "[Packs]\nPath=packs\n1=older.zip\n3=other.zip\n");
        ziptest::WriteFile(
            m_dir / "base_memory.ini",
            "[Packs]\nPath=packs\n1=older.zip\n3=other.zip\n[Packs_Load]\n1=1\n3=1\n");
        ziptest::WriteFile(m_dir / "patch.ini", "[Packs]\nPath=packs\n2=newer.zip\n");
        ziptest::WriteFile(m_dir / "patch_memory.ini",
                           "[Packs]\nPath=packs\n2=newer.zip\n[Packs_Load]\n2=1\n");
    }

    // Whether bytes are one version of file i whole (prefix false), or the start of one (prefix true).
    bool OneVersion(int i, const std::string& bytes, bool prefix) const {
        for (const std::string& version : m_versions[i]) {
            if (prefix ? version.compare(0, bytes.size(), bytes) == 0 : version == bytes)
                return true;
        }
        return false;
    }

    void Fail(const std::string& what) {
        if (m_failures.fetch_add(1) > 0) return;
        std::lock_guard<std::mutex> lock(m_failureLock);
        m_firstFailure = what;
    }

    void ReadLoop(int thread) {
        std::vector<char> whole(4096);
        for (int turn = 0; !m_stop.load(); ++turn) {
            const int i = (turn * 5 + thread) % kFiles;
            IFileData* file = g_OpenFile(NameOf(i).c_str(), 1);
            if (file == nullptr) continue;
            if (turn % 4 == 3)
                std::this_thread::yield();  // let a load or a delete come between open and read
            const int size = file->GetSize();
            if (size != 0 && size != static_cast<int>(m_versions[i][0].size()) &&
                size != static_cast<int>(m_versions[i][1].size())) {
                Fail(NameOf(i) + ": size " + std::to_string(size) + " is no version's");
            }
            if (turn % 2 == 0) {
                const int got = file->Read(whole.data(), static_cast<int>(whole.size()));
                if (got != 0 &&
                    !OneVersion(i, std::string(whole.data(), static_cast<size_t>(std::max(got, 0))),
                                false))
                    Fail(NameOf(i) + ": a whole read of " + std::to_string(got) +
                         " bytes is no version");
                if (got > 0) m_wholeReads.fetch_add(1);
            } else {
                std::string bytes;
                char piece[113];
                for (int got; (got = file->Read(piece, sizeof(piece))) > 0;)
                    bytes.append(piece, static_cast<size_t>(got));
                if (!OneVersion(i, bytes, true))
                    Fail(NameOf(i) + ": " + std::to_string(bytes.size()) +
                         " bytes read in pieces leave one version");
            }
            file->Release();
        }
    }

    // The loader's answer to a request for a packed file: one version whole, or nothing.
    static void CheckLoad(const char* path, void* self, IBuffer* data) {
        PackListStressTest* test = static_cast<PackListStressTest*>(self);
        const int i = std::atoi(path + 1);
        if (data != nullptr &&
            !test->OneVersion(i,
                              std::string(reinterpret_cast<char*>(data->GetData()),
                                          static_cast<size_t>(std::max(data->GetLength(), 0))),
                              false))
            test->Fail(std::string(path) + ": the loader's copy is no version");
        test->m_loadsServed.fetch_add(1);
    }

    std::string m_versions[kFiles][2];
    std::atomic<int> m_loadsServed{0};
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_failures{0};
    std::atomic<int> m_wholeReads{0};
    std::mutex m_failureLock;
    std::string m_firstFailure;
};

TEST_F(PackListStressTest, ReadsGiveOneVersionWholeWhileListsComeGoAndArePatched) {
    std::vector<std::thread> readers;
    for (int t = 0; t < kReaders; ++t) readers.emplace_back([this, t] { ReadLoop(t); });

    uint32_t now = 1000;
    int rounds = 0;
    const auto deadline = std::chrono::steady_clock::now() + kRunFor;
    for (; rounds < 8 || std::chrono::steady_clock::now() < deadline; ++rounds) {
        const bool memory = rounds % 2 == 1;
        EXPECT_EQ(g_LoadPackList(memory ? "base_memory.ini" : "base.ini", "Packs",
                                 g_GetZipPackReader(), 4),
                  2);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        g_IOPostLoadFileWorkInThread(NameOf(rounds % kFiles).c_str(), CheckLoad, this);
        EXPECT_EQ(g_LoadPackList(memory ? "patch_memory.ini" : "patch.ini", "Packs", nullptr, 0),
                  1);
        loadertest::TestClock().Set(now += 130000);  // every idle poll's purge check purges
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        EXPECT_EQ(g_DeletePackList(), 1);
    }
    m_stop.store(true);
    for (std::thread& reader : readers) reader.join();
    EXPECT_TRUE(loadertest::WaitFor([&] { return m_loadsServed.load() == rounds; }));
    EXPECT_EQ(m_failures.load(), 0) << "first: " << m_firstFailure;
    EXPECT_GT(m_wholeReads.load(), 0);
    EXPECT_GT(rounds, 0);
}

}  // namespace
