/*
 * Builds a pack key in a single pass, after checking its room.
 */
#include "pack_kit/pack_key.h"

bool MakePackKey(const char* name, size_t length, char* out, size_t outSize) {
    // length > outSize is tested first so that outSize - length cannot wrap.
    if (out == nullptr || (name == nullptr && length != 0) || length > outSize ||
        outSize - length < 2) {
        return false;
    }
    out[0] = '\\';
    for (size_t i = 0; i < length; ++i) {
        char c = name[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c == '/') c = '\\';
        out[i + 1] = c;
    }
    out[length + 1] = '\0';
    return true;
}
