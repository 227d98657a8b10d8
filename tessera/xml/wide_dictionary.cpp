#include "xml/wide_dictionary.h"

#include <new>
#include <utility>

CWideDictionary::CWideDictionary(const CWideDictionary& other)
    : m_used(other.m_used), m_freeRecords(other.m_freeRecords), m_live(other.m_live) {
    m_blocks.reserve(other.m_blocks.size());
    for (const auto& block : other.m_blocks) {
        m_blocks.push_back(std::make_unique<SRecord[]>(kBlockRecords));
        for (size_t i = 0; i < kBlockRecords; ++i) m_blocks.back()[i] = block[i];
    }
    IndexAll();
}

CWideDictionary& CWideDictionary::operator=(const CWideDictionary& other) {
    if (this != &other) {
        CWideDictionary copy(other);
        // The records never move, so the copy's index stays right for them here.
        m_blocks.swap(copy.m_blocks);
        m_used = copy.m_used;
        m_freeRecords.swap(copy.m_freeRecords);
        m_index.Swap(copy.m_index);
        m_live = copy.m_live;
    }
    return *this;
}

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

std::wstring CWideDictionary::Join(std::wstring_view key, std::wstring_view value) {
    std::wstring text;
    text.reserve(key.size() + 1 + value.size());
    text.append(key.data(), key.size());
    text.push_back(L'\0');
    text.append(value.data(), value.size());
    return text;
}

CWideDictionary::SRecord* CWideDictionary::FindRecord(std::wstring_view key) const {
    return m_live == 0 ? nullptr : m_index.Find(HashOf(key), key);
}

const wchar_t* CWideDictionary::Find(std::wstring_view key) const {
    const SRecord* record = FindRecord(key);
    return record == nullptr ? nullptr : record->Value();
}

bool CWideDictionary::Insert(std::wstring_view key, std::wstring_view value) {
    return InsertText(Join(key, value), key.size());
}

bool CWideDictionary::InsertText(std::wstring text, size_t keyLength) {
    const size_t hash = HashOf(std::wstring_view(text.data(), keyLength));
    return InsertText(std::move(text), keyLength, hash);
}

bool CWideDictionary::InsertText(std::wstring text, size_t keyLength, size_t hash) {
    const size_t number = NewRecord();
    SRecord& record = RecordAt(number);
    record.text.swap(text);
    record.keyLength = keyLength;
    record.hash = hash;
    record.number = static_cast<uint32_t>(number);
    record.live = true;
    // One probe both looks for the key and enters the record. Null with the
    // index no larger means it could not grow.
    const SRecord* existing =
        m_index.FindOrInsert(&record, [this](auto enter) { EachLiveRecord(enter); }, record.Key());
    if (existing != nullptr || m_index.Size() != m_live + 1) {
        // The record goes back unused; a number taken from the free list has
        // its place there still.
        record.live = false;
        std::wstring().swap(record.text);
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
        record->text = Join(key, value);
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
    m_index.Reset();
    m_blocks.clear();
    m_used = 0;
    m_freeRecords.clear();
    m_live = 0;
}

void CWideDictionary::Reserve(size_t count) {
    if (!m_index.Reserve(count, [this](auto enter) { EachLiveRecord(enter); })) {
        throw std::bad_alloc();
    }
}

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
    if (m_used == m_blocks.size() * kBlockRecords) {
        m_blocks.push_back(std::make_unique<SRecord[]>(kBlockRecords));
    }
    return m_used++;
}

void CWideDictionary::EraseRecord(size_t number) {
    SRecord& record = RecordAt(number);
    m_index.Remove(&record);
    record.live = false;
    std::wstring().swap(record.text);
    --m_live;
    m_freeRecords.push_back(number);
}
