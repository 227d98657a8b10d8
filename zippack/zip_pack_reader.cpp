/*
 * Offers ZIP archives through the IPackReader interface, with 1 for success and 0 for failure.
 * ReadIndex wraps ReadIndexThrowing, which opens the source, has ReadZipDirectory read the entries
 * and passes them to the callback; nothing is reported unless the whole directory was accepted.
 * Unpack decodes one entry from memory to memory and uses nothing kept from ReadIndex, so its
 * caller supplies the method and both sizes.
 */
#include "zip_pack_reader.h"

#include <libdeflate.h>

#include <cstring>
#include <memory>
#include <vector>

#include <tessera_zip/zip_pack_reader.h>

#include "zip_directory.h"

namespace {

constexpr int kMethodStored = 0;
constexpr int kMethodDeflate = 8;

struct SDecompressorDeleter {
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

// One inflater per thread, made on first use: Unpack may run on any thread.
libdeflate_decompressor* ThreadDecompressor() {
    thread_local std::unique_ptr<libdeflate_decompressor, SDecompressorDeleter> decompressor(
        libdeflate_alloc_decompressor());
    return decompressor.get();
}

}  // namespace

// Nothing thrown inside (std::bad_alloc of the directory) reaches the caller.
int CZipPackReader::ReadIndex(int handle, const char* path, uintptr_t sizeOrCopy,
                              PackEntryCallback callback) {
    try {
        return ReadIndexThrowing(handle, path, sizeOrCopy, callback);
    } catch (...) {
        return 0;
    }
}

int CZipPackReader::ReadIndexThrowing(int handle, const char* /*path*/, uintptr_t sizeOrCopy,
                                      PackEntryCallback callback) {
    // Starts as an empty source only to have an object that FromReadIndexArguments can fill.
    CPackSource source = CPackSource::FromMemory(nullptr, 0);
    if (callback == nullptr || !CPackSource::FromReadIndexArguments(handle, sizeOrCopy, &source)) {
        return 0;
    }
    std::vector<SPackIndexEntry> entries;
    if (!ReadZipDirectory(source, &entries)) return 0;
    return ReportPackIndex(entries, callback) ? 1 : 0;
}

int CZipPackReader::Unpack(int method, const void* stored, unsigned storedCount, void* destination,
                           unsigned destinationSize) {
    // Null is accepted only with a count of 0, as for an empty entry.
    if ((stored == nullptr && storedCount > 0) || (destination == nullptr && destinationSize > 0)) {
        return 0;
    }
    if (method == kMethodStored) {
        if (storedCount != destinationSize) return 0;
        if (storedCount > 0) std::memcpy(destination, stored, storedCount);
        return 1;
    }
    if (method != kMethodDeflate) return 0;
    libdeflate_decompressor* decompressor = ThreadDecompressor();
    if (decompressor == nullptr) return 0;
    // Without an out-count, libdeflate succeeds only when the stream decodes to
    // exactly destinationSize bytes, and never writes past them.
    unsigned char empty = 0;
    // For an empty entry given with null pointers, libdeflate gets the address of empty in their
    // place; the count of 0 beside it keeps that byte from being used.
    return libdeflate_deflate_decompress(decompressor, stored != nullptr ? stored : &empty,
                                         storedCount, destination != nullptr ? destination : &empty,
                                         destinationSize, nullptr) == LIBDEFLATE_SUCCESS;
}

extern "C" TESSERA_ZIP_API IPackReader* g_GetZipPackReader() {
    // The object has static storage, so a caller must not delete it.
    static CZipPackReader reader;
    return &reader;
}
