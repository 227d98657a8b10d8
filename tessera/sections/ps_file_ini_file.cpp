// PSFileIni's game-file side: loading through g_OpenFile, saving through g_CreateFile.

#include <algorithm>
#include <cerrno>
#include <string>

#include <heapwell/heapwell.h>
#include <tessera/io.h>

#include "io/exception_guard.h"
#include "io/file_data.h"
#include "io/log_sink.h"
#include "sections/ps_file_ini.h"

namespace {

// Saved text is handed to the file in pieces of this size.
constexpr size_t kSaveWriteChunk = 1 << 20;

}  // namespace

bool PSFileIni::Init(const char* path) {
    IBuffer* buffer = g_LoadDataFromFile(path, nullptr, 0, 0, nullptr, 0);
    if (buffer == nullptr) return false;
    const int size = buffer->GetLength();
    // An empty file has no storage to point at; it parses as an empty block.
    static const unsigned char kEmpty = 0;
    const unsigned char* data = size == 0 ? &kEmpty : buffer->GetData();
    const bool parsed = Init(data, static_cast<unsigned>(buffer->GetLength()));
    buffer->Release();
    return parsed;
}

// Out of memory, the save fails; a file it created is released first.
bool PSFileIni::Save(const char* path) const {
    return NoThrow(false, [&] {
        // The whole text is made first: a document that cannot be written so that
        // it reads back the same fails before any existing file is touched.
        std::string text;
        if (m_impl != nullptr && !m_impl->Format(&text)) {
            LogCause(
                "save %s failed: a name or value cannot be written so that it reads back the same",
                path != nullptr ? path : "(null)");
            return false;
        }
        IFileData* file = g_CreateFile(path);
        if (file == nullptr) {
            LogCause("save %s failed: the file cannot be created: %s",
                     path != nullptr ? path : "(null)", ErrnoText(errno).c_str());
            return false;
        }
        bool written = true;
        for (size_t at = 0; written && at < text.size(); at += kSaveWriteChunk) {
            const int length = static_cast<int>(std::min(kSaveWriteChunk, text.size() - at));
            written = file->Write(text.data() + at, length) == length;
        }
        // Writes are buffered: a full disk may show only in the final flush.
        const bool closed = ReleaseFileChecked(file);
        if (!written || !closed)
            LogCause("save %s failed: writing: %s", path, ErrnoText(errno).c_str());
        return written && closed;
    });
}
