// The file functions of the library: opening and creating file objects,
// whole-file loads and saves, copy and delete.
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include <heapwell/heapwell.h>
#include <tessera/io.h>

#include "io/exception_guard.h"
#include "io/file_data.h"
#include "io/io_paths.h"
#include "io/log_sink.h"
#include "io/pack_seam.h"
#include "io/path_resolver.h"

namespace {

std::atomic<void*> s_debugIO{nullptr};

// Opens a disk file and wraps its stream. The root length from ComposeIOFullPath goes on to
// OpenStream, so both must describe the same composed path.
IFileData* OpenLoose(const char* path, const char* mode) {
    if (path == nullptr) return nullptr;
    char full[kIOPathBufferSize];
    size_t root = 0;
    if (!ComposeIOFullPath(full, path, &root)) return nullptr;
    FILE* stream = CPathResolver::OpenStream(full, root, mode);
    if (stream == nullptr) return nullptr;
    CFileData* file = CFileData::CreateLoose(stream);
    // CreateLoose takes the stream over only on success, so on failure it is still ours to close.
    if (file == nullptr) std::fclose(stream);
    return file;
}

IFileData* OpenPacked(SPackFileInfo* info) {
    CFileData* file = CFileData::CreatePacked(*info);
    // The lookup may have left a cache reference in info; without this release a failed creation
    // would leak it.
    if (file == nullptr) PackReleaseInfo(info);
    return file;
}

// Which file a load reads, named only in the cause of a failure.
struct SLoadedFile {
    const char* path;  // null for a load by pack entry id
    unsigned int id;
    std::string Name() const { return path != nullptr ? path : "of pack id " + std::to_string(id); }
};

// Reads the whole file into a new buffer, its bytes at headRoom. The file
// object is released whatever happens. Sizes are summed in 64 bits and must
// fit a buffer's int capacity; a file of 2 GiB or more has no int size.
IBuffer* LoadWhole(IFileData* file, int headRoom, int tailRoom, int* isEmpty,
                   const SLoadedFile& loaded) {
    // The open has already failed, so there is nothing to release; callers can pass an open
    // function's result straight in.
    if (file == nullptr) return nullptr;
    const int size = file->GetSize();
    if (size < 0)
        LogCause("load %s: too large to load (2 GiB or more) or its size cannot be measured",
                 loaded.Name().c_str());
    if (size < 0 || headRoom < 0 || tailRoom < 0) {
        file->Release();
        return nullptr;
    }
    // An empty file is not a failure: the caller gets a buffer of length headRoom, and this flag
    // tells it apart. The flag is set before the buffer is created, so it can be 1 even when the
    // load returns null.
    if (size == 0 && isEmpty != nullptr) *isEmpty = 1;
    // With headRoom 16, a file of 100 bytes and tailRoom 1, capacity is 117, the data starts at
    // offset 16 and the final length is 116.
    const int64_t capacity = static_cast<int64_t>(headRoom) + size + tailRoom;
    if (capacity > INT_MAX) {
        LogCause(
            "load %s: too large to load: %d bytes with %d bytes of head room and %d of tail room "
            "pass 2 GiB",
            loaded.Name().c_str(), size, headRoom, tailRoom);
        file->Release();
        return nullptr;
    }
    IBuffer* buffer = _CreateBuffer(static_cast<int>(capacity), 1);
    if (buffer == nullptr) {
        file->Release();
        return nullptr;
    }
    // The head room is left unwritten for the caller to fill. An empty file skips the read and
    // counts as fully read.
    const int read = size > 0 ? file->Read(buffer->GetData() + headRoom, size) : 0;
    file->Release();
    // A partial read is a failure, so a caller never receives a truncated file as if it were
    // whole.
    if (read != size) {
        LogCause("load %s: read %d of its %d bytes", loaded.Name().c_str(), read, size);
        buffer->Release();
        return nullptr;
    }
    // The length covers head room and data; tail room is spare capacity only.
    buffer->SetLength(headRoom + size);
    return buffer;
}

}  // namespace

extern "C" TESSERA_API IFileData* g_CreateFile(const char* path) {
    return NoThrow(static_cast<IFileData*>(nullptr),
                   [&]() -> IFileData* { return OpenLoose(path, "wb"); });
}

extern "C" TESSERA_API IFileData* g_AppendFile(const char* path) {
    // In stdio's append mode writes go to the end of the file, wherever an earlier Seek left the
    // position.
    return NoThrow(static_cast<IFileData*>(nullptr),
                   [&]() -> IFileData* { return OpenLoose(path, "ab"); });
}

// Tries the disk first and the pack second, so a loose file hides a packed one of the same name. A
// nonzero packOnly skips the disk.
extern "C" TESSERA_API IFileData* g_OpenFile(const char* path, int packOnly) {
    return NoThrow(static_cast<IFileData*>(nullptr), [&]() -> IFileData* {
        if (path == nullptr) return nullptr;
        if (packOnly == 0) {
            IFileData* loose = OpenLoose(path, "rb");
            if (loose != nullptr) return loose;
        }
        // Also reached when the loose open failed, whatever the reason, not only when the file is
        // absent.
        if (!PackListLoaded()) return nullptr;
        SPackFileInfo info;
        if (!PackLookupByName(path, &info)) return nullptr;
        return OpenPacked(&info);
    });
}

extern "C" TESSERA_API IFileData* g_OpenFileInPackWithId(unsigned int id) {
    return NoThrow(static_cast<IFileData*>(nullptr), [&]() -> IFileData* {
        if (!PackListLoaded()) return nullptr;
        SPackFileInfo info;
        if (!PackLookupById(id, &info)) return nullptr;
        return OpenPacked(&info);
    });
}

extern "C" TESSERA_API IBuffer* g_LoadDataFromFile(const char* path, void* /*reserved*/,
                                                   int headRoom, int tailRoom, int* isEmpty,
                                                   int packOnly) {
    return NoThrow(static_cast<IBuffer*>(nullptr), [&]() -> IBuffer* {
        // Cleared before the open, so a failed open does not leave an old value behind.
        if (isEmpty != nullptr) *isEmpty = 0;
        // LoadWhole takes over the file object and releases it, so no handle is kept here.
        return LoadWhole(g_OpenFile(path, packOnly), headRoom, tailRoom, isEmpty,
                         SLoadedFile{path, 0});
    });
}

extern "C" TESSERA_API IBuffer* g_LoadDataFromFileInPackWithId(unsigned int id, void* /*reserved*/,
                                                               int headRoom, int tailRoom,
                                                               int* isEmpty) {
    return NoThrow(static_cast<IBuffer*>(nullptr), [&]() -> IBuffer* {
        if (isEmpty != nullptr) *isEmpty = 0;
        // With a null path, SLoadedFile names the file by its id in logged causes.
        return LoadWhole(g_OpenFileInPackWithId(id), headRoom, tailRoom, isEmpty,
                         SLoadedFile{nullptr, id});
    });
}

// Returns 1 only when all bytes were written and the close succeeded. The target is opened for
// writing before the data is looked at, so its old content is gone even when the save then fails.
extern "C" TESSERA_API int g_SaveToFile(const char* path, const void* data, int length, int raw) {
    return NoThrow(0, [&]() -> int {
        if (path == nullptr) return 0;
        char full[kIOPathBufferSize];
        size_t root = 0;
        if (!ComposeIOFullPath(full, path, &root)) {
            LogCause("save %s failed: its full path does not fit %d bytes", path,
                     static_cast<int>(kIOPathBufferSize));
            return 0;
        }
        FILE* stream = CPathResolver::OpenStream(full, root, raw != 0 ? "wb" : "w");
        if (stream == nullptr) {
            LogCause("save %s failed: %s cannot be created: %s", path, full,
                     ErrnoText(errno).c_str());
            return 0;
        }
        // Zero length, negative length and null data all end the same way: an empty file and
        // result 0.
        const bool empty = length <= 0 || data == nullptr;
        int result = 0;
        int writeError = 0;
        if (!empty) {
            const size_t count = static_cast<size_t>(length);
            result = std::fwrite(data, 1, count, stream) == count ? 1 : 0;
            // Saved at once, because fclose and later calls may change errno.
            if (result == 0) writeError = errno;
        }
        // Bytes still buffered are written here: a failure is a short write.
        if (std::fclose(stream) != 0 && result != 0) {
            // Taken only if the write itself had succeeded, so the first error is the one logged.
            // The test calls fclose first, so the stream is closed in either case.
            writeError = errno;
            result = 0;
        }
        if (empty) LogCause("save %s failed: nothing to write; %s is left empty", path, full);
        else if (result == 0)
            LogCause("save %s failed: writing %s: %s", path, full, ErrnoText(writeError).c_str());
        return result;
    });
}

// Loads the whole source into memory before the destination is opened. A failed load therefore
// leaves the destination untouched, a file can be copied onto itself, and LoadWhole's size limit
// applies.
extern "C" TESSERA_API int g_CopyFile(const char* source, const char* destination) {
    return NoThrow(0, [&]() -> int {
        if (source == nullptr || destination == nullptr) return 0;
        // Opened with packOnly 0, so a source that exists only in the pack can be copied out to
        // disk.
        IBuffer* content = LoadWhole(g_OpenFile(source, 0), 0, 0, nullptr, SLoadedFile{source, 0});
        if (content == nullptr) return 0;
        // An empty source still leaves an empty destination, and the copy reports 0.
        const int length = content->GetLength();
        // Saved in raw mode, so the bytes are written without text translation.
        const int result = g_SaveToFile(destination, content->GetData(), length, 1) != 0 ? 1 : 0;
        // Needed after a failed save as well, since g_SaveToFile does not take the buffer over.
        content->Release();
        return result;
    });
}

// Acts on the disk path only; a packed file of that name is not affected. Failures are not
// reported to the caller.
extern "C" TESSERA_API void g_DeleteFile(const char* path) {
    NoThrow([&] {
        if (path == nullptr) return;
        char full[kIOPathBufferSize];
        size_t root = 0;
        if (!ComposeIOFullPath(full, path, &root)) return;
        CPathResolver::RemoveFile(full, root);
    });
}

extern "C" TESSERA_API void* g_SetDebugIO(void* value) {
    // The value returned is the one just stored, not the previous one.
    s_debugIO.store(value);
    return value;
}
