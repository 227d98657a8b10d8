#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <heapwell/heapwell.h>

// A hash index of named records kept beside the list that owns them, so that
// finding a name costs the same in a section of a million keys as in one of
// ten. Record has `const char* Name() const`, `int32_t nameLength` and
// `uint32_t hash` (the NameHash of the name). A name is found by its hash and
// then its bytes.
//
// Open addressing over groups of 16 slots: one control byte per slot (free,
// removed, or 7 bits of the hash) and one record pointer. A search compares a
// group's 16 control bytes at once and looks at a record only when its 7 bits
// match; it ends at a group that has a free slot. At most 7/8 of the slots are
// in use. Growing re-enters the records in list order, so the records are read
// in the order they lie in memory. The index owns only its one block.
template <class Record>
class TStructNameIndex {
public:
    TStructNameIndex() = default;
    TStructNameIndex(const TStructNameIndex&) = delete;
    TStructNameIndex& operator=(const TStructNameIndex&) = delete;

    Record* Find(uint32_t hash, const char* name, int32_t length) const {
        if (m_control == nullptr) return nullptr;
        const uint64_t mixed = Mix(hash);
        const uint8_t tag = Tag(mixed);
        uint32_t group = Group(mixed);
        for (uint32_t step = 1; step <= m_groupMask + 1; ++step) {
            const uint8_t* control = m_control + static_cast<size_t>(group) * kGroup;
            for (unsigned match = Match(control, tag); match != 0; match &= match - 1) {
                Record* record = m_slots[static_cast<size_t>(group) * kGroup + Lowest(match)];
                if (record->hash == hash && record->nameLength == length &&
                    std::memcmp(record->Name(), name, static_cast<size_t>(length)) == 0) {
                    return record;
                }
            }
            if (Match(control, kFree) != 0) return nullptr;
            group = (group + step) & m_groupMask;
        }
        return nullptr;
    }

    // Starts fetching the group where a search for hash begins: its control
    // bytes and its slots (where an insert writes). Read prefetches only: the
    // baseline x86-64 target has no write prefetch, and GCC then drops them all.
    void Prefetch(uint32_t hash) const {
        if (m_control == nullptr) return;
        const size_t first = static_cast<size_t>(Group(Mix(hash))) * kGroup;
        __builtin_prefetch(m_control + first);
        __builtin_prefetch(m_slots + first);
        __builtin_prefetch(m_slots + first + kGroup / 2);
    }

    // Enters a record whose name is not in the index yet. forEach(f) must call
    // f for every record already entered (the owner's list, in order), for
    // growing. False when the index is full and cannot grow.
    template <class ForEach>
    bool Insert(Record* record, ForEach forEach) {
        const uint64_t needed = static_cast<uint64_t>(m_used) + m_removed + 1;
        if (needed * 8 > static_cast<uint64_t>(Capacity()) * 7) {
            uint64_t capacity = 2 * kGroup;
            while ((static_cast<uint64_t>(m_used) + 1) * 16 > capacity * 7) capacity *= 2;
            if (!Rebuild(capacity, forEach) && needed >= Capacity()) return false;
        }
        Place(record);
        return true;
    }

    void Remove(const Record* record) {
        if (m_control == nullptr) return;
        const uint64_t mixed = Mix(record->hash);
        const uint8_t tag = Tag(mixed);
        uint32_t group = Group(mixed);
        for (uint32_t step = 1; step <= m_groupMask + 1; ++step) {
            uint8_t* control = m_control + static_cast<size_t>(group) * kGroup;
            for (unsigned match = Match(control, tag); match != 0; match &= match - 1) {
                const size_t slot = static_cast<size_t>(group) * kGroup + Lowest(match);
                if (m_slots[slot] != record) continue;
                // A group that still has a free slot was never passed by a
                // search, so the slot can become free; else it is marked removed.
                if (Match(control, kFree) != 0) {
                    control[Lowest(match)] = kFree;
                } else {
                    control[Lowest(match)] = kRemoved;
                    ++m_removed;
                }
                m_slots[slot] = nullptr;
                --m_used;
                return;
            }
            if (Match(control, kFree) != 0) return;
            group = (group + step) & m_groupMask;
        }
    }

    // Forgets every record and frees the block.
    void Reset() {
        _Free(m_control);
        m_control = nullptr;
        m_slots = nullptr;
        m_groupMask = 0;
        m_groupShift = 63;
        m_used = 0;
        m_removed = 0;
    }

    ~TStructNameIndex() { Reset(); }

private:
    static constexpr uint32_t kGroup = 16;
    static constexpr uint8_t kFree = 0x80;
    static constexpr uint8_t kRemoved = 0xFE;

    static uint64_t Mix(uint32_t hash) { return hash * 0x9E3779B97F4A7C15ull; }
    static uint8_t Tag(uint64_t mixed) { return static_cast<uint8_t>((mixed >> 25) & 0x7F); }
    // The top bits of the mixed hash. There are always two groups or more, so
    // the shift stays below 64.
    uint32_t Group(uint64_t mixed) const { return static_cast<uint32_t>(mixed >> m_groupShift); }
    uint32_t Capacity() const { return m_control == nullptr ? 0 : (m_groupMask + 1) * kGroup; }
    static unsigned Lowest(unsigned bits) { return static_cast<unsigned>(__builtin_ctz(bits)); }

    // Bit i set when control byte i of the group equals value.
    static unsigned Match(const uint8_t* control, uint8_t value) {
#if defined(__SSE2__)
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(control));
        return static_cast<unsigned>(_mm_movemask_epi8(
            _mm_cmpeq_epi8(bytes, _mm_set1_epi8(static_cast<char>(value)))));
#else
        unsigned bits = 0;
        for (unsigned i = 0; i < kGroup; ++i) bits |= (control[i] == value ? 1u : 0u) << i;
        return bits;
#endif
    }

    // Bit i set when slot i of the group is free or removed.
    static unsigned Open(const uint8_t* control) {
#if defined(__SSE2__)
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(control));
        return static_cast<unsigned>(_mm_movemask_epi8(bytes));  // top bit set
#else
        unsigned bits = 0;
        for (unsigned i = 0; i < kGroup; ++i) bits |= ((control[i] & 0x80) ? 1u : 0u) << i;
        return bits;
#endif
    }

    void Place(Record* record) {
        const uint64_t mixed = Mix(record->hash);
        uint32_t group = Group(mixed);
        for (uint32_t step = 1;; ++step) {
            uint8_t* control = m_control + static_cast<size_t>(group) * kGroup;
            const unsigned open = Open(control);
            if (open != 0) {
                const unsigned i = Lowest(open);
                if (control[i] == kRemoved) --m_removed;
                control[i] = Tag(mixed);
                m_slots[static_cast<size_t>(group) * kGroup + i] = record;
                ++m_used;
                return;
            }
            group = (group + step) & m_groupMask;
        }
    }

    template <class ForEach>
    bool Rebuild(uint64_t capacity, ForEach forEach) {
        if (capacity > (1u << 30)) return false;
        const size_t bytes = static_cast<size_t>(capacity) * (1 + sizeof(Record*));
        if (bytes > 0xFFFFFFFFu) return false;
        uint8_t* block = static_cast<uint8_t*>(_Malloc(static_cast<unsigned int>(bytes)));
        if (block == nullptr) return false;
        Reset();
        m_control = block;
        m_slots = reinterpret_cast<Record**>(block + capacity);
        std::memset(m_control, kFree, static_cast<size_t>(capacity));
        m_groupMask = static_cast<uint32_t>(capacity / kGroup) - 1;
        m_groupShift = 64;  // two groups or more: ends at 63 or below
        for (uint64_t groups = capacity / kGroup; groups > 1; groups >>= 1) --m_groupShift;
        forEach([this](Record* record) { Place(record); });
        return true;
    }

    uint8_t* m_control = nullptr;  // Capacity() bytes, then the slots
    Record** m_slots = nullptr;
    uint32_t m_groupMask = 0;
    uint32_t m_groupShift = 63;  // 64 - log2(group count)
    uint32_t m_used = 0;
    uint32_t m_removed = 0;
};
