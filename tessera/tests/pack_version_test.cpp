// A packed file that a later pack replaces: a file object reads exactly the
// version it was opened on, whole, or nothing; an open that starts after the
// pack list load returned gets the newest version. Packs on disk and packs
// read into memory, one thread and eight.

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "pack/pack_list.h"
#include "tests/pack_test_fixture.h"

namespace {

using namespace packtest;

constexpr int kVersions = 10;

// Every version of v.txt has its own size and bytes, so a mix of two shows.
std::string VersionText(int version) {
    return ziptest::TextOf(1500 + 700 * static_cast<size_t>(version),
                           static_cast<char>('a' + version));
}

std::string PackName(int version) { return "v" + std::to_string(version) + ".zip"; }

// The list file that holds versions 0 .. last, each on disk or in memory.
std::string ListOf(int last, bool memory) {
    std::string text = "[Packs]\nPath=packs\n";
    for (int v = 0; v <= last; ++v) text += std::to_string(v + 1) + "=" + PackName(v) + "\n";
    if (memory) {
        text += "[Packs_Load]\n";
        for (int v = 0; v <= last; ++v) text += std::to_string(v + 1) + "=1\n";
    }
    return text;
}

// The content of an open file from its position to its end, or "<short>"
// when a read stops early.
std::string ReadWhole(IFileData* file) {
    const int left = file->GetSize() - file->Tell();
    std::string bytes(static_cast<size_t>(left > 0 ? left : 0), '\0');
    const int got = bytes.empty() ? 0 : file->Read(&bytes[0], static_cast<int>(bytes.size()));
    char past;
    if (got != static_cast<int>(bytes.size()) || file->Read(&past, 1) != 0) return "<short>";
    return bytes;
}

// The version whose text bytes is, or -1 when it is none of them.
int VersionOf(const std::string& bytes) {
    for (int v = 0; v < kVersions; ++v) {
        if (bytes == VersionText(v)) return v;
    }
    return -1;
}

class PackVersionTest : public PackTest, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        PackTest::SetUp();
        for (int v = 0; v < kVersions; ++v) MakePack(PackName(v), {{"v.txt", VersionText(v)}});
    }
    bool InMemory() const { return GetParam(); }
    int LoadUpTo(int last) { return LoadList(ListOf(last, InMemory())); }
};

TEST_P(PackVersionTest, AFileOpenedBeforeANewerPackReadsItsOwnVersionWhole) {
    ASSERT_EQ(LoadUpTo(0), 1);
    IFileData* unread = g_OpenFile("v.txt", 1);
    IFileData* halfRead = g_OpenFile("v.txt", 1);
    ASSERT_NE(unread, nullptr);
    ASSERT_NE(halfRead, nullptr);
    char head[100];
    ASSERT_EQ(halfRead->Read(head, sizeof(head)), 100);

    ASSERT_EQ(LoadUpTo(1), 1);
    // The newer version, read first, lands in the shared decoded copies.
    EXPECT_EQ(ReadThrough("v.txt", 1), VersionText(1));
    IFileData* newer = g_OpenFile("v.txt", 1);
    ASSERT_NE(newer, nullptr);

    EXPECT_EQ(ReadWhole(unread), VersionText(0));
    EXPECT_EQ(std::string(head, sizeof(head)) + ReadWhole(halfRead), VersionText(0));
    EXPECT_EQ(ReadWhole(newer), VersionText(1));
    unread->Release();
    halfRead->Release();
    newer->Release();

    ASSERT_TRUE(loadertest::WaitFor(PackListMergedReady));
    EXPECT_EQ(ReadThrough("v.txt", 1), VersionText(1));
}

TEST_P(PackVersionTest, EightThreadsReadOneWholeVersionNoOlderThanTheLastLoad) {
    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(LoadUpTo(0), 1);
        std::atomic<int> loaded{0};  // the newest version whose load has returned
        std::atomic<bool> stop{false};
        std::atomic<int> faults{0};
        std::atomic<int> reads{0};
        std::vector<std::thread> readers;
        for (int t = 0; t < 8; ++t) {
            readers.emplace_back([&] {
                // Each file is read one pass after it was opened, so reads
                // straddle the loads as well as opens do.
                IFileData* held = nullptr;
                int heldAtLeast = 0;
                auto readHeld = [&] {
                    if (held == nullptr) return;
                    const int version = VersionOf(ReadWhole(held));
                    if (version < heldAtLeast) faults.fetch_add(1);
                    held->Release();
                    held = nullptr;
                    reads.fetch_add(1);
                };
                while (!stop.load()) {
                    const int atLeast = loaded.load();
                    IFileData* file = g_OpenFile("v.txt", 1);
                    readHeld();
                    if (file == nullptr) {
                        faults.fetch_add(1);
                        continue;
                    }
                    held = file;
                    heldAtLeast = atLeast;
                }
                readHeld();
            });
        }
        for (int v = 1; v < kVersions; ++v) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            ASSERT_EQ(LoadUpTo(v), 1);
            loaded.store(v);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        stop.store(true);
        for (std::thread& reader : readers) reader.join();
        EXPECT_EQ(faults.load(), 0) << "round " << round;
        EXPECT_GT(reads.load(), 0);
        EXPECT_EQ(ReadThrough("v.txt", 1), VersionText(kVersions - 1));
        EXPECT_EQ(g_DeletePackList(), 1);
    }
}

INSTANTIATE_TEST_SUITE_P(OnDiskAndInMemory, PackVersionTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "InMemory" : "OnDisk";
                         });

}  // namespace
