#include "xml/wide_dictionary.h"

#include <new>

namespace {

constexpr size_t kMinimumSlots = 16;

uint32_t TagOf(size_t hash) { return static_cast<uint32_t>(static_cast<uint64_t>(hash) >> 32); }

// The smallest power of two that is at least count and kMinimumSlots.
size_t PowerOfTwoAtLeast(size_t count) {
    size_t size = kMinimumSlots;
    while (size < count) size *= 2;
    return size;
}

}  // namespace

CWideDictionary::CWideDictionary(const CWideDictionary& other)
    : m_used(other.m_used),
      m_freeRecords(other.m_freeRecords),
      m_slots(other.m_slots),
      m_live(other.m_live),
      m_erasedSlots(other.m_erasedSlots) {
    m_blocks.reserve(other.m_blocks.size());
    for (const auto& block : other.m_blocks) {
        m_blocks.push_back(std::make_unique<SRecord[]>(kBlockRecords));
        for (size_t i = 0; i < kBlockRecords; ++i) m_blocks.back()[i] = block[i];
    }
}

CWideDictionary& CWideDictionary::operator=(const CWideDictionary& other) {
    if (this != &other) {
        CWideDictionary copy(other);
        m_blocks.swap(copy.m_blocks);
        m_used = copy.m_used;
        m_freeRecords.swap(copy.m_freeRecords);
        m_slots.swap(copy.m_slots);
        m_live = copy.m_live;
        m_erasedSlots = copy.m_erasedSlots;
    }
    return *this;
}

size_t CWideDictionary::HashOf(std::wstring_view key) { return std::hash<std::wstring_view>()(key); }

std::wstring CWideDictionary::Join(std::wstring_view key, std::wstring_view value) {
    std::wstring text;
    text.reserve(key.size() + 1 + value.size());
    text.append(key.data(), key.size());
    text.push_back(L'\0');
    text.append(value.data(), value.size());
    return text;
}

size_t CWideDictionary::Probe(std::wstring_view key, size_t hash, bool* found) const {
    const size_t mask = m_slots.size() - 1;
    const uint32_t tag = TagOf(hash);
    size_t firstErased = m_slots.size();
    for (size_t slot = hash & mask;; slot = (slot + 1) & mask) {
        const SSlot& entry = m_slots[slot];
        if (entry.record == kEmptySlot) {
            *found = false;
            return firstErased != m_slots.size() ? firstErased : slot;
        }
        if (entry.record == kErasedSlot) {
            if (firstErased == m_slots.size()) firstErased = slot;
            continue;
        }
        if (entry.tag != tag) continue;
        const SRecord& record = RecordAt(entry.record - 1);
        if (record.hash == hash && record.Key() == key) {
            *found = true;
            return slot;
        }
    }
}

const wchar_t* CWideDictionary::Find(std::wstring_view key) const {
    if (m_live == 0) return nullptr;
    bool found = false;
    const size_t slot = Probe(key, HashOf(key), &found);
    return found ? RecordAt(m_slots[slot].record - 1).Value() : nullptr;
}

bool CWideDictionary::Insert(std::wstring_view key, std::wstring_view value) {
    return InsertText(Join(key, value), key.size());
}

bool CWideDictionary::InsertText(std::wstring text, size_t keyLength) {
    GrowForOneMore();
    const std::wstring_view key(text.data(), keyLength);
    const size_t hash = HashOf(key);
    bool found = false;
    const size_t slot = Probe(key, hash, &found);
    if (found) return false;
    const size_t number = NewRecord();
    SRecord& record = RecordAt(number);
    record.text.swap(text);
    record.keyLength = keyLength;
    record.hash = hash;
    record.live = true;
    if (m_slots[slot].record == kErasedSlot) --m_erasedSlots;
    m_slots[slot] = SSlot{static_cast<uint32_t>(number + 1), TagOf(hash)};
    ++m_live;
    return true;
}

bool CWideDictionary::Assign(std::wstring_view key, std::wstring_view value) {
    if (m_live != 0) {
        bool found = false;
        const size_t slot = Probe(key, HashOf(key), &found);
        if (found) {
            RecordAt(m_slots[slot].record - 1).text = Join(key, value);
            return true;
        }
    }
    Insert(key, value);
    return false;
}

bool CWideDictionary::Erase(std::wstring_view key) {
    if (m_live == 0) return false;
    bool found = false;
    const size_t slot = Probe(key, HashOf(key), &found);
    if (!found) return false;
    EraseSlot(slot);
    return true;
}

void CWideDictionary::Clear() {
    m_blocks.clear();
    m_used = 0;
    m_freeRecords.clear();
    m_slots.clear();
    m_live = 0;
    m_erasedSlots = 0;
}

void CWideDictionary::Reserve(size_t count) {
    if ((count + 1) * 2 > m_slots.size()) Rehash(PowerOfTwoAtLeast((count + 1) * 2));
}

std::vector<const CWideDictionary::SRecord*> CWideDictionary::Records() const {
    std::vector<const SRecord*> records;
    records.reserve(m_live);
    for (size_t number = 0; number < m_used; ++number) {
        const SRecord& record = RecordAt(number);
        if (record.live) records.push_back(&record);
    }
    return records;
}

size_t CWideDictionary::NewRecord() {
    if (!m_freeRecords.empty()) {
        const size_t number = m_freeRecords.back();
        m_freeRecords.pop_back();
        return number;
    }
    // Slots hold the record number + 1 in 32 bits, beside the two markers.
    if (m_used >= kErasedSlot - 1) throw std::bad_alloc();
    if (m_used == m_blocks.size() * kBlockRecords) {
        m_blocks.push_back(std::make_unique<SRecord[]>(kBlockRecords));
    }
    return m_used++;
}

void CWideDictionary::EraseSlot(size_t slot) {
    const size_t number = m_slots[slot].record - 1;
    SRecord& record = RecordAt(number);
    record.live = false;
    std::wstring().swap(record.text);
    m_slots[slot].record = kErasedSlot;
    ++m_erasedSlots;
    --m_live;
    m_freeRecords.push_back(number);
}

void CWideDictionary::Rehash(size_t slotCount) {
    std::vector<SSlot> slots(slotCount);
    const size_t mask = slotCount - 1;
    for (size_t number = 0; number < m_used; ++number) {
        const SRecord& record = RecordAt(number);
        if (!record.live) continue;
        size_t slot = record.hash & mask;
        while (slots[slot].record != kEmptySlot) slot = (slot + 1) & mask;
        slots[slot] = SSlot{static_cast<uint32_t>(number + 1), TagOf(record.hash)};
    }
    m_slots.swap(slots);
    m_erasedSlots = 0;
}

void CWideDictionary::GrowForOneMore() {
    if ((m_live + m_erasedSlots + 1) * 2 <= m_slots.size()) return;
    // A quarter full after the rehash, so growth is paid back over many inserts.
    Rehash(PowerOfTwoAtLeast((m_live + 1) * 4));
}
