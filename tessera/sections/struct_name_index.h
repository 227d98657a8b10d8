#pragma once

#include <cstdint>
#include <cstring>

#include <heapwell/heapwell.h>

// A hash index of named records kept beside the list that owns them, so that
// finding a name costs the same in a section of a million keys as in one of
// ten. Record has `char* name`, `int32_t nameLength`, `uint32_t hash` (the
// NameHash of the name) and `Record* bucketNext`, the index's own link.
// Chained buckets, a power of two of them, at most one record per bucket on
// average. The index owns only its bucket array (memory service blocks); the
// records stay in their list. A name is found by its hash and then its bytes.
template <class Record>
class TStructNameIndex {
public:
    Record* Find(uint32_t hash, const char* name, int32_t length) const {
        if (m_buckets == nullptr) return nullptr;
        for (Record* r = m_buckets[Slot(hash)]; r != nullptr; r = r->bucketNext) {
            if (r->hash == hash && r->nameLength == length &&
                std::memcmp(r->name, name, static_cast<size_t>(length)) == 0) {
                return r;
            }
        }
        return nullptr;
    }

    // False only when there are no buckets yet and none can be allocated; a
    // failed growth keeps the present buckets (longer chains, same results).
    bool Insert(Record* record) {
        if (m_count >= m_bucketCount) Grow();
        if (m_buckets == nullptr) return false;
        Record*& head = m_buckets[Slot(record->hash)];
        record->bucketNext = head;
        head = record;
        ++m_count;
        return true;
    }

    void Remove(const Record* record) {
        if (m_buckets == nullptr) return;
        for (Record** link = &m_buckets[Slot(record->hash)]; *link != nullptr;
             link = &(*link)->bucketNext) {
            if (*link == record) {
                *link = record->bucketNext;
                --m_count;
                return;
            }
        }
    }

    // Forgets every record and frees the buckets.
    void Reset() {
        _Free(m_buckets);
        m_buckets = nullptr;
        m_bucketCount = 0;
        m_shift = 32;
        m_count = 0;
    }

private:
    static constexpr uint32_t kFirstBucketCount = 8;

    // Multiplicative spreading: the top bits of hash times the golden ratio.
    uint32_t Slot(uint32_t hash) const {
        return m_shift >= 32 ? 0 : (hash * 0x9E3779B1u) >> m_shift;
    }

    void Grow() {
        const uint32_t count = m_bucketCount == 0 ? kFirstBucketCount : m_bucketCount * 2;
        if (count == 0 || count > (1u << 30)) return;
        Record** buckets = static_cast<Record**>(_Malloc(count * sizeof(Record*)));
        if (buckets == nullptr) return;
        std::memset(buckets, 0, count * sizeof(Record*));
        uint32_t shift = 32;
        for (uint32_t n = count; n > 1; n >>= 1) --shift;
        const uint32_t oldCount = m_bucketCount;
        Record** old = m_buckets;
        m_buckets = buckets;
        m_bucketCount = count;
        m_shift = shift;
        for (uint32_t i = 0; i < oldCount; ++i) {
            for (Record* r = old[i]; r != nullptr;) {
                Record* next = r->bucketNext;
                Record*& head = m_buckets[Slot(r->hash)];
                r->bucketNext = head;
                head = r;
                r = next;
            }
        }
        _Free(old);
    }

    Record** m_buckets = nullptr;
    uint32_t m_bucketCount = 0;
    uint32_t m_shift = 32;  // 32 - log2(bucket count)
    uint32_t m_count = 0;
};
