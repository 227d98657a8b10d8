#pragma once

#include <cstdint>

#include <tessera/pack.h>

// Where a pack's bytes come from: an open read-only descriptor, read with
// positioned reads only (the descriptor is shared, its file position never
// moves), or a block already in memory. Reads outside [0, Size()) fail.
// Copies are cheap and share the descriptor or the block; neither is owned.
class CPackSource {
public:
    static CPackSource FromDescriptor(int descriptor, uint64_t size);
    static CPackSource FromMemory(const unsigned char* data, uint64_t size);
    // The source that IPackReader::ReadIndex's handle and sizeOrCopy name;
    // false for a memory copy that is null or has a negative capacity.
    static bool FromReadIndexArguments(int handle, uintptr_t sizeOrCopy, CPackSource* out);

    uint64_t Size() const { return m_size; }
    // True only when all count bytes at offset were read (0 bytes always are).
    bool Read(uint64_t offset, void* destination, uint64_t count) const;

private:
    CPackSource(int descriptor, const unsigned char* data, uint64_t size)
        : m_descriptor(descriptor), m_data(data), m_size(size) {}

    int m_descriptor;
    const unsigned char* m_data;
    uint64_t m_size;
};

// The positioned-read loop: all count bytes at offset of the descriptor, or
// false. Interrupted and short reads are resumed.
bool ReadFullyAt(int descriptor, void* destination, uint64_t count, uint64_t offset);
