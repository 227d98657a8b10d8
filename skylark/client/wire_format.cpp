#include "client/wire_format.h"


namespace Wirekit {

void ScrambleData(uint32_t n, unsigned char* data, uint32_t key) {
    uint32_t words = n / 4;
    for (uint32_t i = 0; i < words; ++i, data += 4) {
        // Whole words are read and written little-endian, whatever the alignment.
        uint32_t word = Wire::ReadLE32(data) ^ key;
        data[0] = static_cast<unsigned char>(word);
        data[1] = static_cast<unsigned char>(word >> 8);
        data[2] = static_cast<unsigned char>(word >> 16);
        data[3] = static_cast<unsigned char>(word >> 24);
    }
    uint32_t k = key;
    for (uint32_t i = 0; i < n % 4; ++i, k >>= 8) data[i] ^= static_cast<unsigned char>(k & 0xFF);
}

}  // namespace Wirekit
