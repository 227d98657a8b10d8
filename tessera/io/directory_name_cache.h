#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "io/directory_names.h"
#include "io/platform_files.h"

// Per directory, its names as last listed, so that a path spelled in another
// letter case resolves without listing the directory again. Filled on first
// use. Every checked answer (Find) first compares the directory's identity and
// its modification time to the nanosecond, so a name another process added or
// removed is seen at the next lookup; a listing made while the directory's
// time was still within one timestamp tick of the clock is not trusted (a
// change in that same tick would keep the time), and is made again on its
// next use. Thread-safe.
//
// Bounded: the listings held take at most the budget (names, their index and
// the directory paths; a name of 12 bytes costs about 30), 16 MiB unless the
// constructor is told otherwise, beside a fixed 32 KB of hints. A directory
// whose listing alone is larger is listed again for each lookup; when a new
// listing does not fit beside the others, the cache empties and fills again
// from use.
class CDirectoryNameCache {
public:
    static constexpr size_t kBudgetBytes = size_t{16} << 20;

    enum class EResult {
        kNoDirectory,  // not a directory that can be listed (Listed, Predict: nothing known)
        kMissing,
        kFound,
    };

    // The process's one cache.
    static CDirectoryNameCache& Instance();

    explicit CDirectoryNameCache(size_t budgetBytes = kBudgetBytes);
    CDirectoryNameCache(const CDirectoryNameCache&) = delete;
    CDirectoryNameCache& operator=(const CDirectoryNameCache&) = delete;

    // Looks name up in the directory at path (system spelling, '/'): kFound
    // with *real set to the name on disk (the exact spelling when present,
    // else the first in byte order equal to it ignoring ASCII case).
    // directoryHash is KeyHash(directory).
    EResult Find(const std::string& directory, uint64_t directoryHash, const char* name,
                 size_t length, std::string* real);

    // Without a system call, from the listing as last made: whether it holds
    // name spelled exactly (kNoDirectory when there is no listing). Unchecked:
    // the caller confirms the answer against the disk.
    EResult Listed(std::string_view directory, const char* name, size_t length) const;

    // Without a lock or a system call: kMissing when the directory whose key
    // hashes to directoryHash (KeyHash) is known, from its last listing, not to
    // hold name spelled exactly; kFound when it may; kNoDirectory when nothing
    // is known. A hint only, kept for the directories where a lookup found no
    // exact name (a fold or a miss), so the usual answer touches one or two
    // cache lines.
    EResult Predict(uint64_t directoryHash, const char* name, size_t length) const;

    // The hash Predict takes, also computed a byte at a time (FNV-1a).
    static constexpr uint64_t kKeyHashSeed = 14695981039346656037ull;
    static uint64_t KeyHashStep(uint64_t hash, char c) {
        return (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    }
    static uint64_t KeyHash(std::string_view directory);

    // The library itself changed the directory: its listing is made again on next use.
    void Forget(std::string_view directory);

    void Clear();
    size_t MemoryBytes() const;

private:
    struct SListing {
        SListing(std::string directory, const platform::SDirectoryStamp& time,
                 const std::vector<std::string>& listed, bool settled)
            : path(std::move(directory)), stamp(time), trusted(settled), names(listed) {}
        std::string path;
        platform::SDirectoryStamp stamp;
        bool trusted;
        CDirectoryNames names;
    };

    // Which exact names one directory's listing has, as bits of their hashes.
    // Written under m_summaryLock, read without any lock: a reader that sees
    // it half rewritten only gets a weaker hint.
    struct alignas(64) SExactSummary {  // two cache lines, the key in the first
        static constexpr uint32_t kBits = 960;
        std::atomic<uint64_t> directory{0};  // KeyHash | 1 of the directory; 0 for none
        std::atomic<uint64_t> bits[kBits / 64] = {};
    };
    static constexpr size_t kSummaries = 256;  // by KeyHash

    static size_t BytesOf(const SListing& listing);
    static uint32_t ExactBit(const char* name, size_t length);
    SExactSummary& SummaryFor(uint64_t hash) const { return m_summaries[hash % kSummaries]; }
    // Makes the summary for the directory unless it is there already (refresh: make it anew).
    void Summarise(uint64_t hash, const CDirectoryNames& names, bool refresh);
    void Unsummarise(uint64_t hash);
    // Keeps the listing; summarises it when asked or when its summary is held.
    void Store(std::unique_ptr<SListing> listing, uint64_t hash, bool summarise);

    mutable std::shared_mutex m_lock;
    // Keys view the path each listing holds.
    std::unordered_map<std::string_view, std::unique_ptr<SListing>> m_listings;
    const size_t m_budget;
    size_t m_bytes = 0;
    std::unique_ptr<SExactSummary[]> m_summaries;
    std::mutex m_summaryLock;  // one writer of the summaries at a time
};
