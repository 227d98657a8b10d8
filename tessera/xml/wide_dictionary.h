#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/arena.h"
#include "base/memory_source.h"
#include "base/name_index.h"

// The settings reader's dictionary: wide keys to wide values, with what a
// settings file needs and no more. Each entry's text is its key, a zero, its
// value and a zero. A loaded entry's text is carved from the dictionary's
// arena, so a large file costs a few block requests instead of one per
// entry; a text that the game adds or replaces is a heap block of its own,
// so changing entries never leaves room pinned in the arena. Records live in
// fixed blocks that never move, so a value's address stays valid until its
// entry is erased or its value replaced; the library's name index finds
// them. Loading a large file thus appends records in order and touches one
// index slot per entry, where a tree or a chained table chases several
// pointers and holds twice the allocations. Keys may hold any character, a
// zero included. Copies are deep. Not thread-safe.
class CWideDictionary {
public:
    struct SRecord {
        wchar_t* text = nullptr;  // key, L'\0', value, L'\0'
        size_t keyLength = 0;
        size_t valueLength = 0;
        size_t hash = 0;
        SArenaChunk* chunk = nullptr;  // the arena block that holds text; null: a heap block
        uint32_t number = 0;           // where it lies in the blocks
        bool live = false;

        std::wstring_view Key() const { return std::wstring_view(text, keyLength); }
        // Zero-terminated.
        const wchar_t* Value() const { return text + keyLength + 1; }
        std::wstring_view ValueView() const { return std::wstring_view(Value(), valueLength); }
    };

    CWideDictionary() = default;
    CWideDictionary(const CWideDictionary& other);
    CWideDictionary& operator=(const CWideDictionary& other);
    ~CWideDictionary();

    size_t Size() const { return m_live; }
    // The zero-terminated value, or null.
    const wchar_t* Find(std::wstring_view key) const;
    // Inserts only when the key is absent; true if it did.
    bool Insert(std::wstring_view key, std::wstring_view value);
    // Insert for a loaded entry, laid out as key, L'\0', value, with the
    // key's hash as KeyHash gives it, taken earlier: a loader hashes and
    // prefetches a run of entries, then inserts them, so the index's cache
    // misses overlap instead of coming one at a time. The text is copied.
    bool InsertLoaded(std::wstring_view text, size_t keyLength, size_t hash);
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
    using TextArena = TArena<SystemMemory, 16 * 1024, 256 * 1024>;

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
    // Room for key, zero, value, zero: from the arena when inArena, else a
    // heap block. Throws std::bad_alloc when memory runs out.
    wchar_t* NewText(std::wstring_view key, std::wstring_view value, bool inArena,
                     SArenaChunk** chunk);
    void FreeText(const SRecord& record);
    // Enters a record whose text is in place; false (the text freed) when
    // the key was there already.
    bool InsertRecord(wchar_t* text, SArenaChunk* chunk, size_t keyLength, size_t valueLength,
                      size_t hash);
    SRecord* FindRecord(std::wstring_view key) const;
    size_t NewRecord();
    void EraseRecord(size_t number);
    void FreeHeapTexts();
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
    std::unique_ptr<TextArena> m_texts;  // made with the first text it holds
    size_t m_live = 0;
};
