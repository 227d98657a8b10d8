#pragma once

#include <cstdarg>
#include <cstddef>

// Number conversions that follow the C locale whatever locale the game has set
// (a decimal point is always '.'). The library's one place for them.

double CLocaleStrtod(const char* text, char** end);
double CLocaleAtof(const char* text);  // atof: leading blanks skipped, 0 when nothing converts
double CLocaleWcstod(const wchar_t* text, wchar_t** end);
// vsnprintf / snprintf in the C locale.
int CLocaleVsnprintf(char* out, size_t size, const char* format, va_list args)
    __attribute__((format(printf, 3, 0)));
int CLocaleSnprintf(char* out, size_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
