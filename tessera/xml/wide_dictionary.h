#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/memory_source.h"
#include "base/name_index.h"

// The settings reader's dictionary: wide keys to wide values, with what a
// settings file needs and no more. Each entry is one allocation, its key, a
// zero and its value; records live in fixed blocks that never move, so a
// value's address stays valid until its entry is erased or its value
// replaced; the library's name index finds them. Loading a
// large file thus appends records in order and touches one index slot per
// entry, where a tree or a chained table chases several pointers and holds
// twice the allocations. Keys may hold any character, a zero included.
// Copies are deep. Not thread-safe.
class CWideDictionary {
public:
    struct SRecord {
        std::wstring text;  // key, L'\0', value
        size_t keyLength = 0;
        size_t hash = 0;
        uint32_t number = 0;  // where it lies in the blocks
        bool live = false;

        std::wstring_view Key() const { return std::wstring_view(text.data(), keyLength); }
        // Zero-terminated.
        const wchar_t* Value() const { return text.data() + keyLength + 1; }
        std::wstring_view ValueView() const {
            return std::wstring_view(Value(), text.size() - keyLength - 1);
        }
    };

    CWideDictionary() = default;
    CWideDictionary(const CWideDictionary& other);
    CWideDictionary& operator=(const CWideDictionary& other);

    size_t Size() const { return m_live; }
    // The zero-terminated value, or null.
    const wchar_t* Find(std::wstring_view key) const;
    // Inserts only when the key is absent; true if it did.
    bool Insert(std::wstring_view key, std::wstring_view value);
    // The same for an entry already laid out as key, L'\0', value, which
    // becomes the record's text without a copy.
    bool InsertText(std::wstring text, size_t keyLength);
    // The same with the key's hash, as KeyHash gives it, taken earlier: a
    // loader hashes and prefetches a run of entries, then inserts them, so
    // the index's cache misses overlap instead of coming one at a time.
    bool InsertText(std::wstring text, size_t keyLength, size_t hash);
    static size_t KeyHash(std::wstring_view key) { return HashOf(key); }
    void Prefetch(size_t hash) const { m_index.Prefetch(hash); }
    // Replaces the value or inserts the entry; true if the key existed.
    bool Assign(std::wstring_view key, std::wstring_view value);
    bool Erase(std::wstring_view key);
    void Clear();
    // Room for count entries in all without growing the index.
    void Reserve(size_t count);

    // Every live record, in no particular order.
    std::vector<const SRecord*> Records() const;
    // Erases every entry for which erase(key) is true.
    template <typename Predicate>
    void EraseIf(Predicate erase) {
        for (size_t number = 0; number < m_used; ++number) {
            SRecord& record = RecordAt(number);
            if (record.live && erase(record.Key())) EraseRecord(number);
        }
    }

private:
    static constexpr size_t kBlockRecords = 1024;

    struct SRecordKeys {
        using Record = SRecord;
        static uint64_t Hash(const SRecord& record) { return record.hash; }
        static bool Matches(const SRecord& record, uint64_t hash, std::wstring_view key) {
            return record.hash == hash && record.Key() == key;
        }
    };

    SRecord& RecordAt(size_t number) const {
        return m_blocks[number / kBlockRecords][number % kBlockRecords];
    }
    static size_t HashOf(std::wstring_view key);
    static std::wstring Join(std::wstring_view key, std::wstring_view value);
    SRecord* FindRecord(std::wstring_view key) const;
    size_t NewRecord();
    void EraseRecord(size_t number);
    // Gives every live record to enter, in number order, for the index to grow.
    template <typename Enter>
    void EachLiveRecord(Enter enter) const {
        for (size_t number = 0; number < m_used; ++number) {
            SRecord& record = RecordAt(number);
            if (record.live) enter(&record);
        }
    }
    // The index of the live records, made anew (after a copy).
    void IndexAll();

    std::vector<std::unique_ptr<SRecord[]>> m_blocks;
    size_t m_used = 0;                  // record numbers handed out
    std::vector<size_t> m_freeRecords;  // numbers of erased records, for reuse
    TNameIndex<SRecordKeys, SystemMemory> m_index;
    size_t m_live = 0;
};
