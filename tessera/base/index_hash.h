#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// The hash of a name for the library's own indexes (base/name_index.h), where
// no file format fixes one: eight bytes a step, every bit of the name and its
// length mixed into the result. Inline: the parsers hash every name they read.
inline uint32_t IndexHash(const char* bytes, size_t length) {
    uint64_t h = 0x9E3779B97F4A7C15ull ^ static_cast<uint64_t>(length);
    const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes);
    size_t left = length;
    while (left >= 8) {
        uint64_t word;
        std::memcpy(&word, p, 8);
        h = (h ^ word) * 0xBF58476D1CE4E5B9ull;
        h ^= h >> 31;
        p += 8;
        left -= 8;
    }
    uint64_t tail = 0;
    for (size_t i = 0; i < left; ++i) tail |= static_cast<uint64_t>(p[i]) << (8 * i);
    h = (h ^ tail) * 0x94D049BB133111EBull;
    h ^= h >> 29;
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 32;
    return static_cast<uint32_t>(h);
}
