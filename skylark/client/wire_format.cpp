#include "client/wire_format.h"

#include <cstring>

namespace Wirekit {

void ScrambleData(uint32_t n, unsigned char* data, uint32_t key) {
    ScrambleCopy(n, data, data, key);
}

void ScrambleCopy(uint32_t n, const unsigned char* from, unsigned char* to, uint32_t key) {
    uint32_t i = 0;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    // A little-endian word in memory is the word itself, so whole words are
    // combined as loaded; two of them at a time with the key doubled.
    const uint64_t doubleKey = (static_cast<uint64_t>(key) << 32) | key;
    for (; n - i >= 8; i += 8) {
        uint64_t word;
        std::memcpy(&word, from + i, sizeof word);
        word ^= doubleKey;
        std::memcpy(to + i, &word, sizeof word);
    }
    if (n - i >= 4) {
        uint32_t word;
        std::memcpy(&word, from + i, sizeof word);
        word ^= key;
        std::memcpy(to + i, &word, sizeof word);
        i += 4;
    }
#else
    for (; n - i >= 4; i += 4) {
        const uint32_t word = Wire::ReadLE32(from + i) ^ key;
        to[i] = static_cast<unsigned char>(word);
        to[i + 1] = static_cast<unsigned char>(word >> 8);
        to[i + 2] = static_cast<unsigned char>(word >> 16);
        to[i + 3] = static_cast<unsigned char>(word >> 24);
    }
#endif
    uint32_t k = key;
    for (; i < n; ++i, k >>= 8) to[i] = from[i] ^ static_cast<unsigned char>(k & 0xFF);
}

}  // namespace Wirekit
