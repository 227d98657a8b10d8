#pragma once

#include <cstddef>
#include <cstdint>

// NameHash of the bytes [name, name + length), which need no terminating zero:
// the value NameHash gives for a NUL-terminated copy of them. The parsers hash
// names where they lie in the text. The sum before the reduction is below
// twice 0x8000000B, so the modulo is one conditional subtraction.
inline uint32_t SpanNameHash(const char* name, size_t length) {
    constexpr uint32_t kModulus = 0x8000000Bu;
    uint32_t h = 0;
    for (size_t i = 0; i < length; ++i) {
        uint32_t c = static_cast<unsigned char>(name[i]);
        if (c & 0x80u) c |= 0xFFFFFF00u;  // the byte counts as signed
        uint32_t t = h + c * static_cast<uint32_t>(i + 1);
        if (t >= kModulus) t -= kModulus;
        h = t * 0xFFFFFFEFu;  // times -17, modulo 2^32
    }
    return h ^ 0x12345678u;
}
