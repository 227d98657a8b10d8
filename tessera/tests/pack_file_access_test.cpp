// Files opened out of packs: precedence of loose files, copies and
// extraction, the shared decoded cache and its purge, and file objects that
// outlive their pack list.

#include <string>

#include "pack/pack_list.h"
#include "tests/pack_test_fixture.h"

namespace {

using namespace packtest;

// Exercises files opened out of a pack, from the lookup of a name to the release of the file
// object. SetUp packs three small files and loads them through a reader that counts its unpacks,
// and that count tells the tests whether content was decoded again or came from the cache. Opening
// only finds the entry; the first read decodes it, and further objects on that entry share the
// result. Tests that depend on time set the test clock and then wait for the loader's idle polls,
// because the purge runs there.
class PackFileTest : public PackTest {
protected:
    void SetUp() override {
        // The base has to come first, since MakePack and LoadList work in the directory it
        // prepares.
        PackTest::SetUp();
        MakePack("game.zip",
                 {{"data/item.txt", m_item}, {"data/both.txt", "packed"}, {"data/empty.txt", ""}});
        ASSERT_EQ(LoadList("[Packs]\nPath=packs\n1=game.zip\n", &m_reader), 1);
    }

    // Initialised when the fixture is constructed, hence already filled when SetUp packs it.
    const std::string m_item = ziptest::TextOf(30000, 'i');
    CCountingReader m_reader;
};

TEST_F(PackFileTest, LooseFilesComeFirstUnlessPackOnly) {
    // Gives both.txt a loose twin with other content, so the text that comes back tells which of
    // the two was opened.
    ziptest::WriteFile(m_dir / "data/both.txt", "loose");
    const struct {
        const char* path;
        int packOnly;
        const char* expected;
        int packIndex;
    } rows[] = {
        {"data\\both.txt", 0, "loose", 0},     {"data\\both.txt", 1, "packed", 1},
        {"Data/Item.TXT", 1, nullptr, 1},      {"data\\empty.txt", 0, "", 1},
        {"data\\absent.txt", 0, "<none>", -1}, {"packs.ini", 1, "<none>", -1},  // loose only
    };
    for (const auto& row : rows) {
        EXPECT_EQ(ReadThrough(row.path, row.packOnly), row.expected ? row.expected : m_item)
            << row.path << " packOnly " << row.packOnly;
        // Absent files give null and skip this check, so the -1 in their rows is never compared. A
        // loose file reports pack index 0, and packs count from 1.
        if (IFileData* file = g_OpenFile(row.path, row.packOnly)) {
            EXPECT_EQ(file->GetPackIndex(), row.packIndex) << row.path;
            file->Release();
        }
    }
    // item.txt exists in the pack alone, so a packed file counts as existing under either slash
    // and in any case. A directory, an empty path and null do not.
    const struct {
        const char* path;
        int exists;
    } exists[] = {
        {"data\\item.txt", 1}, {"DATA/item.txt", 1}, {"data", 0}, {"data\\absent.txt", 0}, {"", 0},
        {nullptr, 0}};
    for (const auto& row : exists) {
        EXPECT_EQ(g_IOFileExists(row.path), row.exists) << (row.path ? row.path : "null");
    }
}

TEST_F(PackFileTest, CopiesExtractsAndLoadsDecodedContent) {
    EXPECT_EQ(g_CopyFile("data\\item.txt", "out\\copy.txt"), 0);  // no such directory yet
    // Creates the directory out, without which the copy above failed; the same copy then succeeds.
    g_CreateIOPath("out\\x", 1);
    EXPECT_EQ(g_CopyFile("data\\item.txt", "out\\copy.txt"), 1);
    EXPECT_EQ(ziptest::ReadFile(m_dir / "out/copy.txt"), m_item);
    // Copying an empty file reports 0 even though the directory now exists and the file can be
    // opened.
    EXPECT_EQ(g_CopyFile("data\\empty.txt", "out\\empty.txt"), 0);

    IFileData* file = g_OpenFile("data\\item.txt", 1);
    ASSERT_NE(file, nullptr);
    // A packed file is read-only through its file object, and a refused write does not spoil the
    // extraction that follows.
    EXPECT_EQ(file->Write("x", 1), 0);
    EXPECT_EQ(file->ExtractTo("out\\extracted.txt"), 1);
    EXPECT_EQ(file->ExtractTo(nullptr), 0);
    file->Release();
    EXPECT_EQ(ziptest::ReadFile(m_dir / "out/extracted.txt"), m_item);

    int isEmpty = -1;
    // The 4 reserves bytes in front of the content: GetLength includes them and the file's text
    // starts at offset 4. The 8 does not appear in the length.
    IBuffer* data = g_LoadDataFromFile("data\\item.txt", nullptr, 4, 8, &isEmpty, 1);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(isEmpty, 0);
    EXPECT_EQ(data->GetLength(), 4 + static_cast<int>(m_item.size()));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data->GetData()) + 4, m_item.size()),
              m_item);
    data->Release();
    // An empty file gives a buffer and sets isEmpty, so null is left to mean failure. The variable
    // still holds 0 from the load above, so the 1 must come from this call.
    data = g_LoadDataFromFileInPackWithId(IdOf("\\data\\empty.txt"), nullptr, 0, 0, &isEmpty);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(isEmpty, 1);
    data->Release();
}

TEST_F(PackFileTest, OpenFilesShareOneDecodedCopyUntilThePurge) {
    const uint32_t id = IdOf("\\data\\item.txt");
    SPackEntry* entry = g_GetFilePack("data/item.txt");
    ASSERT_NE(entry, nullptr);
    IFileData* first = g_OpenFile("data\\item.txt", 1);
    IFileData* second = g_OpenFile("DATA\\ITEM.TXT", 1);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(m_reader.unpacks.load(), 0);  // unpacked on first read, not on open
    std::string a(m_item.size(), '\0'), b(m_item.size(), '\0');
    // The reads are interleaved to show that each object keeps its own position over the shared
    // copy. The later requests ask for the full size from position 1000 and get the size less
    // 1000.
    EXPECT_EQ(first->Read(&a[0], 1000), 1000);
    EXPECT_EQ(second->Seek(1000, 0), 1000);
    EXPECT_EQ(second->Read(&b[1000], static_cast<int>(m_item.size())),
              static_cast<int>(m_item.size()) - 1000);
    EXPECT_EQ(first->Read(&a[1000], static_cast<int>(m_item.size())),
              static_cast<int>(m_item.size()) - 1000);
    EXPECT_EQ(m_reader.unpacks.load(), 1);
    EXPECT_EQ(a, m_item);
    EXPECT_EQ(b.substr(1000), m_item.substr(1000));
    EXPECT_EQ(g_GetFilePack("data\\item.txt"), entry);  // the same entry, cached or not

    // Referenced content survives a purge.
    ASSERT_TRUE(loadertest::WaitFor([] { return CThreadFile::Instance().IsRunning(); }));
    // The clock is set before the poll count is taken, so the eleven polls waited for all come
    // after the new time. Taken the other way round, some of them could have seen the old time.
    auto idleChecks = [](uint32_t now) {
        loadertest::TestClock().Set(now);
        const uint32_t polls = CThreadFile::Instance().IdlePolls();
        // Ten idle polls make one purge check; eleven are sure to include one.
        ASSERT_TRUE(loadertest::WaitFor(
            [polls] { return CThreadFile::Instance().IdlePolls() >= polls + 11; }));
    };
    idleChecks(500000);  // purges (nothing unreferenced) and notes the time
    EXPECT_TRUE(PackListCaches(id));
    // Releasing the last user does not drop the decoded copy; it only makes it eligible for the
    // next purge.
    first->Release();
    second->Release();
    idleChecks(500000 + 120000);  // not more than 120,000 ms since the last purge
    EXPECT_TRUE(PackListCaches(id));
    EXPECT_EQ(ReadThrough("data\\item.txt"), m_item);  // answered from the cache
    EXPECT_EQ(m_reader.unpacks.load(), 1);
    // 620001 - 500000 is 120001, just over the limit. The read at 620000 did not postpone this,
    // because the interval runs from the last purge and not from the last use.
    idleChecks(500000 + 120001);
    EXPECT_FALSE(PackListCaches(id));
    EXPECT_EQ(ReadThrough("data\\item.txt"), m_item);
    EXPECT_EQ(m_reader.unpacks.load(), 2);
}

TEST_F(PackFileTest, AFileObjectThatOutlivesItsPackListReadsNothing) {
    IFileData* read = g_OpenFile("data\\item.txt", 1);
    IFileData* unread = g_OpenFile("data\\both.txt", 1);
    ASSERT_NE(read, nullptr);
    ASSERT_NE(unread, nullptr);
    char byte = 0;
    // Makes read hold decoded content while unread has none, so both states are tested once the
    // list is gone.
    ASSERT_EQ(read->Read(&byte, 1), 1);
    EXPECT_EQ(g_DeletePackList(), 1);
    // A new list with the same pack: the old objects belong to none of it.
    ASSERT_EQ(LoadList("[Packs]\nPath=packs\n1=game.zip\n", &m_reader), 1);
    IFileData* fresh = g_OpenFile("data\\item.txt", 1);
    ASSERT_NE(fresh, nullptr);
    // Neither object may fall back on the new list, though it holds the same names. They still
    // have to be released, and each Release returns 0.
    for (IFileData* stale : {read, unread}) {
        EXPECT_EQ(stale->Read(&byte, 1), 0);
        EXPECT_EQ(stale->GetPackIndex(), 0);
        EXPECT_EQ(stale->ExtractTo("stale.txt"), 0);
        EXPECT_EQ(stale->Release(), 0);
    }
    std::string all(m_item.size(), '\0');
    // Read after the stale objects are released, to show that letting them go does not disturb the
    // new list's copy.
    EXPECT_EQ(fresh->Read(&all[0], static_cast<int>(all.size())), static_cast<int>(all.size()));
    EXPECT_EQ(all, m_item);
    fresh->Release();
}

TEST_F(PackFileTest, ACorruptEntryReadsNothingAndIsTriedAgain) {
    // Flip bytes inside the stored stream of item.txt and load that archive instead.
    SPackEntry* entry = g_GetFilePack("data\\item.txt");
    // The entry belongs to the current list, so its offset and size are used before that list is
    // deleted.
    ASSERT_NE(entry, nullptr);
    ASSERT_EQ(entry->method, 8);
    std::string bytes = ziptest::ReadFile(m_dir / "packs/game.zip");
    // XOR with a nonzero value changes each byte it touches, here one in five. The archive keeps
    // its length and its index, so the pack still loads and the damage shows only on decoding.
    for (uint32_t i = 0; i < entry->storedSize; i += 5) bytes[entry->offset + i] ^= 0x5A;
    ziptest::WriteFile(m_dir / "packs/bad.zip", bytes);
    g_DeletePackList();
    ASSERT_EQ(LoadList("[Packs]\nPath=packs\n1=bad.zip\n", &m_reader), 1);

    IFileData* file = g_OpenFile("data\\item.txt", 1);
    ASSERT_NE(file, nullptr);
    char buffer[64];
    EXPECT_EQ(file->Read(buffer, sizeof(buffer)), 0);
    // Repeats the read on the same object, so that a failure remembered from the first attempt
    // would leave the unpack count at 1.
    EXPECT_EQ(file->Read(buffer, sizeof(buffer)), 0);
    EXPECT_EQ(m_reader.unpacks.load(), 2);  // no record was left behind: tried again
    file->Release();
    EXPECT_EQ(g_LoadDataFromFile("data\\item.txt", nullptr, 0, 0, nullptr, 1), nullptr);
    EXPECT_EQ(ReadThrough("data\\both.txt"), "packed");  // the rest of the pack reads
}

}  // namespace
