/*
 * Converts between UTF-8 and wide text holding one code point per element, and checks, measures
 * and compares such text. Decoding runs through Utf8ToWideAt, which the string forms wrap with
 * buffer sizing; encoding passes each element to AppendUtf8. Both directions turn bad input into
 * U+FFFD and carry on, while IsValidUtf8 rejects it, using the same lead-byte ranges. The UTF-16
 * functions work out units arithmetically and build no UTF-16 copy.
 */
#include "base/utf8.h"

#include <cstdint>
#include <cstring>

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool IsScalar(char32_t c) { return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF); }

// Replaces a non-scalar value first, so the branches below need only pick the length by magnitude:
// U+20AC falls under 0x10000 and becomes E2 82 AC.
void AppendUtf8(std::string& out, char32_t c) {
    if (!IsScalar(c)) c = kReplacement;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// The code unit that decides UTF-16 order for the first unit of c.
char32_t FirstUtf16Unit(char32_t c) {
    // High surrogates sort below E000 to FFFF: U+1F600 yields 0xD800 + 0x3D = 0xD83D and so
    // precedes U+FFFF, although its code point is larger.
    if (c < 0x10000) return c;
    return 0xD800 + ((c - 0x10000) >> 10);
}

}  // namespace

std::wstring Utf8ToWide(const char* text, size_t length) {
    std::wstring out;
    if (text == nullptr) return out;
    // A byte gives at most one character, so the text is written through a
    // pointer into room for all of them and cut to size once, without a
    // capacity check per character.
    out.resize(length);
    const wchar_t* end = Utf8ToWideAt(text, length, &out[0]);
    out.resize(static_cast<size_t>(end - out.data()));
    return out;
}

wchar_t* Utf8ToWideAt(const char* text, size_t length, wchar_t* to) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    const unsigned char* end = p + length;
    while (p < end) {
        const unsigned char lead = *p++;
        if (lead < 0x80) {
            *to++ = static_cast<wchar_t>(lead);
            continue;
        }
        int extra;
        char32_t c;
        char32_t least;
        // C0 and C1 could only start overlong forms, and 80 to BF are stray continuation bytes;
        // like F5 and above they reach the last branch, one replacement per byte.
        if (lead >= 0xC2 && lead <= 0xDF) {
            extra = 1;
            c = lead & 0x1F;
            least = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            extra = 2;
            c = lead & 0x0F;
            least = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            extra = 3;
            c = lead & 0x07;
            least = 0x10000;
        } else {
            *to++ = static_cast<wchar_t>(kReplacement);
            continue;
        }
        int taken = 0;
        // Stops at the first byte that is no continuation and leaves it unread, so E2 82 41
        // decodes to U+FFFD followed by 'A'.
        while (taken < extra && p < end && (*p & 0xC0) == 0x80) {
            c = (c << 6) | (*p++ & 0x3F);
            ++taken;
        }
        // The least value catches overlong forms the lead byte lets through: E0 80 80 decodes to
        // 0, below 0x800, and gives a single U+FFFD for all three bytes.
        if (taken < extra || c < least || !IsScalar(c)) c = kReplacement;
        *to++ = static_cast<wchar_t>(c);
    }
    return to;
}

std::wstring Utf8ToWide(const std::string& text) { return Utf8ToWide(text.data(), text.size()); }

std::string WideToUtf8(const wchar_t* text, size_t length) {
    std::string out;
    if (text == nullptr) return out;
    out.reserve(length);
    // Each element is encoded alone, so a surrogate pair stored in two elements gives two U+FFFD,
    // not one character.
    for (size_t i = 0; i < length; ++i) AppendUtf8(out, static_cast<char32_t>(text[i]));
    return out;
}

std::string WideToUtf8(const std::wstring& text) { return WideToUtf8(text.data(), text.size()); }

bool IsValidUtf8(const char* text, size_t length) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    const unsigned char* end = p + length;
    while (p < end) {
        // Runs of ASCII, eight bytes at a time.
        while (end - p >= 8) {
            uint64_t word;
            // Copied because p may not be aligned for a 64-bit read; the mask then tests the top
            // bit of all eight bytes at once.
            std::memcpy(&word, p, sizeof word);
            if ((word & 0x8080808080808080ull) != 0) break;
            p += 8;
        }
        if (p >= end) break;
        const unsigned char lead = *p++;
        if (lead < 0x80) continue;
        int extra;
        unsigned char low = 0x80, high = 0xBF;  // the range of the first continuation byte
        if (lead >= 0xC2 && lead <= 0xDF) {
            extra = 1;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            extra = 2;
            // The narrowed range rules out overlong forms and surrogates without decoding: ED A0
            // 80 would be U+D800, and A0 exceeds 9F.
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            extra = 3;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        } else {
            return false;
        }
        if (end - p < extra) return false;
        if (*p < low || *p > high) return false;
        for (int i = 1; i < extra; ++i) {
            if ((p[i] & 0xC0) != 0x80) return false;
        }
        p += extra;
    }
    return true;
}

size_t Utf16Length(const wchar_t* text, size_t length) {
    size_t units = 0;
    for (size_t i = 0; i < length; ++i) units += static_cast<char32_t>(text[i]) >= 0x10000 ? 2 : 1;
    return units;
}

int CompareUtf16(const wchar_t* a, size_t aLength, const wchar_t* b, size_t bLength) {
    const size_t common = aLength < bLength ? aLength : bLength;
    for (size_t i = 0; i < common; ++i) {
        const char32_t ca = static_cast<char32_t>(a[i]);
        const char32_t cb = static_cast<char32_t>(b[i]);
        if (ca == cb) continue;
        const char32_t ua = FirstUtf16Unit(ca);
        const char32_t ub = FirstUtf16Unit(cb);
        if (ua != ub) return ua < ub ? -1 : 1;
        return ca < cb ? -1 : 1;  // same high surrogate: the rest orders as the code points do
    }
    if (aLength == bLength) return 0;
    return aLength < bLength ? -1 : 1;
}
