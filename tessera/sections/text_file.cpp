#include "sections/text_file.h"

#include <tessera/io.h>

IBuffer* LoadTextFile(const char* path, int packOnly) {
    IFileData* file = g_OpenFile(path, packOnly);
    if (file == nullptr) return nullptr;
    const int size = file->GetSize();
    IBuffer* text = size < 0 || size == 0x7FFFFFFF ? nullptr : _CreateBuffer(size + 1, 1);
    const bool whole = text != nullptr && (size == 0 || file->Read(text->GetData(), size) == size);
    file->Release();
    if (!whole) {
        if (text != nullptr) text->Release();
        return nullptr;
    }
    text->SetLength(size);
    text->GetData()[size] = 0;
    return text;
}

int SaveTextFile(const char* path, IBuffer* text) {
    const int result =
        path == nullptr ? 0 : g_SaveToFile(path, text->GetData(), text->GetLength(), 0);
    text->Release();
    return result != 0 ? 1 : 0;
}
