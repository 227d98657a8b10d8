/*
 * Parses and formats numbers through one shared C locale object, leaving the process-wide locale
 * alone. Narrow parsing hands that object to strtod_l, while wide parsing and formatting switch
 * the calling thread to it for one call.
 */
#include "base/c_locale.h"

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <locale.h>

namespace {

locale_t CLocale() {
    // Built once, on the first call, and kept for the life of the process.
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return locale;
}

// Switches the calling thread to the C locale for its lifetime.
class ScopedCLocale {
public:
    // uselocale returns the thread's previous locale, which the destructor puts back.
    ScopedCLocale() : m_previous(uselocale(CLocale())) {}
    ~ScopedCLocale() { uselocale(m_previous); }
    ScopedCLocale(const ScopedCLocale&) = delete;
    ScopedCLocale& operator=(const ScopedCLocale&) = delete;

private:
    locale_t m_previous;
};

}  // namespace

double CLocaleStrtod(const char* text, char** end) { return strtod_l(text, end, CLocale()); }

double CLocaleAtof(const char* text) {
    // strtod_l must not be given null.
    if (text == nullptr) return 0.0;
    return strtod_l(text, nullptr, CLocale());
}

double CLocaleWcstod(const wchar_t* text, wchar_t** end) {
    ScopedCLocale scope;
    return std::wcstod(text, end);
}

int CLocaleVsnprintf(char* out, size_t size, const char* format, va_list args) {
    ScopedCLocale scope;
    // The result is computed before scope restores the locale.
    return std::vsnprintf(out, size, format, args);
}

int CLocaleSnprintf(char* out, size_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    // As with vsnprintf, a result of size or more means the text was cut.
    const int written = CLocaleVsnprintf(out, size, format, args);
    va_end(args);
    return written;
}
