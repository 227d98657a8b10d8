#pragma once

#include <cstddef>
#include <cstdint>

#include <tessera/file_struct.h>

#include "base/arena.h"
#include "base/memory_source.h"
#include "base/name_index.h"
#include "io/g_list.h"
#include "io/object_registry.h"

// The name indexes of the sections and of each section's keys, in memory
// service blocks; records are found by their NameHash and then their name.
template <class Record>
using TStructNameIndex = TNameIndex<TNamedRecordTraits<Record>, HeapwellMemory>;

// The memory of the keys: records carved from memory service blocks, each
// given back alone when its key goes.
using CStructArena = TArena<HeapwellMemory, 4096, 1u << 20>;

// A key of a section: its links in the section's list, then its texts. The
// record is followed by its name and (while it fits) its value, all carved
// from the object's arena; a value that outgrows that room gets a memory
// service block of its own.
struct SStructKey : GNode {
    SArenaChunk* chunk;  // the arena block holding the record
    char* value;         // null only after a failed allocation
    int32_t nameLength;
    int32_t valueLength;  // bytes, without the terminator
    uint32_t hash;        // NameHash of the name
    int32_t inlineRoom;   // value bytes (terminator excluded) held after the name

    char* Name() { return reinterpret_cast<char*>(this + 1); }
    const char* Name() const { return reinterpret_cast<const char*>(this + 1); }
    char* InlineValue() { return Name() + nameLength + 1; }
    bool ValueIsInline() const { return value == Name() + nameLength + 1; }
};

// A section: the list of its keys in order of first appearance, then the
// index of their names; its own name follows the record. Its own node
// (GList::node) links it into the object's list of sections.
struct SStructSection : GList {
    int32_t nameLength;
    uint32_t hash;  // NameHash of the name
    TStructNameIndex<SStructKey> keys;

    char* Name() { return reinterpret_cast<char*>(this + 1); }
    const char* Name() const { return reinterpret_cast<const char*>(this + 1); }
};

// The section file object. Sections and keys are kept in lists in order of
// first appearance, with hash indexes beside them; every name is unique in its
// list, since records are only made by finding the name first.
class CHDataStruct final : public IFileStruct, public CRegisteredObject, public CMMS {
public:
    // A new empty object with one reference, not registered; null when memory runs out.
    static CHDataStruct* Create();

    int Save(const char* path) override;
    int SaveToBuffer(IBuffer** out) override;
    int LoadFromText(const char* text) override;
    int Release() override;
    void AddRef() override;
    void Clear() override;
    int GetSectionCount() override;

    HStructSection FirstSection() override;
    HStructSection NextSection() override;
    HStructSection FindSection(const char* section) override;
    const char* GetSectionName(HStructSection section) override;
    const char* FirstSectionName() override;
    const char* NextSectionName() override;
    int GetKeyCount(HStructSection section) override;

    HStructKey FirstKey(HStructSection section, const char** name, const char** value,
                        int copy) override;
    HStructKey NextKey(HStructSection section, const char** name, const char** value,
                       int copy) override;
    HStructKey FindKey(HStructSection section, const char* key) override;

    int ReadInt(const char* section, const char* key, int* out, int def) override;
    int GetInt(const char* section, const char* key, int def) override;
    int GetKeyInt(HStructKey key, int def) override;
    int ReadFloat(const char* section, const char* key, float* out, float def) override;
    float GetFloat(const char* section, const char* key, float def) override;
    float GetKeyFloat(HStructKey key, float def) override;
    double GetDouble(const char* section, const char* key, double def) override;
    double GetKeyDouble(HStructKey key, double def) override;

    const char* GetString(const char* section, const char* key, int* length,
                          const char* def) override;
    const char* GetKeyString(HStructKey key, int* length, const char* def) override;
    int CopyString(const char* section, const char* key, char* destination, int size,
                   const char* def) override;
    int CopyKeyString(HStructKey key, char* destination, int size, const char* def) override;

    int SetKeyString(HStructKey key, const char* text, int length) override;
    int SetKeyDouble(HStructKey key, double value) override;
    int SetKeyFloat(HStructKey key, float value) override;
    int SetKeyInt(HStructKey key, int value) override;

    HStructSection AddSection(const char* section) override;
    HStructKey SetKey(HStructSection section, const char* key, const char* value) override;
    int RemoveKey(HStructSection section, const char* key) override;
    int RemoveSection(const char* section) override;
    int DeleteKey(HStructKey key) override;
    const char* GetKeyName(HStructKey key) override;

    // The leak report: the object is unlinked from the registry; its content
    // and key copies are freed, the object itself stays for a late Release.
    void DisposeLeaked() override;

private:
    CHDataStruct() = default;
    ~CHDataStruct() = default;
    CHDataStruct(const CHDataStruct&) = delete;
    CHDataStruct& operator=(const CHDataStruct&) = delete;

    // Finds the section of the name [name, name + length) or appends it.
    SStructSection* FindOrAddSection(const char* name, size_t length, uint32_t hash);
    SStructSection* FindSectionOf(const char* name, size_t length, uint32_t hash) const;
    // Finds or appends the key and stores a copy of the value bytes; the key
    // is returned also when the value copy failed (and a new key's value is
    // then null).
    SStructKey* StoreKey(SStructSection* section, const char* name, size_t nameLength,
                         uint32_t hash, const char* value, size_t valueLength);
    // Replaces the key's value by length bytes (text may be null: zero-filled).
    // False when memory runs out; the old value then stays.
    bool ReplaceValue(SStructKey* key, const char* text, size_t length);
    int SetKeyFormatted(SStructKey* key, const char* format, ...)
        __attribute__((format(printf, 3, 4)));
    HStructKey WalkResult(SStructKey* key, const char** name, const char** value, int copy);
    void DropCopies();
    void FreeSection(SStructSection* section);
    // Enters a new record into its index (false when the index cannot take it).
    bool IndexSection(SStructSection* section);
    static bool IndexKey(SStructSection* section, SStructKey* key);
    void FreeKey(SStructKey* key);
    // Parses [p, end); false when the "MAIN" section was needed and could not be made.
    bool ParseText(const char* p, const char* end);

    int32_t m_ref = 1;
    GList m_sections;
    TStructNameIndex<SStructSection> m_sectionIndex;
    CStructArena m_keyMemory;
    SStructSection* m_sectionCursor = nullptr;
    SStructKey* m_keyCursor = nullptr;
    // The copies of the last FirstKey/NextKey with a nonzero copy flag.
    char* m_copiedName = nullptr;
    char* m_copiedValue = nullptr;
};
