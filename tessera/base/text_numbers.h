#pragma once

#include <cstdint>

// The library's one reading of a decimal integer, as atoi reads it in the C
// locale (PSDS items, indexes and reference paths; INI values): leading blanks
// skipped, an optional sign, then digits up to the first other byte or end; 0
// when no digit follows. Like the C library's atoi on this platform, a value
// beyond 64 bits saturates and only the low 32 bits are kept.
int32_t DecimalValue(const char* text, const char* end);
