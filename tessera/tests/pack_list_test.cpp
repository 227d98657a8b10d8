// The pack list: what its file selects and in which order, what is refused,
// and which pack answers for a name before and after the merged index.

#include <cstddef>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "pack/pack_list.h"
#include "tests/object_probes.h"
#include "tests/pack_test_fixture.h"

namespace {

using namespace packtest;

// Loads pack lists from small ini texts and checks which packs are taken, in what order, and which
// pack answers for a name. A lookup has to give the same answer before and after the loader thread
// merges the packs' indexes, so several tests hold the loader back, look names up, let it go, wait
// for the merge and look again. A pack later in the order wins a name over earlier ones, also when
// a second call adds it to a list already in use. Scripted readers supply ids that would be hard
// to obtain from real file names.
TEST_F(PackTest, ListFileSelectsPacksByNumberInAscendingOrder) {
    // Each pack holds one file named after the pack, so reading that name later tells whether the
    // pack was selected.
    for (const char* name : {"one.zip", "two_old.zip", "two.zip", "seven.zip", "ignored.zip"}) {
        MakePack(name, {{std::string(name) + ".txt", name}});
    }
    const int added = LoadList(
        "[Packs]\n"
        "Path=packs\n"
        "007=seven.zip\n"
        "2=two_old.zip\n"
        "1=one.zip\n"
        "02=two.zip\n"  // the same number as "2": the later key wins
        "3=ONE.zip\n"   // the same pack in other letters: skipped
        "name=ignored.zip\n"
        "[Packs_Load]\n"
        "7=1\n"    // pack 7 (keyed 007) is read into memory
        "007=0\n"  // never consulted: numbers are looked up as %d writes them
        "1=0\n");
    EXPECT_EQ(added, 3);
    // The index is a position counted from 1, not the number in the key: seven.zip has key 007 but
    // stands third. Indexes 0 and 4 lie just outside the list and give null.
    const struct {
        int index;
        const char* name;
    } rows[] = {{0, nullptr},
                {1, "packs\\one.zip"},
                {2, "packs\\two.zip"},
                {3, "packs\\seven.zip"},
                {4, nullptr}};
    for (const auto& row : rows) {
        const char* name = g_GetPackName(row.index);
        if (row.name == nullptr) {
            EXPECT_EQ(name, nullptr) << row.index;
        } else {
            ASSERT_NE(name, nullptr) << row.index;
            EXPECT_STREQ(name, row.name) << row.index;
        }
    }
    {
        // Slots count from 0, so Slot(2) is the pack that g_GetPackName calls 3. The inner scope
        // ends the pin before the list is deleted below.
        CPackListPin list;
        ASSERT_TRUE(list);
        EXPECT_EQ(list->Slot(0)->memoryCopy, nullptr);
        EXPECT_NE(list->Slot(2)->memoryCopy, nullptr);
    }
    EXPECT_EQ(ReadThrough("seven.zip.txt"), "seven.zip");
    EXPECT_EQ(ReadThrough("two.zip.txt"), "two.zip");
    EXPECT_EQ(ReadThrough("two_old.zip.txt"), "<none>");
    EXPECT_EQ(g_DeletePackList(), 1);
    // A second delete finds no list and returns 0, which callers can tell from a real deletion.
    EXPECT_EQ(g_DeletePackList(), 0);
    EXPECT_EQ(g_GetPackName(1), nullptr);
}

TEST_F(PackTest, CapacityReaderAndUnreadablePacksLimitWhatIsAdded) {
    MakePack("a.zip", {{"a.txt", "a"}});
    MakePack("b.zip", {{"b.txt", "b"}});
    MakePack("c.zip", {{"c.txt", "c"}});
    const std::string good = ziptest::ReadFile(m_dir / "packs/c.zip");
    // A zip archive ends with a record of at least 22 bytes that locates its directory. Cutting 30
    // bytes removes that record and part of the directory, so the index cannot be read.
    ziptest::WriteFile(m_dir / "packs/cut.zip", good.substr(0, good.size() - 30));
    ziptest::WriteFile(m_dir / "packs/text.zip", "not an archive at all");
    const char* list =
        "[Packs]\nPath=packs\n1=a.zip\n2=cut.zip\n3=text.zip\n4=missing.zip\n"
        "5=b.zip\n6=c.zip\n[Packs_Load]\n2=1\n";

    EXPECT_EQ(LoadList(list, nullptr), 0);  // without a reader nothing is added
    // Without this the next call would add to a list that may already exist, rather than start one
    // with its own reader and capacity.
    g_DeletePackList();
    EXPECT_EQ(LoadList(list, g_GetZipPackReader(), -3), 0);  // a negative capacity is 0
    g_DeletePackList();
    // The three unreadable packs stand between a and b in the order, yet use up none of the two
    // places.
    EXPECT_EQ(LoadList(list, g_GetZipPackReader(), 2), 2);  // a and b; c does not fit
    EXPECT_STREQ(g_GetPackName(2), "packs\\b.zip");
    EXPECT_EQ(ReadThrough("c.txt"), "<none>");
    EXPECT_EQ(LoadList("[Other]\n1=c.zip\n"), 0);  // no such section
}

TEST_F(PackTest, AFileInTwoPacksComesFromTheLaterBeforeAndAfterTheMerge) {
    const std::string idZero = kIdZeroName;
    MakePack(
        "base.zip",
        {{"Data/Shared.txt", "base"}, {"data/base_only.txt", "b"}, {idZero, "zero from base"}});
    MakePack("patch.zip", {{"data/shared.TXT", "patch"}, {idZero, "zero from patch"}});
    // Guards the premise of the test: 0 has to be an ordinary id here and must not be taken for
    // "no file".
    ASSERT_EQ(IdOf("\\zero_bm2ycdk"), 0u);
    const struct {
        const char* path;
        const char* expected;
    } rows[] = {
        {"data\\shared.txt", "patch"},
        {"DATA/Shared.txt", "patch"},
        {"data\\base_only.txt", "b"},
        {kIdZeroName, "zero from patch"},
    };
    // Run once on each side of the merge with the same expectations, so a difference between the
    // two kinds of lookup shows up under the text in when.
    auto checkAll = [&](const char* when) {
        for (const auto& row : rows) {
            EXPECT_EQ(ReadThrough(row.path), row.expected) << row.path << " " << when;
        }
        IFileData* zero = g_OpenFileInPackWithId(0);
        ASSERT_NE(zero, nullptr) << when;
        // Both packs hold id 0; index 2 is patch.zip, the later one, which confirms the source
        // apart from the content.
        EXPECT_EQ(zero->GetPackIndex(), 2) << when;
        zero->Release();
    };
    {
        // Holds the loader until the scope ends. Otherwise the merge could finish first, and the
        // check for "before the merge" would depend on timing.
        CLoaderBlock block;  // the merge waits behind it
        ASSERT_EQ(LoadList("[Packs]\nPath=packs\n1=base.zip\n2=patch.zip\n"), 2);
        EXPECT_FALSE(PackListMergedReady());
        checkAll("before the merge");
    }
    ASSERT_TRUE(loadertest::WaitFor(PackListMergedReady));
    checkAll("after the merge");
    g_DeletePackList();
    // Cached content is gone with the list: the next list answers afresh.
    ASSERT_EQ(LoadList("[Packs]\nPath=packs\n1=patch.zip\n2=base.zip\n"), 2);
    ASSERT_TRUE(loadertest::WaitFor(PackListMergedReady));
    // The order of the packs is reversed here, so base.zip is now the later one and wins the name
    // it lost before.
    EXPECT_EQ(ReadThrough("data\\shared.txt"), "base");
}

TEST_F(PackTest, PacksAddedAfterTheMergeAreFoundAndWinTheirNames) {
    MakePack("first.zip", {{"x.txt", "first x"}, {"keep.txt", "keep"}});
    MakePack("second.zip", {{"x.txt", "second x"}, {"new.txt", "new"}});
    MakePack("third.zip", {{"new.txt", "third new"}});
    ASSERT_EQ(LoadList("[Packs]\nPath=packs\n1=first.zip\n"), 1);
    ASSERT_TRUE(loadertest::WaitFor(PackListMergedReady));
    IFileData* openedBefore = g_OpenFile("x.txt", 1);  // reads what it opened
    ASSERT_NE(openedBefore, nullptr);
    {
        CLoaderBlock block;
        // No reader is passed, which works because the list already exists and has one. The result
        // counts the packs added by this call, not the two now in the list.
        ASSERT_EQ(LoadList("[Packs]\nPath=packs\n2=second.zip\n", nullptr, 16, "more.ini"), 1);
        EXPECT_FALSE(PackListMergedReady());
        // Filled with zeros so that the seven bytes read form a terminated string for the
        // comparison. The object keeps to the entry it opened, although second.zip now wins the
        // name for new lookups.
        char before[16] = {};
        EXPECT_EQ(openedBefore->Read(before, sizeof(before)), 7);
        EXPECT_STREQ(before, "first x");
        openedBefore->Release();
        EXPECT_EQ(ReadThrough("x.txt"), "second x");
        EXPECT_EQ(ReadThrough("new.txt"), "new");
        EXPECT_EQ(ReadThrough("keep.txt"), "keep");
        // Added while the loader is still held, so the list has two additions outstanding when the
        // block ends.
        ASSERT_EQ(LoadList("[Packs]\nPath=packs\n3=third.zip\n", nullptr, 16, "last.ini"), 1);
    }
    // The waiting starts after the block has ended; inside it the loader could not merge and the
    // wait would fail.
    ASSERT_TRUE(loadertest::WaitFor(PackListMergedReady));
    EXPECT_EQ(ReadThrough("x.txt"), "second x");
    EXPECT_EQ(ReadThrough("new.txt"), "third new");
    EXPECT_EQ(ReadThrough("keep.txt"), "keep");
}

TEST_F(PackTest, TheMergedIndexAnswersEveryNameFromTheLastPackHoldingIt) {
    // Three packs over overlapping ranges of 300 names: name i is in pack p when
    // i % (p + 2) != 0, so every mix of holders occurs.
    std::map<std::string, int> lastHolder;
    for (int p = 0; p < 3; ++p) {
        Files files;
        for (int i = 0; i < 300; ++i) {
            if (i % (p + 2) == 0) continue;
            const std::string name = "n" + std::to_string(i) + ".txt";
            files[name] = "pack" + std::to_string(p);
            lastHolder[name] = p;
        }
        MakePack("p" + std::to_string(p) + ".zip", files);
    }
    ASSERT_EQ(LoadList("[Packs]\nPath=packs\n1=p0.zip\n2=p1.zip\n3=p2.zip\n"), 3);
    ASSERT_TRUE(loadertest::WaitFor(PackListMergedReady));
    for (int i = 0; i < 300; ++i) {
        const std::string name = "n" + std::to_string(i) + ".txt";
        const auto holder = lastHolder.find(name);
        const std::string expected =
            holder == lastHolder.end() ? "<none>" : "pack" + std::to_string(holder->second);
        EXPECT_EQ(ReadThrough(name.c_str()), expected) << name;
    }
}

// Reports the ids listed for the pack's file name, one byte each at offset 0.
class CListedIdsReader final : public IPackReader {
public:
    int ReadIndex(int, const char* path, uintptr_t, PackEntryCallback callback) override {
        // Without a backslash rfind gives npos, and npos + 1 is 0, so the whole path is taken as
        // the name.
        const std::string name = std::string(path).substr(std::string(path).rfind('\\') + 1);
        // A name that was not set up gets an empty list here: no callback is made and the index
        // still reports success.
        const std::vector<uint32_t>& ids = packs[name];
        // The same total goes with each id and equals the number of calls, as a pack needs in
        // order to be accepted.
        for (uint32_t id : ids) callback(id, 0, 1, 0, 1, static_cast<int32_t>(ids.size()), 0);
        return 1;
    }
    // These tests look at ids alone and never read content, so nothing has to be decoded.
    int Unpack(int, const void*, unsigned, void*, unsigned) override { return 0; }

    std::map<std::string, std::vector<uint32_t>> packs;
};

TEST_F(PackTest, AMergeEndingAtTheLastIdWithEntriesLeftOverSaysSo) {
    ziptest::WriteFile(m_dir / "packs/a.pak", "a");
    ziptest::WriteFile(m_dir / "packs/b.pak", "b");
    // The message needs both conditions at once. The first row shares 0xFFFFFFFF, printed as
    // 4294967295, between the packs; the second shares a lower id, and the third has the last id
    // in one pack only, and both stay silent.
    const struct {
        const char* name;
        std::vector<uint32_t> a, b;
        const char* printed;
    } rows[] = {
        {"shared last id",
         {5, 0xFFFFFFFFu},
         {0xFFFFFFFFu},
         "Create Index pack Failed 2,4294967295\n"},
        {"shared id below the last", {5, 7}, {5}, ""},
        {"last id, nothing shared", {0xFFFFFFFFu}, {1}, ""},
    };
    for (const auto& row : rows) {
        CListedIdsReader reader;
        reader.packs = {{"a.pak", row.a}, {"b.pak", row.b}};
        // Flushed before the capture so that earlier buffered output does not end up in the
        // compared text, and again before the text is fetched so that nothing is still held back.
        std::fflush(stdout);
        testing::internal::CaptureStdout();
        EXPECT_EQ(LoadList("[Packs]\nPath=packs\n1=a.pak\n2=b.pak\n", &reader), 2) << row.name;
        // Waits while the capture is still on, because the message comes from the merge on the
        // loader thread. The result is checked later, and it must be true even in the row that
        // prints the failure.
        const bool merged = loadertest::WaitFor(PackListMergedReady);
        std::fflush(stdout);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), row.printed) << row.name;
        EXPECT_TRUE(merged) << row.name;
        // The list goes before the reader, which is local to this turn of the loop.
        g_DeletePackList();
    }
}

// Readers are called by table position, so moving a virtual operation or putting one in front
// would send calls to the wrong function without a compile error. The size check pins SPackEntry
// at seven 32-bit words, 28 bytes, with no padding.
TEST(PackReaderInterface, SlotsKeepTheirOrder) {
    EXPECT_EQ(SlotOf(&IPackReader::ReadIndex), 0u);
    EXPECT_EQ(SlotOf(&IPackReader::Unpack), 1u);
    EXPECT_EQ(sizeof(SPackEntry), 7 * sizeof(uint32_t));
}

}  // namespace
