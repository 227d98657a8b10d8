#include "xml/number_text.h"

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "base/c_locale.h"

namespace {

// Enough digits to hold every float-derived double exactly (a float's exact
// decimal expansion has at most 112 significant digits), so rounding to the
// wanted digits sees the true value and never a rounded one.
constexpr int kExactDigits = 116;
constexpr int kMaxSignificantDigits = 100;
constexpr int kMinExponentDigits = 3;

struct SDecimalDigits {
    std::string digits;  // significant digits, no point
    int pointPosition;   // the value is 0.digits x 10^pointPosition
};

// The value's first `count` significant digits, rounded half away from zero.
// pointPosition stays that of the unrounded value; a carry out of the first
// digit (9.99... -> 10.0) shows as digits of "1000..." with pointPosition
// one higher, which carried is set for.
SDecimalDigits RoundedDigits(double magnitude, int count, bool* carried) {
    char exact[kExactDigits + 16];
    CLocaleSnprintf(exact, sizeof exact, "%.*e", kExactDigits - 1, magnitude);
    // exact is "d.ddd...e[+-]XX".
    std::string all(1, exact[0]);
    const char* p = exact + 2;
    while (*p >= '0' && *p <= '9') all += *p++;
    const int exponent = std::atoi(p + 1);

    SDecimalDigits result{all.substr(0, count), exponent + 1};
    *carried = false;
    if (all[count] >= '5') {
        int i = count - 1;
        while (i >= 0 && result.digits[i] == '9') result.digits[i--] = '0';
        if (i >= 0) {
            ++result.digits[i];
        } else {
            result.digits.insert(result.digits.begin(), '1');
            result.digits.pop_back();
            *carried = true;
        }
    }
    return result;
}

// Removes the zeros that end the fraction (before any exponent), keeping the point.
void CropFractionZeros(std::string* text) {
    const size_t point = text->find('.');
    if (point == std::string::npos) return;
    size_t exponent = text->find('e', point);
    if (exponent == std::string::npos) exponent = text->size();
    size_t keep = exponent;
    while (keep > point + 1 && (*text)[keep - 1] == '0') --keep;
    text->erase(keep, exponent - keep);
}

}  // namespace

std::string GcvtText(double value, int significantDigits) {
    if (std::isnan(value)) return std::signbit(value) ? "-nan" : "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    if (significantDigits < 1) significantDigits = 1;
    if (significantDigits > kMaxSignificantDigits) significantDigits = kMaxSignificantDigits;

    std::string text;
    if (std::signbit(value)) text += '-';
    bool carried = false;
    const SDecimalDigits rounded = RoundedDigits(std::fabs(value), significantDigits, &carried);
    // The choice of notation looks at the unrounded exponent, as the original does.
    const int magnitude = rounded.pointPosition - 1;

    if (magnitude < -1 || magnitude > significantDigits - 1) {
        text += rounded.digits[0];
        text += '.';
        text.append(rounded.digits, 1, std::string::npos);
        int exponent = magnitude + (carried ? 1 : 0);
        text += exponent < 0 ? "e-" : "e+";
        if (exponent < 0) exponent = -exponent;
        char exponentDigits[16];
        CLocaleSnprintf(exponentDigits, sizeof exponentDigits, "%0*d", kMinExponentDigits,
                        exponent);
        text += exponentDigits;
    } else {
        // Fixed notation with significantDigits - pointPosition decimals.
        const int decimals = significantDigits - rounded.pointPosition;
        const int integerDigits = rounded.pointPosition + (carried ? 1 : 0);
        std::string digits = rounded.digits;
        digits.append(static_cast<size_t>(integerDigits + decimals) - digits.size(), '0');
        if (integerDigits == 0) {
            text += '0';
        } else {
            text.append(digits, 0, static_cast<size_t>(integerDigits));
        }
        if (decimals > 0) {
            text += '.';
            text.append(digits, static_cast<size_t>(integerDigits), static_cast<size_t>(decimals));
        }
    }
    CropFractionZeros(&text);
    return text;
}

std::wstring ItowText(int value) {
    char digits[16];
    CLocaleSnprintf(digits, sizeof digits, "%d", value);
    return std::wstring(digits, digits + std::strlen(digits));
}

int32_t WcstolInt32(const wchar_t* text) {
    if (text == nullptr) return 0;
    const wchar_t* p = text;
    while (*p == L' ' || (*p >= L'\t' && *p <= L'\r')) ++p;
    bool negative = false;
    if (*p == L'+' || *p == L'-') negative = *p++ == L'-';
    // Accumulate up to just past the 32-bit range; further digits cannot bring it back.
    constexpr int64_t kBeyondRange = int64_t{INT32_MAX} + 2;
    int64_t value = 0;
    for (; *p >= L'0' && *p <= L'9'; ++p) {
        if (value < kBeyondRange) value = value * 10 + (*p - L'0');
    }
    if (negative) value = -value;
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(value);
}

float NarrowToFloat(double value) {
    // Halfway between FLT_MAX and the next power of two: from here on the
    // nearest float is an infinity; below it, FLT_MAX.
    const double overflow =
        static_cast<double>(FLT_MAX) + std::ldexp(1.0, FLT_MAX_EXP - FLT_MANT_DIG - 1);
    if (std::fabs(value) >= overflow) return std::signbit(value) ? -HUGE_VALF : HUGE_VALF;
    if (value > FLT_MAX) return FLT_MAX;
    if (value < -FLT_MAX) return -FLT_MAX;
    return static_cast<float>(value);
}
