/*
 * Turns the bytes of a ZIP archive into a list of pack entries identified by hashed name.
 * ReadZipDirectory drives the steps: FindDirectory searches the tail for the end record and, where
 * its fields are saturated, takes the zip64 values; ReadEntries then walks the central directory,
 * checks each record and finds its data through the local header; ArrangePackIndex comes last,
 * over the full list. A step returns false at the first thing it does not accept, and one refused
 * file entry refuses the whole archive.
 */
#include "zip_directory.h"

#include <algorithm>

#include <tessera/name_hash.h>

#include "pack_kit/pack_key.h"

namespace {

// Record signatures and fixed sizes of the ZIP format.
constexpr uint32_t kEndOfDirectorySignature = 0x06054b50u;
constexpr uint32_t kZip64EndOfDirectorySignature = 0x06064b50u;
constexpr uint32_t kZip64LocatorSignature = 0x07064b50u;
constexpr uint32_t kDirectoryEntrySignature = 0x02014b50u;
constexpr uint32_t kLocalHeaderSignature = 0x04034b50u;
constexpr uint64_t kEndOfDirectorySize = 22;
constexpr uint64_t kMaxArchiveComment = 0xFFFF;
constexpr uint64_t kZip64LocatorSize = 20;
constexpr uint64_t kZip64EndOfDirectorySize = 56;
constexpr uint64_t kDirectoryEntrySize = 46;
constexpr uint64_t kLocalHeaderSize = 30;
constexpr uint16_t kZip64ExtraId = 0x0001;
constexpr uint16_t kFlagEncrypted = 0x0001;
constexpr uint16_t kFlagStrongEncryption = 0x0040;
constexpr uint16_t kFlagMaskedDirectory = 0x2000;
constexpr int32_t kMethodStored = 0;
constexpr int32_t kMethodDeflate = 8;
constexpr uint64_t kLargestPack = 0xFFFFFFFFu;  // offsets and sizes are 32-bit

uint16_t Le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
// Each byte is widened before its shift: as a promoted int, a top byte of 0x80 or more shifted by
// 24 would not fit. Building from bytes also works for unaligned pointers and on a host of either
// byte order.
uint32_t Le32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
uint64_t Le64(const unsigned char* p) {
    return static_cast<uint64_t>(Le32(p)) | (static_cast<uint64_t>(Le32(p + 4)) << 32);
}

// The fields are 64 bits wide to take zip64 values. They hold what the file claims; ReadEntries
// checks them against the archive size before use.
struct SDirectoryPlace {
    uint64_t offset;
    uint64_t size;
    uint64_t entries;
};

// The zip64 end record that the locator just before the classic end record
// points at.
bool ReadZip64End(const CPackSource& source, uint64_t endOffset, SDirectoryPlace* place) {
    if (endOffset < kZip64LocatorSize) return false;
    unsigned char locator[kZip64LocatorSize];
    if (!source.Read(endOffset - kZip64LocatorSize, locator, sizeof(locator))) return false;
    if (Le32(locator) != kZip64LocatorSignature) return false;
    if (Le32(locator + 16) > 1) return false;  // spanned over several disks
    unsigned char end[kZip64EndOfDirectorySize];
    if (!source.Read(Le64(locator + 8), end, sizeof(end))) return false;
    if (Le32(end) != kZip64EndOfDirectorySignature) return false;
    if (Le32(end + 16) != 0 || Le32(end + 20) != 0) return false;
    if (Le64(end + 24) != Le64(end + 32)) return false;
    place->entries = Le64(end + 32);
    place->size = Le64(end + 40);
    place->offset = Le64(end + 48);
    return true;
}

// Finds the end record (the last one whose comment fits the archive) and reads
// where the central directory lies.
bool FindDirectory(const CPackSource& source, SDirectoryPlace* place) {
    const uint64_t size = source.Size();
    if (size < kEndOfDirectorySize) return false;
    // At most 22 + 65535 = 65557 bytes: the record and the longest comment its 16-bit length
    // allows.
    const uint64_t tailSize = std::min(size, kEndOfDirectorySize + kMaxArchiveComment);
    std::vector<unsigned char> tail(tailSize);
    const uint64_t tailStart = size - tailSize;
    if (!source.Read(tailStart, tail.data(), tailSize)) return false;
    // Runs from the last place a whole record fits down to 0. The + 1 makes up for the decrement
    // in the condition: an archive of 22 bytes starts with at = 1 and tests only place 0.
    for (uint64_t at = tailSize - kEndOfDirectorySize + 1; at-- > 0;) {
        const unsigned char* end = tail.data() + at;
        if (Le32(end) != kEndOfDirectorySignature) continue;
        // The signature bytes can also turn up inside a comment; such a match is passed over when
        // its own comment length would run past the end.
        if (at + kEndOfDirectorySize + Le16(end + 20) > tailSize) continue;
        if (Le16(end + 4) != 0 || Le16(end + 6) != 0) return false;  // spanned archive
        if (Le16(end + 8) != Le16(end + 10)) return false;
        place->entries = Le16(end + 10);
        place->size = Le32(end + 12);
        place->offset = Le32(end + 16);
        // One saturated field is enough to take all three from the zip64 record, and if that
        // cannot be read the archive is refused.
        if (place->entries == 0xFFFF || place->size == 0xFFFFFFFFu ||
            place->offset == 0xFFFFFFFFu) {
            return ReadZip64End(source, tailStart + at, place);
        }
        return true;
    }
    return false;
}

// Replaces the 32-bit fields that are saturated with the values of the zip64
// extra field, in the order the format stores them.
bool ApplyZip64Extra(const unsigned char* extra, uint32_t length, uint64_t* size,
                     uint64_t* storedSize, uint64_t* localOffset) {
    const bool needSize = *size == 0xFFFFFFFFu;
    const bool needStored = *storedSize == 0xFFFFFFFFu;
    const bool needOffset = *localOffset == 0xFFFFFFFFu;
    if (!needSize && !needStored && !needOffset) return true;
    // at never passes length, so the unsigned subtraction cannot wrap: 4 bytes must be left for id
    // and length, and the field length is checked before at moves over the field.
    for (uint32_t at = 0; length - at >= 4;) {
        const uint16_t id = Le16(extra + at);
        const uint32_t fieldLength = Le16(extra + at + 2);
        at += 4;
        if (fieldLength > length - at) return false;
        if (id == kZip64ExtraId) {
            const unsigned char* p = extra + at;
            uint32_t left = fieldLength;
            // The field holds only the values that are saturated in the record, without gaps. With
            // size and offset saturated, bytes 0 to 7 are the size and 8 to 15 the offset, and
            // storedSize stays as it was.
            uint64_t* wanted[3] = {needSize ? size : nullptr, needStored ? storedSize : nullptr,
                                   needOffset ? localOffset : nullptr};
            for (uint64_t* value : wanted) {
                if (value == nullptr) continue;
                if (left < 8) return false;
                *value = Le64(p);
                p += 8;
                left -= 8;
            }
            return true;
        }
        at += fieldLength;
    }
    return false;
}

bool IsDirectoryName(const unsigned char* name, uint32_t length) {
    return length > 0 && (name[length - 1] == '/' || name[length - 1] == '\\');
}

// Where the stored bytes of the entry whose local header is at localOffset
// begin; they must end before the central directory.
bool LocateStoredBytes(const CPackSource& source, uint64_t localOffset, uint64_t storedSize,
                       uint64_t directoryOffset, uint64_t* dataOffset) {
    // The name and extra lengths must come from the local header, whose extra field may differ in
    // length from the directory's. With localOffset 100, a name of 12 bytes and 28 of extra, the
    // data begins at 100 + 30 + 12 + 28 = 170.
    unsigned char header[kLocalHeaderSize];
    if (localOffset + kLocalHeaderSize > directoryOffset) return false;
    if (!source.Read(localOffset, header, sizeof(header))) return false;
    if (Le32(header) != kLocalHeaderSignature) return false;
    *dataOffset = localOffset + kLocalHeaderSize + Le16(header + 26) + Le16(header + 28);
    return *dataOffset <= directoryOffset && storedSize <= directoryOffset - *dataOffset;
}

bool ReadEntries(const CPackSource& source, const SDirectoryPlace& place,
                 std::vector<SPackIndexEntry>* found) {
    // Bounds the buffer below by the size of the archive. The subtraction form avoids a sum of
    // offset and size that could overflow.
    if (place.offset > source.Size() || place.size > source.Size() - place.offset) return false;
    // Each record takes at least its fixed part, so a count beyond that is a lie.
    if (place.entries > place.size / kDirectoryEntrySize) return false;
    std::vector<unsigned char> directory(place.size);
    if (!source.Read(place.offset, directory.data(), place.size)) return false;
    found->reserve(place.entries);
    std::vector<char> key(PackKeySize(0xFFFF));  // room for the longest name
    const unsigned char* at = directory.data();
    const unsigned char* const end = directory.data() + directory.size();
    for (uint64_t index = 0; index < place.entries; ++index) {
        if (static_cast<uint64_t>(end - at) < kDirectoryEntrySize) return false;
        if (Le32(at) != kDirectoryEntrySignature) return false;
        const uint16_t flags = Le16(at + 8);
        const int32_t method = Le16(at + 10);
        const uint32_t crc = Le32(at + 16);
        uint64_t storedSize = Le32(at + 20);
        uint64_t size = Le32(at + 24);
        const uint32_t nameLength = Le16(at + 28);
        const uint32_t extraLength = Le16(at + 30);
        const uint32_t commentLength = Le16(at + 32);
        uint64_t localOffset = Le32(at + 42);
        const uint64_t recordSize = kDirectoryEntrySize + nameLength + extraLength + commentLength;
        if (static_cast<uint64_t>(end - at) < recordSize) return false;
        const unsigned char* name = at + kDirectoryEntrySize;
        const unsigned char* extra = name + nameLength;
        // Moving on before the checks lets the continue for a directory land on the next record.
        // Directories leave ahead of the flag and method checks, so those cannot refuse the
        // archive on their account.
        at += recordSize;

        if (IsDirectoryName(name, nameLength)) continue;
        if (nameLength == 0) return false;
        if (flags & (kFlagEncrypted | kFlagStrongEncryption | kFlagMaskedDirectory)) return false;
        if (method != kMethodStored && method != kMethodDeflate) return false;
        if (!ApplyZip64Extra(extra, extraLength, &size, &storedSize, &localOffset)) return false;
        // Together with the limit on the archive size, which also bounds dataOffset, this makes
        // the casts to uint32_t below lossless.
        if (size > kLargestPack || storedSize > kLargestPack) return false;
        if (method == kMethodStored && storedSize != size) return false;
        uint64_t dataOffset = 0;
        if (!LocateStoredBytes(source, localOffset, storedSize, place.offset, &dataOffset)) {
            return false;
        }

        // The name in the record has no ending null, so its length goes along. The id is the hash
        // of the key made from the name, not of the raw name.
        MakePackKey(reinterpret_cast<const char*>(name), nameLength, key.data(), key.size());
        found->push_back(SPackIndexEntry{NameHash(key.data()), static_cast<uint32_t>(dataOffset),
                                         static_cast<uint32_t>(size), method,
                                         static_cast<uint32_t>(storedSize), crc});
    }
    return true;
}

}  // namespace

bool ReadZipDirectory(const CPackSource& source, std::vector<SPackIndexEntry>* entries) {
    entries->clear();
    if (source.Size() > kLargestPack) return false;
    SDirectoryPlace place;
    if (!FindDirectory(source, &place)) return false;
    // Entries found before the failure are dropped, so the caller never gets part of an index.
    if (!ReadEntries(source, place, entries)) {
        entries->clear();
        return false;
    }
    ArrangePackIndex(entries);
    return true;
}
