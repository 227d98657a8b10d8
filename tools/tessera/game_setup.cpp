/*
 * Puts the library's global IO state in place for a run and takes it down again in the destructor.
 * Without a root or a pack list, names stay plain; otherwise Apply sets the root, enters it, loads
 * the pack list and only then sets the IO path. The start directory is saved before that move, so
 * command-line paths can still be resolved afterwards. In plain mode Prepare must run before each
 * open, because the root path it sets depends on the name.
 */
#include "game_setup.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include <tessera/tessera.h>
#include <tessera_zip/zip_pack_reader.h>

#include "log_capture.h"

std::string SystemReason(int error) { return std::strerror(error); }

std::wstring WidePath(const std::string& path) {
    // The reader writes the wide path back out as UTF-8; a name that is not
    // UTF-8 goes byte by byte, as the code points of its bytes.
    std::wstring wide;
    size_t i = 0;
    while (i < path.size()) {
        const unsigned char c = static_cast<unsigned char>(path[i]);
        // The high bits of the first byte give the length of the sequence; 0 marks a byte that
        // cannot start one, such as 0x80.
        const size_t length = c < 0x80             ? 1
                              : (c & 0xE0) == 0xC0 ? 2
                              : (c & 0xF0) == 0xE0 ? 3
                              : (c & 0xF8) == 0xF0 ? 4
                                                   : 0;
        uint32_t value = length == 1   ? c
                         : length == 2 ? (c & 0x1F)
                         : length == 3 ? (c & 0x0F)
                                       : (c & 0x07);
        // For the bytes C3 A9 the length is 2 and value starts as 3; the next byte adds its low
        // six bits, (3 << 6) | 0x29, which gives 0xE9.
        bool whole = length > 0 && i + length <= path.size();
        for (size_t k = 1; whole && k < length; ++k) {
            const unsigned char next = static_cast<unsigned char>(path[i + k]);
            whole = (next & 0xC0) == 0x80;
            value = (value << 6) | (next & 0x3F);
        }
        // Only the one byte is consumed, so the bytes after it are tried again as starts of their
        // own sequences.
        if (!whole) {
            wide.push_back(static_cast<wchar_t>(c));
            ++i;
            continue;
        }
        wide.push_back(static_cast<wchar_t>(value));
        i += length;
    }
    return wide;
}

CGameSetup::~CGameSetup() {
    g_DeletePackList();
    g_ClearIO();
}

bool CGameSetup::Apply(const SOptions& options, std::string* error) {
    char here[PATH_MAX];
    if (getcwd(here, sizeof here) == nullptr) {
        *error = "cannot read the current directory: " + SystemReason(errno);
        return false;
    }
    m_startDirectory = here;
    std::string root = options.root;
    // A pack list alone makes the current directory the root, which also turns the names into game
    // paths.
    if (root.empty() && !options.packs.empty()) root = ".";
    if (root.empty()) {
        g_SetIOPathFile(options.ioPath.c_str());
        return true;
    }
    char absolute[PATH_MAX];
    if (realpath(root.c_str(), absolute) == nullptr) {
        *error = "root " + root + ": " + SystemReason(errno);
        return false;
    }
    m_gamePaths = true;
    // The absolute form is needed because of the chdir below: a relative root "game" would
    // afterwards mean "game/game".
    g_SetIORootPath(absolute);
    // The pack list is a game path under the root itself; the IO path applies
    // to the files looked up after it.
    g_SetIOPathFile("");
    if (chdir(absolute) != 0) {
        *error = "root " + root + ": " + SystemReason(errno);
        return false;
    }
    if (!LoadPacks(options, error)) return false;
    g_SetIOPathFile(options.ioPath.c_str());
    return true;
}

bool CGameSetup::LoadPacks(const SOptions& options, std::string* error) {
    if (options.packs.empty()) return true;
    CLogCapture causes;
    const int added = g_LoadPackList(options.packs.c_str(), options.section.c_str(),
                                     g_GetZipPackReader(), options.maxPacks);
    // Any positive result passes, and the log lines captured on the way are then dropped with
    // causes.
    if (added <= 0) {
        *error = "pack list " + options.packs + ": no pack added (the file, its section [" +
                 options.section + "] or every pack it names is missing or unreadable; " +
                 "tessera check --format packlist tells which)";
        if (!causes.Lines().empty()) *error += ": " + causes.Joined();
        return false;
    }
    m_packsLoaded = true;
    return true;
}

std::string CGameSetup::FromStartDirectory(const std::string& path) const {
    // From "/work", "packs/data.zip" becomes "/work/packs/data.zip"; an absolute path is returned
    // unchanged.
    if (path.empty() || path[0] == '/' || m_startDirectory.empty()) return path;
    return m_startDirectory + "/" + path;
}

// Although const, this changes the library's root path in plain mode, so prepare a name right
// before opening it.
std::string CGameSetup::Prepare(const std::string& name) const {
    if (m_gamePaths) return name;
    // A plain name: an absolute one through an empty root, a relative one
    // under the current directory.
    g_SetIORootPath(name.size() > 0 && name[0] == '/' ? "" : nullptr);
    return name;
}

std::string CGameSetup::DiskPath(const std::string& gamePath) const {
    char full[256] = {};
    g_GetIOFullPath(full, gamePath.c_str());
    std::string path = full;
    for (char& c : path) {
        if (c == '\\') c = '/';
    }
    return path;
}
