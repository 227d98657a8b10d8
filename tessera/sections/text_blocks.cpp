/*
 * Builds zero-terminated texts either in memory the caller provides or in a heap block, with each
 * heap request going through AllocateBlock, so that running out of memory reaches the caller as
 * null.
 */
#include "sections/text_blocks.h"

#include <cstring>

#include <heapwell/heapwell.h>

#include "base/c_locale.h"

void* AllocateBlock(size_t size) {
    // _Malloc takes an unsigned int: without this check a size of 0x100000001 would be cut to 1
    // and give a block far too small.
    if (size > 0xFFFFFFFFu) return nullptr;
    return _Malloc(static_cast<unsigned int>(size));
}

char* CopyTerminated(const char* text, size_t length) {
    char* copy = static_cast<char*>(AllocateBlock(length + 1));
    if (copy == nullptr) return nullptr;
    if (length != 0) std::memcpy(copy, text, length);
    copy[length] = '\0';
    return copy;
}

void CopyCutTerminated(char* destination, int size, const char* text) {
    if (destination == nullptr || size < 1) return;
    // strnlen stops at size - 1 bytes, so a long text is not read further than it is copied: size
    // 4 and "abcdef" give "abc".
    const size_t length = text == nullptr ? 0 : strnlen(text, static_cast<size_t>(size - 1));
    if (length != 0) std::memcpy(destination, text, length);
    destination[length] = '\0';
}

const char* FormatText(char* local, size_t localSize, char** allocated, size_t* length,
                       const char* format, va_list args) {
    *allocated = nullptr;
    // The first formatting uses up args, so a second one needs its own copy, taken beforehand.
    va_list again;
    va_copy(again, args);
    const int measured = CLocaleVsnprintf(local, localSize, format, args);
    if (measured < 0) {
        va_end(again);
        return nullptr;
    }
    *length = static_cast<size_t>(measured);
    // A length equal to localSize does not fit, as the terminating zero needs a byte too: 8 bytes
    // hold at most 7 characters.
    if (*length < localSize) {
        va_end(again);
        return local;
    }
    // Long numbers ("%f" of a large double) get a block of their size.
    *allocated = static_cast<char*>(AllocateBlock(*length + 1));
    if (*allocated != nullptr) CLocaleVsnprintf(*allocated, *length + 1, format, again);
    va_end(again);
    return *allocated;
}
