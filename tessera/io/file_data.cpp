/*
 * Routes file operations to a stdio stream or to a pack entry, testing m_stream first and
 * m_pack.found second. Both factories fill a fresh object that starts with one reference and then
 * register it. The last release unregisters it, closes the stream or hands the pack info back, and
 * frees the memory. A loose file's position lives in its stream; a packed one's lives in
 * m_pack.position, which reads and seeks update. Packed content is reached only inside callbacks
 * given to PackUseContent, so no pointer to it is kept between calls.
 */
#include "io/file_data.h"

#include <sys/types.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <new>

#include <heapwell/heapwell.h>

#include "io/exception_guard.h"
#include "io/io_paths.h"
#include "io/path_resolver.h"

namespace {

// GetSizeLoose also returns this when measuring fails, so a failure leaves the cache unset.
constexpr int32_t kSizeNotMeasured = -1;

int SeekWhence(int origin) {
    switch (origin) {
        case 0:
            return SEEK_SET;
        case 1:
            return SEEK_CUR;
        case 2:
            return SEEK_END;
        default:
            // Makes Seek refuse an unknown origin before the stream is touched.
            return -1;
    }
}

// Takes 64 bits so that SeekPacked can pass a sum of two ints before it is cut to range.
int32_t ClampToRange(int64_t value, int32_t low, int32_t high) {
    if (value < low) return low;
    if (value > high) return high;
    return static_cast<int32_t>(value);
}

}  // namespace

CFileData* CFileData::Allocate() {
    void* memory = _Malloc(sizeof(CFileData));
    if (memory == nullptr) return nullptr;
    return new (memory) CFileData();
}

CFileData* CFileData::CreateLoose(FILE* stream) {
    if (stream == nullptr) return nullptr;
    CFileData* file = Allocate();
    if (file == nullptr) return nullptr;
    file->m_stream = stream;
    // The default of 0 would pass for a measured, empty file.
    file->m_pack.size = kSizeNotMeasured;
    IOFileRegistry().Register(file);
    return file;
}

CFileData* CFileData::CreatePacked(const SPackFileInfo& info) {
    if (info.found == 0) return nullptr;
    CFileData* file = Allocate();
    if (file == nullptr) return nullptr;
    file->m_pack = info;
    IOFileRegistry().Register(file);
    return file;
}

int CFileData::Release() {
    bool closedCleanly;
    return ReleaseReporting(&closedCleanly);
}

int CFileData::ReleaseReporting(bool* closedCleanly) {
    *closedCleanly = true;
    // The count starts at 1, so creation is matched by one Release and each AddRef by one more.
    // While references remain, nothing is closed and the remaining count is returned.
    if (--m_ref != 0) return m_ref;
    // A leaked object that g_ClearIO already unlinked is not linked any more.
    IOFileRegistry().Unregister(this);
    if (m_stream != nullptr) {
        // Must be read before fclose, after which the stream may not be used. An earlier failed
        // write is recorded here, while a failed flush of buffered bytes shows only in fclose's
        // result.
        const bool writeFailed = std::ferror(m_stream) != 0;
        const bool closeFailed = std::fclose(m_stream) != 0;
        *closedCleanly = !writeFailed && !closeFailed;
        m_stream = nullptr;
    }
    // IsPacked reads m_pack, so this has to come before the memset.
    if (IsPacked()) ReleasePacked();
    std::memset(&m_pack, 0, sizeof(m_pack));
    // The object was built by placement new in _Malloc memory, so it is destroyed by hand and the
    // memory goes back through _Free, not delete.
    this->~CFileData();
    _Free(this);
    return 0;
}

void CFileData::AddRef() { ++m_ref; }

bool ReleaseFileChecked(IFileData* file) {
    if (file == nullptr) return false;
    bool closedCleanly = false;
    // Every IFileData the library hands out is a CFileData.
    static_cast<CFileData*>(file)->ReleaseReporting(&closedCleanly);
    return closedCleanly;
}

void CFileData::DisposeLeaked() { Release(); }

int CFileData::Read(void* destination, int length) {
    if (destination == nullptr || length <= 0) return 0;
    if (m_stream != nullptr) {
        // A result below length means end of file or a read error; the two are not told apart.
        return static_cast<int>(std::fread(destination, 1, static_cast<size_t>(length), m_stream));
    }
    return IsPacked() ? ReadPacked(destination, length) : 0;
}

int CFileData::Seek(int offset, int origin) {
    if (m_stream != nullptr) {
        const int whence = SeekWhence(origin);
        if (whence < 0) return -1;
        // Gives 0 on success and -1 on failure, whereas SeekPacked gives the new position. Callers
        // cannot treat the two results alike.
        return fseeko(m_stream, static_cast<off_t>(offset), whence);
    }
    return IsPacked() ? SeekPacked(offset, origin) : 0;
}

int CFileData::GetSize() {
    if (m_stream != nullptr) return GetSizeLoose();
    return IsPacked() ? m_pack.size : 0;
}

int CFileData::Tell() {
    if (m_stream != nullptr) {
        const off_t position = ftello(m_stream);
        // A position above INT_MAX is reported as -1, not cut down to a wrong int.
        return position >= 0 && position <= INT_MAX ? static_cast<int>(position) : -1;
    }
    return IsPacked() ? m_pack.position : 0;
}

int CFileData::ExtractTo(const char* path) {
    if (m_stream != nullptr) return 0;
    return IsPacked() ? NoThrow(0, [&] { return ExtractPacked(path); }) : 0;
}

int CFileData::GetPackIndex() {
    if (m_stream != nullptr) return 0;
    return IsPacked() ? GetPackIndexPacked() : 0;
}

int CFileData::Write(const void* data, int length) {
    if (m_stream == nullptr || data == nullptr || length <= 0) return 0;
    return static_cast<int>(std::fwrite(data, 1, static_cast<size_t>(length), m_stream));
}

int CFileData::Printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int written = VPrintf(format, args);
    va_end(args);
    return written;
}

int CFileData::VPrintf(const char* format, va_list args) {
    if (m_stream == nullptr || format == nullptr) return 0;
    return std::vfprintf(m_stream, format, args);
}

// Measured once, then cached. The position is put back where it was, so a
// write after it never lands at the start of the file. A file of 2 GiB or
// more has no int size: -1, and it is measured again next time.
int CFileData::GetSizeLoose() {
    if (m_pack.size != kSizeNotMeasured) return m_pack.size;
    const off_t position = ftello(m_stream);
    if (position < 0) return kSizeNotMeasured;
    if (fseeko(m_stream, 0, SEEK_END) != 0) return kSizeNotMeasured;
    const off_t end = ftello(m_stream);
    fseeko(m_stream, position, SEEK_SET);
    if (end < 0 || end > INT_MAX) return kSizeNotMeasured;
    m_pack.size = static_cast<int32_t>(end);
    return m_pack.size;
}

int CFileData::ReadPacked(void* destination, int length) {
    struct SRead {
        SPackFileInfo* info;
        unsigned char* destination;
        int length;
        int count;
    } read = {&m_pack, static_cast<unsigned char*>(destination), length, 0};
    // Captures nothing; the request and the resulting count travel through the context pointer.
    // When PackUseContent fails, ReadPacked returns 0.
    auto copy = [](const unsigned char* content, uint32_t contentSize, void* context) {
        SRead* r = static_cast<SRead*>(context);
        SPackFileInfo* info = r->info;
        if (info->position < 0) info->position = 0;
        if (info->position >= info->size) {
            info->position = info->size;
            return;
        }
        // Never past the content handed over, whatever the size word says.
        const int64_t end = info->size < static_cast<int64_t>(contentSize)
                                ? info->size
                                : static_cast<int64_t>(contentSize);
        // Reached with the position inside the recorded size but past the real content: nothing is
        // copied, and both count and position stay as they are.
        if (info->position >= end) return;
        const int64_t left = end - info->position;
        // With size 100, content of 80 bytes, position 70 and length 20, end is 80 and left is 10,
        // so 10 bytes are copied and the position becomes 80.
        const int count = static_cast<int>(left < r->length ? left : r->length);
        std::memcpy(r->destination, content + info->position, static_cast<size_t>(count));
        info->position += count;
        r->count = count;
    };
    if (!PackUseContent(&m_pack, copy, &read)) return 0;
    return read.count;
}

// Any origin other than 0 or 2 counts from the current position, while the loose branch rejects
// unknown ones. With size 100 and position 30, offset -50 from the current position gives -20,
// which is clamped to 0.
int CFileData::SeekPacked(int offset, int origin) {
    int64_t position;
    if (origin == 0) {
        position = offset;
    } else if (origin == 2) {
        position = static_cast<int64_t>(m_pack.size) + offset;
    } else {
        position = static_cast<int64_t>(m_pack.position) + offset;
    }
    m_pack.position = ClampToRange(position, 0, m_pack.size < 0 ? 0 : m_pack.size);
    return m_pack.position;
}

int CFileData::ExtractPacked(const char* path) {
    if (path == nullptr) return 0;
    char full[kIOPathBufferSize];
    size_t root = 0;
    if (!ComposeIOFullPath(full, path, &root)) return 0;
    struct SExtract {
        const char* fullPath;
        size_t root;
        int result;
    } extract = {full, root, 0};
    auto save = [](const unsigned char* content, uint32_t size, void* context) {
        SExtract* e = static_cast<SExtract*>(context);
        FILE* out = CPathResolver::OpenStream(e->fullPath, e->root, "wb");
        if (out == nullptr) return;
        // An entry of size 0 still creates the output file, but the result stays 0.
        const bool written = size != 0 && std::fwrite(content, 1, size, out) == size;
        // A statement of its own, so the stream is closed even after a failed write.
        const bool closed = std::fclose(out) == 0;
        e->result = written && closed ? 1 : 0;
    };
    if (!PackUseContent(&m_pack, save, &extract)) return 0;
    return extract.result;
}

int CFileData::GetPackIndexPacked() {
    const int index = PackIndexOf(&m_pack);
    // Shifted by one so that 0 can mean none: index 0 is returned as 1, a negative index as 0.
    return index >= 0 ? index + 1 : 0;
}

void CFileData::ReleasePacked() { PackReleaseInfo(&m_pack); }
