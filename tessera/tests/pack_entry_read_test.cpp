// Direct reads of an entry's stored bytes, and what a reader that reports
// impossible sizes or breaks its entry count gets.

#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/pack_test_fixture.h"

namespace {

using namespace packtest;

// Checks what direct reads of a pack entry's stored bytes give, and what becomes of a pack whose
// reader reports sizes or counts that cannot be true. The first test runs a table of reads against
// a real archive and compares the results with bytes cut from that archive. The other tests hand a
// scripted reader to LoadList, which builds the index from the reader's callbacks, and then ask
// for entries by id. A broken entry count costs the whole pack at load, while an impossible size
// costs only the reads of that entry.
TEST_F(PackTest, ReadFilePackStaysInsideTheEntry) {
    const std::string text = ziptest::TextOf(20000, 'r');
    MakePack("game.zip", {{"text.txt", text}, {"other.txt", "other"}});
    ASSERT_EQ(LoadList("[Packs]\nPath=packs\n1=game.zip\n"), 1);
    SPackEntry* entry = g_GetFilePack("text.txt");
    ASSERT_NE(entry, nullptr);
    int method = -1, storedSize = -1, size = -1, extra = 0;
    ASSERT_EQ(g_GetFilePackInfo(entry, &method, &storedSize, &size, &extra), 1);
    // Comes after the valid call, so the check of method below also shows that a null entry leaves
    // the caller's value as it was.
    EXPECT_EQ(g_GetFilePackInfo(nullptr, &method, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(method, 8);
    EXPECT_EQ(size, static_cast<int>(text.size()));
    EXPECT_EQ(static_cast<uint32_t>(extra), ziptest::Crc32(text));
    const unsigned stored = static_cast<unsigned>(storedSize);
    const std::string archive = ziptest::ReadFile(m_dir / "packs/game.zip");
    const std::string storedBytes = archive.substr(entry->offset, stored);
    // Equal to the real entry in each field but at another address, so its row shows that an entry
    // is recognised by its place in the list and not by its content.
    SPackEntry foreign = *entry;

    // Each failing raw row breaks one bound and keeps the others. In the wrapping row, 16 +
    // 0xFFFFFFF8 is 0x100000008, which is 8 in 32 bits, so a check on the plain 32-bit sum would
    // let it through. In "past the entry" the destination has room to spare, and only 1 + stored
    // exceeds the entry.
    const struct {
        const char* name;
        SPackEntry* entry;
        unsigned destinationSize;
        int offset;
        unsigned count;
        int unpack;
        int method;
        int expected;
        std::string bytes;  // what the destination holds afterwards
    } rows[] = {
        {"raw, all stored bytes", entry, stored, 0, stored, 0, 0, 1, storedBytes},
        {"raw, a middle part", entry, stored / 2, 3, stored / 2, 0, 0, 1,
         storedBytes.substr(3, stored / 2)},
        {"raw, destination too small", entry, stored - 1, 0, stored, 0, 0, 0, ""},
        {"raw, negative offset", entry, stored, -1, 10, 0, 0, 0, ""},
        {"raw, past the entry", entry, stored + 10, 1, stored, 0, 0, 0, ""},
        {"raw, a count that wraps", entry, stored, 16, 0xFFFFFFF8u, 0, 0, 0, ""},
        {"unpack with the entry's method", entry, static_cast<unsigned>(size), 0, stored, 1, 0, 1,
         text},
        {"unpack naming the method", entry, static_cast<unsigned>(size), 0, stored, 1, 8, 1, text},
        {"unpack a cut stream", entry, static_cast<unsigned>(size), 0, stored / 2, 1, 0, 0, ""},
        {"unpack as stored", entry, stored, 0, stored, 1, 0, 0, ""},
        {"an entry of no pack list", &foreign, stored, 0, stored, 0, 0, 0, ""},
        {"null entry", nullptr, stored, 0, stored, 0, 0, 0, ""},
    };
    for (const auto& row : rows) {
        // The 16 extra bytes are not announced to the call; they keep the fill value unless a read
        // runs past destinationSize.
        std::vector<char> destination(row.destinationSize + 16, '\x7F');
        EXPECT_EQ(g_ReadFilePack(row.entry, destination.data(), row.destinationSize, row.offset,
                                 row.count, row.unpack, row.method),
                  row.expected)
            << row.name;
        if (row.expected == 1) {
            EXPECT_EQ(std::string(destination.data(), row.bytes.size()), row.bytes) << row.name;
        } else if (row.unpack == 0) {
            // Asked of raw reads only: a failed unpack may leave partial output inside the
            // destination, but the guard bytes after it are still checked.
            EXPECT_EQ(destination[0], '\x7F') << row.name << ": wrote on failure";
        }
        for (size_t i = row.destinationSize; i < destination.size(); ++i) {
            ASSERT_EQ(destination[i], '\x7F') << row.name << ": wrote past the destination";
        }
    }
    EXPECT_EQ(g_ReadFilePack(entry, nullptr, stored, 0, stored, 0, 0), 0);
}

// Reports a fixed, hostile index over whatever file it is given.
class CHostileReader final : public IPackReader {
public:
    // One value for each script that ReadIndex plays. Apart from kOneEntry, each breaks either the
    // sizes or the announced entry count, never both.
    enum EMode { kOneEntry, kOverflowingSizes, kNegativeTotal, kMoreThanAnnounced, kChangingTotal };
    explicit CHostileReader(EMode mode) : m_mode(mode) {}

    // The callback takes the id first, then the offset and the decoded size; the fifth argument is
    // the stored size and the sixth the number of entries announced for the pack. The result is 1
    // in each mode, so a refusal has to come from checking the callbacks and not from the reader's
    // answer.
    int ReadIndex(int, const char*, uintptr_t, PackEntryCallback callback) override {
        switch (m_mode) {
            case kOneEntry:
                callback(3, 0, 16, 0, 16, 1, 0);
                break;
            case kOverflowingSizes:
                // 0xFFFFFF00 + 0x200 is 0x100000100, which wraps to 0x100 and would seem to lie
                // near the start of the file.
                callback(1, 0xFFFFFF00u, 10, 0, 0x200, 3, 0);  // offset + stored wraps 32 bits
                callback(2, 0, 0xFFFFFFF0u, 0, 16, 3, 0);      // decoded size near 2^32
                callback(3, 0, 16, 0, 16, 3, 0);               // an honest entry
                break;
            case kNegativeTotal:
                callback(1, 0, 16, 0, 16, -1, 0);
                break;
            case kMoreThanAnnounced:
                callback(1, 0, 16, 0, 16, 1, 0);
                callback(2, 0, 16, 0, 16, 1, 0);
                break;
            case kChangingTotal:
                // Two entries arrive, as first announced, so the changed total is the only thing
                // wrong.
                callback(1, 0, 16, 0, 16, 2, 0);
                callback(2, 0, 16, 0, 16, 3, 0);
                break;
        }
        return 1;
    }
    int Unpack(int, const void* stored, unsigned storedCount, void* destination,
               unsigned destinationSize) override {
        // Counted before the size check, so that a refused call shows up in the tests as well.
        ++unpacks;
        if (storedCount != destinationSize) return 0;
        std::memcpy(destination, stored, storedCount);
        return 1;
    }

    int unpacks = 0;

private:
    EMode m_mode;
};

TEST_F(PackTest, AReaderThatBreaksItsEntryCountLosesThePack) {
    // 64 bytes hold the 16 that each scripted entry claims, which leaves the entry count as the
    // only reason to refuse the pack.
    ziptest::WriteFile(m_dir / "packs/any.pak", std::string(64, 'p'));
    for (CHostileReader::EMode mode :
         {CHostileReader::kNegativeTotal, CHostileReader::kMoreThanAnnounced,
          CHostileReader::kChangingTotal}) {
        CHostileReader reader(mode);
        EXPECT_EQ(LoadList("[Packs]\nPath=packs\n1=any.pak\n", &reader), 0) << "mode " << mode;
        // Entry 1 was reported in each of these modes before or along with the error, and still
        // must not be reachable: a pack is added whole or not at all.
        EXPECT_EQ(g_OpenFileInPackWithId(1), nullptr) << "mode " << mode;
        // The list was given the address of reader, which ends with this turn of the loop, so the
        // list has to go first.
        g_DeletePackList();
    }
}

TEST_F(PackTest, OverflowingSizesFromAReaderReadNothing) {
    const std::string bytes = "0123456789abcdef" + std::string(48, 'p');
    ziptest::WriteFile(m_dir / "packs/any.pak", bytes);
    CHostileReader reader(CHostileReader::kOverflowingSizes);
    ASSERT_EQ(LoadList("[Packs]\nPath=packs\n1=any.pak\n[Packs_Load]\n1=1\n", &reader), 1);
    char buffer[64];
    // Both entries can be opened, since their sizes do not stop the load; the refusal comes with
    // each read, extraction or load. Entry 2 has a valid stored range, but its decoded size of
    // 0xFFFFFFF0 would be -16 as a signed int.
    for (uint32_t id : {1u, 2u}) {
        IFileData* file = g_OpenFileInPackWithId(id);
        ASSERT_NE(file, nullptr) << id;
        EXPECT_EQ(file->Read(buffer, sizeof(buffer)), 0) << id;
        EXPECT_EQ(file->ExtractTo("out.bin"), 0) << id;
        file->Release();
        EXPECT_EQ(g_LoadDataFromFileInPackWithId(id, nullptr, 0, 0, nullptr), nullptr) << id;
    }
    // Checked before entry 3 is loaded, so that no call made for the valid entry can be counted
    // here.
    EXPECT_EQ(reader.unpacks, 0);  // nothing out of bounds ever reached the reader
    IBuffer* honest = g_LoadDataFromFileInPackWithId(3, nullptr, 0, 0, nullptr);
    ASSERT_NE(honest, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(honest->GetData()), 16),
              bytes.substr(0, 16));
    honest->Release();
}

TEST_F(PackTest, APackReadIntoMemoryThatReadsShortIsRefused) {
    // sysfs reports 4096 bytes for a file that reads a few dozen.
    const std::string shortDirectory = "/sys/kernel/mm/transparent_hugepage";
    struct stat status;
    if (stat((shortDirectory + "/enabled").c_str(), &status) != 0 || status.st_size != 4096) {
        GTEST_SKIP() << "no sysfs file that reads short";
    }
    std::string up;  // from the temporary directory (root and current directory) to "/"
    // One "../" for each slash: "/tmp/x" has two and gives "../../". A surplus step would do no
    // harm, because ".." at the root stays there.
    for (char c : m_dir.Path()) {
        if (c == '/') up += "../";
    }
    ziptest::WriteFile(m_dir / "packs/whole.pak", std::string(4096, 'w'));
    CHostileReader reader(CHostileReader::kOneEntry);
    // The same short file is accepted from disk and refused for memory, so the refusal comes from
    // reading fewer bytes than the reported size, not from the path or the index. The first row
    // shows that loading into memory works with this reader.
    const struct {
        const char* name;
        std::string list;
        int added;
    } rows[] = {
        {"whole file into memory", "[Packs]\nPath=packs\n1=whole.pak\n[Packs_Load]\n1=1\n", 1},
        {"short file from disk", "[Packs]\nPath=" + up + shortDirectory.substr(1) + "\n1=enabled\n",
         1},
        {"short file into memory",
         "[Packs]\nPath=" + up + shortDirectory.substr(1) + "\n1=enabled\n[Packs_Load]\n1=1\n", 0},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(LoadList(row.list, &reader), row.added) << row.name;
        g_DeletePackList();
    }
}

}  // namespace
