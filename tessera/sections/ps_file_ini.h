#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <tessera/ps_file_ini.h>

#include "base/arena.h"
#include "base/index_hash.h"
#include "base/memory_source.h"
#include "base/name_index.h"
#include "io/g_list.h"

// The storage behind PSFileIni: the document is a GList of sections, each
// section a GList of members, both in order of creation, with a name index
// beside each list once it is longer than a short walk.

// Sections and members are found by their IniNameHash and then their bytes;
// a list longer than a short walk has an index beside it.
inline uint32_t IniNameHash(const char* name, int32_t length) {
    return IndexHash(name, static_cast<size_t>(length));
}
template <class Item>
using IniNames = TNamedRecordTraits<Item>;
template <class Item>
using IniNameIndex = TNameIndex<IniNames<Item>, SystemMemory>;

// The storage for the members a parse or a copy creates: one block per many
// members instead of one allocation each. Freed as a whole by Clear; a member
// removed before that leaves its bytes here, so the waste is bounded by the
// size of the text that created them. Members made by SetMember are heap
// blocks of their own, so adding and removing at run time never piles up.
using IniArena = TArena<SystemMemory, 16 * 1024, 4 * 1024 * 1024>;

// One member: the node, then its name and value, each zero-terminated. The
// name is stored right behind the struct; the value there too at first, and
// on its own heap block once a longer value replaced it. Kept to 48 bytes:
// a large section holds a million of them.
struct IniMember : GNode {
    char* value;
    int32_t nameLength;
    uint32_t hash;
    int32_t valueLength;
    uint32_t valueCapacity : 31;  // bytes the current value storage holds, NUL excluded
    uint32_t inArena : 1;         // the member's block belongs to the document's arena

    const char* Name() const { return reinterpret_cast<const char*>(this + 1); }
    char* InlineText() { return reinterpret_cast<char*>(this + 1); }
    // The value lives in a heap block of its own, not behind the name.
    bool OwnsValueBlock() const { return value != Name() + nameLength + 1; }
};

struct IniSection : GList {
    const char* Name() const { return name; }

    char* name;  // heap block, zero-terminated
    int32_t nameLength;
    uint32_t hash;
    IniNameIndex<IniMember> index;  // active once the section outgrows a short walk
    bool unindexedTail = false;     // a parse appended members without looking them up

    static IniSection* FromNode(GNode* node) {
        // The document links a section by the GList's own node, its first member.
        return static_cast<IniSection*>(reinterpret_cast<GList*>(node));
    }
    GNode* DocumentNode() { return &node; }
};

struct __attribute__((visibility("hidden"))) PSFileIni::Impl {
    Impl() = default;
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;
    ~Impl() { Clear(); }

    void Clear();
    bool CopyFrom(const Impl& other);

    IniSection* FindSection(const char* name, int32_t length) const;
    IniSection* AddSection(const char* name, int32_t length);  // found or appended; null: no memory
    IniSection* MainSection() { return AddSection(kMainSection, kMainSectionLength); }
    void RemoveSection(IniSection* section);

    static IniMember* FindMember(const IniSection* section, const char* name, int32_t length,
                                 uint32_t hash);
    // Found or appended; value replaced. Null when memory runs out.
    IniMember* SetMember(IniSection* section, const char* name, int32_t nameLength,
                         const char* value, int32_t valueLength, bool inArena);
    void RemoveMember(IniMember* member);

    // Storing during a parse: as SetMember, but long sections are indexed and
    // rid of repeated names only by IndexPendingSections at the end. False
    // when memory runs out.
    bool StoreParsed(IniSection* section, const char* name, int32_t nameLength, const char* value,
                     int32_t valueLength);
    bool IndexPendingSections();

    // The text format (ps_file_ini_text.cpp).
    bool Parse(const unsigned char* begin, const unsigned char* end);
    // The saved text; false when a name or value cannot be written so that it
    // reads back the same.
    bool Format(std::string* text) const;

    static constexpr const char* kMainSection = "Main";
    static constexpr int32_t kMainSectionLength = 4;

    GList sections;
    IniNameIndex<IniSection> sectionIndex;
    IniArena arena;

private:
    bool ParseBlock(const unsigned char* begin, const unsigned char* end);
    IniMember* AppendMember(IniSection* section, const char* name, int32_t nameLength,
                            uint32_t hash, const char* value, int32_t valueLength, bool inArena);
    // Builds the section's index; a later member of a name met before gives
    // its value to the first and goes. False when memory ran out.
    bool IndexMembers(IniSection* section);
    bool SetValue(IniMember* member, const char* value, int32_t length);
    void FreeMember(IniMember* member);
    void FreeSection(IniSection* section, bool walkMembers);

    // Members and value blocks on the heap rather than in the arena.
    size_t looseBlocks = 0;
};
