#pragma once

#include <cstdarg>
#include <cstddef>

// Memory service blocks for the texts of the section and table objects.

// size bytes, or null (also when size does not fit the service's 32-bit request).
void* AllocateBlock(size_t size);

// A block holding length bytes of text and a terminating zero, or null.
char* CopyTerminated(const char* text, size_t length);

// Copies text, cut to size - 1 bytes and terminated, into destination; a null
// text leaves it empty. Nothing is written for a null destination or a size below 1.
void CopyCutTerminated(char* destination, int size, const char* text);

// Formats (C locale) into local when the text fits there, else into a new
// block returned through *allocated (the caller frees it with _Free). The
// text, or null on failure; *length receives its length.
const char* FormatText(char* local, size_t localSize, char** allocated, size_t* length,
                       const char* format, va_list args) __attribute__((format(printf, 5, 0)));
