#pragma once

#include <cstddef>
#include <cstdint>

// The rule that turns a file's name into its pack key, the same for a name
// stored in an archive and for a game path looked up: '\', then the name with
// ASCII letters lowered and every '/' turned into '\'. An entry's id is the
// NameHash of its key, so a name is found whatever its letter case and
// separators.

// Room for the key of a name of length bytes, its terminating zero included.
constexpr size_t PackKeySize(size_t length) { return length + 2; }

// Writes the key of name[0, length) and a terminating zero into out (room:
// outSize); false, writing nothing, when it does not fit.
bool MakePackKey(const char* name, size_t length, char* out, size_t outSize);
