/*
 * Reads a decimal integer out of a bounded character range, clamping at 64 bits on the way and
 * returning the low 32 bits as signed.
 */
#include "base/text_numbers.h"

namespace {

bool IsCBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

int32_t DecimalValue(const char* text, const char* end) {
    if (text == nullptr) return 0;
    while (text < end && IsCBlank(*text)) ++text;
    bool negative = false;
    if (text < end && (*text == '+' || *text == '-')) {
        negative = (*text == '-');
        ++text;
    }
    constexpr uint64_t kLimit = 0x7FFFFFFFFFFFFFFFull;  // the long range saturates
    uint64_t value = 0;
    bool saturated = false;
    for (; text < end && *text >= '0' && *text <= '9'; ++text) {
        const unsigned digit = static_cast<unsigned>(*text - '0');
        // Tested before multiplying, so value never passes kLimit; once saturated, later digits
        // are still consumed but ignored.
        if (!saturated && value > (kLimit - digit) / 10) saturated = true;
        if (!saturated) value = value * 10 + digit;
    }
    uint64_t bits;
    if (saturated) {
        bits = negative ? kLimit + 1 : kLimit;  // LONG_MIN keeps 0, LONG_MAX keeps -1
    } else {
        bits = negative ? 0 - value : value;
    }
    const uint32_t low = static_cast<uint32_t>(bits);
    // Rebuilds a negative result without an out-of-range cast: 4294967295 gives 2147483647 -
    // 2147483647 - 1, which is -1.
    return low <= 0x7FFFFFFFu ? static_cast<int32_t>(low)
                              : static_cast<int32_t>(low - 0x80000000u) - INT32_MAX - 1;
}
