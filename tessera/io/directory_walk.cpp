// The directory walk: depth first, in listing order, through the process's
// current directory, reporting each entry to the game's callback.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <tessera/io.h>

#include "io/exception_guard.h"
#include "io/io_paths.h"
#include "io/path_resolver.h"
#include "io/platform_files.h"

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

void LowerAscii(std::string* text) {
    for (char& c : *text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
}

// One directory being listed. A type of this file, so that the containers of
// it stay private to the library.
struct SListedDirectory {
    std::string path;
    bool operator==(const std::string& other) const { return path == other; }
};

class CDirectoryWalk {
public:
    CDirectoryWalk(DirectoryWalkCallback callback, void* user, unsigned int flags)
        : m_callback(callback), m_user(user), m_flags(flags) {}

    // The root's absolute form, taken before the walk moves the current directory.
    void SetRoot() {
        std::string root;
        if (!GetIORootPathText(&root)) return;
        if (root.empty()) {
            // Full paths under an empty root start at the file-system root.
            m_root = "/";
            m_rootKnown = true;
            return;
        }
        m_rootKnown = platform::ResolveRealPath(root.c_str(), &m_root);
    }

    void Walk(const std::string& base, const std::string& name);

private:
    bool Has(unsigned int flag) const { return (m_flags & flag) != 0; }
    int Report(int kind, const platform::SDirectoryEntry& entry, const std::string& directory);
    std::string DirectoryText(const std::string& directory) const;

    DirectoryWalkCallback m_callback;
    void* m_user;
    unsigned int m_flags;
    bool m_rootKnown = false;
    std::string m_root;
    // The directories being listed, outermost first: a link back to one of
    // them is not walked again.
    std::vector<SListedDirectory> m_chain;
};

void CDirectoryWalk::Walk(const std::string& base, const std::string& name) {
    std::string path = base;
    if (path.empty() || !IsSeparator(path.back())) path += '\\';
    path += name;
    if (!platform::SetCurrentDirectory(path.c_str())) return;
    std::string current;
    std::vector<platform::SDirectoryEntry> entries;
    const bool listed = platform::GetCurrentDirectory(&current) &&
                        std::find(m_chain.begin(), m_chain.end(), current) == m_chain.end() &&
                        platform::ListDirectory(".", &entries);
    if (listed) {
        m_chain.push_back({current});
        for (const platform::SDirectoryEntry& entry : entries) {
            if (entry.name == "." || entry.name == "..") continue;
            if (!entry.status.isDirectory) {
                if (Report(IO_WALK_KIND_FILE, entry, current) == 0) break;
                continue;
            }
            if (Has(IO_WALK_REPORT_DIRS) && !Has(IO_WALK_DIRS_AFTER) &&
                Report(IO_WALK_KIND_DIR, entry, current) == 0) {
                break;
            }
            if (!Has(IO_WALK_NO_DESCEND)) Walk(current, entry.name);
            if (Has(IO_WALK_REPORT_DIRS) && Has(IO_WALK_DIRS_AFTER) &&
                Report(IO_WALK_KIND_DIR, entry, current) == 0) {
                break;
            }
        }
        m_chain.pop_back();
    }
    platform::SetCurrentDirectory(base.c_str());
}

// The directory part of a reported path: relative to the root (starting with
// '\', in the game's spelling) when the directory lies under the root, else
// the directory in full, as the system spells it.
std::string CDirectoryWalk::DirectoryText(const std::string& directory) const {
    if (Has(IO_WALK_FULL_PATH) || !m_rootKnown) return directory;
    std::string relative;
    if (m_root == "/") {
        relative = directory == "/" ? "" : directory;
    } else if (directory == m_root) {
        relative.clear();
    } else if (directory.compare(0, m_root.size(), m_root) == 0 &&
               directory[m_root.size()] == '/') {
        relative = directory.substr(m_root.size());
    } else {
        return directory;
    }
    std::replace(relative.begin(), relative.end(), '/', '\\');
    return relative;
}

int CDirectoryWalk::Report(int kind, const platform::SDirectoryEntry& entry,
                           const std::string& directory) {
    const bool bare =
        kind == IO_WALK_KIND_FILE ? Has(IO_WALK_FILE_BARE_NAME) : Has(IO_WALK_DIR_BARE_NAME);
    std::string text = bare ? entry.name : DirectoryText(directory) + '\\' + entry.name;
    if (!Has(IO_WALK_KEEP_CASE)) LowerAscii(&text);
    if (!Has(IO_WALK_FIND_RECORD)) return m_callback(kind, const_cast<char*>(text.c_str()), m_user);

    SFindRecord record = {};
    record.attributes = entry.status.isDirectory ? IO_ATTR_DIRECTORY : IO_ATTR_FILE;
    record.creationTime = entry.status.creationTime;
    record.accessTime = entry.status.accessTime;
    record.writeTime = entry.status.writeTime;
    record.size =
        entry.status.size > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(entry.status.size);
    const size_t nameLength = std::min(entry.name.size(), sizeof(record.name) - 1);
    std::memcpy(record.name, entry.name.data(), nameLength);
    record.name[nameLength] = '\0';
    SDirectoryWalkItem item = {text.c_str(), &record};
    return m_callback(kind, &item, m_user);
}

}  // namespace

extern "C" TESSERA_API void g_AttackDirectoryWorking(const char* directory,
                                                     DirectoryWalkCallback callback, void* user,
                                                     unsigned int flags) {
    NoThrow([&] {
        if (directory == nullptr || callback == nullptr) return;
        std::string remembered;
        if (!platform::GetCurrentDirectory(&remembered)) return;
        char full[kIOPathBufferSize];
        size_t root = 0;
        if (!ComposeIOFullPath(full, directory, &root)) return;
        // The directory in whatever case it has; names below it are reported as on disk.
        std::string start;
        if (!CPathResolver::FindExisting(full, root, &start)) return;
        // The directory the game had is restored however the walk ends.
        struct SRestore {
            const std::string& directory;
            ~SRestore() { platform::ReturnToDirectory(directory); }
        } restore{remembered};
        CDirectoryWalk walk(callback, user, flags);
        walk.SetRoot();
        walk.Walk(start, "");
    });
}
