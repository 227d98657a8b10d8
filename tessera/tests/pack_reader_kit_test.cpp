// The pack-reader kit that Tessera and every pack reader share: positioned
// reads of a pack on disk or in memory, the name-to-key rule, and the index in
// the order ReadIndex reports it.

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <tessera/name_hash.h>

#include "pack_kit/pack_index.h"
#include "pack_kit/pack_key.h"
#include "pack_kit/pack_source.h"
#include "temp_root.h"

namespace {

// Reuses the temporary root of TempRootTest, because a descriptor can only be tested against a
// real file.
class PackSourceTest : public TempRootTest {};

TEST_F(PackSourceTest, ReadsExactlyTheBytesAskedForOrNothing) {
    const std::string bytes = "0123456789abcdef";
    WriteRaw("pack.bin", bytes);
    const int descriptor = open(OsPath("pack.bin").c_str(), O_RDONLY);
    ASSERT_GE(descriptor, 0);
    // Both sources describe the same 16 bytes, so one table of rows can demand the same answer
    // from disk and from memory.
    const CPackSource sources[] = {
        CPackSource::FromDescriptor(descriptor, bytes.size()),
        CPackSource::FromMemory(reinterpret_cast<const unsigned char*>(bytes.data()),
                                bytes.size())};
    struct Row {
        uint64_t offset, count;
        bool read;
    };
    // An empty read may start at the very end, {16, 0}, but not beyond it, {17, 0}. In the last
    // two rows offset + count wraps round to 1 in 64 bits, so a bounds check on the plain sum
    // would let them through.
    const Row rows[] = {{0, 16, true},          {10, 6, true},         {16, 0, true},
                        {3, 0, true},           {10, 7, false},        {17, 0, false},
                        {UINT64_MAX, 2, false}, {2, UINT64_MAX, false}};
    for (const CPackSource& source : sources) {
        EXPECT_EQ(source.Size(), bytes.size());
        for (const Row& row : rows) {
            SCOPED_TRACE(std::to_string(row.offset) + "+" + std::to_string(row.count));
            // A refused row may ask for up to UINT64_MAX bytes, far more than this buffer holds,
            // so the refusal has to come before anything is copied.
            char out[17] = {};
            ASSERT_EQ(source.Read(row.offset, out, row.count), row.read);
            if (row.read) {
                EXPECT_EQ(std::string(out, row.count), bytes.substr(row.offset, row.count));
            }
        }
    }
    // A descriptor whose file is shorter than the size it was given reads short: refused.
    const CPackSource stale = CPackSource::FromDescriptor(descriptor, bytes.size() + 8);
    char out[24];
    // Bytes 8 to 24 lie inside the stated size of 24, so only the short read itself can refuse
    // them. The next call stays within the 16 bytes that exist.
    EXPECT_FALSE(stale.Read(8, out, 16));
    EXPECT_TRUE(stale.Read(8, out, 8));
    close(descriptor);
    EXPECT_FALSE(ReadFullyAt(-1, out, 1, 0));
}

TEST(PackSource, TakesReadIndexArguments) {
    const unsigned char bytes[] = {1, 2, 3};
    CPackSource source = CPackSource::FromMemory(nullptr, 0);
    // The number means different things by handle: with 7 it is the size, with -1 the address of
    // an IBuffer, and 0 there is refused. Nothing is read here, so 7 need not be open.
    ASSERT_TRUE(CPackSource::FromReadIndexArguments(7, 1234, &source));
    EXPECT_EQ(source.Size(), 1234u) << "a descriptor with its size";
    EXPECT_FALSE(CPackSource::FromReadIndexArguments(-1, 0, &source)) << "no memory copy";

    IBuffer* copy = _CreateBuffer(sizeof(bytes), 1);
    ASSERT_NE(copy, nullptr);
    std::memcpy(copy->GetData(), bytes, sizeof(bytes));
    ASSERT_TRUE(
        CPackSource::FromReadIndexArguments(-1, reinterpret_cast<uintptr_t>(copy), &source));
    unsigned char out[3] = {};
    EXPECT_TRUE(source.Read(0, out, 3));
    EXPECT_EQ(std::memcmp(out, bytes, 3), 0);
    // Released after the last read through source, so the test does not depend on who keeps the
    // bytes.
    copy->Release();
}

TEST(PackKey, IsTheNameLoweredWithBackslashesAfterOne) {
    struct Row {
        const char* name;
        const char* key;
    };
    // The first two rows meet in one key, so either kind of slash names the same entry. An empty
    // name still gets its leading backslash.
    const Row rows[] = {{"Data/Item.TXT", "\\data\\item.txt"},
                        {"data\\item.txt", "\\data\\item.txt"},
                        {"", "\\"},
                        {"\xC3\x84/x", "\\\xC3\x84\\x"}};  // only ASCII letters are lowered
    for (const Row& row : rows) {
        char key[64];
        ASSERT_TRUE(MakePackKey(row.name, std::strlen(row.name), key, sizeof(key))) << row.name;
        EXPECT_STREQ(key, row.key) << row.name;
    }
    char key[6] = "keep";
    // Four letters need six bytes with the leading backslash and the closing zero, which fills key
    // exactly; five need seven. The failing call comes second, so the key left by the first shows
    // that nothing was written.
    EXPECT_TRUE(MakePackKey("abcd", 4, key, PackKeySize(4)));
    EXPECT_FALSE(MakePackKey("abcde", 5, key, sizeof(key))) << "no room for the zero";
    EXPECT_STREQ(key, "\\abcd") << "a key that does not fit writes nothing";
}

TEST(PackIndex, ArrangesAscendingByIdAndTheLaterOfOneIdWins) {
    // The offsets 0 to 4 number the entries in input order, which shows who survived: 4 beats 1
    // for id 10, and 2 beats 0 for id 30.
    std::vector<SPackIndexEntry> entries = {{30, 0, 1, 0, 1, 0},
                                            {10, 1, 1, 0, 1, 0},
                                            {30, 2, 1, 8, 1, 0},
                                            {20, 3, 1, 0, 1, 0},
                                            {10, 4, 1, 0, 1, 7}};
    ArrangePackIndex(&entries);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].id, 10u);
    EXPECT_EQ(entries[0].offset, 4u);
    EXPECT_EQ(entries[0].extra, 7u);
    EXPECT_EQ(entries[1].id, 20u);
    EXPECT_EQ(entries[2].id, 30u);
    EXPECT_EQ(entries[2].method, 8);

    // The lambda captures nothing, so it can only reach a vector with static storage. That vector
    // outlives the test, hence the clear before use.
    static std::vector<std::pair<uint32_t, int32_t>> reported;
    reported.clear();
    ASSERT_TRUE(ReportPackIndex(
        entries, [](uint32_t id, uint32_t, uint32_t, int32_t, uint32_t, int32_t total, uint32_t) {
            reported.push_back({id, total});
        }));
    // Each call repeats the total, and it is 3, the count after duplicates are dropped, not the 5
    // entries put in.
    const std::vector<std::pair<uint32_t, int32_t>> expected = {{10, 3}, {20, 3}, {30, 3}};
    EXPECT_EQ(reported, expected);
    EXPECT_FALSE(ReportPackIndex(entries, nullptr));
}

// Two formats behind one reader: ZIP first, a second format's methods 0 and 8 after it.
static_assert(CombinedPackMethod(0, 8) == 8, "the first format keeps its numbers");
// Format 1 adds 0x10000 to its own method, so 0x10000 + 8 can be split again. Method 0 gets no
// such offset, so its format cannot be read back.
static_assert(CombinedPackMethod(1, 8) == 0x10008 && FormatOfPackMethod(0x10008) == 1 &&
                  OwnPackMethod(0x10008) == 8,
              "a further format's numbers are its own, offset");
static_assert(CombinedPackMethod(1, 0) == 0 && FormatOfPackMethod(0) == 0, "0 is stored for all");

}  // namespace
