/*
 * Turns the central directory of a ZIP archive into a map from entry id to name. Read looks for
 * the end record in the last part of the file, loads the directory that record points to and walks
 * it entry by entry, hashing the pack key of each file name. NameOf and All then serve from the
 * map that the latest Read filled.
 */
#include "zip_names.h"

#include <sys/stat.h>

#include <vector>

#include <tessera/name_hash.h>

#include "pack_kit/pack_key.h"
#include "pack_kit/pack_source.h"

namespace {

constexpr uint32_t kEndOfDirectorySignature = 0x06054b50u;
constexpr uint32_t kDirectoryEntrySignature = 0x02014b50u;
constexpr size_t kEndOfDirectorySize = 22;
constexpr size_t kMaxCommentSize = 0xFFFF;
constexpr size_t kDirectoryEntrySize = 46;

// Puts the bytes together by hand, lowest first, so neither the alignment of p nor the byte order
// of the machine matters: 50 4b gives 0x4b50.
uint32_t Le16(const unsigned char* p) { return static_cast<uint32_t>(p[0] | (p[1] << 8)); }
uint32_t Le32(const unsigned char* p) { return Le16(p) | (Le16(p + 2) << 16); }

bool ReadAt(int descriptor, uint64_t offset, unsigned char* out, size_t count) {
    return ReadFullyAt(descriptor, out, count, offset);
}

}  // namespace

std::string CZipNames::PackKey(const std::string& name) {
    std::string key(PackKeySize(name.size()), '\0');
    MakePackKey(name.data(), name.size(), &key[0], key.size());
    key.pop_back();  // the terminating zero
    return key;
}

bool CZipNames::Read(int descriptor) {
    m_names.clear();
    struct stat status;
    if (fstat(descriptor, &status) != 0 || status.st_size < static_cast<off_t>(kEndOfDirectorySize))
        return false;
    const uint64_t size = static_cast<uint64_t>(status.st_size);
    // The comment after the end record has a 16-bit length, so the record starts within the last
    // 22 + 65535 = 65557 bytes. A smaller file is read whole.
    const size_t tailSize = static_cast<size_t>(size < kEndOfDirectorySize + kMaxCommentSize
                                                    ? size
                                                    : kEndOfDirectorySize + kMaxCommentSize);
    std::vector<unsigned char> tail(tailSize);
    if (!ReadAt(descriptor, size - tailSize, tail.data(), tailSize)) return false;
    // Starts one past the last place the record fits, because the loop steps down before it looks:
    // a tail of 100 bytes is tested from 78 down to 0. Going backwards picks the match nearest the
    // end.
    size_t at = tailSize - kEndOfDirectorySize + 1;
    do {
        --at;
        if (Le32(&tail[at]) == kEndOfDirectorySignature) break;
    } while (at > 0);
    // The loop also ends when it has tested position 0 without a match, so the signature has to be
    // looked at again here.
    if (Le32(&tail[at]) != kEndOfDirectorySignature) return false;
    const uint32_t entries = Le16(&tail[at + 10]);
    const uint32_t directorySize = Le32(&tail[at + 12]);
    const uint32_t directoryOffset = Le32(&tail[at + 16]);
    // Added in 64 bits, since two 32-bit fields could wrap round and pass the test. It also bounds
    // the allocation below by the size of the file.
    if (static_cast<uint64_t>(directoryOffset) + directorySize > size) return false;
    std::vector<unsigned char> directory(directorySize);
    if (!ReadAt(descriptor, directoryOffset, directory.data(), directory.size())) return false;
    size_t p = 0;
    for (uint32_t i = 0; i < entries; ++i) {
        if (p + kDirectoryEntrySize > directory.size() ||
            Le32(&directory[p]) != kDirectoryEntrySignature)
            return false;
        const uint32_t nameLength = Le16(&directory[p + 28]);
        // An entry is 46 fixed bytes followed by the name, the extra field and the comment, each
        // with its own length. All three must be counted to land on the next signature.
        const size_t record =
            kDirectoryEntrySize + nameLength + Le16(&directory[p + 30]) + Le16(&directory[p + 32]);
        if (p + record > directory.size()) return false;
        const std::string name(reinterpret_cast<const char*>(&directory[p + kDirectoryEntrySize]),
                               nameLength);
        p += record;
        if (name.empty() || name.back() == '/' || name.back() == '\\') continue;
        m_names[NameHash(PackKey(name).c_str())] = name;
    }
    return true;
}

std::string CZipNames::NameOf(uint32_t id) const {
    const auto found = m_names.find(id);
    return found != m_names.end() ? found->second : std::string();
}
