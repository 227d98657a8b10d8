// The section text: parsing, saving, and the loaders that make objects.

#include <cstring>

#include "base/byte_scan.h"
#include "io/exception_guard.h"
#include "sections/h_data_struct.h"
#include "sections/span_name_hash.h"
#include "sections/text_file.h"

namespace {

using byte_scan::IsSpace;

// The section that takes members before any header or after a malformed one.
constexpr char kMainSectionName[] = "MAIN";
constexpr size_t kMainSectionLength = sizeof kMainSectionName - 1;
// Longer section names are never stored (FindOrAddSection gives null for them).
constexpr size_t kMaxSectionNameLength = 0x7FFFFFFE;

// Capacity of the buffer a save starts with (it grows as needed).
constexpr int kSaveBufferCapacity = 65536;

// Whitespace that does not end a line: space, tab, vertical tab, form feed.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

bool StartsComment(const char* p, const char* end) {
    return *p == ';' || (*p == '/' && p + 1 < end && p[1] == '/');
}

// Members parsed but not yet stored. A member's index slot is fetched from
// memory when it is parsed and the member is stored a few members later, so
// the parse of the next members hides the wait for the slot. Members are
// stored in the order of the text, and nothing reads the keys before they
// are stored, so the result is that of storing each at once.
constexpr int kPendingMembers = 8;

struct SPendingMember {
    SStructSection* section;
    const char* key;
    size_t keyLength;
    uint32_t hash;
    const char* value;
    size_t valueLength;
};

}  // namespace

bool CHDataStruct::ParseText(const char* p, const char* end) {
    SStructSection* current = nullptr;  // null: members go to "MAIN"
    SStructSection* main = nullptr;     // made on first need, once per parse
    SPendingMember pending[kPendingMembers];
    int first = 0;  // the oldest pending member
    int count = 0;
    bool whole = true;  // false once a member could not be stored with its value
    auto storeOldest = [&]() {
        const SPendingMember& m = pending[first];
        const SStructKey* key =
            StoreKey(m.section, m.key, m.keyLength, m.hash, m.value, m.valueLength);
        if (key == nullptr || (m.valueLength != 0 && key->value == nullptr)) whole = false;
        first = (first + 1) % kPendingMembers;
        --count;
    };
    auto storeAll = [&]() {
        while (count > 0) storeOldest();
    };
    while (p < end) {
        if (IsSpace(*p)) {
            ++p;
            continue;
        }
        if (*p == '[') {
            // The name is every byte up to the next ']', line ends included.
            const char* close = static_cast<const char*>(
                std::memchr(p + 1, ']', static_cast<size_t>(end - (p + 1))));
            if (close == nullptr) break;  // unclosed: the text ends inside the header
            const size_t length = static_cast<size_t>(close - (p + 1));
            current = length == 0 ? nullptr
                                  : FindOrAddSection(p + 1, length, SpanNameHash(p + 1, length));
            if (length != 0 && current == nullptr && length <= kMaxSectionNameLength) {
                storeAll();  // out of memory: its members must not land in "MAIN"
                return false;
            }
            p = close + 1;
            continue;
        }
        if (StartsComment(p, end)) {
            p = byte_scan::FindLineEnd(p, end);
            continue;
        }

        // A member. Its first byte belongs to the key even when it is '='.
        const char* keyBegin = p;
        const char* keyEnd = byte_scan::FindKeyEnd(p + 1, end);
        p = keyEnd;
        while (p < end && IsSpace(*p)) ++p;
        if (p == end || *p != '=') continue;  // no '=': the word is dropped
        ++p;
        while (p < end && IsBlank(*p)) ++p;
        const char* valueBegin = p;
        if (p < end && *p != '\r' && *p != '\n') {
            // The first byte always belongs to the value, even a '/'.
            p = byte_scan::FindValueEnd(p + 1, end);
        }
        const char* valueEnd = p;

        SStructSection* target = current;
        if (target == nullptr) {
            if (main == nullptr) {
                main = FindOrAddSection(kMainSectionName, kMainSectionLength,
                                        SpanNameHash(kMainSectionName, kMainSectionLength));
                if (main == nullptr) {
                    storeAll();
                    return false;
                }
            }
            target = main;
        }
        const size_t keyLength = static_cast<size_t>(keyEnd - keyBegin);
        const uint32_t hash = SpanNameHash(keyBegin, keyLength);
        target->keys.Prefetch(hash);
        if (count == kPendingMembers) storeOldest();
        pending[(first + count) % kPendingMembers] =
            SPendingMember{target, keyBegin,   keyLength,
                           hash,   valueBegin, static_cast<size_t>(valueEnd - valueBegin)};
        ++count;
    }
    storeAll();
    return whole;
}

int CHDataStruct::LoadFromText(const char* text) {
    if (text == nullptr) return 0;
    return ParseText(text, text + std::strlen(text)) ? 1 : 0;
}

int CHDataStruct::SaveToBuffer(IBuffer** out) {
    if (out == nullptr) return 0;
    *out = nullptr;
    IBuffer* buffer = _CreateBuffer(kSaveBufferCapacity, 1);
    if (buffer == nullptr) return 0;
    bool written = true;
    auto add = [&](const char* bytes, size_t count) {
        written = written && buffer->Append(bytes, static_cast<int>(count)) != 0;
    };
    // "\n\n[%s]\n" per section, "%s=%s\n" per key; a value ends at its first
    // zero byte, as %s prints it.
    for (GNode* node = m_sections.First(); written && !GList::IsEnd(node); node = node->next) {
        SStructSection* section = static_cast<SStructSection*>(reinterpret_cast<GList*>(node));
        add("\n\n[", 3);
        add(section->Name(), static_cast<size_t>(section->nameLength));
        add("]\n", 2);
        for (GNode* k = section->First(); written && !GList::IsEnd(k); k = k->next) {
            const SStructKey* key = static_cast<SStructKey*>(k);
            add(key->Name(), static_cast<size_t>(key->nameLength));
            add("=", 1);
            if (key->value != nullptr) {
                add(key->value, strnlen(key->value, static_cast<size_t>(key->valueLength)));
            }
            add("\n", 1);
        }
    }
    if (!written) {
        buffer->Release();
        return 0;
    }
    *out = buffer;
    return 1;
}

int CHDataStruct::Save(const char* path) {
    IBuffer* text = nullptr;
    if (!SaveToBuffer(&text)) return 0;
    return SaveTextFile(path, text);
}

// ---- loaders ----------------------------------------------------------------

extern "C" TESSERA_API IFileStruct* g_LoadStructFromMemory(const char* text) {
    return NoThrow(static_cast<IFileStruct*>(nullptr), [&]() -> IFileStruct* {
        if (text == nullptr) return nullptr;
        CHDataStruct* object = CHDataStruct::Create();
        if (object == nullptr) return nullptr;
        if (!object->LoadFromText(text)) {
            object->Release();
            return nullptr;
        }
        SectionFileRegistry().Register(object);
        return object;
    });
}

extern "C" TESSERA_API IFileStruct* g_LoadStructFromFile(const char* path, int packOnly) {
    return NoThrow(static_cast<IFileStruct*>(nullptr), [&]() -> IFileStruct* {
        IBuffer* text = LoadTextFile(path, packOnly);
        if (text == nullptr) return nullptr;
        // The text ends at the file's first zero byte.
        IFileStruct* result =
            g_LoadStructFromMemory(reinterpret_cast<const char*>(text->GetData()));
        text->Release();
        return result;
    });
}

extern "C" TESSERA_API IFileStruct* g_NewStructFromFile() {
    return NoThrow(static_cast<IFileStruct*>(nullptr), [&]() -> IFileStruct* {
        CHDataStruct* object = CHDataStruct::Create();
        if (object != nullptr) SectionFileRegistry().Register(object);
        return object;
    });
}
