#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Scans for the bytes that end a field of the section and table texts. Each
// looks at [p, end) only and returns the first stop byte, or end. Sixteen
// bytes are tested at a time while sixteen remain; the tail goes byte by byte.
namespace byte_scan {

inline bool IsSpace(char c) {
    return c == ' ' || (static_cast<unsigned char>(c) - 9u) <= 4u;  // \t \n \v \f \r
}

#if defined(__SSE2__)
inline __m128i Load16(const char* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
inline int Bits(__m128i mask) { return _mm_movemask_epi8(mask); }
inline __m128i Equal(__m128i bytes, char c) { return _mm_cmpeq_epi8(bytes, _mm_set1_epi8(c)); }
#endif

// The first CR or LF.
inline const char* FindLineEnd(const char* p, const char* end) {
#if defined(__SSE2__)
    for (; end - p >= 16; p += 16) {
        const __m128i b = Load16(p);
        const int bits = Bits(_mm_or_si128(Equal(b, '\r'), Equal(b, '\n')));
        if (bits != 0) return p + __builtin_ctz(static_cast<unsigned>(bits));
    }
#endif
    while (p < end && *p != '\r' && *p != '\n') ++p;
    return p;
}

// The first whitespace byte or '='.
inline const char* FindKeyEnd(const char* p, const char* end) {
#if defined(__SSE2__)
    const __m128i four = _mm_set1_epi8(4);
    for (; end - p >= 16; p += 16) {
        const __m128i b = Load16(p);
        // b - 9 at most 4 (unsigned) is \t \n \v \f \r.
        const __m128i control = _mm_sub_epi8(b, _mm_set1_epi8(9));
        const __m128i isControl = _mm_cmpeq_epi8(_mm_min_epu8(control, four), control);
        const int bits = Bits(_mm_or_si128(_mm_or_si128(Equal(b, ' '), Equal(b, '=')), isControl));
        if (bits != 0) return p + __builtin_ctz(static_cast<unsigned>(bits));
    }
#endif
    while (p < end && *p != '=' && !IsSpace(*p)) ++p;
    return p;
}

// The first CR or LF, or the first of two slashes in a row.
inline const char* FindValueEnd(const char* p, const char* end) {
#if defined(__SSE2__)
    for (; end - p >= 16; p += 16) {
        const __m128i b = Load16(p);
        unsigned bits = static_cast<unsigned>(
            Bits(_mm_or_si128(_mm_or_si128(Equal(b, '\r'), Equal(b, '\n')), Equal(b, '/'))));
        while (bits != 0) {
            const char* stop = p + __builtin_ctz(bits);
            if (*stop != '/' || (stop + 1 < end && stop[1] == '/')) return stop;
            bits &= bits - 1;
        }
    }
#endif
    for (; p < end; ++p) {
        if (*p == '\r' || *p == '\n') return p;
        if (*p == '/' && p + 1 < end && p[1] == '/') return p;
    }
    return p;
}

// The first tab, CR or LF.
inline const char* FindCellEnd(const char* p, const char* end) {
#if defined(__SSE2__)
    for (; end - p >= 16; p += 16) {
        const __m128i b = Load16(p);
        const int bits =
            Bits(_mm_or_si128(_mm_or_si128(Equal(b, '\t'), Equal(b, '\r')), Equal(b, '\n')));
        if (bits != 0) return p + __builtin_ctz(static_cast<unsigned>(bits));
    }
#endif
    while (p < end && *p != '\t' && *p != '\r' && *p != '\n') ++p;
    return p;
}

// Bit i set when p[i] is a tab, CR or LF, for the length (at most 64) bytes at p.
inline uint64_t CellSeparatorMask(const char* p, size_t length) {
    uint64_t mask = 0;
    size_t i = 0;
#if defined(__SSE2__)
    for (; i + 16 <= length; i += 16) {
        const __m128i b = Load16(p + i);
        const unsigned bits = static_cast<unsigned>(
            Bits(_mm_or_si128(_mm_or_si128(Equal(b, '\t'), Equal(b, '\r')), Equal(b, '\n'))));
        mask |= static_cast<uint64_t>(bits) << i;
    }
#endif
    for (; i < length; ++i) {
        const char c = p[i];
        if (c == '\t' || c == '\r' || c == '\n') mask |= uint64_t{1} << i;
    }
    return mask;
}

}  // namespace byte_scan
