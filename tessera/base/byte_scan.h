#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// The parsers' byte scans. Each looks at [p, end) only and returns the first
// stop byte, or end. Sixteen bytes are tested at a time while sixteen remain
// (with SSE2, on every x86-64; else byte by byte within the step); the tail
// goes byte by byte. A scan names its stop bytes twice, for sixteen at once
// (a Lanes test giving one bit per byte) and for one byte; the two must agree.
// They take char or unsigned char text alike.
namespace byte_scan {

inline bool IsSpace(unsigned char c) { return c == ' ' || c - 9u <= 4u; }  // \t \n \v \f \r

// Sixteen bytes of text, and the lane tests the scans are made of.
#if defined(__SSE2__)
struct Lanes {
    __m128i bytes;
};
struct LaneMask {
    __m128i bits;
};
template <class Byte>
inline Lanes Load16(const Byte* p) {
    return Lanes{_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))};
}
inline LaneMask Equal(Lanes lanes, unsigned char c) {
    return LaneMask{_mm_cmpeq_epi8(lanes.bytes, _mm_set1_epi8(static_cast<char>(c)))};
}
// Bytes from low to low + span (unsigned).
inline LaneMask InRange(Lanes lanes, unsigned char low, unsigned char span) {
    // x - low <= span exactly when min(x - low, span) == x - low.
    const __m128i shifted = _mm_sub_epi8(lanes.bytes, _mm_set1_epi8(static_cast<char>(low)));
    const __m128i clamped = _mm_min_epu8(shifted, _mm_set1_epi8(static_cast<char>(span)));
    return LaneMask{_mm_cmpeq_epi8(clamped, shifted)};
}
inline Lanes Or(Lanes lanes, unsigned char bits) {
    return Lanes{_mm_or_si128(lanes.bytes, _mm_set1_epi8(static_cast<char>(bits)))};
}
inline LaneMask operator|(LaneMask a, LaneMask b) { return LaneMask{_mm_or_si128(a.bits, b.bits)}; }
inline LaneMask operator~(LaneMask a) { return LaneMask{_mm_xor_si128(a.bits, _mm_set1_epi8(-1))}; }
inline unsigned Bits(LaneMask mask) { return static_cast<unsigned>(_mm_movemask_epi8(mask.bits)); }
#else
struct Lanes {
    unsigned char bytes[16];
};
struct LaneMask {
    unsigned bits;
};
template <class Byte>
inline Lanes Load16(const Byte* p) {
    Lanes lanes;
    for (int i = 0; i < 16; ++i) lanes.bytes[i] = static_cast<unsigned char>(p[i]);
    return lanes;
}
inline LaneMask Equal(Lanes lanes, unsigned char c) {
    unsigned bits = 0;
    for (int i = 0; i < 16; ++i) bits |= (lanes.bytes[i] == c ? 1u : 0u) << i;
    return LaneMask{bits};
}
inline LaneMask InRange(Lanes lanes, unsigned char low, unsigned char span) {
    unsigned bits = 0;
    for (int i = 0; i < 16; ++i)
        bits |= (static_cast<unsigned char>(lanes.bytes[i] - low) <= span ? 1u : 0u) << i;
    return LaneMask{bits};
}
inline Lanes Or(Lanes lanes, unsigned char bits) {
    for (int i = 0; i < 16; ++i) lanes.bytes[i] |= bits;
    return lanes;
}
inline LaneMask operator|(LaneMask a, LaneMask b) { return LaneMask{a.bits | b.bits}; }
inline LaneMask operator~(LaneMask a) { return LaneMask{~a.bits & 0xFFFFu}; }
inline unsigned Bits(LaneMask mask) { return mask.bits; }
#endif

// The first byte of [p, end) that stops(byte) accepts; stops16(lanes) marks
// the same bytes among sixteen.
template <class Byte, class Stops16, class Stops>
inline Byte* FindFirst(Byte* p, Byte* end, Stops16 stops16, Stops stops) {
    for (; end - p >= 16; p += 16) {
        const unsigned bits = Bits(stops16(Load16(p))) & 0xFFFFu;
        if (bits != 0) return p + __builtin_ctz(bits);
    }
    while (p < end && !stops(static_cast<unsigned char>(*p))) ++p;
    return p;
}

inline LaneMask LineEnds(Lanes b) { return Equal(b, '\r') | Equal(b, '\n'); }
inline bool IsLineEnd(unsigned char c) { return c == '\r' || c == '\n'; }
inline LaneMask CellEnds(Lanes b) { return Equal(b, '\t') | LineEnds(b); }
inline bool IsCellEnd(unsigned char c) { return c == '\t' || IsLineEnd(c); }

// The first CR or LF.
template <class Byte>
inline Byte* FindLineEnd(Byte* p, Byte* end) {
    return FindFirst(p, end, LineEnds, IsLineEnd);
}

// The first whitespace byte or '='.
template <class Byte>
inline Byte* FindKeyEnd(Byte* p, Byte* end) {
    return FindFirst(
        p, end, [](Lanes b) { return Equal(b, ' ') | Equal(b, '=') | InRange(b, '\t', 4); },
        [](unsigned char c) { return c == '=' || IsSpace(c); });
}

// The first CR or LF, or the first of two slashes in a row.
template <class Byte>
inline Byte* FindValueEnd(Byte* p, Byte* end) {
    for (;;) {
        p = FindFirst(
            p, end, [](Lanes b) { return LineEnds(b) | Equal(b, '/'); },
            [](unsigned char c) { return IsLineEnd(c) || c == '/'; });
        if (p == end || *p != '/' || (p + 1 < end && p[1] == '/')) return p;
        ++p;  // a single slash belongs to the value
    }
}

// The first tab, CR or LF.
template <class Byte>
inline Byte* FindCellEnd(Byte* p, Byte* end) {
    return FindFirst(p, end, CellEnds, IsCellEnd);
}

// Upper bounds for a tab-separated text whose row end is a CR or LF with at
// most one more of either: *rowEnds receives the CRs and LFs less the LFs that
// directly follow a CR (a run of k such bytes ends at least ceil(k/2) rows, and
// holds at most floor(k/2) CR LF pairs), and the result is that plus the tabs.
// Both are exact for LF and for CR LF text, so a parser sized by them keeps
// no slack on the common files.
inline size_t CountCellEnds(const unsigned char* p, const unsigned char* end, size_t* rowEnds) {
    size_t tabs = 0;
    size_t lines = 0;
    size_t pairs = 0;
    // The first byte has no byte before it inside the text.
    if (p < end) {
        tabs += *p == '\t' ? 1 : 0;
        lines += IsLineEnd(*p) ? 1 : 0;
        ++p;
    }
#if defined(__SSE2__)
    // Each hit subtracts -1 from its byte lane; lanes are summed before they can wrap.
    auto sum = [](__m128i lanes) {
        const __m128i sums = _mm_sad_epu8(lanes, _mm_setzero_si128());
        return static_cast<size_t>(_mm_cvtsi128_si32(sums)) +
               static_cast<size_t>(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
    };
    while (end - p >= 16) {
        __m128i tabLanes = _mm_setzero_si128();
        __m128i lineLanes = _mm_setzero_si128();
        __m128i pairLanes = _mm_setzero_si128();
        for (int round = 0; round < 255 && end - p >= 16; ++round, p += 16) {
            const Lanes bytes = Load16(p);
            const Lanes before = Load16(p - 1);  // past the first byte
            const __m128i feeds = Equal(bytes, '\n').bits;
            tabLanes = _mm_sub_epi8(tabLanes, Equal(bytes, '\t').bits);
            lineLanes = _mm_sub_epi8(lineLanes, _mm_or_si128(feeds, Equal(bytes, '\r').bits));
            pairLanes = _mm_sub_epi8(pairLanes, _mm_and_si128(feeds, Equal(before, '\r').bits));
        }
        tabs += sum(tabLanes);
        lines += sum(lineLanes);
        pairs += sum(pairLanes);
    }
#endif
    for (; p < end; ++p) {
        tabs += *p == '\t' ? 1 : 0;
        lines += IsLineEnd(*p) ? 1 : 0;
        pairs += (*p == '\n' && p[-1] == '\r') ? 1 : 0;
    }
    *rowEnds = lines - pairs;
    return tabs + lines - pairs;
}

// Bit i set when p[i] is a tab, CR or LF, for the length (at most 64) bytes at p.
inline uint64_t CellSeparatorMask(const char* p, size_t length) {
    uint64_t mask = 0;
    size_t i = 0;
    for (; i + 16 <= length; i += 16) {
        mask |= static_cast<uint64_t>(Bits(CellEnds(Load16(p + i))) & 0xFFFFu) << i;
    }
    for (; i < length; ++i) {
        if (IsCellEnd(static_cast<unsigned char>(p[i]))) mask |= uint64_t{1} << i;
    }
    return mask;
}

}  // namespace byte_scan
