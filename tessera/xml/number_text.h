#pragma once

#include <cstdint>
#include <string>

// Number texts of the XML settings, written and read as the game's original
// runtime did, in the C locale whatever locale the game has set.

// _gcvt(value, significantDigits): the value rounded to that many significant
// digits (halves away from zero), in fixed notation when its decimal exponent
// lies in [-1, significantDigits - 1] and in exponential notation otherwise
// ("d.ddde+XXX", at least three exponent digits). Trailing zeros of the
// fraction go, the point stays: 2.0 -> "2.", 1e10 -> "1.e+010", 0.05f ->
// "5.000000075e-002". A fixed form that needs every digit before the point
// has none ("1234567890"). Infinities and NaNs are "inf", "-inf", "nan",
// "-nan", which the float reader takes back. significantDigits is 1 to 100.
// _itow(value, text, 10): the signed decimal.
std::wstring ItowText(int value);
std::string GcvtText(double value, int significantDigits);

// wcstol(text, nullptr, 10) with a 32-bit long: leading white space and one
// sign accepted, reading stops at the first non-digit, values beyond the
// 32-bit range clamp to its limits; 0 when no digit comes.
int32_t WcstolInt32(const wchar_t* text);

// The double narrowed to float as the hardware does: a finite value beyond
// the float range becomes an infinity instead of undefined behaviour.
float NarrowToFloat(double value);
