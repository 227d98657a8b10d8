#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The names of one directory as listed, searchable without regard to ASCII
// letter case. Compact on purpose (the names in one block, 16 bytes of index
// per name), since a game tree keeps thousands of them.
class CDirectoryNames {
public:
    // Takes the names as listed; their order does not matter.
    explicit CDirectoryNames(const std::vector<std::string>& names);

    // The name that name stands for here: the exact spelling when present,
    // else the first in byte order among those equal to it ignoring ASCII case.
    // Null when none matches; else length bytes (folding keeps the length)
    // that live as long as this object.
    const char* Find(const char* name, size_t length) const;

    // Bytes this object holds on the heap and in itself.
    size_t MemoryBytes() const;

    size_t Count() const { return m_slots.size(); }
    // The i-th name, in no particular order; length bytes.
    const char* NameAt(size_t i, size_t* length) const {
        *length = m_slots[i].length;
        return m_text.data() + m_slots[i].offset;
    }

    // The name folded to ASCII lower case, hashed (FNV-1a).
    static uint32_t FoldedHash(const char* name, size_t length);
    static bool EqualFolded(const char* a, const char* b, size_t length);

private:
    struct SSlot {
        uint32_t hash;    // FoldedHash of the name
        uint32_t offset;  // into m_text
        uint32_t length;
        uint32_t unused;
    };

    std::string m_text;          // every name, one after another
    std::vector<SSlot> m_slots;  // by hash, then by the names' bytes
};
