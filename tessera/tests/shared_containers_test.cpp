// The name index and the arena every parser stores its records in.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "base/arena.h"
#include "base/name_index.h"

namespace {

// The C heap, with the blocks in use counted and a switch to refuse them.
struct CountingMemory {
    static int live;
    static bool refuse;
    static void* Allocate(size_t bytes) {
        if (refuse) return nullptr;
        ++live;
        return std::malloc(bytes);
    }
    static void Free(void* block) {
        if (block == nullptr) return;
        --live;
        std::free(block);
    }
};
int CountingMemory::live = 0;
bool CountingMemory::refuse = false;

struct Named {
    std::string name;
    uint32_t hash;
    int32_t nameLength;
    const char* Name() const { return name.c_str(); }
};

using Index = TNameIndex<TNamedRecordTraits<Named>, CountingMemory>;

class NameIndexTest : public ::testing::Test {
protected:
    // Records named "k0".."k<count-1>", their hash taken from hashOf.
    void Make(int count, uint32_t (*hashOf)(int)) {
        records.clear();
        records.reserve(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i) {
            const std::string name = "k" + std::to_string(i);
            records.push_back(Named{name, hashOf(i), static_cast<int32_t>(name.size())});
        }
    }
    // The records still listed, as the owner's list walk.
    auto Walk() {
        return [this](auto enter) {
            for (Named& record : records)
                if (listed.count(&record) != 0) enter(&record);
        };
    }
    bool Enter(Named& record) {
        listed.insert(&record);
        return index.Insert(&record, Walk());
    }
    Named* Find(const std::string& name, uint32_t hash) const {
        return index.Find(hash, name.c_str(), name.size());
    }
    void TearDown() override {
        index.Reset();
        CountingMemory::refuse = false;
        EXPECT_EQ(CountingMemory::live, 0);
    }

    std::vector<Named> records;
    std::set<Named*> listed;
    Index index;
};

// Hashes that spread, that all collide, and that share a bucket's tag bits:
// every name is found by its hash and then its bytes, also across removals
// that leave full buckets marked and across the growth that follows.
TEST_F(NameIndexTest, FindsEveryNameThroughCollisionsRemovalsAndGrowth) {
    const struct {
        const char* what;
        int count;
        uint32_t (*hashOf)(int);
    } rows[] = {
        {"spread", 5000, [](int i) { return static_cast<uint32_t>(i) * 2654435761u; }},
        {"one hash", 300, [](int) { return 7u; }},
        {"few hashes", 300, [](int i) { return static_cast<uint32_t>(i % 3); }},
    };
    for (const auto& row : rows) {
        const int count = row.count;
        Make(count, row.hashOf);
        listed.clear();
        index.Reset();
        for (Named& record : records) ASSERT_TRUE(Enter(record)) << row.what;
        EXPECT_EQ(index.Size(), static_cast<size_t>(count)) << row.what;
        for (int i = 0; i < count; i += 2) {
            index.Remove(&records[static_cast<size_t>(i)]);
            listed.erase(&records[static_cast<size_t>(i)]);
        }
        for (int i = 0; i < count; ++i) {
            const Named& record = records[static_cast<size_t>(i)];
            Named* found = Find(record.name, record.hash);
            EXPECT_EQ(found, i % 2 == 0 ? nullptr : &record) << row.what << " " << record.name;
        }
        EXPECT_EQ(Find("k1", row.hashOf(2)), row.hashOf(1) == row.hashOf(2) ? &records[1] : nullptr)
            << row.what;
        // Entering the removed ones again reuses their slots or grows.
        for (int i = 0; i < count; i += 2) ASSERT_TRUE(Enter(records[static_cast<size_t>(i)]));
        for (const Named& record : records) {
            EXPECT_EQ(Find(record.name, record.hash), &record) << row.what << " " << record.name;
        }
    }
}

TEST_F(NameIndexTest, ReserveMakesRoomOnceAndAFullIndexRefusesWhenMemoryRunsOut) {
    Make(1000, [](int i) { return static_cast<uint32_t>(i) * 40503u; });
    ASSERT_TRUE(index.Reserve(records.size(), [](auto) {}));
    CountingMemory::refuse = true;  // entering what was reserved needs no block
    for (Named& record : records) ASSERT_TRUE(Enter(record)) << record.name;
    // Beyond the reserve the index fills its table to the last slot, then refuses.
    std::vector<Named> more;
    more.reserve(4000);
    bool refused = false;
    for (int i = 0; i < 4000 && !refused; ++i) {
        const std::string name = "x" + std::to_string(i);
        more.push_back(Named{name, static_cast<uint32_t>(i), static_cast<int32_t>(name.size())});
        refused = !index.Insert(&more.back(), [](auto) {});
    }
    EXPECT_TRUE(refused) << "a full index that cannot grow says so";
    EXPECT_EQ(Find("k999", records[999].hash), &records[999]) << "and stays as it was";
}

using Arena = TArena<CountingMemory, 64, 256>;

struct ArenaTest : ::testing::Test {
    void TearDown() override {
        CountingMemory::refuse = false;
        EXPECT_EQ(CountingMemory::live, 0);
    }
};

TEST_F(ArenaTest, RecordsAreAlignedAndDistinctAndResetFreesEveryBlock) {
    Arena arena;
    std::set<uintptr_t> seen;
    for (size_t size : {0u, 1u, 7u, 8u, 9u, 40u, 63u, 64u, 65u, 100u, 1000u}) {
        const auto at = reinterpret_cast<uintptr_t>(arena.Allocate(size));
        ASSERT_NE(at, 0u) << size;
        EXPECT_EQ(at % Arena::kAlignment, 0u) << size;
        EXPECT_TRUE(seen.insert(at).second) << size;
    }
    EXPECT_GT(CountingMemory::live, 1);
    arena.Reset();
    EXPECT_EQ(CountingMemory::live, 0);
    CountingMemory::refuse = true;
    EXPECT_EQ(arena.Allocate(8), nullptr);
}

// A block goes back to the memory source once its last record is given back;
// the block being filled is filled again from its start instead.
TEST_F(ArenaTest, GivingBackRecordsFreesTheirBlocks) {
    Arena arena;
    SArenaChunk* first = nullptr;
    arena.Allocate(32, &first);
    SArenaChunk* same = nullptr;
    arena.Allocate(24, &same);
    EXPECT_EQ(same, first);
    SArenaChunk* large = nullptr;
    arena.Allocate(200, &large);  // above a quarter of the largest block: its own
    EXPECT_NE(large, first);
    EXPECT_EQ(CountingMemory::live, 2);
    arena.Release(large);
    EXPECT_EQ(CountingMemory::live, 1);

    SArenaChunk* next = nullptr;
    arena.Allocate(48, &next);  // no room left in the first block
    EXPECT_NE(next, first);
    EXPECT_EQ(CountingMemory::live, 2);
    arena.Release(first);
    EXPECT_EQ(CountingMemory::live, 2) << "one record of the first block is still in use";
    arena.Release(first);
    EXPECT_EQ(CountingMemory::live, 1);

    arena.Release(next);  // the block being filled: kept, and refilled from its start
    EXPECT_EQ(CountingMemory::live, 1);
    SArenaChunk* again = nullptr;
    arena.Allocate(48, &again);
    EXPECT_EQ(again, next);
    arena.Reset();
}

}  // namespace
