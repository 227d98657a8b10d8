/*
 * Moves whole files between game paths and an IBuffer: loading hands a buffer to the caller,
 * saving consumes the one it is given.
 */
#include "sections/text_file.h"

#include <tessera/io.h>

IBuffer* LoadTextFile(const char* path, int packOnly) {
    // One byte of tail room for the terminating zero.
    IBuffer* text = g_LoadDataFromFile(path, nullptr, 0, 1, nullptr, packOnly);
    if (text == nullptr) return nullptr;
    text->GetData()[text->GetLength()] = 0;
    return text;
}

int SaveTextFile(const char* path, IBuffer* text) {
    const int result =
        path == nullptr ? 0 : g_SaveToFile(path, text->GetData(), text->GetLength(), 0);
    // Released for a null path too, so the caller must not use text afterwards.
    text->Release();
    return result != 0 ? 1 : 0;
}
