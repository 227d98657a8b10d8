/*
 * Serves bounded reads of a pack from a descriptor or a memory block. Read checks the range
 * against the size, then copies from the block when there is one, or else leaves the work to
 * ReadFullyAt, which repeats pread.
 */
#include "pack_kit/pack_source.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

CPackSource CPackSource::FromDescriptor(int descriptor, uint64_t size) {
    return CPackSource(descriptor, nullptr, size);
}

CPackSource CPackSource::FromMemory(const unsigned char* data, uint64_t size) {
    return CPackSource(-1, data, size);
}

bool CPackSource::FromReadIndexArguments(int handle, uintptr_t sizeOrCopy, CPackSource* out) {
    if (handle >= 0) {
        *out = FromDescriptor(handle, sizeOrCopy);
        return true;
    }
    // With a negative handle the second argument is not a size but the address of the buffer.
    IBuffer* copy = reinterpret_cast<IBuffer*>(sizeOrCopy);
    if (copy == nullptr || copy->GetCapacity() < 0) return false;
    *out = FromMemory(copy->GetData(), static_cast<uint64_t>(copy->GetCapacity()));
    return true;
}

bool CPackSource::Read(uint64_t offset, void* destination, uint64_t count) const {
    // Subtracting avoids a wrapping offset + count: with size 100 and offset 90, a count of 11
    // fails against the 10 left.
    if (offset > m_size || count > m_size - offset) return false;
    if (count == 0) return true;
    if (m_data != nullptr) {
        std::memcpy(destination, m_data + offset, count);
        return true;
    }
    return ReadFullyAt(m_descriptor, destination, count, offset);
}

bool ReadFullyAt(int descriptor, void* destination, uint64_t count, uint64_t offset) {
    if (descriptor < 0 || (destination == nullptr && count != 0)) return false;
    if (count > static_cast<uint64_t>(INT64_MAX) ||
        offset > static_cast<uint64_t>(INT64_MAX) - count) {
        return false;
    }
    unsigned char* out = static_cast<unsigned char*>(destination);
    while (count > 0) {
        const ssize_t got = pread(descriptor, out, count, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        // Zero means the file ended before count bytes came; the destination may already be partly
        // filled.
        if (got <= 0) return false;
        out += got;
        offset += static_cast<uint64_t>(got);
        count -= static_cast<uint64_t>(got);
    }
    return true;
}
