#include "io/path_resolver.h"

#include <atomic>
#include <new>

#include "io/directory_name_cache.h"

namespace {

std::atomic<bool> s_folding{true};

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// The cache's key for the directory that the first length bytes of osPath
// name: without trailing separators; "." for nothing, "/" for the top.
std::string DirectoryKey(const std::string& osPath, size_t length) {
    size_t end = length;
    while (end > 1 && osPath[end - 1] == '/') --end;
    if (end == 0) return ".";
    return osPath.substr(0, end);
}

std::string ParentKey(const std::string& osPath) {
    size_t end = osPath.size();
    while (end > 0 && osPath[end - 1] == '/') --end;  // a trailing separator
    while (end > 0 && osPath[end - 1] != '/') --end;  // the last component
    return DirectoryKey(osPath, end);
}

bool IsDotName(const char* name, size_t length) {
    return (length == 1 && name[0] == '.') || (length == 2 && name[0] == '.' && name[1] == '.');
}

// The hash of each directory's cache key (CDirectoryNameCache::KeyHash), taken
// a byte at a time as a path is walked: the key is the path up to a component,
// in the system's spelling, without trailing separators; "." for nothing, "/"
// for the top.
class CKeyHasher {
public:
    void Take(char c) {
        if (c == '\\') c = '/';
        m_running = CDirectoryNameCache::KeyHashStep(m_running, c);
        if (c != '/') {
            m_key = m_running;
            m_named = true;
        } else {
            m_rooted = true;
        }
    }
    void Take(const char* text, size_t length) {
        for (size_t i = 0; i < length; ++i) Take(text[i]);
    }
    uint64_t Directory() const {
        return m_named ? m_key : CDirectoryNameCache::KeyHash(m_rooted ? "/" : ".");
    }

private:
    uint64_t m_running = CDirectoryNameCache::kKeyHashSeed;
    uint64_t m_key = CDirectoryNameCache::kKeyHashSeed;
    bool m_named = false;
    bool m_rooted = false;
};

struct SFolded {
    std::string path;        // system spelling
    bool whole = false;      // every component was found
    bool unchecked = false;  // some exact name came from a listing not checked since
};

// The path with each component after fixed replaced by the name it matches on
// disk. From the first component that matches nothing, the rest stays as given.
//
// Quick (for reads): a component that the directory's listing, as last made,
// holds spelled exactly is taken without checking that listing against the
// disk. Nothing a directory gained since can beat an exact name, and the name
// is confirmed by the next checked lookup below it (which examines the path
// through it) or by the operation on the result; until then the result is
// marked unchecked, and a caller that fails on it folds again in full.
SFolded Fold(const std::string& osPath, size_t fixed, bool quick) {
    CDirectoryNameCache& cache = CDirectoryNameCache::Instance();
    SFolded folded;
    folded.path.reserve(osPath.size());
    folded.path.assign(osPath, 0, fixed);
    CKeyHasher hasher;
    hasher.Take(folded.path.data(), fixed);
    std::string real, directory;
    size_t i = fixed;
    while (i < osPath.size()) {
        if (osPath[i] == '/') {
            folded.path += '/';
            hasher.Take('/');
            ++i;
            continue;
        }
        size_t end = osPath.find('/', i);
        if (end == std::string::npos) end = osPath.size();
        const char* name = osPath.data() + i;
        const size_t length = end - i;
        i = end;
        if (IsDotName(name, length)) {
            folded.path.append(name, length);
            hasher.Take(name, length);
            continue;
        }
        directory = DirectoryKey(folded.path, folded.path.size());
        const uint64_t directoryHash = hasher.Directory();
        // (The hint first: where it knows the exact name is absent, the listing need not be asked.)
        if (quick &&
            cache.Predict(directoryHash, name, length) != CDirectoryNameCache::EResult::kMissing &&
            cache.Listed(directory, name, length) == CDirectoryNameCache::EResult::kFound) {
            folded.path.append(name, length);
            hasher.Take(name, length);
            folded.unchecked = true;
            continue;
        }
        const CDirectoryNameCache::EResult found =
            cache.Find(directory, directoryHash, name, length, &real);
        if (found != CDirectoryNameCache::EResult::kNoDirectory) folded.unchecked = false;
        if (found != CDirectoryNameCache::EResult::kFound) {
            folded.path.append(name, osPath.data() + osPath.size() - name);
            return folded;
        }
        folded.path += real;
        hasher.Take(real.data(), real.size());
    }
    folded.whole = true;
    return folded;
}

// From the cache's hints alone, without a lock or a system call: whether some
// component below the fixed part is known to be absent, as spelled, from its
// directory. Such a path skips the exact attempt; the checked answer of the
// fold still puts exact names first, so the result is the same, only a
// failing open is saved (for a packed file, say, that has no loose copy).
bool KnownNotExact(const char* path, size_t fixed) {
    CKeyHasher hasher;
    hasher.Take(path, fixed);
    size_t i = fixed;
    while (true) {
        while (IsSeparator(path[i])) hasher.Take(path[i++]);
        size_t end = i;
        while (path[end] != '\0' && !IsSeparator(path[end])) ++end;
        if (end == i || IsDotName(path + i, end - i)) return false;
        if (CDirectoryNameCache::Instance().Predict(hasher.Directory(), path + i, end - i) ==
            CDirectoryNameCache::EResult::kMissing) {
            return true;
        }
        if (path[end] == '\0') return false;
        hasher.Take(path + i, end - i);
        i = end;
    }
}

// Runs attempt(path) on the path as spelled, then on its folded form when the
// first failed for want of the file. attempt returns true on success. On
// failure the thread's last error is the attempt's, or "no such file" when
// nothing matched.
template <typename Attempt>
bool Resolve(const char* path, size_t fixed, Attempt attempt) {
    if (path == nullptr) return false;
    if (!s_folding.load(std::memory_order_relaxed)) return attempt(path);
    const bool tryExact = !KnownNotExact(path, fixed);
    if (tryExact) {
        if (attempt(path)) return true;
        if (!platform::LastErrorWasNotFound()) return false;
    }
    try {
        const std::string osPath = platform::ToOsPath(path);
        bool exactTried = tryExact;
        for (const bool quick : {true, false}) {
            const SFolded folded = Fold(osPath, fixed, quick);
            const bool isExact = folded.path == osPath;
            if (folded.whole && !(isExact && exactTried)) {
                if (attempt(folded.path.c_str())) return true;
                if (!platform::LastErrorWasNotFound()) return false;
                exactTried = exactTried || isExact;
            }
            if (!folded.unchecked) break;
        }
        platform::SetLastErrorNotFound();
        return false;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// The path to create at: the exact one when it exists, else its folded form,
// whose missing components keep the case given. *existed tells which.
std::string CreationTarget(const char* path, size_t fixed, bool* existed) {
    std::string osPath = platform::ToOsPath(path);
    platform::SFileStatus status;
    *existed = platform::GetFileStatus(osPath.c_str(), &status);
    if (*existed) return osPath;
    SFolded folded = Fold(osPath, fixed, false);
    *existed = folded.whole;
    return std::move(folded.path);
}

size_t Clamp(const char* path, size_t fixed) {
    size_t length = 0;
    while (length < fixed && path[length] != '\0') ++length;
    return length;
}

}  // namespace

FILE* CPathResolver::OpenStream(const char* path, size_t fixedLength, const char* mode) {
    if (path == nullptr || mode == nullptr) return nullptr;
    fixedLength = Clamp(path, fixedLength);
    FILE* stream = nullptr;
    if (mode[0] == 'r') {
        Resolve(path, fixedLength, [&](const char* p) {
            stream = platform::OpenStream(p, mode);
            return stream != nullptr;
        });
        return stream;
    }
    if (!s_folding.load(std::memory_order_relaxed)) return platform::OpenStream(path, mode);
    try {
        bool existed = false;
        const std::string target = CreationTarget(path, fixedLength, &existed);
        stream = platform::OpenStream(target.c_str(), mode);
        if (stream != nullptr && !existed) {
            CDirectoryNameCache::Instance().Forget(ParentKey(target));
        }
    } catch (const std::bad_alloc&) {
        if (stream != nullptr) std::fclose(stream);
        return nullptr;
    }
    return stream;
}

bool CPathResolver::GetFileStatus(const char* path, size_t fixedLength,
                                  platform::SFileStatus* status) {
    if (path == nullptr || status == nullptr) return false;
    return Resolve(path, Clamp(path, fixedLength),
                   [&](const char* p) { return platform::GetFileStatus(p, status); });
}

bool CPathResolver::RemoveFile(const char* path, size_t fixedLength) {
    if (path == nullptr) return false;
    return Resolve(path, Clamp(path, fixedLength), [](const char* p) {
        if (!platform::RemoveFile(p)) return false;
        try {
            CDirectoryNameCache::Instance().Forget(ParentKey(platform::ToOsPath(p)));
        } catch (const std::bad_alloc&) {
            CDirectoryNameCache::Instance().Clear();
        }
        return true;
    });
}

bool CPathResolver::MakeDirectory(const char* path, size_t fixedLength) {
    if (path == nullptr) return false;
    if (!s_folding.load(std::memory_order_relaxed)) return platform::MakeDirectory(path);
    try {
        bool existed = false;
        const std::string target = CreationTarget(path, Clamp(path, fixedLength), &existed);
        if (existed || !platform::MakeDirectory(target.c_str())) return false;
        CDirectoryNameCache::Instance().Forget(ParentKey(target));
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

int CPathResolver::OpenReadOnly(const char* path, size_t fixedLength) {
    if (path == nullptr) return -1;
    int descriptor = -1;
    Resolve(path, Clamp(path, fixedLength), [&](const char* p) {
        descriptor = platform::OpenReadOnly(p);
        return descriptor >= 0;
    });
    return descriptor;
}

bool CPathResolver::FindExisting(const char* path, size_t fixedLength, std::string* out) {
    if (path == nullptr || out == nullptr) return false;
    try {
        out->assign(path);
        platform::SFileStatus status;
        Resolve(path, Clamp(path, fixedLength), [&](const char* p) {
            if (!platform::GetFileStatus(p, &status)) return false;
            out->assign(p);
            return true;
        });
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

void CPathResolver::SetFolding(bool enabled) { s_folding.store(enabled); }
