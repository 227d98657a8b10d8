#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// The library's one hash index over records kept in a list of their owner's,
// so that finding a name costs the same in a list of a million records as in
// one of ten. The index holds record pointers and owns only its one block of
// Memory (base/memory_source.h); the records stay where their owner put them.
//
// Traits says what a key is:
//   using Record = ...;
//   static uint64_t Hash(const Record&);      // the hash the record was entered with
//   static bool Matches(const Record&, uint64_t hash, Key...);
// Find passes its key arguments on to Matches unchanged, so a key can be a
// name and a length, a number, or a wide text.
//
// Open addressing over buckets of 16 slots: the bucket's 16 control bytes
// (free, removed, or a tag of 254 values from the hash), then its 16 record
// pointers, side
// by side, so a probe mostly touches one or two cache lines whether it reads
// or enters. A search compares a bucket's control bytes at once and looks at
// a record only when its tag matches; it ends at a bucket that has a free
// slot. At most 7/8 of the slots are in use; a full table grows to twice its
// size (7 of every 12 slots in use at most after it grew).
// Growing re-enters the records in the owner's order, so they are read in the
// order they lie in memory. Not thread-safe.
template <class Traits, class Memory>
class TNameIndex {
public:
    using Record = typename Traits::Record;

    TNameIndex() = default;
    TNameIndex(const TNameIndex&) = delete;
    TNameIndex& operator=(const TNameIndex&) = delete;
    ~TNameIndex() { Reset(); }

    // True once the index has a table (after an Insert or a Reserve).
    bool Active() const { return m_buckets != nullptr; }
    size_t Size() const { return m_used; }

    template <class... Key>
    Record* Find(uint64_t hash, const Key&... key) const {
        if (m_buckets == nullptr) return nullptr;
        const uint64_t mixed = Mix(hash);
        const uint8_t tag = Tag(mixed);
        size_t at = Home(mixed);
        for (uint32_t step = 1; step <= m_bucketMask + 1; ++step) {
            const Bucket& bucket = m_buckets[at];
            for (unsigned match = Match(bucket, tag); match != 0; match &= match - 1) {
                Record* record = bucket.slots[Lowest(match)];
                if (Traits::Matches(*record, hash, key...)) return record;
            }
            if (Match(bucket, kFree) != 0) return nullptr;
            at = (at + step) & m_bucketMask;
        }
        return nullptr;
    }

    // Starts fetching the bucket where a search for hash begins (where an
    // insert writes, too): its control bytes and the slots filled first, the
    // line after them included. Read prefetches: the baseline x86-64 target
    // has no write prefetch, and GCC then drops them all.
    void Prefetch(uint64_t hash) const {
        if (m_buckets == nullptr) return;
        const Bucket& bucket = m_buckets[Home(Mix(hash))];
        __builtin_prefetch(bucket.control);
        __builtin_prefetch(&bucket.slots[kSlotsInFirstLine]);
    }

    // Enters a record whose key is not in the index yet. forEach(f) must call
    // f for every record already entered (the owner's list, in order; the new
    // record may be among them), for growing. False when the index is full
    // and cannot grow; it then stays as it was.
    template <class ForEach>
    bool Insert(Record* record, ForEach forEach) {
        if (!MakeRoomForOne(record, forEach)) return false;
        Place(record);
        return true;
    }

    // Insert for a record whose key may be in the index already: the record
    // of that key, or null once record has been entered. One probe does both.
    // key is record's own key, as Find takes it.
    template <class ForEach, class... Key>
    Record* FindOrInsert(Record* record, ForEach forEach, const Key&... key) {
        return FindOrInsertHashed(record, Traits::Hash(*record), forEach, key...);
    }
    // The same for a record whose hash the caller has at hand: Traits::Hash(*record).
    template <class ForEach, class... Key>
    Record* FindOrInsertHashed(Record* record, uint64_t hash, ForEach forEach, const Key&... key) {
        if (!MakeRoomForOne(record, forEach)) return Find(hash, key...);
        const uint64_t mixed = Mix(hash);
        const uint8_t tag = Tag(mixed);
        size_t at = Home(mixed);
        {
            // Most often: no tag of the first bucket matches, and it has room.
            Bucket& bucket = m_buckets[at];
            const unsigned free = Match(bucket, kFree);
            if (free != 0 && m_removed == 0 && Match(bucket, tag) == 0) {
                const unsigned slot = Lowest(free);
                bucket.control[slot] = tag;
                bucket.slots[slot] = record;
                ++m_used;
                return nullptr;
            }
        }
        Bucket* target = nullptr;  // the first open slot on the way
        unsigned targetSlot = 0;
        bool targetRemoved = false;
        for (uint32_t step = 1; step <= m_bucketMask + 1; ++step) {
            Bucket& bucket = m_buckets[at];
            for (unsigned match = Match(bucket, tag); match != 0; match &= match - 1) {
                Record* other = bucket.slots[Lowest(match)];
                if (Traits::Matches(*other, hash, key...)) return other;
            }
            const unsigned free = Match(bucket, kFree);
            if (target == nullptr) {
                const unsigned open = m_removed == 0 ? free : free | Match(bucket, kRemoved);
                if (open != 0) {
                    target = &bucket;
                    targetSlot = Lowest(open);
                    targetRemoved = (free & (1u << targetSlot)) == 0;
                }
            }
            if (free != 0) break;
            at = (at + step) & m_bucketMask;
        }
        if (targetRemoved) --m_removed;
        target->control[targetSlot] = tag;
        target->slots[targetSlot] = record;
        ++m_used;
        return nullptr;
    }

    // Room for count records in all, so that entering them does not grow the
    // table; forEach as for Insert. False when memory runs out.
    template <class ForEach>
    bool Reserve(size_t count, ForEach forEach) {
        const uint64_t wanted = static_cast<uint64_t>(count) + m_removed;
        if (m_buckets != nullptr && wanted * 8 <= Capacity() * 7) return true;
        return Rebuild(BucketsFor(count, 8), forEach);
    }

    void Remove(const Record* record) {
        if (m_buckets == nullptr) return;
        const uint64_t mixed = Mix(Traits::Hash(*record));
        const uint8_t tag = Tag(mixed);
        size_t at = Home(mixed);
        for (uint32_t step = 1; step <= m_bucketMask + 1; ++step) {
            Bucket& bucket = m_buckets[at];
            for (unsigned match = Match(bucket, tag); match != 0; match &= match - 1) {
                const unsigned slot = Lowest(match);
                if (bucket.slots[slot] != record) continue;
                // A bucket that still has a free slot was never passed by a
                // search, so the slot can become free; else it is marked removed.
                if (Match(bucket, kFree) != 0) {
                    bucket.control[slot] = kFree;
                } else {
                    bucket.control[slot] = kRemoved;
                    ++m_removed;
                }
                bucket.slots[slot] = nullptr;
                --m_used;
                return;
            }
            if (Match(bucket, kFree) != 0) return;
            at = (at + step) & m_bucketMask;
        }
    }

    void Swap(TNameIndex& other) noexcept {
        std::swap(m_buckets, other.m_buckets);
        std::swap(m_bucketMask, other.m_bucketMask);
        std::swap(m_bucketShift, other.m_bucketShift);
        std::swap(m_used, other.m_used);
        std::swap(m_removed, other.m_removed);
    }

    // Forgets every record and frees the block.
    void Reset() {
        Memory::Free(m_buckets);
        m_buckets = nullptr;
        m_bucketMask = 0;
        m_bucketShift = 63;
        m_used = 0;
        m_removed = 0;
    }

private:
    static constexpr unsigned kSlots = 16;
    static constexpr uint8_t kFree = 0xFF;
    static constexpr uint8_t kRemoved = 0xFE;  // the two values no tag takes
    static constexpr uint64_t kMaxBuckets = uint64_t{1} << 26;

    struct Bucket {
        uint8_t control[kSlots];
        Record* slots[kSlots];
    };
    static constexpr size_t kSlotsInFirstLine = (64 - kSlots) / sizeof(Record*);

    static uint64_t Mix(uint64_t hash) { return hash * 0x9E3779B97F4A7C15ull; }
    static uint8_t Tag(uint64_t mixed) {
        const uint8_t tag = static_cast<uint8_t>(mixed >> 24);
        return tag >= kRemoved ? static_cast<uint8_t>(tag - 0x80) : tag;
    }
    // The top bits of the mixed hash. There are always two buckets or more,
    // so the shift stays below 64.
    // 64 bits wide: GCC 12 drops a pair of prefetches of a bucket found by a
    // 32-bit number.
    size_t Home(uint64_t mixed) const { return static_cast<size_t>(mixed >> m_bucketShift); }
    uint64_t Capacity() const {
        return m_buckets == nullptr ? 0 : (uint64_t{m_bucketMask} + 1) * kSlots;
    }
    static unsigned Lowest(unsigned bits) { return static_cast<unsigned>(__builtin_ctz(bits)); }

    // Grows a table too full for one more record (all but record re-entered);
    // false when there is no slot for it.
    template <class ForEach>
    bool MakeRoomForOne(const Record* record, ForEach forEach) {
        const uint64_t needed = static_cast<uint64_t>(m_used) + m_removed + 1;
        if (needed * 8 <= Capacity() * 7) return true;
        const bool rebuilt =
            Rebuild(BucketsFor(static_cast<uint64_t>(m_used) + 1, 12), [&](auto place) {
                forEach([&](Record* entered) {
                    if (entered != record) place(entered);
                });
            });
        return rebuilt || needed < Capacity();
    }

    // The smallest table, of two buckets or more, where count records fill at
    // most 7 of every `per` slots.
    static uint64_t BucketsFor(uint64_t count, uint64_t per) {
        uint64_t buckets = 2;
        while (count * per > buckets * kSlots * 7 && buckets <= kMaxBuckets) buckets *= 2;
        return buckets;
    }

    // Bit i set when control byte i of the bucket equals value.
    static unsigned Match(const Bucket& bucket, uint8_t value) {
#if defined(__SSE2__)
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bucket.control));
        return static_cast<unsigned>(
            _mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(static_cast<char>(value)))));
#else
        unsigned bits = 0;
        for (unsigned i = 0; i < kSlots; ++i) bits |= (bucket.control[i] == value ? 1u : 0u) << i;
        return bits;
#endif
    }

    // Bit i set when slot i of the bucket is free or removed.
    static unsigned Open(const Bucket& bucket) {
#if defined(__SSE2__)
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bucket.control));
        const __m128i floor = _mm_set1_epi8(static_cast<char>(kRemoved));
        // kRemoved or above: max(byte, kRemoved) == byte.
        const __m128i open = _mm_cmpeq_epi8(_mm_max_epu8(bytes, floor), bytes);
        return static_cast<unsigned>(_mm_movemask_epi8(open));
#else
        unsigned bits = 0;
        for (unsigned i = 0; i < kSlots; ++i)
            bits |= (bucket.control[i] >= kRemoved ? 1u : 0u) << i;
        return bits;
#endif
    }

    void Place(Record* record) {
        const uint64_t mixed = Mix(Traits::Hash(*record));
        size_t at = Home(mixed);
        for (uint32_t step = 1;; ++step) {
            Bucket& bucket = m_buckets[at];
            const unsigned open = Open(bucket);
            if (open != 0) {
                const unsigned i = Lowest(open);
                if (bucket.control[i] == kRemoved) --m_removed;
                bucket.control[i] = Tag(mixed);
                bucket.slots[i] = record;
                ++m_used;
                return;
            }
            at = (at + step) & m_bucketMask;
        }
    }

    template <class ForEach>
    bool Rebuild(uint64_t buckets, ForEach forEach) {
        if (buckets > kMaxBuckets) return false;
        const size_t bytes = static_cast<size_t>(buckets) * sizeof(Bucket);
        void* block = Memory::Allocate(bytes);
        if (block == nullptr) return false;
        Reset();
        std::memset(block, kFree, bytes);  // the slots too: one pass over the block
        m_buckets = static_cast<Bucket*>(block);
        m_bucketMask = static_cast<uint32_t>(buckets) - 1;
        m_bucketShift = 64;  // two buckets or more: ends at 63 or below
        for (uint64_t n = buckets; n > 1; n >>= 1) --m_bucketShift;
        forEach([this](Record* record) { Place(record); });
        return true;
    }

    Bucket* m_buckets = nullptr;
    uint32_t m_bucketMask = 0;
    uint32_t m_bucketShift = 63;  // 64 - log2(bucket count)
    uint32_t m_used = 0;
    uint32_t m_removed = 0;
};

// Traits for the records that carry their name: `Name()`, `nameLength` and
// `hash` (whatever hash their owner enters them with).
template <class NamedRecord>
struct TNamedRecordTraits {
    using Record = NamedRecord;
    static uint64_t Hash(const Record& record) { return record.hash; }
    static bool Matches(const Record& record, uint64_t hash, const char* name, size_t length) {
        return record.hash == hash && static_cast<size_t>(record.nameLength) == length &&
               (length == 0 || std::memcmp(record.Name(), name, length) == 0);
    }
};
