#pragma once

#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include <gtest/gtest.h>
#include <tessera/io.h>

// Callers reach an interface's operations by slot position: the
// pointer-to-member of a virtual operation holds 1 + its byte offset in the
// table of virtual operations (Itanium C++ ABI).
template <typename Member>
size_t SlotOf(Member member) {
    uintptr_t word;
    static_assert(sizeof(member) >= sizeof(word), "member pointer layout");
    std::memcpy(&word, &member, sizeof(word));
    return (word - 1) / sizeof(void*);
}

// What g_ClearIO prints: the leak report.
inline std::string ClearIOOutput() {
    std::fflush(stdout);
    testing::internal::CaptureStdout();
    g_ClearIO();
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

// Sets a locale with a decimal comma for the scope, when the system has one;
// number texts must still be read and written with a point.
class CommaLocaleScope {
public:
    CommaLocaleScope() {
        const char* previous = std::setlocale(LC_ALL, nullptr);
        m_previous = previous != nullptr ? previous : "C";
        m_active = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
    }
    ~CommaLocaleScope() { std::setlocale(LC_ALL, m_previous.c_str()); }
    CommaLocaleScope(const CommaLocaleScope&) = delete;
    CommaLocaleScope& operator=(const CommaLocaleScope&) = delete;

    bool Active() const { return m_active; }

private:
    std::string m_previous;
    bool m_active = false;
};
