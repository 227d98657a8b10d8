#pragma once

#include <cstdint>
#include <vector>

// Where an archive's bytes come from: an open read-only descriptor (positioned
// reads) or a block already in memory. Reads past the end fail.
class CZipSource {
public:
    static CZipSource FromDescriptor(int descriptor, uint64_t size);
    static CZipSource FromMemory(const unsigned char* data, uint64_t size);

    uint64_t Size() const { return m_size; }
    // True only when all count bytes at offset were read.
    bool Read(uint64_t offset, void* destination, uint64_t count) const;

private:
    CZipSource(int descriptor, const unsigned char* data, uint64_t size)
        : m_descriptor(descriptor), m_data(data), m_size(size) {}

    int m_descriptor;
    const unsigned char* m_data;
    uint64_t m_size;
};

// One file of the archive as a pack reports it.
struct SZipEntry {
    uint32_t id;          // NameHash of the pack key
    uint32_t dataOffset;  // first stored byte, past the local header
    uint32_t size;        // uncompressed size
    int32_t method;       // ZIP method: 0 stored, 8 deflate
    uint32_t storedSize;  // compressed size
    uint32_t crc32;
};

// The archive's central directory read whole: every file entry (directories
// skipped) in ascending id order, one entry per id (the later in the directory
// wins). False, with entries empty, for anything that is not a complete,
// readable, unencrypted archive of stored and deflated entries below 4 GiB.
bool ReadZipDirectory(const CZipSource& source, std::vector<SZipEntry>* entries);

// The pack key of an entry name: '\' + the name with ASCII letters lowered and
// every '/' turned into '\'.
void ZipNameToPackKey(const char* name, uint32_t length, std::vector<char>* key);
