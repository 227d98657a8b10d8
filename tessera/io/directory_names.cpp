/*
 * Indexes one directory's names for lookup without regard to ASCII case. The constructor packs the
 * names into m_text and sorts the slots by folded hash; Find searches by hash and then checks the
 * bytes. Find relies on the order set by that sort.
 */
#include "io/directory_names.h"

#include <algorithm>
#include <cstring>

namespace {

// Bytes of 0x80 and above pass unchanged, so accented letters in UTF-8 match only in the same
// case.
inline unsigned char FoldAscii(unsigned char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

}  // namespace

uint32_t CDirectoryNames::FoldedHash(const char* name, size_t length) {
    uint32_t hash = 2166136261u;
    for (size_t i = 0; i < length; ++i) {
        hash ^= FoldAscii(static_cast<unsigned char>(name[i]));
        hash *= 16777619u;
    }
    return hash;
}

// Both names must have length bytes; Find compares the lengths before calling this.
bool CDirectoryNames::EqualFolded(const char* a, const char* b, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        const unsigned char left = static_cast<unsigned char>(a[i]);
        const unsigned char right = static_cast<unsigned char>(b[i]);
        if (FoldAscii(left) != FoldAscii(right)) return false;
    }
    return true;
}

CDirectoryNames::CDirectoryNames(const std::vector<std::string>& names) {
    size_t total = 0;
    for (const std::string& name : names) total += name.size();
    m_text.reserve(total);
    m_slots.reserve(names.size());
    for (const std::string& name : names) {
        m_slots.push_back({FoldedHash(name.data(), name.size()),
                           static_cast<uint32_t>(m_text.size()), static_cast<uint32_t>(name.size()),
                           0});
        m_text += name;
    }
    // Within one hash the names stand in byte order, so the first that matches
    // a folded name is also the first in byte order, whatever the listing order was.
    const char* text = m_text.data();
    // README stands before Readme, since 'E' is 0x45 and 'e' is 0x65, so asking for readme gives
    // README.
    std::sort(m_slots.begin(), m_slots.end(), [text](const SSlot& a, const SSlot& b) {
        if (a.hash != b.hash) return a.hash < b.hash;
        const int order =
            std::memcmp(text + a.offset, text + b.offset, std::min(a.length, b.length));
        return order != 0 ? order < 0 : a.length < b.length;
    });
}

const char* CDirectoryNames::Find(const char* name, size_t length) const {
    const uint32_t hash = FoldedHash(name, length);
    auto slot = std::lower_bound(m_slots.begin(), m_slots.end(), hash,
                                 [](const SSlot& s, uint32_t h) { return s.hash < h; });
    const char* first = nullptr;
    for (; slot != m_slots.end() && slot->hash == hash; ++slot) {
        if (slot->length != length) continue;
        const char* candidate = m_text.data() + slot->offset;
        // An exact match ends the search and displaces a fold seen earlier: Readme is found
        // although README comes first.
        if (std::memcmp(candidate, name, length) == 0) {
            first = candidate;
            break;
        }
        // Equal hashes do not prove equal names, so the bytes are compared; only the first fold is
        // kept, being the lowest in byte order.
        if (first == nullptr && EqualFolded(candidate, name, length)) first = candidate;
    }
    return first;
}

size_t CDirectoryNames::MemoryBytes() const {
    return sizeof(*this) + m_text.capacity() + m_slots.capacity() * sizeof(SSlot);
}
