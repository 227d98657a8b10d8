#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>

// A hash index of named items kept beside the list that owns them, so a
// section of a million members still finds a name in constant time. Item has
// `const char* name`, `int32_t nameLength` and `uint32_t hash` (IniNameHash of
// the name). The index owns nothing but its slot table; the items stay in
// their list. Open addressing with linear probing, no tombstones: an erase
// shifts the following run back.

uint32_t IniNameHash(const char* name, int32_t length);

inline bool IniSameName(const char* name, int32_t length, uint32_t hash,
                        const char* other, int32_t otherLength, uint32_t otherHash) {
    return hash == otherHash && length == otherLength &&
           (length == 0 || std::memcmp(name, other, static_cast<size_t>(length)) == 0);
}

template <class Item>
class IniNameIndex {
public:
    IniNameIndex() = default;
    IniNameIndex(const IniNameIndex&) = delete;
    IniNameIndex& operator=(const IniNameIndex&) = delete;
    ~IniNameIndex() { std::free(m_slots); }

    bool Active() const { return m_slots != nullptr; }

    Item* Find(const char* name, int32_t length, uint32_t hash) const {
        for (uint32_t i = hash & m_mask;; i = (i + 1) & m_mask) {
            const Slot& slot = m_slots[i];
            if (slot.item == nullptr) return nullptr;
            if (IniSameName(name, length, hash, slot.item->Name(), slot.item->nameLength, slot.hash))
                return slot.item;
        }
    }

    // False when the table could not grow; the index is then dropped (inactive)
    // and the caller falls back to walking its list.
    bool Insert(Item* item) {
        const uint64_t capacity = uint64_t{m_mask} + 1;
        if ((uint64_t{m_used} + 1) * 4 > capacity * 3 && !Grow(capacity * 2)) return false;
        Place(item);
        ++m_used;
        return true;
    }

    void Erase(const Item* item) {
        uint32_t hole = item->hash & m_mask;
        while (m_slots[hole].item != item) {
            if (m_slots[hole].item == nullptr) return;
            hole = (hole + 1) & m_mask;
        }
        // Backward shift: move up every later entry of the run whose home slot
        // does not lie cyclically in (hole, i].
        for (uint32_t i = (hole + 1) & m_mask; m_slots[i].item != nullptr; i = (i + 1) & m_mask) {
            const uint32_t home = m_slots[i].hash & m_mask;
            const bool stays = hole <= i ? (hole < home && home <= i) : (hole < home || home <= i);
            if (stays) continue;
            m_slots[hole] = m_slots[i];
            hole = i;
        }
        m_slots[hole] = Slot{};
        --m_used;
    }

    // Builds the index over the items that walk(add) hands to add, in list
    // order; add returns the item met earlier under the same name, if any (the
    // newer one is then not indexed). False (index inactive) when memory runs out.
    template <class Walk>
    bool Build(uint32_t count, Walk walk) {
        Reset();
        uint64_t capacity = 16;
        while (capacity * 3 < (uint64_t{count} + 1) * 4) capacity *= 2;
        if (!Grow(capacity)) return false;
        walk([this](Item* item) -> Item* {
            uint32_t i = item->hash & m_mask;
            for (; m_slots[i].item != nullptr; i = (i + 1) & m_mask) {
                const Slot& slot = m_slots[i];
                if (IniSameName(item->Name(), item->nameLength, item->hash, slot.item->Name(),
                                slot.item->nameLength, slot.hash))
                    return slot.item;
            }
            m_slots[i].item = item;
            m_slots[i].hash = item->hash;
            ++m_used;
            return nullptr;
        });
        return true;
    }

    // Warms the cache line of the slot a later Build step for hash will probe.
    void Prefetch(uint32_t hash) const { __builtin_prefetch(&m_slots[hash & m_mask]); }

    void Reset() {
        std::free(m_slots);
        m_slots = nullptr;
        m_mask = 0;
        m_used = 0;
    }

private:
    struct Slot {
        Item* item = nullptr;
        uint32_t hash = 0;
    };

    void Place(Item* item) {
        uint32_t i = item->hash & m_mask;
        while (m_slots[i].item != nullptr) i = (i + 1) & m_mask;
        m_slots[i].item = item;
        m_slots[i].hash = item->hash;
    }

    // Keeps at most 2^30 slots; beyond that the index gives up and lookups walk.
    bool Grow(uint64_t capacity) {
        Slot* slots = capacity == 0 || capacity > kMaxSlots
                          ? nullptr
                          : static_cast<Slot*>(std::calloc(capacity, sizeof(Slot)));
        if (slots == nullptr) {
            Reset();
            return false;
        }
        Slot* old = m_slots;
        const uint32_t oldCapacity = old == nullptr ? 0 : m_mask + 1;
        m_slots = slots;
        m_mask = static_cast<uint32_t>(capacity - 1);
        for (uint32_t i = 0; i < oldCapacity; ++i)
            if (old[i].item != nullptr) Place(old[i].item);
        std::free(old);
        return true;
    }

    static constexpr uint64_t kMaxSlots = uint64_t{1} << 30;

    Slot* m_slots = nullptr;
    uint32_t m_mask = 0;
    uint32_t m_used = 0;
};
