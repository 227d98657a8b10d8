/*
 * Carries out the commands that look into ZIP packs or copy game files out of them. Listing and
 * testing settle which packs are meant, open each one, let the pack reader report its index
 * through a callback and join the names on by entry id. Cat and extract fetch their bytes through
 * ReadGameFile instead, so they get what the library's lookup finds. While listing, testing or
 * extracting, a failure on one item is usually reported and kept in the result while the loop goes
 * on.
 */
#include "pack_commands.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>

#include <nlohmann/json.hpp>
#include <tessera/tessera.h>
#include <tessera_zip/zip_pack_reader.h>

#include "game_file.h"
#include "pack_kit/pack_key.h"
#include "progress_bar.h"
#include "zip_names.h"

namespace {

struct SPackSource {
    std::string label;     // as named: the argument, or the list's pack path
    std::string diskPath;  // where it is opened
};

// One entry as the index callback reports it; the name is filled in later. The storedSize bytes at
// offset are what the archive holds, and size is their length once decoded.
struct SListedEntry {
    uint32_t id, offset, size;
    int32_t method;
    uint32_t storedSize, crc;
    std::string name;
};

// A pack opened read-only, closed on every path out.
class CPackFile {
public:
    // A failed open leaves -1 and its errno. ReadPackEntries reports that errno, so nothing that
    // could change it may run between the two.
    explicit CPackFile(const std::string& path) : m_fd(open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~CPackFile() {
        if (m_fd >= 0) close(m_fd);
    }
    // A copy would close the same descriptor a second time.
    CPackFile(const CPackFile&) = delete;
    CPackFile& operator=(const CPackFile&) = delete;
    int Descriptor() const { return m_fd; }

private:
    int m_fd;
};

// A global, because the callback's parameters have no room for a pointer of the caller's. It is
// set just for the span of the ReadIndex call.
std::vector<SListedEntry>* g_collecting = nullptr;  // the list ReadIndex's callback fills

void CollectEntry(uint32_t id, uint32_t offset, uint32_t size, int32_t method, uint32_t storedSize,
                  int32_t /*entryCount*/, uint32_t extra) {
    // The last argument is kept as the entry's CRC-32, which TestEntry compares with the decoded
    // data.
    g_collecting->push_back({id, offset, size, method, storedSize, extra, std::string()});
}

std::string PackPathOnDisk(const std::string& packPath) {
    std::string path = packPath;
    for (char& c : path) {
        if (c == '\\') c = '/';
    }
    return path;
}

bool PackSources(const CGameSetup& setup, const std::string& pack, std::vector<SPackSource>* out) {
    if (!pack.empty()) {
        // Resolved from the start directory, because Apply may have made the root the current one.
        out->push_back({pack, setup.FromStartDirectory(pack)});
        return true;
    }
    if (!setup.HasPacks()) {
        std::cerr << "tessera: name a pack file or give --packs LIST\n";
        return false;
    }
    // Pack names are numbered from 1, and a null name marks the end.
    for (int index = 1; g_GetPackName(index) != nullptr; ++index) {
        const std::string name = g_GetPackName(index);
        std::string disk = PackPathOnDisk(name);
        // A pack the list read into memory is a game path under the root.
        if (access(disk.c_str(), R_OK) != 0) disk = setup.DiskPath(name);
        out->push_back({name, disk});
    }
    return true;
}

// The pack's entries as the pack reader reports them, with their names, sorted by name.
bool ReadPackEntries(const SPackSource& pack, const CPackFile& file,
                     std::vector<SListedEntry>* entries) {
    if (file.Descriptor() < 0) {
        std::cerr << pack.label << ": error: " << SystemReason(errno) << '\n';
        return false;
    }
    struct stat status;
    fstat(file.Descriptor(), &status);
    // Must point at the list before ReadIndex runs, since CollectEntry writes through it without a
    // check.
    g_collecting = entries;
    const int understood =
        g_GetZipPackReader()->ReadIndex(file.Descriptor(), pack.diskPath.c_str(),
                                        static_cast<uintptr_t>(status.st_size), &CollectEntry);
    g_collecting = nullptr;
    // Entries reported before the failure can remain in the list, so callers must not use it after
    // false.
    if (!understood) {
        std::cerr << pack.label
                  << ": error: not a ZIP archive the pack reader reads whole (truncated, "
                     "encrypted, or an entry of another method)\n";
        return false;
    }
    CZipNames names;
    // The callback delivers no names, so they are read from the archive separately and matched by
    // id.
    names.Read(file.Descriptor());
    for (SListedEntry& entry : *entries) entry.name = names.NameOf(entry.id);
    // Names compare byte by byte, so "Z" comes before "a".
    std::sort(entries->begin(), entries->end(),
              [](const SListedEntry& a, const SListedEntry& b) { return a.name < b.name; });
    return true;
}

std::string Hex32(uint32_t value) {
    // Eight digits and the closing NUL: 0x1f becomes "0000001f".
    char text[9];
    std::snprintf(text, sizeof text, "%08" PRIx32, value);
    return text;
}

const char* MethodName(int32_t method) {
    return method == 0 ? "stored" : method == 8 ? "deflate" : "other";
}

// Decodes the entry with the pack reader and checks it against its CRC-32;
// the reason it is bad, or an empty text.
std::string TestEntry(const CPackFile& file, const SListedEntry& entry) {
    std::vector<unsigned char> stored(entry.storedSize);
    std::vector<unsigned char> decoded(entry.size);
    size_t done = 0;
    // pread may deliver less than was asked for, so the loop goes on from done. A result of 0
    // means the file ends before the entry does.
    while (done < stored.size()) {
        const ssize_t got = pread(file.Descriptor(), stored.data() + done, stored.size() - done,
                                  static_cast<off_t>(entry.offset + done));
        if (got <= 0) return "its stored bytes cannot be read";
        done += static_cast<size_t>(got);
    }
    if (!g_GetZipPackReader()->Unpack(entry.method, stored.data(), entry.storedSize, decoded.data(),
                                      entry.size)) {
        return std::string("its ") + MethodName(entry.method) + " data does not decode to " +
               std::to_string(entry.size) + " bytes";
    }
    // The inner call, with no data, yields the starting value zlib wants for a new checksum.
    const uint32_t crc = static_cast<uint32_t>(
        crc32(crc32(0L, Z_NULL, 0), decoded.data(), static_cast<uInt>(decoded.size())));
    if (crc != entry.crc) {
        return "CRC-32 " + Hex32(crc) + " of the decoded data, the archive says " +
               Hex32(entry.crc);
    }
    return std::string();
}

// A relative path of plain components: no empty, "." or ".." component, so a
// name can never write outside the directory it is extracted to.
bool SafeRelativePath(const std::string& path) {
    if (path.empty() || path[0] == '/') return false;
    size_t start = 0;
    // With <= the piece after a trailing slash is looked at too: for "img/" the last round starts
    // at 4, finds an empty part and refuses the path.
    while (start <= path.size()) {
        size_t slash = path.find('/', start);
        if (slash == std::string::npos) slash = path.size();
        const std::string part = path.substr(start, slash - start);
        if (part.empty() || part == "." || part == "..") return false;
        start = slash + 1;
    }
    return true;
}

bool MakeParents(const std::string& path) {
    // Starting at 1 skips the slash of an absolute path. For "/out/img/a.bmp" this makes "/out"
    // and "/out/img" and leaves the last component alone.
    for (size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        const std::string directory = path.substr(0, slash);
        // A directory that already exists is the usual case once the first file is written, so
        // EEXIST is no failure.
        if (mkdir(directory.c_str(), 0777) != 0 && errno != EEXIST) return false;
    }
    return true;
}

bool WriteWhole(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the buffer, so a write that fails only then still shows in the state
    // returned below. A failed open shows there as well.
    out.close();
    return static_cast<bool>(out);
}

}  // namespace

int PackList(const CGameSetup& setup, const std::string& pack, bool json) {
    std::vector<SPackSource> packs;
    if (!PackSources(setup, pack, &packs)) return 2;
    int result = 0;
    // Filled across all packs and printed once at the end, so the output is one document. A pack
    // that cannot be read is missing from it and turns the result to 1.
    nlohmann::ordered_json listed = nlohmann::ordered_json::array();
    for (const SPackSource& source : packs) {
        const CPackFile file(source.diskPath);
        std::vector<SListedEntry> entries;
        if (!ReadPackEntries(source, file, &entries)) {
            result = 1;
            continue;
        }
        if (json) {
            nlohmann::ordered_json list = nlohmann::ordered_json::array();
            for (const SListedEntry& e : entries) {
                list.push_back({{"name", e.name},
                                {"id", e.id},
                                {"size", e.size},
                                {"stored", e.storedSize},
                                {"method", e.method},
                                {"crc32", Hex32(e.crc)},
                                {"offset", e.offset}});
            }
            listed.push_back({{"pack", source.label}, {"entries", std::move(list)}});
            continue;
        }
        std::printf("%s: %zu entr%s\n", source.label.c_str(), entries.size(),
                    entries.size() == 1 ? "y" : "ies");
        std::printf("%10s %10s %-7s %-8s %10s  %s\n", "size", "stored", "method", "crc32", "id",
                    "name");
        for (const SListedEntry& e : entries) {
            std::printf("%10" PRIu32 " %10" PRIu32 " %-7s %s %10" PRIu32 "  %s\n", e.size,
                        e.storedSize, MethodName(e.method), Hex32(e.crc).c_str(), e.id,
                        e.name.empty() ? "(no name)" : e.name.c_str());
        }
    }
    // Entry names need not be UTF-8; the replace handler keeps such a name from ending the run
    // with an exception.
    if (json)
        std::cout << listed.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
    return result;
}

int PackTest(const CGameSetup& setup, const std::string& pack) {
    std::vector<SPackSource> packs;
    if (!PackSources(setup, pack, &packs)) return 2;
    int result = 0;
    for (const SPackSource& source : packs) {
        const CPackFile file(source.diskPath);
        std::vector<SListedEntry> entries;
        if (!ReadPackEntries(source, file, &entries)) {
            result = 1;
            continue;
        }
        std::vector<std::string> bad;  // printed once the bar is gone
        {
            CProgressBar progress(entries.size(), "testing " + source.label);
            for (const SListedEntry& entry : entries) {
                const std::string reason = TestEntry(file, entry);
                // Counted before the result is looked at, so good and bad entries both move the
                // bar.
                progress.Step();
                if (reason.empty()) continue;
                bad.push_back(source.label + ": error: " +
                              (entry.name.empty() ? "id " + std::to_string(entry.id) : entry.name) +
                              ": " + reason);
            }
        }
        for (const std::string& line : bad) std::printf("%s\n", line.c_str());
        if (!bad.empty()) result = 1;
    }
    return result;
}

int CatFile(const CGameSetup& setup, const std::string& gamePath) {
    std::string bytes;
    std::string reason;
    if (!ReadGameFile(setup, gamePath, &bytes, &reason)) {
        std::cerr << gamePath << ": error: " << reason << '\n';
        return 1;
    }
    // The length is passed along, so NUL bytes in the data do not cut the output short.
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
}

// Works in two phases: first it builds pairs of the path to look up and the path to write, then it
// loads and writes them one by one. Both forms share the second phase, so the check on output
// names covers names from an archive and names from the command line alike.
int ExtractFiles(const CGameSetup& setup, const std::vector<std::string>& gamePaths, bool all,
                 const std::string& directory) {
    std::vector<std::pair<std::string, std::string>> files;  // game path, relative output path
    if (all) {
        std::vector<SPackSource> packs;
        if (!PackSources(setup, std::string(), &packs)) return 2;
        std::map<std::string, std::string> byKey;  // one file per pack key, as lookups find it
        for (const SPackSource& source : packs) {
            const CPackFile file(source.diskPath);
            CZipNames names;
            if (file.Descriptor() < 0 || !names.Read(file.Descriptor())) {
                std::cerr << source.label << ": error: its entry names cannot be read\n";
                return 1;
            }
            // When two names share a key, the later one decides the output path, while the content
            // is whatever the lookup of that key returns.
            for (const auto& named : names.All())
                byKey[CZipNames::PackKey(named.second)] = named.second;
        }
        for (const auto& entry : byKey) files.push_back({entry.first, entry.second});
    } else {
        for (const std::string& path : gamePaths) {
            std::string relative = path;
            // Just the output path is changed: "\img\a.bmp" is written as "img/a.bmp", but looked
            // up as typed.
            std::replace(relative.begin(), relative.end(), '\\', '/');
            // A path of nothing but slashes becomes empty here, and SafeRelativePath then refuses
            // it.
            relative.erase(0, relative.find_first_not_of('/'));
            files.push_back({path, relative});
        }
    }
    const std::string root = setup.FromStartDirectory(directory);
    // Makes one level only, so a missing parent of the output directory is an error. One that
    // already exists is used as it is.
    if (!root.empty() && mkdir(root.c_str(), 0777) != 0 && errno != EEXIST) {
        std::cerr << directory << ": error: " << SystemReason(errno) << '\n';
        return 1;
    }
    int result = 0;
    CProgressBar progress(files.size(), "extracting");
    for (const auto& file : files) {
        progress.Step();
        if (!SafeRelativePath(file.second)) {
            // The bar is erased before each message so that the two do not share a line on the
            // terminal.
            progress.Erase();
            std::cerr << file.first
                      << ": error: not extracted: the name leaves the output directory\n";
            result = 1;
            continue;
        }
        std::string bytes;
        std::string reason;
        if (!ReadGameFile(setup, file.first, &bytes, &reason)) {
            progress.Erase();
            std::cerr << file.first << ": error: " << reason << '\n';
            result = 1;
            continue;
        }
        const std::string target = root + "/" + file.second;
        // The directories come first, because opening an output file does not create them.
        if (!MakeParents(target) || !WriteWhole(target, bytes)) {
            progress.Erase();
            std::cerr << target << ": error: cannot be written: " << SystemReason(errno) << '\n';
            result = 1;
        }
    }
    return result;
}

int ShowKeys(const CGameSetup& setup, const std::vector<std::string>& gamePaths) {
    for (const std::string& path : gamePaths) {
        char packPath[256] = {};
        // Stops at the first path that does not fit; keys already printed stay printed.
        if (g_GetIOPath(packPath, path.c_str()) == nullptr) {
            std::cerr << path << ": error: too long for a pack key\n";
            return 1;
        }
        char key[PackKeySize(sizeof(packPath))];
        MakePackKey(packPath, std::strlen(packPath), key, sizeof(key));
        // The id is the hash of the key, not of the path as typed.
        std::printf("%s: key %s id %" PRIu32, path.c_str(), key, NameHash(key));
        if (setup.HasPacks()) {
            SPackEntry* entry = g_GetFilePack(path.c_str());
            if (entry != nullptr) {
                // entry->pack counts from 0 and g_GetPackName from 1, so the first pack is shown
                // as "pack 1".
                std::printf(" in pack %d %s", entry->pack + 1, g_GetPackName(entry->pack + 1));
            } else {
                std::printf(" in no pack");
            }
        }
        std::printf("\n");
    }
    return 0;
}
