#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Byte scans both PSDS parsers share, so the one-pass reader and the brace
// matching reader read digits and find comment ends by the very same rules.
namespace psds_text_scan {

inline int HexDigitValue(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The digits of a hexadecimal literal after its "0x", at most one more than
// 32 bits need; the value keeps the low 32. False when no digit follows.
inline bool ReadHexDigits(const unsigned char*& p, const unsigned char* end, uint32_t& value) {
    constexpr int kMaxHexDigits = 9;
    uint64_t sum = 0;
    int digits = 0;
    for (; p < end && digits < kMaxHexDigits; ++p, ++digits) {
        const int digit = HexDigitValue(*p);
        if (digit < 0) break;
        sum = sum * 16 + static_cast<unsigned>(digit);
    }
    value = static_cast<uint32_t>(sum);
    return digits != 0;
}

inline bool IsNameByte(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

#if defined(__SSE2__)
// Bit i set when byte i of the 16 is an ASCII digit.
inline unsigned DigitBits(__m128i bytes) {
    const __m128i offset = _mm_sub_epi8(bytes, _mm_set1_epi8('0'));
    return static_cast<unsigned>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(offset, _mm_set1_epi8(9)), offset)));
}

// Bit i set when byte i is a name byte: a letter, a digit or '_'.
inline unsigned NameBits(__m128i bytes) {
    const __m128i letter =
        _mm_sub_epi8(_mm_or_si128(bytes, _mm_set1_epi8(0x20)), _mm_set1_epi8('a'));
    const __m128i letters = _mm_cmpeq_epi8(_mm_min_epu8(letter, _mm_set1_epi8(25)), letter);
    const __m128i underscores = _mm_cmpeq_epi8(bytes, _mm_set1_epi8('_'));
    return DigitBits(bytes) |
           static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(letters, underscores)));
}
#endif

// The end of the run of name bytes from p: names are short, so sixteen bytes
// are classified at once rather than one by one.
inline const unsigned char* NameEnd(const unsigned char* p, const unsigned char* end) {
#if defined(__SSE2__)
    while (end - p >= 16) {
        const unsigned run = NameBits(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
        if (run != 0xFFFF) return p + __builtin_ctz(~run);
        p += 16;
    }
#endif
    while (p < end && IsNameByte(*p)) ++p;
    return p;
}

// The first NUL among the length bytes at p, or null; limit is where the
// bytes readable from p end. Keys are short: sixteen are looked at at once.
inline const char* FindNul(const char* p, size_t length, const char* limit) {
#if defined(__SSE2__)
    if (length <= 16 && limit - p >= 16) {
        const unsigned zeros = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(
                                   _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)),
                                   _mm_setzero_si128()))) &
                               ((1u << length) - 1);
        return zeros != 0 ? p + __builtin_ctz(zeros) : nullptr;
    }
#endif
    return length > 0 ? static_cast<const char*>(std::memchr(p, '\0', length)) : nullptr;
}

// What reading a tuple "(a,b,...)" came to.
enum class ETupleRead { kRead, kStrayByte, kUnclosed };

// A tuple's parts after its '(': each part's decimal value shifted in a byte
// at a time. p stops past the ')', at the stray byte, or at end.
inline ETupleRead ReadTuple(const unsigned char*& p, const unsigned char* end, uint32_t& value) {
    value = 0;
    uint32_t part = 0;
    for (; p < end; ++p) {
        const unsigned char c = *p;
        if (c >= '0' && c <= '9') {
            part = part * 10 + static_cast<uint32_t>(c - '0');
        } else if (c == ',' || c == ')') {
            value = value * 256 + part;
            part = 0;
            if (c == ')') {
                ++p;
                return ETupleRead::kRead;
            }
        } else {
            return ETupleRead::kStrayByte;
        }
    }
    return ETupleRead::kUnclosed;
}

// The first c in [from, end), or null. What is sought is mostly near (a
// comment's line end, a quote's close), so the first 32 bytes are looked at
// here before memchr is called for the rest.
inline const unsigned char* FindByte(const unsigned char* from, const unsigned char* end,
                                     unsigned char c) {
    if (from >= end) return nullptr;
#if defined(__SSE2__)
    if (end - from >= 32) {
        const __m128i wanted = _mm_set1_epi8(static_cast<char>(c));
        const unsigned low = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(from)), wanted)));
        const unsigned high = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 16)), wanted)));
        const unsigned both = low | (high << 16);
        if (both != 0) return from + __builtin_ctz(both);
        from += 32;
    }
#endif
    return static_cast<const unsigned char*>(std::memchr(from, c, static_cast<size_t>(end - from)));
}

// The "*/" that closes a block comment whose body starts at from; null if none.
inline const unsigned char* FindCommentClose(const unsigned char* from, const unsigned char* end) {
    for (const unsigned char* star = FindByte(from, end, '*'); star != nullptr;
         star = FindByte(star + 1, end, '*')) {
        if (star + 1 < end && star[1] == '/') return star;
    }
    return nullptr;
}

// Copies length bytes, between one and two words' worth: the first word and
// the last, which overlap, so no byte outside the range is read.
template <class Word>
inline void CopyTwoWords(unsigned char* to, const char* from, size_t length) {
    Word head;
    Word tail;
    std::memcpy(&head, from, sizeof head);
    std::memcpy(&tail, from + length - sizeof tail, sizeof tail);
    std::memcpy(to, &head, sizeof head);
    std::memcpy(to + length - sizeof tail, &tail, sizeof tail);
}

// Copies length bytes. Keys and parsed texts are mostly a few bytes, copied
// so without a call.
inline void CopyBytes(void* destination, const char* from, size_t length) {
    auto* to = static_cast<unsigned char*>(destination);
    if (length >= 8 && length <= 16) {
        CopyTwoWords<uint64_t>(to, from, length);
    } else if (length >= 4 && length < 8) {
        CopyTwoWords<uint32_t>(to, from, length);
    } else if (length < 4) {
        if (length > 0) to[0] = static_cast<unsigned char>(from[0]);
        if (length > 1) to[1] = static_cast<unsigned char>(from[1]);
        if (length > 2) to[2] = static_cast<unsigned char>(from[2]);
    } else {
        std::memcpy(to, from, length);
    }
}

}  // namespace psds_text_scan
