#pragma once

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
