/*
 * Keeps named sections in a linked list in the order they were added, each with its own list of
 * keys, and beside each list a hash index for lookup by name. Reads by name go from FindSection to
 * FindKey to a GetKey function that turns the stored text into a number or string; writes end in
 * ReplaceValue, which owns the choice of where a value's bytes live. Key records come from
 * m_keyMemory, while sections and values too long for their record have blocks of their own. The
 * object holds one section cursor and one key cursor, so there is one walk of each kind at a time,
 * and removals must clear a cursor standing on what they free.
 */
#include "sections/h_data_struct.h"

#include <cstdarg>
#include <cstring>
#include <new>

#include <tessera/name_hash.h>

#include "base/c_locale.h"
#include "sections/span_name_hash.h"
#include "sections/text_blocks.h"

namespace {

// Record and string lengths are 32-bit; longer names and values are refused.
constexpr size_t kMaxTextLength = 0x7FFFFFFE;

// The list's end marker becomes null, which is how the section walks report their end, on an empty
// list at the first step.
SStructSection* SectionOfNode(GNode* node) {
    // A section's own node is the first member of its GList base.
    return GList::IsEnd(node) ? nullptr
                              : static_cast<SStructSection*>(reinterpret_cast<GList*>(node));
}

// A key record is itself a list node, so a plain static_cast is enough here, unlike for sections.
SStructKey* KeyOfNode(GNode* node) {
    return GList::IsEnd(node) ? nullptr : static_cast<SStructKey*>(node);
}

// The bound keeps the result within an int.
int LengthOf(const char* text) {
    return text == nullptr ? 0 : static_cast<int>(strnlen(text, kMaxTextLength));
}

}  // namespace

// The object is built in a block from AllocateBlock, so it must go through Release, which pairs
// the destructor call with _Free; delete would not match. Null when there is no memory.
CHDataStruct* CHDataStruct::Create() {
    void* block = AllocateBlock(sizeof(CHDataStruct));
    return block == nullptr ? nullptr : new (block) CHDataStruct();
}

// ---- lifetime -------------------------------------------------------------

int CHDataStruct::Release() {
    // Returns 0 while references remain and 1 when this call destroyed the object. Clear has to
    // come before the reset of m_keyMemory, because freeing a key reads its record there.
    if (--m_ref > 0) return 0;
    Clear();
    DropCopies();
    m_keyMemory.Reset();
    SectionFileRegistry().Unregister(this);
    this->~CHDataStruct();
    _Free(this);
    return 1;
}

void CHDataStruct::AddRef() { ++m_ref; }

// Frees the same content as the last Release, in the same order, but leaves the object itself, its
// reference count and its registration alone.
void CHDataStruct::DisposeLeaked() {
    Clear();
    DropCopies();
    m_keyMemory.Reset();
}

void CHDataStruct::Clear() {
    for (GNode* node = m_sections.First(); !GList::IsEnd(node);) {
        // The link is read first, since FreeSection frees the memory the node lies in.
        GNode* next = node->next;
        FreeSection(SectionOfNode(node));
        node = next;
    }
    // The sections were freed without being unlinked or taken out of the index, so list, index and
    // both cursors still point at freed memory until these lines reset them.
    m_sections.Init();
    m_sectionIndex.Reset();
    m_sectionCursor = nullptr;
    m_keyCursor = nullptr;
}

// Neither unlinks the section nor removes it from m_sectionIndex: the caller does that before, as
// RemoveSection does, or resets both after, as Clear does.
void CHDataStruct::FreeSection(SStructSection* section) {
    for (GNode* node = section->First(); !GList::IsEnd(node);) {
        GNode* next = node->next;
        FreeKey(KeyOfNode(node));
        node = next;
    }
    section->keys.Reset();
    section->~SStructSection();
    _Free(section);
}

// An inline value goes with the record; only a value in its own block is freed separately. The
// chunk is released last because the key read here lies in it.
void CHDataStruct::FreeKey(SStructKey* key) {
    if (key->value != nullptr && !key->ValueIsInline()) _Free(key->value);
    m_keyMemory.Release(key->chunk);
}

// Insert also gets a function that hands over every section now in the list. The new section is
// not linked yet at this point, so it is not among them; FindOrAddSection adds it only after this
// succeeds.
bool CHDataStruct::IndexSection(SStructSection* section) {
    return m_sectionIndex.Insert(section, [this](auto place) {
        for (GNode* node = m_sections.First(); !GList::IsEnd(node); node = node->next) {
            place(SectionOfNode(node));
        }
    });
}

bool CHDataStruct::IndexKey(SStructSection* section, SStructKey* key) {
    return section->keys.Insert(key, [section](auto place) {
        for (GNode* node = section->First(); !GList::IsEnd(node); node = node->next) {
            place(KeyOfNode(node));
        }
    });
}

// Nulling the pointers lets this run again before the next copy is made, as it does at each walk
// call.
void CHDataStruct::DropCopies() {
    _Free(m_copiedName);
    _Free(m_copiedValue);
    m_copiedName = nullptr;
    m_copiedValue = nullptr;
}

// ---- sections ---------------------------------------------------------------

int CHDataStruct::GetSectionCount() { return m_sections.count; }

// Restarts the one section walk of this object; FirstSectionName and NextSectionName move the same
// cursor.
HStructSection CHDataStruct::FirstSection() {
    m_sectionCursor = SectionOfNode(m_sections.First());
    return m_sectionCursor;
}

HStructSection CHDataStruct::NextSection() {
    // Once the walk has ended, or its section was removed, it stays ended until FirstSection is
    // called.
    if (m_sectionCursor == nullptr) return nullptr;
    m_sectionCursor = SectionOfNode(m_sectionCursor->node.next);
    return m_sectionCursor;
}

SStructSection* CHDataStruct::FindSectionOf(const char* name, size_t length, uint32_t hash) const {
    // Checked before the cast below, which would otherwise cut a longer length to a wrong 32-bit
    // one.
    if (length > kMaxTextLength) return nullptr;
    return m_sectionIndex.Find(hash, name, static_cast<int32_t>(length));
}

HStructSection CHDataStruct::FindSection(const char* section) {
    if (section == nullptr) return nullptr;
    const size_t length = std::strlen(section);
    return FindSectionOf(section, length, SpanNameHash(section, length));
}

const char* CHDataStruct::GetSectionName(HStructSection section) {
    return section == nullptr ? nullptr : section->Name();
}

const char* CHDataStruct::FirstSectionName() { return GetSectionName(FirstSection()); }

const char* CHDataStruct::NextSectionName() { return GetSectionName(NextSection()); }

int CHDataStruct::GetKeyCount(HStructSection section) {
    return section == nullptr ? 0 : section->count;
}

// Returns the section of that name if there is one, so names stay unique. The hash must be the
// SpanNameHash of the same bytes, or FindSection will not find the section later.
SStructSection* CHDataStruct::FindOrAddSection(const char* name, size_t length, uint32_t hash) {
    if (length > kMaxTextLength) return nullptr;
    SStructSection* section = FindSectionOf(name, length, hash);
    if (section != nullptr) return section;
    // Record, name and closing NUL share one block, so freeing the section frees its name.
    void* block = AllocateBlock(sizeof(SStructSection) + length + 1);
    if (block == nullptr) return nullptr;
    section = new (block) SStructSection();
    if (length != 0) std::memcpy(section->Name(), name, length);
    section->Name()[length] = '\0';
    section->nameLength = static_cast<int32_t>(length);
    section->hash = hash;
    // Indexing may fail and linking does not, so it goes first: undoing a failure then never
    // touches the list.
    if (!IndexSection(section)) {
        section->~SStructSection();
        _Free(section);
        return nullptr;
    }
    m_sections.AddTail(&section->node);
    return section;
}

HStructSection CHDataStruct::AddSection(const char* section) {
    if (section == nullptr) return nullptr;
    const size_t length = std::strlen(section);
    return FindOrAddSection(section, length, SpanNameHash(section, length));
}

int CHDataStruct::RemoveSection(const char* name) {
    SStructSection* section = FindSection(name);
    if (section == nullptr) return 0;
    // A walk standing on what goes away ends here.
    if (m_sectionCursor == section) m_sectionCursor = nullptr;
    if (m_keyCursor != nullptr && m_keyCursor->list == section) m_keyCursor = nullptr;
    // Index and list let go of the section while its record is still alive; only then is it freed.
    m_sectionIndex.Remove(section);
    section->node.Unlink();
    FreeSection(section);
    return 1;
}

// ---- keys -------------------------------------------------------------------

HStructKey CHDataStruct::WalkResult(SStructKey* key, const char** name, const char** value,
                                    int copy) {
    // Without copy, the pointers given out lead into the key's own storage and last only until its
    // value is replaced or the key is removed. The caller has already dropped the previous copies,
    // so the assignments below lose nothing.
    if (key == nullptr) return nullptr;
    const char* nameText = key->Name();
    const char* valueText = key->value;
    if (copy != 0) {
        // Copies live until the next walk call; a failed copy is reported as null.
        m_copiedName = CopyTerminated(key->Name(), static_cast<size_t>(key->nameLength));
        m_copiedValue = key->value == nullptr
                            ? nullptr
                            : CopyTerminated(key->value, static_cast<size_t>(key->valueLength));
        nameText = m_copiedName;
        valueText = m_copiedValue;
    }
    if (name != nullptr) *name = nameText;
    if (value != nullptr) *value = valueText;
    return key;
}

HStructKey CHDataStruct::FirstKey(HStructSection section, const char** name, const char** value,
                                  int copy) {
    // Copies from the walk call before are freed even when this one finds no key.
    DropCopies();
    if (section == nullptr) return nullptr;
    m_keyCursor = KeyOfNode(section->First());
    return WalkResult(m_keyCursor, name, value, copy);
}

HStructKey CHDataStruct::NextKey(HStructSection section, const char** name, const char** value,
                                 int copy) {
    DropCopies();
    if (section == nullptr || m_keyCursor == nullptr) return nullptr;
    // The cursor alone decides where the walk goes on; section is only checked for null.
    m_keyCursor = KeyOfNode(m_keyCursor->next);
    return WalkResult(m_keyCursor, name, value, copy);
}

HStructKey CHDataStruct::FindKey(HStructSection section, const char* key) {
    if (section == nullptr || key == nullptr) return nullptr;
    const size_t length = std::strlen(key);
    if (length > kMaxTextLength) return nullptr;
    return section->keys.Find(SpanNameHash(key, length), key, static_cast<int32_t>(length));
}

const char* CHDataStruct::GetKeyName(HStructKey key) {
    return key == nullptr ? nullptr : key->Name();
}

// Adds a key at the end of the section, or gives an existing one the new value in its old place in
// the list. Null when that value cannot be stored; an existing key then keeps its old one.
SStructKey* CHDataStruct::StoreKey(SStructSection* section, const char* name, size_t nameLength,
                                   uint32_t hash, const char* value, size_t valueLength) {
    if (nameLength > kMaxTextLength || valueLength > kMaxTextLength) return nullptr;
    SStructKey* key = section->keys.Find(hash, name, static_cast<int32_t>(nameLength));
    if (key != nullptr) return ReplaceValue(key, value, valueLength) ? key : nullptr;
    // The record, its name and its value together; if that is too much, the
    // key is still made, with a null value.
    size_t room = valueLength;
    SArenaChunk* chunk = nullptr;
    // For the name "width" and the value "320" this asks for the record plus 5 + 1 + 3 + 1 = 10
    // bytes, and inlineRoom becomes 3.
    void* block = m_keyMemory.Allocate(sizeof(SStructKey) + nameLength + 1 + room + 1, &chunk);
    if (block == nullptr) {
        room = 0;
        block = m_keyMemory.Allocate(sizeof(SStructKey) + nameLength + 1 + 1, &chunk);
        if (block == nullptr) return nullptr;
    }
    key = new (block) SStructKey();
    key->chunk = chunk;
    if (nameLength != 0) std::memcpy(key->Name(), name, nameLength);
    key->Name()[nameLength] = '\0';
    key->nameLength = static_cast<int32_t>(nameLength);
    key->hash = hash;
    key->inlineRoom = static_cast<int32_t>(room);
    // An empty value has a room of 0 as well, so it matches here and becomes an inline empty
    // string, not null, even after the second attempt.
    if (room == valueLength) {
        key->value = key->InlineValue();
        if (valueLength != 0) std::memcpy(key->value, value, valueLength);
        key->value[valueLength] = '\0';
        key->valueLength = static_cast<int32_t>(valueLength);
    } else {
        key->value = nullptr;
        key->valueLength = 0;
    }
    // The value is inline or null at this point and the key is not linked yet, so giving back its
    // chunk undoes everything.
    if (!IndexKey(section, key)) {
        m_keyMemory.Release(chunk);
        return nullptr;
    }
    section->AddTail(key);
    return key;
}

// Puts length bytes and a NUL in the key, inline if they fit inlineRoom, else in a new block. With
// an inlineRoom of 3, "1024" gets a block, and a later "64" returns inline and frees it. On
// failure the old value is untouched.
bool CHDataStruct::ReplaceValue(SStructKey* key, const char* text, size_t length) {
    if (length > kMaxTextLength) return false;
    char* target = length <= static_cast<size_t>(key->inlineRoom)
                       ? key->InlineValue()
                       : static_cast<char*>(AllocateBlock(length + 1));
    if (target == nullptr) return false;
    // The text may be the key's own value: move, and free the old storage only after.
    const size_t copied = text == nullptr ? 0 : strnlen(text, length);
    if (copied != 0) std::memmove(target, text, copied);
    // Fills up what the text did not supply: "ab" with a length of 5 copies 2 bytes and clears 4,
    // the last being the NUL, and valueLength is 5.
    std::memset(target + copied, 0, length - copied + 1);
    if (key->value != nullptr && key->value != target && !key->ValueIsInline()) _Free(key->value);
    key->value = target;
    key->valueLength = static_cast<int32_t>(length);
    return true;
}

HStructKey CHDataStruct::SetKey(HStructSection section, const char* key, const char* value) {
    // A null value is refused here, while SetKeyString takes a null text as an empty value.
    if (section == nullptr || key == nullptr || value == nullptr) return nullptr;
    const size_t length = std::strlen(key);
    return StoreKey(section, key, length, SpanNameHash(key, length), value, std::strlen(value));
}

int CHDataStruct::RemoveKey(HStructSection section, const char* key) {
    // A missing section or key comes through as null, for which DeleteKey returns 0.
    return DeleteKey(FindKey(section, key));
}

int CHDataStruct::DeleteKey(HStructKey key) {
    if (key == nullptr || key->list == nullptr) return 0;
    if (m_keyCursor == key) m_keyCursor = nullptr;  // the walk standing on it ends
    // The list a key is linked in is its section's base, which leads to the right index. It is
    // read before Unlink, and the record is freed last because both steps use it.
    static_cast<SStructSection*>(key->list)->keys.Remove(key);
    key->Unlink();
    FreeKey(key);
    return 1;
}

// ---- typed reads ------------------------------------------------------------

int CHDataStruct::ReadInt(const char* section, const char* key, int* out, int def) {
    SStructKey* found = FindKey(FindSection(section), key);
    const int value = found != nullptr ? GetKeyInt(found, def) : def;
    if (out != nullptr) *out = value;
    // Tells whether the key exists, not whether def was used: a key with a null value gives def
    // and still returns 1.
    return found != nullptr ? 1 : 0;
}

int CHDataStruct::GetInt(const char* section, const char* key, int def) {
    return GetKeyInt(FindKey(FindSection(section), key), def);
}

int CHDataStruct::GetKeyInt(HStructKey key, int def) {
    // The default covers a missing key or a null value only; any other text gets whatever
    // ParseDecimal makes of it.
    return key == nullptr || key->value == nullptr ? def : ParseDecimal(key->value);
}

int CHDataStruct::ReadFloat(const char* section, const char* key, float* out, float def) {
    SStructKey* found = FindKey(FindSection(section), key);
    const float value = found != nullptr ? GetKeyFloat(found, def) : def;
    if (out != nullptr) *out = value;
    return found != nullptr ? 1 : 0;
}

float CHDataStruct::GetFloat(const char* section, const char* key, float def) {
    return GetKeyFloat(FindKey(FindSection(section), key), def);
}

float CHDataStruct::GetKeyFloat(HStructKey key, float def) {
    // Read as a double and then narrowed, by the same parser GetKeyDouble uses.
    return key == nullptr || key->value == nullptr ? def
                                                   : static_cast<float>(CLocaleAtof(key->value));
}

double CHDataStruct::GetDouble(const char* section, const char* key, double def) {
    return GetKeyDouble(FindKey(FindSection(section), key), def);
}

double CHDataStruct::GetKeyDouble(HStructKey key, double def) {
    return key == nullptr || key->value == nullptr ? def : CLocaleAtof(key->value);
}

const char* CHDataStruct::GetString(const char* section, const char* key, int* length,
                                    const char* def) {
    return GetKeyString(FindKey(FindSection(section), key), length, def);
}

// The default is for a missing key only: a key whose value is null returns null with length 0. The
// pointer leads into the key's storage and ends with its value.
const char* CHDataStruct::GetKeyString(HStructKey key, int* length, const char* def) {
    if (key == nullptr) {
        if (length != nullptr) *length = LengthOf(def);
        return def;
    }
    if (length != nullptr) *length = key->valueLength;
    return key->value;
}

int CHDataStruct::CopyString(const char* section, const char* key, char* destination, int size,
                             const char* def) {
    return CopyKeyString(FindKey(FindSection(section), key), destination, size, def);
}

int CHDataStruct::CopyKeyString(HStructKey key, char* destination, int size, const char* def) {
    if (key == nullptr) {
        CopyCutTerminated(destination, size, def);
        return 0;
    }
    if (destination == nullptr) return 0;
    if (size < 1) return 1;  // the key exists; there is no room to write into
    const int32_t length = key->value == nullptr ? 0 : key->valueLength;
    // Leaves one byte for the NUL: "abcdef" into a size of 4 copies 3 bytes and gives "abc". The
    // result is 1 even when the value was cut.
    const size_t count = static_cast<size_t>(length < size - 1 ? length : size - 1);
    if (count != 0) std::memcpy(destination, key->value, count);
    destination[count] = '\0';
    return 1;
}

// ---- writers ----------------------------------------------------------------

int CHDataStruct::SetKeyString(HStructKey key, const char* text, int length) {
    if (key == nullptr || length < 0) return 0;
    // A null text stores an empty value whatever the length says.
    const size_t count = text == nullptr ? 0 : static_cast<size_t>(length);
    return ReplaceValue(key, text, count) ? 1 : 0;
}

int CHDataStruct::SetKeyFormatted(SStructKey* key, const char* format, ...) {
    if (key == nullptr) return 0;
    char local[64];
    char* allocated = nullptr;
    size_t length = 0;
    va_list args;
    va_start(args, format);
    const char* text = FormatText(local, sizeof local, &allocated, &length, format, args);
    va_end(args);
    const bool stored = text != nullptr && ReplaceValue(key, text, length);
    // The text may lie in this block, so it is freed only after ReplaceValue has copied it.
    _Free(allocated);
    return stored ? 1 : 0;
}

int CHDataStruct::SetKeyDouble(HStructKey key, double value) {
    // "%f" writes six decimals, so 0.1 is stored as "0.100000" and 0.0000001 reads back as 0. A
    // very large value has hundreds of digits, more than the local buffer holds.
    return SetKeyFormatted(key, "%f", value);
}

int CHDataStruct::SetKeyFloat(HStructKey key, float value) {
    return SetKeyFormatted(key, "%f", static_cast<double>(value));
}

// The longest int, with its sign, takes 11 characters, well within the local buffer.
int CHDataStruct::SetKeyInt(HStructKey key, int value) { return SetKeyFormatted(key, "%d", value); }
