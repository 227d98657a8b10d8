/*
 * Turns the names callers pass into disk paths and pack names, using two process-wide settings:
 * the root path and the IO path. The setters fix up leading and trailing separators so that the
 * composers can join by plain concatenation. A composer empties its output first and fills it only
 * on success. Disk composition also reports how many leading characters are the root, which
 * callers hand to CPathResolver with the path. Pack names are collapsed and put in lower case;
 * disk paths are joined as they come.
 */
#include "io/io_paths.h"

#include <cstring>

#include <tessera/io.h>

#include "io/exception_guard.h"
#include "io/pack_seam.h"
#include "io/path_resolver.h"
#include "io/platform_files.h"

namespace {

// The two settings. A setting that would not fit its buffer is stored as
// unusable: every path composed from it fails instead of naming another file.
struct SPathSetting {
    char text[kIOPathBufferSize];
    bool usable;
};

SPathSetting s_rootPath = {"C:", true};
// With both defaults, "a.txt" composes to "C:\a.txt" with a root length of 2.
SPathSetting s_ioPath = {"\\", true};

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool StartsWithSeparator(const char* text) { return IsSeparator(text[0]); }

// Drive-letter form ("C:..."): the second character is ':'.
bool HasDriveColon(const char* text) { return text[0] != '\0' && text[1] == ':'; }

void Store(SPathSetting* setting, const std::string& value) {
    // Equal size is refused too, because the terminating null needs a byte.
    if (value.size() >= sizeof(setting->text)) {
        setting->text[0] = '\0';
        setting->usable = false;
        return;
    }
    std::memcpy(setting->text, value.c_str(), value.size() + 1);
    setting->usable = true;
}

// The output buffer must hold kIOPathBufferSize bytes, since the limit checked is that constant
// and not the caller's real size.
bool CopyOut(char* out, const std::string& value) {
    if (value.size() >= static_cast<size_t>(kIOPathBufferSize)) {
        out[0] = '\0';
        return false;
    }
    std::memcpy(out, value.c_str(), value.size() + 1);
    return true;
}

void CopySetting(char* out, const SPathSetting& setting) {
    if (out == nullptr) return;
    // An unusable setting holds empty text, so the caller receives an empty string.
    std::memcpy(out, setting.text, std::strlen(setting.text) + 1);
}

void LowerAscii(std::string* text) {
    for (char& c : *text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
}

}  // namespace

// Removes a parent step together with the level before it: in "a\b\..\c" the match is at 3 and the
// separator before it at 1, so 5 characters go and "a\c" is left. Each pass shortens the text, so
// the loops end.
void CollapseIOPath(std::string* path) {
    static const char kParent[] = "\\..\\";
    static const char kCurrent[] = "\\.\\";
    for (size_t p = path->find(kParent); p != std::string::npos; p = path->find(kParent)) {
        size_t q = 0;
        for (size_t i = p; i > 0; --i) {
            if (IsSeparator((*path)[i - 1])) {
                q = i - 1;
                break;
            }
        }
        // The backslash that closes the match is kept to join what follows. A match at position 0
        // has no level before it, so "\..\x" becomes "\x".
        path->erase(q, p + 3 - q);
    }
    for (size_t p = path->find(kCurrent); p != std::string::npos; p = path->find(kCurrent)) {
        path->erase(p, 2);
    }
}

// Picks one of four forms: a drive path as given, root plus a path with a leading separator, IO
// path plus path when the IO path has a drive, or root, IO path and path. In the two drive forms
// the root length stays 0.
bool ComposeIOFullPath(char* out, const char* path, size_t* rootLength) {
    if (out == nullptr) return false;
    out[0] = '\0';
    if (rootLength != nullptr) *rootLength = 0;
    if (path == nullptr) return false;
    std::string full;
    size_t root = 0;
    if (HasDriveColon(path)) {
        full = path;
    } else if (StartsWithSeparator(path)) {
        if (!s_rootPath.usable) return false;
        full = std::string(s_rootPath.text) + path;
        root = std::strlen(s_rootPath.text);
    } else if (!s_ioPath.usable) {
        return false;
    } else if (HasDriveColon(s_ioPath.text)) {
        full = std::string(s_ioPath.text) + path;
    } else {
        if (!s_rootPath.usable) return false;
        full = s_rootPath.text;
        // Measured before a separator is added. Root "C:\game", IO path "data\" and path ".\a.txt"
        // give "C:\game\data\a.txt" with a root length of 7.
        root = full.size();
        if (!StartsWithSeparator(s_ioPath.text)) full += '\\';
        full += s_ioPath.text;
        if (path[0] == '.' && IsSeparator(path[1])) path += 2;
        full += path;
    }
    if (!CopyOut(out, full)) return false;
    if (rootLength != nullptr) *rootLength = root;
    return true;
}

bool ComposeIOPackPath(char* out, const char* path) {
    if (out == nullptr) return false;
    out[0] = '\0';
    if (path == nullptr) return false;
    std::string pack;
    if (StartsWithSeparator(path)) {
        // A leading separator means the name is already complete: it is dropped and the IO path is
        // not used.
        pack = path + 1;
    } else {
        if (!s_ioPath.usable) return false;
        pack = std::string(s_ioPath.text) + path;
    }
    CollapseIOPath(&pack);
    LowerAscii(&pack);
    return CopyOut(out, pack);
}

bool GetIORootPathText(std::string* out) {
    if (!s_rootPath.usable) return false;
    out->assign(s_rootPath.text);
    return true;
}

extern "C" TESSERA_API void g_SetIORootPath(const char* path) {
    NoThrow([&] {
        std::string root;
        if (path != nullptr) {
            root = path;
        } else if (!platform::GetCurrentDirectory(&root)) {
            // An unknown current directory disables the root, so paths that need it fail instead
            // of using the previous one.
            s_rootPath.text[0] = '\0';
            s_rootPath.usable = false;
            return;
        }
        // Composition supplies the separator after the root, so "C:\game\" is stored as "C:\game".
        if (!root.empty() && IsSeparator(root.back())) root.pop_back();
        Store(&s_rootPath, root);
    });
}

extern "C" TESSERA_API void g_GetIORootPath(char* out) { CopySetting(out, s_rootPath); }

// Stores "\data" as "data\": the composers append a file name directly, so a nonempty value must
// end in a separator. Null keeps the current setting.
extern "C" TESSERA_API void g_SetIOPathFile(const char* path) {
    NoThrow([&] {
        if (path == nullptr) return;
        if (StartsWithSeparator(path)) ++path;
        std::string io = path;
        if (!io.empty() && !IsSeparator(io.back())) io += '\\';
        CollapseIOPath(&io);
        Store(&s_ioPath, io);
    });
}

extern "C" TESSERA_API void g_GetIOFilePath(char* out) { CopySetting(out, s_ioPath); }

extern "C" TESSERA_API void g_GetIOFullPath(char* out, const char* path) {
    // No result is returned; failure shows as an empty string in out.
    NoThrow([&] { ComposeIOFullPath(out, path); });
}

extern "C" TESSERA_API char* g_GetIOPath(char* out, const char* path) {
    return NoThrow(static_cast<char*>(nullptr),
                   [&]() -> char* { return ComposeIOPackPath(out, path) ? out : nullptr; });
}

extern "C" TESSERA_API char* g_GetIOPackPath(char* out, const char* path) {
    return NoThrow(static_cast<char*>(nullptr), [&]() -> char* { return g_GetIOPath(out, path); });
}

// Creates the directories of a path level by level below the root; the IO path plays no part. With
// isFile nonzero the last component is taken for a file name and not created.
extern "C" TESSERA_API void g_CreateIOPath(const char* path, int isFile) {
    NoThrow([&] {
        if (path == nullptr || path[0] == '\0') return;
        std::string target;
        size_t start = 0;
        size_t root = 0;  // the root is taken as given; every level below it is reused in its case
        if (HasDriveColon(path)) {
            target = path;
            // In "C:\a\b" index 4 is the first place a separator can end a directory name, so the
            // drive root itself is never created.
            start = 4;
            if (target.size() < start) return;
        } else {
            if (!s_rootPath.usable) return;
            target = s_rootPath.text;
            root = target.size();
            // Skips the separator right after the root. Root "C:\game" and path "a\b\c.txt" make
            // "C:\game\a" and then "C:\game\a\b".
            start = root + 1;
            if (!StartsWithSeparator(path)) target += '\\';
            target += path;
        }
        if (target.size() > kDirectoryChainMaxLength) return;
        for (size_t i = start; i < target.size(); ++i) {
            // Existing levels and failures are passed over: the next level may still be made.
            if (target[i] == '\\') CPathResolver::MakeDirectory(target.substr(0, i).c_str(), root);
        }
        if (isFile == 0) CPathResolver::MakeDirectory(target.c_str(), root);
    });
}

extern "C" TESSERA_API int g_IOFileExists(const char* path) {
    return NoThrow(0, [&]() -> int {
        if (path == nullptr || path[0] == '\0') return 0;
        // The pack is asked before the disk, the reverse of g_OpenFile; a hit in either gives 1,
        // so the order does not change the answer.
        if (PackListLoaded()) {
            SPackFileInfo info;
            if (PackLookupByName(path, &info)) {
                // Only existence matters here, so any cache reference the lookup took is given
                // back at once.
                PackReleaseInfo(&info);
                return 1;
            }
        }
        char full[kIOPathBufferSize];
        size_t root = 0;
        if (!ComposeIOFullPath(full, path, &root)) return 0;
        platform::SFileStatus status;
        // A directory of that name counts as no file.
        return CPathResolver::GetFileStatus(full, root, &status) && !status.isDirectory ? 1 : 0;
    });
}
