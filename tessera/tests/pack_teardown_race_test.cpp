// Pack lists loaded and deleted while other threads read packed files and the
// loader merges, polls and purges: nothing is freed under anyone's feet.

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tests/pack_test_fixture.h"

namespace {

using namespace packtest;

TEST_F(PackTest, ListsComeAndGoWhileFilesAreReadAndTheLoaderPurges) {
    Files files;
    for (int i = 0; i < 20; ++i)
        files["f" + std::to_string(i) + ".txt"] = ziptest::TextOf(2000 + i, 'a' + i);
    MakePack("a.zip", files);
    MakePack("b.zip", {{"f0.txt", "patched"}});
    // Only b.zip is listed under Packs_Load and read into memory, while a.zip stays on disk, so
    // both kinds of pack are torn down under the readers.
    ziptest::WriteFile(m_dir / "packs.ini",
                       "[Packs]\nPath=packs\n1=a.zip\n2=b.zip\n[Packs_Load]\n2=1\n");

    std::atomic<bool> stop{false};
    std::atomic<int> reads{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t) {
        // t is captured by value because the loop variable changes and ends while the threads run.
        // The rest is shared by reference, so the threads must be joined before this scope ends.
        readers.emplace_back([&, t] {
            char buffer[256];
            for (int i = 0; !stop.load(); ++i) {
                const std::string name = "f" + std::to_string((i + t) % 20) + ".txt";
                // A null file is normal here: between a delete and the next load there is no pack
                // to open from.
                if (IFileData* file = g_OpenFile(name.c_str(), 1)) {
                    if (file->Read(buffer, sizeof(buffer)) > 0) reads.fetch_add(1);
                    file->GetPackIndex();
                    file->Release();
                }
                g_IOFileExists(name.c_str());
                g_GetFilePack(name.c_str());
            }
        });
    }
    uint32_t now = 1000;
    for (int round = 0; round < 30; ++round) {
        EXPECT_EQ(g_LoadPackList("packs.ini", "Packs", g_GetZipPackReader(), 4), 2);
        loadertest::TestClock().Set(now += 130000);  // every purge check purges
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        EXPECT_EQ(g_DeletePackList(), 1);
    }
    stop.store(true);
    for (std::thread& reader : readers) reader.join();
    // Without this the test could pass with no read having succeeded at all.
    EXPECT_GT(reads.load(), 0);
}

}  // namespace
