/*
 * Keeps an ini document as a linked list of sections, each itself a list of members, with hash
 * indexes added beside lists that outgrow a short walk. The public calls turn names and lengths
 * into hashes and pass them to Impl, which finds, appends, merges and frees. Members added while
 * parsing or copying live in an arena, and members set one at a time have their own heap block.
 * The looseBlocks count of such heap blocks decides whether Clear must visit members. Bulk loading
 * appends first and indexes afterwards, so IndexPendingSections must run before repeated names are
 * merged. Sections and members are handed out as void* handles, which last only as long as the
 * node behind them.
 */
#include "sections/ps_file_ini.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "base/c_locale.h"
#include "base/text_numbers.h"

namespace {

// Up to this many items a walk of the list beats building a hash index.
constexpr int32_t kLinearLookupLimit = 8;

// Null text has length 0 whatever length says, and a negative length asks for the text to be
// measured. Measured lengths are capped at INT32_MAX, since the document keeps lengths in 32 bits.
int32_t TextLength(const char* text, int length) {
    if (text == nullptr) return 0;
    if (length >= 0) return length;
    const size_t measured = std::strlen(text);
    return measured > static_cast<size_t>(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(measured);
}

// Valid only for nodes of a section's member list; the cast is unchecked, so an end node must be
// ruled out with GList::IsEnd first.
IniMember* MemberFromNode(GNode* node) { return static_cast<IniMember*>(node); }

// Bounded by the stored length, whereas ReadUint takes only a pointer and relies on the zero byte
// that SetValue and AppendMember put after each value.
int ReadInt(const IniMember* member) {
    return DecimalValue(member->value, member->value + member->valueLength);
}

// atof, truncated toward zero to 64 bits with the low 32 kept (-1 reads as
// 4294967295); NaN and magnitudes of 2^63 or more read 0.
unsigned ReadUint(const char* text) {
    const double value = CLocaleAtof(text);
    // Written as a negated comparison so that NaN, which compares false with everything, also ends
    // here. It must come before the cast, as converting a double outside the int64_t range is
    // undefined behaviour.
    if (!(std::fabs(value) < 9223372036854775808.0)) return 0;
    const int64_t whole = static_cast<int64_t>(value);
    // Narrowing goes through unsigned types, where it is defined as modulo 2^32: 4294967297 reads
    // as 1.
    return static_cast<unsigned>(static_cast<uint64_t>(whole));
}

}  // namespace

// ---- PSFileIni::Impl

void PSFileIni::Impl::Clear() {
    // Arena members need no freeing one by one; with nothing else allocated
    // for members, the sections go without a walk of their members.
    const bool walkMembers = looseBlocks != 0;
    while (!GList::IsEnd(sections.First())) {
        IniSection* section = IniSection::FromNode(sections.First());
        // The section leaves the list before it is freed, because the loop condition asks for
        // First() again on the next turn.
        section->DocumentNode()->Unlink();
        FreeSection(section, walkMembers);
    }
    // The index points at the sections just freed, so it has to be dropped before any further
    // lookup.
    sectionIndex.Reset();
    // Must follow the loop: when members are walked, FreeMember still reads and destroys members
    // that lie in the arena.
    arena.Reset();
    looseBlocks = 0;
}

// Expects a member already unlinked and out of its section's index. Each heap block given back
// lowers looseBlocks by one, so a member set through the API and later given a longer value
// accounts for two. For an arena member only a separate value block is freed; its own bytes stay
// with the arena.
void PSFileIni::Impl::FreeMember(IniMember* member) {
    if (member->OwnsValueBlock()) {
        std::free(member->value);
        --looseBlocks;
    }
    // Read before the destructor runs, since the flag is part of the object being destroyed.
    const bool inArena = member->inArena;
    member->~IniMember();
    if (!inArena) {
        std::free(member);
        --looseBlocks;
    }
}

// The section must already be unlinked from the document. Passing walkMembers as false is right
// only when no member has a heap block, and the arena is about to be reset; otherwise those blocks
// would leak.
void PSFileIni::Impl::FreeSection(IniSection* section, bool walkMembers) {
    while (walkMembers && !GList::IsEnd(section->First())) {
        IniMember* member = MemberFromNode(section->First());
        member->Unlink();
        FreeMember(member);
    }
    std::free(section->name);
    delete section;
}

// Uses the index when there is one and walks the list otherwise, which is the case for a short
// document and after an index could not grow. Both paths compare the same hash, length and bytes.
IniSection* PSFileIni::Impl::FindSection(const char* name, int32_t length) const {
    const uint32_t hash = IniNameHash(name, length);
    if (sectionIndex.Active()) return sectionIndex.Find(hash, name, static_cast<size_t>(length));
    for (GNode* node = sections.First(); !GList::IsEnd(node); node = node->next) {
        IniSection* section = IniSection::FromNode(node);
        if (IniNames<IniSection>::Matches(*section, hash, name, static_cast<size_t>(length)))
            return section;
    }
    return nullptr;
}

// Returns the existing section of that name or appends a new one, so names stay unique. Null means
// memory ran out, with the document unchanged.
IniSection* PSFileIni::Impl::AddSection(const char* name, int32_t length) {
    IniSection* found = FindSection(name, length);
    if (found != nullptr) return found;
    // The sum is made in size_t, so a length of INT32_MAX does not overflow when the terminator is
    // added.
    char* copy = static_cast<char*>(std::malloc(static_cast<size_t>(length) + 1));
    IniSection* section = copy == nullptr ? nullptr : new (std::nothrow) IniSection;
    if (section == nullptr) {
        // Reached when either allocation failed; copy may be null here, which free accepts.
        std::free(copy);
        return nullptr;
    }
    if (length > 0) std::memcpy(copy, name, static_cast<size_t>(length));
    copy[length] = '\0';
    section->name = copy;
    section->nameLength = length;
    section->hash = IniNameHash(copy, length);
    // Linked before the index is touched, so that a walk by eachSection, which enters the sections
    // into a table, includes the new one.
    sections.AddTail(section->DocumentNode());
    auto eachSection = [this](auto enter) {
        for (GNode* node = sections.First(); !GList::IsEnd(node); node = node->next)
            enter(IniSection::FromNode(node));
    };
    if (sectionIndex.Active()) {
        if (!sectionIndex.Insert(section, eachSection)) sectionIndex.Reset();  // lookups walk
    } else if (sections.count > kLinearLookupLimit) {
        // The ninth section is the first to get here, and all nine are entered at once. The result
        // is not checked because FindSection walks the list while no index is active.
        sectionIndex.Reserve(static_cast<size_t>(sections.count), eachSection);
    }
    return section;
}

void PSFileIni::Impl::RemoveSection(IniSection* section) {
    // Taken out of the index while the section and its name still exist; FreeSection destroys
    // both.
    sectionIndex.Remove(section);
    section->DocumentNode()->Unlink();
    FreeSection(section, true);
}

// hash must be IniNameHash of the same name and length, as it is compared before the name. It
// needs nothing from the document but the section, so FindKey can call it without an Impl.
IniMember* PSFileIni::Impl::FindMember(const IniSection* section, const char* name, int32_t length,
                                       uint32_t hash) {
    if (section->index.Active())
        return section->index.Find(hash, name, static_cast<size_t>(length));
    for (GNode* node = section->First(); !GList::IsEnd(node); node = node->next) {
        IniMember* member = MemberFromNode(node);
        if (IniNames<IniMember>::Matches(*member, hash, name, static_cast<size_t>(length)))
            return member;
    }
    return nullptr;
}

// Overwrites in place when the new text fits, and otherwise moves the value to a heap block of its
// own. Capacity does not count the terminator: a member created with "hello" has capacity 5, so
// "hi" and then "world" reuse the room, while "longer" needs 6 and a new block. On failure the old
// value stays. A null value is fine with length 0, which fits any capacity.
bool PSFileIni::Impl::SetValue(IniMember* member, const char* value, int32_t length) {
    if (length <= member->valueCapacity) {
        // memmove: the new value may be a piece of the old one.
        if (length > 0) std::memmove(member->value, value, static_cast<size_t>(length));
        member->value[length] = '\0';
        member->valueLength = length;
        return true;
    }
    char* block = static_cast<char*>(std::malloc(static_cast<size_t>(length) + 1));
    if (block == nullptr) return false;
    // Copied before the old block is freed, because value may point into that block.
    std::memcpy(block, value, static_cast<size_t>(length));
    block[length] = '\0';
    if (member->OwnsValueBlock()) {
        std::free(member->value);
    } else {
        // Only the first move out of the inline room adds a block; later moves replace one heap
        // block with another and leave the count as it is.
        ++looseBlocks;
    }
    member->value = block;
    member->valueLength = length;
    member->valueCapacity = length;
    return true;
}

// Puts the member, its name and its first value into one block, each text followed by a zero byte:
// "Width" and "800" take sizeof(IniMember) + 6 + 4 bytes. It neither looks for a repeated name nor
// enters the member in the index, so both are up to the caller. Null means no memory, with the
// section unchanged.
IniMember* PSFileIni::Impl::AppendMember(IniSection* section, const char* name, int32_t nameLength,
                                         uint32_t hash, const char* value, int32_t valueLength,
                                         bool inArena) {
    const size_t size = sizeof(IniMember) + static_cast<size_t>(nameLength) + 1 +
                        static_cast<size_t>(valueLength) + 1;
    void* block = inArena ? arena.Allocate(size) : std::malloc(size);
    if (block == nullptr) return nullptr;
    if (!inArena) ++looseBlocks;
    IniMember* member = new (block) IniMember;
    char* text = member->InlineText();
    if (nameLength > 0) std::memcpy(text, name, static_cast<size_t>(nameLength));
    text[nameLength] = '\0';
    member->nameLength = nameLength;
    member->hash = hash;
    text += nameLength + 1;
    if (valueLength > 0) std::memcpy(text, value, static_cast<size_t>(valueLength));
    text[valueLength] = '\0';
    member->value = text;
    member->valueLength = valueLength;
    // The inline room is exactly as long as the first value, so any longer one makes SetValue
    // allocate.
    member->valueCapacity = valueLength;
    member->inArena = inArena ? 1 : 0;
    section->AddTail(member);
    return member;
}

// Updates the member of that name or appends a new one, keeping its place in the order when it
// exists. inArena matters only for a new member. Null means memory ran out.
IniMember* PSFileIni::Impl::SetMember(IniSection* section, const char* name, int32_t nameLength,
                                      const char* value, int32_t valueLength, bool inArena) {
    // A null value is stored as an empty one, whatever length came with it.
    if (value == nullptr) valueLength = 0;
    const uint32_t hash = IniNameHash(name, nameLength);
    IniMember* member = FindMember(section, name, nameLength, hash);
    if (member != nullptr) return SetValue(member, value, valueLength) ? member : nullptr;
    member = AppendMember(section, name, nameLength, hash, value, valueLength, inArena);
    if (member == nullptr) return nullptr;
    if (section->index.Active()) {
        // The member is already linked, so the walk handed to Insert covers it too.
        const bool entered = section->index.Insert(member, [section](auto enter) {
            for (GNode* node = section->First(); !GList::IsEnd(node); node = node->next)
                enter(MemberFromNode(node));
        });
        if (!entered) section->index.Reset();  // lookups walk
    } else if (section->count > kLinearLookupLimit) {
        // Runs when the ninth member arrives, or later if no index could be made then. FindMember
        // did not find this name, so the merging in IndexMembers cannot free member, and the
        // pointer returned below stays good.
        IndexMembers(section);
    }
    return member;
}

bool PSFileIni::Impl::StoreParsed(IniSection* section, const char* name, int32_t nameLength,
                                  const char* value, int32_t valueLength) {
    // A short section is searched as it grows; a longer one takes its members
    // as they come and is indexed (and rid of repeated names) once at the end.
    if (section->index.Active() || section->count < kLinearLookupLimit)
        return SetMember(section, name, nameLength, value, valueLength, true) != nullptr;
    // With eight members and no index, the ninth and later ones are appended unseen, repeated
    // names included. The flag makes IndexPendingSections come back to this section.
    section->unindexedTail = true;
    return AppendMember(section, name, nameLength, IniNameHash(name, nameLength), value,
                        valueLength, true) != nullptr;
}

// A failure in one section does not stop the others; the result is false if any of them failed.
bool PSFileIni::Impl::IndexPendingSections() {
    bool indexed = true;
    for (GNode* node = sections.First(); !GList::IsEnd(node); node = node->next) {
        IniSection* section = IniSection::FromNode(node);
        if (!section->unindexedTail) continue;
        section->unindexedTail = false;
        // IndexMembers stands first so that it runs even after an earlier section has failed.
        indexed = IndexMembers(section) && indexed;
    }
    return indexed;
}

// Rebuilds the section's index from its list and merges repeated names on the way: A=1, B=2, A=3
// becomes A=3, B=2. False means either that the table could not be allocated, with the members
// untouched, or that a later value could not be stored, with the earlier one kept.
bool PSFileIni::Impl::IndexMembers(IniSection* section) {
    // Warming the slot of a member a few places ahead hides most of the cache
    // misses of a table too large for the cache; a smaller one stays cached.
    constexpr int kPrefetchDistance = 8;
    constexpr int32_t kPrefetchFrom = 16384;
    IniNameIndex<IniMember>& index = section->index;
    index.Reset();
    // The walk is empty because the table was just reset; the loop below enters the members. The
    // count includes repeated names, so it is an upper bound on the entries.
    if (!index.Reserve(static_cast<size_t>(section->count), [](auto) {})) return false;
    GNode* ahead = section->count >= kPrefetchFrom ? section->First() : nullptr;
    // Warms the slots of members 0 to 7. The main loop then warms member k + 8 just before it
    // enters member k.
    for (int i = 0; i < kPrefetchDistance && ahead != nullptr && !GList::IsEnd(ahead); ++i) {
        index.Prefetch(MemberFromNode(ahead)->hash);
        ahead = ahead->next;
    }
    bool valuesKept = true;
    for (GNode* node = section->First(); !GList::IsEnd(node);) {
        if (ahead != nullptr && !GList::IsEnd(ahead)) {
            index.Prefetch(MemberFromNode(ahead)->hash);
            ahead = ahead->next;
        }
        IniMember* member = MemberFromNode(node);
        // Advanced now, because member may be unlinked and freed further down.
        node = node->next;
        // The room is reserved; should the table grow all the same, the
        // members entered so far are those before this one.
        auto entered = [section, member](auto enter) {
            for (GNode* m = section->First(); m != member; m = m->next) enter(MemberFromNode(m));
        };
        IniMember* earlier = index.FindOrInsert(member, entered, member->Name(),
                                                static_cast<size_t>(member->nameLength));
        if (earlier == nullptr) continue;
        // The name came again: the first member keeps its place and takes
        // the later value.
        valuesKept = SetValue(earlier, member->value, member->valueLength) && valuesKept;
        // Freed only after SetValue has copied its text into the earlier member.
        member->Unlink();
        FreeMember(member);
    }
    return valuesKept;
}

void PSFileIni::Impl::RemoveMember(IniMember* member) {
    // A section is itself the list its members hang in, so the member's list pointer leads to it.
    // It is read before Unlink takes the member out.
    IniSection* section = static_cast<IniSection*>(member->list);
    if (section != nullptr) section->index.Remove(member);
    member->Unlink();
    FreeMember(member);
}

// Meant for a freshly made Impl, as its callers use it. Hashes are carried over rather than
// computed again, and all members go to the arena. On false the copy may be partial, and the
// caller must discard it.
bool PSFileIni::Impl::CopyFrom(const Impl& other) {
    bool copied = true;
    for (GNode* node = other.sections.First(); copied && !GList::IsEnd(node); node = node->next) {
        const IniSection* from = IniSection::FromNode(node);
        IniSection* to = AddSection(from->name, from->nameLength);
        if (to == nullptr) return false;
        // The names are unique in the source: append, index once.
        for (GNode* m = from->First(); copied && !GList::IsEnd(m); m = m->next) {
            const IniMember* member = MemberFromNode(m);
            copied = AppendMember(to, member->Name(), member->nameLength, member->hash,
                                  member->value, member->valueLength, true) != nullptr;
        }
        // Shorter sections need no index and are left to the walk in FindMember.
        to->unindexedTail = to->count > kLinearLookupLimit;
    }
    // A section whose index cannot be built also makes the copy count as failed.
    return IndexPendingSections() && copied;
}

// ---- PSFileIni

// A document whose construction ran out of memory has no Impl: it reads as
// empty, and its first writer tries again to make one.
PSFileIni::PSFileIni() : m_impl(new (std::nothrow) Impl) {}

// Out of memory, the copy is empty.
PSFileIni::PSFileIni(const PSFileIni& other) : m_impl(new (std::nothrow) Impl) {
    if (m_impl != nullptr && other.m_impl != nullptr && !m_impl->CopyFrom(*other.m_impl)) {
        m_impl->Clear();
    }
}

PSFileIni& PSFileIni::operator=(const PSFileIni& other) {
    if (this == &other) return *this;
    // Build the copy aside first: if memory runs out, this document stays as it was.
    Impl* copy = new (std::nothrow) Impl;
    if (copy == nullptr) return *this;
    // A source without an Impl leaves copy empty, so assigning from it empties this document.
    if (other.m_impl != nullptr && !copy->CopyFrom(*other.m_impl)) {
        delete copy;
        return *this;
    }
    // Handles and value pointers taken from the old content end here.
    delete m_impl;
    m_impl = copy;
    return *this;
}

PSFileIni::~PSFileIni() { delete m_impl; }

void PSFileIni::Clear() {
    if (m_impl != nullptr) m_impl->Clear();
}

// Makes the missing Impl on first write; null if memory is still short, so each caller has to
// check.
PSFileIni::Impl* PSFileIni::Writable() {
    if (m_impl == nullptr) m_impl = new (std::nothrow) Impl;
    return m_impl;
}

bool PSFileIni::Init(const unsigned char* data, unsigned size) {
    // Null data empties the document and reports false, unlike a non-null block of size 0, which
    // is parsed as an empty text.
    if (data == nullptr) {
        Clear();
        return false;
    }
    // Parsed into a new document before the old one goes, so the block may be
    // a text of this very document. Out of memory, the old one stays.
    Impl* parsed = new (std::nothrow) Impl;
    if (parsed == nullptr) return false;
    // Whatever Parse returns, its document replaces the old one; ok only passes the result on.
    const bool ok = parsed->Parse(data, data + size);
    delete m_impl;
    m_impl = parsed;
    return ok;
}

// Walks the sections in document order: pass null first, then the handle last returned, until null
// comes back. The previous section must still be in the document, so fetch the next one before
// removing it.
void* PSFileIni::NextSection(void* previous, const char** name, int* nameLength) const {
    if (m_impl == nullptr) return nullptr;
    GNode* node = previous == nullptr ? m_impl->sections.First()
                                      : static_cast<IniSection*>(previous)->DocumentNode()->next;
    if (GList::IsEnd(node)) return nullptr;
    IniSection* section = IniSection::FromNode(node);
    if (name != nullptr) *name = section->name;
    if (nameLength != nullptr) *nameLength = section->nameLength;
    return section;
}

void* PSFileIni::NextMember(void* section, void* previous, const char** name,
                            const char** value) const {
    if (m_impl == nullptr) return nullptr;
    GNode* node;
    if (section == nullptr) {
        GNode* first = m_impl->sections.First();
        if (GList::IsEnd(first)) return nullptr;
        node = IniSection::FromNode(first)->First();
    } else if (previous == nullptr) {
        node = static_cast<IniSection*>(section)->First();
    } else {
        // The next member follows from the previous one alone, which must therefore still be
        // linked.
        node = static_cast<IniMember*>(previous)->next;
    }
    if (GList::IsEnd(node)) return nullptr;
    IniMember* member = MemberFromNode(node);
    if (name != nullptr) *name = member->Name();
    if (value != nullptr) *value = member->value;
    return member;
}

void* PSFileIni::FindSection(const char* section, int length) const {
    if (section == nullptr || m_impl == nullptr) return nullptr;
    return m_impl->FindSection(section, TextLength(section, length));
}

// A null section simply finds nothing, which lets GetValue pass on the result of FindSection
// unchecked.
void* PSFileIni::FindKey(void* section, const char* key, int length) const {
    if (section == nullptr || key == nullptr) return nullptr;
    const int32_t keyLength = TextLength(key, length);
    return Impl::FindMember(static_cast<IniSection*>(section), key, keyLength,
                            IniNameHash(key, keyLength));
}

void* PSFileIni::GetValue(const char* section, const char* key) const {
    return FindKey(FindSection(section, -1), key, -1);
}

// The pointer returned leads into the document itself and holds until the value is changed or its
// member goes away. A missing key gives back def as it is, null included, with length 0 for a null
// one.
const char* PSFileIni::GetString(const char* section, const char* key, const char* def,
                                 int* length) const {
    const IniMember* member = static_cast<const IniMember*>(GetValue(section, key));
    if (member == nullptr) {
        if (length != nullptr) *length = TextLength(def, -1);
        return def;
    }
    if (length != nullptr) *length = member->valueLength;
    return member->value;
}

// Copies at most size - 1 bytes and ends them with a zero byte: "hello" into size 4 gives "hel".
// Returns whether the key exists, not whether the text fitted. A null def gives an empty string.
bool PSFileIni::GetString(const char* section, const char* key, char* destination, int size,
                          const char* def, int* length) const {
    const IniMember* member = static_cast<const IniMember*>(GetValue(section, key));
    const char* text = member != nullptr ? member->value : def;
    const int32_t textLength = member != nullptr ? member->valueLength : TextLength(def, -1);
    int32_t copied = 0;
    if (destination != nullptr && size > 0) {
        copied = std::min(size - 1, textLength);
        if (copied > 0) std::memcpy(destination, text, static_cast<size_t>(copied));
        destination[copied] = '\0';
    }
    // For a stored value this is the number of bytes copied, 3 in that example; for a default it
    // is the full length, 5 for "hello" even when cut.
    if (length != nullptr) *length = member != nullptr ? copied : textLength;
    return member != nullptr;
}

int PSFileIni::GetInt(const char* section, const char* key, int def) const {
    // The last argument is passed by value before the call writes through &def, so a missing key
    // puts the same default back.
    GetInt(section, key, &def, def);
    return def;
}

// The default is written to out when the key is missing, so out is set either way. A null out
// turns the call into a test for the key.
bool PSFileIni::GetInt(const char* section, const char* key, int* out, int def) const {
    const IniMember* member = static_cast<const IniMember*>(GetValue(section, key));
    if (out != nullptr) *out = member != nullptr ? ReadInt(member) : def;
    return member != nullptr;
}

unsigned PSFileIni::GetUint(const char* section, const char* key, unsigned def) const {
    GetUint(section, key, &def, def);
    return def;
}

bool PSFileIni::GetUint(const char* section, const char* key, unsigned* out, unsigned def) const {
    const IniMember* member = static_cast<const IniMember*>(GetValue(section, key));
    // Read as a floating number first, so "12.9" gives 12.
    if (out != nullptr) *out = member != nullptr ? ReadUint(member->value) : def;
    return member != nullptr;
}

double PSFileIni::GetDouble(const char* section, const char* key, double def) const {
    GetDouble(section, key, &def, def);
    return def;
}

bool PSFileIni::GetDouble(const char* section, const char* key, double* out, double def) const {
    const IniMember* member = static_cast<const IniMember*>(GetValue(section, key));
    if (out != nullptr) *out = member != nullptr ? CLocaleAtof(member->value) : def;
    return member != nullptr;
}

bool PSFileIni::GetBool(const char* section, const char* key, bool def) const {
    GetBool(section, key, &def, def);
    return def;
}

bool PSFileIni::GetBool(const char* section, const char* key, bool* out, bool def) const {
    const IniMember* member = static_cast<const IniMember*>(GetValue(section, key));
    // Nonzero numbers count as true, which matches the "1" and "0" written by the bool form of
    // SetMember.
    if (out != nullptr) *out = member != nullptr ? ReadInt(member) != 0 : def;
    return member != nullptr;
}

// Finds or creates the section, so calling it again with the same name returns the same handle. A
// null name selects the main section.
void* PSFileIni::SetSection(const char* section, int length) {
    Impl* impl = Writable();
    if (impl == nullptr) return nullptr;
    if (section == nullptr) return impl->MainSection();
    return impl->AddSection(section, TextLength(section, length));
}

void* PSFileIni::SetMember(void* section, const char* key, int keyLength, const char* value,
                           int valueLength) {
    // Checked before Writable, so a call without a key creates nothing.
    if (key == nullptr) return nullptr;
    IniSection* target = section != nullptr
                             ? static_cast<IniSection*>(section)
                             : (Writable() != nullptr ? m_impl->MainSection() : nullptr);
    if (target == nullptr) return nullptr;
    // The false keeps the member out of the arena: its block is freed as soon as it is removed,
    // and looseBlocks makes Clear walk the members.
    return m_impl->SetMember(target, key, TextLength(key, keyLength), value,
                             TextLength(value, valueLength), false);
}

void* PSFileIni::SetMember(void* section, const char* key, int keyLength, int value) {
    // The longest text, "-2147483648", takes 11 characters and a terminator.
    char text[16];
    CLocaleSnprintf(text, sizeof(text), "%d", value);
    return SetMember(section, key, keyLength, text, -1);
}

void* PSFileIni::SetMember(void* section, const char* key, int keyLength, unsigned value) {
    char text[16];
    CLocaleSnprintf(text, sizeof(text), "%u", value);
    return SetMember(section, key, keyLength, text, -1);
}

// Stored with six decimals, so 0.1 becomes "0.100000" and 1e-7 becomes "0.000000".
void* PSFileIni::SetMember(void* section, const char* key, int keyLength, double value) {
    // "%f" of the largest doubles runs to 316 characters.
    char text[512];
    const int length = CLocaleSnprintf(text, sizeof(text), "%f", value);
    // A formatting error or a text that was cut short stores nothing and returns null.
    if (length < 0 || static_cast<size_t>(length) >= sizeof(text)) return nullptr;
    return SetMember(section, key, keyLength, text, length);
}

void* PSFileIni::SetMember(void* section, const char* key, int keyLength, bool value) {
    return SetMember(section, key, keyLength, value ? "1" : "0", 1);
}

bool PSFileIni::RemoveSection(const char* section) {
    void* found = FindSection(section, -1);
    if (found == nullptr) return false;
    // found is a void*, so this picks the overload that takes a handle.
    return RemoveSection(found);
}

// Returns true even for a null handle. The handle must come from this document, and its members'
// handles end with it.
bool PSFileIni::RemoveSection(void* section) {
    if (section != nullptr && m_impl != nullptr)
        m_impl->RemoveSection(static_cast<IniSection*>(section));
    return true;
}

// False when the section is null or has no such key.
bool PSFileIni::RemoveMember(void* section, const char* key) {
    void* member = FindKey(section, key, -1);
    if (member == nullptr) return false;
    return RemoveMember(member);
}

// The member's section is found through its list, so the handle alone is enough; it is invalid
// afterwards.
bool PSFileIni::RemoveMember(void* member) {
    if (member != nullptr && m_impl != nullptr)
        m_impl->RemoveMember(static_cast<IniMember*>(member));
    return true;
}
