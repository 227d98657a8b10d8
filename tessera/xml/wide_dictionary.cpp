/*
 * Stores wide keys and values as records in fixed blocks, each record pointing to one text that
 * holds both. Both ways of inserting build the text first and then go through one routine that
 * takes a record number and enters the record in the index. The arena block noted beside each text
 * decides how it is freed, so the two must be set together. The live count has to equal the
 * index's size between calls, because lookups, copying and the insertion check rely on it.
 */
#include "xml/wide_dictionary.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

// The copy's texts all go into its arena: if the copy runs out of memory
// midway, the arena's own destruction frees what it took.
CWideDictionary::CWideDictionary(const CWideDictionary& other)
    : m_used(other.m_used), m_freeRecords(other.m_freeRecords), m_live(other.m_live) {
    // The index cannot be copied, since it refers to the other dictionary's records. Blocks are
    // rebuilt slot for slot instead, so record numbers and the copied free list stay right: record
    // 1500 is slot 476 of block 1 in both.
    m_blocks.reserve(other.m_blocks.size());
    for (const auto& block : other.m_blocks) {
        m_blocks.push_back(std::make_unique<SRecord[]>(kBlockRecords));
        SRecord* records = m_blocks.back().get();
        for (size_t i = 0; i < kBlockRecords; ++i) {
            const SRecord& from = block[i];
            if (!from.live) continue;
            SRecord& to = records[i];
            to = from;
            // The assignment above also copied the source's text and chunk pointers; both are
            // replaced here, so no text is shared.
            to.text = NewText(from.Key(), from.ValueView(), true, &to.chunk);
        }
    }
    IndexAll();
}

CWideDictionary& CWideDictionary::operator=(const CWideDictionary& other) {
    if (this != &other) {
        CWideDictionary copy(other);
        // The records never move, so the copy's index stays right for them
        // here; the copy leaves with this one's old records and frees them.
        m_blocks.swap(copy.m_blocks);
        std::swap(m_used, copy.m_used);
        m_freeRecords.swap(copy.m_freeRecords);
        m_index.Swap(copy.m_index);
        m_texts.swap(copy.m_texts);
        std::swap(m_live, copy.m_live);
    }
    return *this;
}

// Arena texts go with m_texts; a record does not free its own text, so heap texts must be released
// here.
CWideDictionary::~CWideDictionary() { FreeHeapTexts(); }

void CWideDictionary::IndexAll() {
    m_index.Reset();
    if (m_live == 0) return;
    if (!m_index.Reserve(m_live, [this](auto enter) { EachLiveRecord(enter); })) {
        throw std::bad_alloc();
    }
}

size_t CWideDictionary::HashOf(std::wstring_view key) {
    return std::hash<std::wstring_view>()(key);
}

wchar_t* CWideDictionary::NewText(std::wstring_view key, std::wstring_view value, bool inArena,
                                  SArenaChunk** chunk) {
    // Leaves room for the two zeros, so the byte count below cannot wrap. With a four-byte
    // wchar_t, a key of 3 and a value of 2 characters take (3 + 2 + 2) * 4 = 28 bytes.
    constexpr size_t kMostCharacters = SIZE_MAX / sizeof(wchar_t) - 2;
    if (key.size() > kMostCharacters || value.size() > kMostCharacters - key.size()) {
        throw std::bad_alloc();
    }
    const size_t bytes = (key.size() + value.size() + 2) * sizeof(wchar_t);
    void* room;
    if (inArena) {
        if (m_texts == nullptr) m_texts = std::make_unique<TextArena>();
        room = m_texts->Allocate(bytes, chunk);
    } else {
        room = std::malloc(bytes);
        *chunk = nullptr;
    }
    if (room == nullptr) throw std::bad_alloc();
    wchar_t* text = static_cast<wchar_t*>(room);
    std::wmemcpy(text, key.data(), key.size());
    text[key.size()] = L'\0';
    std::wmemcpy(text + key.size() + 1, value.data(), value.size());
    text[key.size() + 1 + value.size()] = L'\0';
    return text;
}

// Leaves the record's pointers as they were, so callers must overwrite or reset the record
// afterwards.
void CWideDictionary::FreeText(const SRecord& record) {
    if (record.chunk != nullptr) {
        m_texts->Release(record.chunk);
    } else {
        std::free(record.text);
    }
}

// The records still point to the freed texts, so whoever calls this must drop them next.
void CWideDictionary::FreeHeapTexts() {
    EachLiveRecord([](const SRecord* record) {
        if (record->chunk == nullptr) std::free(record->text);
    });
}

CWideDictionary::SRecord* CWideDictionary::FindRecord(std::wstring_view key) const {
    return m_live == 0 ? nullptr : m_index.Find(HashOf(key), key);
}

const wchar_t* CWideDictionary::Find(std::wstring_view key) const {
    const SRecord* record = FindRecord(key);
    return record == nullptr ? nullptr : record->Value();
}

// The text is made before the key is looked up; for a duplicate, InsertRecord frees it again.
bool CWideDictionary::Insert(std::wstring_view key, std::wstring_view value) {
    SArenaChunk* chunk;
    wchar_t* text = NewText(key, value, false, &chunk);
    return InsertRecord(text, chunk, key.size(), value.size(), HashOf(key));
}

// The text needs at least keyLength + 1 characters: for "id 7", zero, "12", keyLength is 4 and the
// value starts at 5. The hash is not checked; one that differs from HashOf(key) would make the
// entry impossible to find.
bool CWideDictionary::InsertLoaded(std::wstring_view text, size_t keyLength, size_t hash) {
    const std::wstring_view key = text.substr(0, keyLength);
    const std::wstring_view value = text.substr(keyLength + 1);
    SArenaChunk* chunk;
    wchar_t* placed = NewText(key, value, true, &chunk);
    return InsertRecord(placed, chunk, key.size(), value.size(), hash);
}

// Takes over the text on every path, whether it is stored, refused as a duplicate or freed before
// a throw.
bool CWideDictionary::InsertRecord(wchar_t* text, SArenaChunk* chunk, size_t keyLength,
                                   size_t valueLength, size_t hash) {
    size_t number;
    try {
        number = NewRecord();
    } catch (...) {
        SRecord lost;
        lost.text = text;
        lost.chunk = chunk;
        FreeText(lost);
        throw;
    }
    SRecord& record = RecordAt(number);
    record.text = text;
    record.keyLength = keyLength;
    record.valueLength = valueLength;
    record.hash = hash;
    record.chunk = chunk;
    record.number = static_cast<uint32_t>(number);
    record.live = true;
    // One probe both looks for the key and enters the record. Null with the
    // index no larger means it could not grow.
    const SRecord* existing = m_index.FindOrInsert(
        &record, [this](auto enter) { EachLiveRecord(enter); }, record.Key());
    if (existing != nullptr || m_index.Size() != m_live + 1) {
        // The record goes back unused; a number taken from the free list has
        // its place there still.
        FreeText(record);
        record = SRecord();
        // With m_used at 6, number 5 goes back by lowering m_used to 5. A lower number can only
        // have come from the free list and returns there.
        if (number + 1 == m_used) {
            --m_used;
        } else {
            m_freeRecords.push_back(number);
        }
        if (existing != nullptr) return false;
        throw std::bad_alloc();
    }
    ++m_live;
    return true;
}

bool CWideDictionary::Assign(std::wstring_view key, std::wstring_view value) {
    SRecord* record = FindRecord(key);
    if (record != nullptr) {
        SArenaChunk* chunk;
        // Made before the old text is freed, so running out of memory keeps the old value, and
        // value may point into the text being replaced. Key and hash stay equal, so the index
        // needs no change.
        wchar_t* text = NewText(key, value, false, &chunk);
        FreeText(*record);
        record->text = text;
        record->valueLength = value.size();
        record->chunk = chunk;
        return true;
    }
    Insert(key, value);
    return false;
}

bool CWideDictionary::Erase(std::wstring_view key) {
    SRecord* record = FindRecord(key);
    if (record == nullptr) return false;
    EraseRecord(record->number);
    return true;
}

void CWideDictionary::Clear() {
    // Must come first, as it finds the heap texts through the blocks and m_used.
    FreeHeapTexts();
    m_index.Reset();
    m_blocks.clear();
    m_used = 0;
    m_freeRecords.clear();
    m_texts.reset();
    m_live = 0;
}

void CWideDictionary::Reserve(size_t count) {
    if (!m_index.Reserve(count, [this](auto enter) { EachLiveRecord(enter); })) {
        throw std::bad_alloc();
    }
}

// The pointers lead into the blocks: an erased entry's record turns blank and may later hold
// another entry.
std::vector<const CWideDictionary::SRecord*> CWideDictionary::Records() const {
    std::vector<const SRecord*> records;
    records.reserve(m_live);
    EachLiveRecord([&records](const SRecord* record) { records.push_back(record); });
    return records;
}

size_t CWideDictionary::NewRecord() {
    if (!m_freeRecords.empty()) {
        const size_t number = m_freeRecords.back();
        m_freeRecords.pop_back();
        return number;
    }
    if (m_used >= UINT32_MAX) throw std::bad_alloc();  // numbers are 32-bit
    // All blocks are full, for example m_used at 1024 with one block. m_used rises only after the
    // new block is in place.
    if (m_used == m_blocks.size() * kBlockRecords) {
        m_blocks.push_back(std::make_unique<SRecord[]>(kBlockRecords));
    }
    return m_used++;
}

void CWideDictionary::EraseRecord(size_t number) {
    SRecord& record = RecordAt(number);
    // Removed while the record still has its hash and key, which the index's key functions read.
    m_index.Remove(&record);
    FreeText(record);
    // Clears live, so walks over the blocks skip this slot until its number is reused.
    record = SRecord();
    --m_live;
    m_freeRecords.push_back(number);
}
