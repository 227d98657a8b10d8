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
// use. Every answer is checked first against the directory's identity and its
// modification time to the nanosecond, so a name another process added or
// removed is seen at the next lookup; a listing made while the directory's
// time was still within one timestamp tick of the clock is not trusted (a
// change in that same tick would keep the time), and is made again on its
// next use. Thread-safe.
//
// Bounded: the listings held take at most kBudgetBytes (names, their index
// and the directory paths; a name of 12 bytes costs about 30). A directory
// whose listing alone is larger is listed again for each lookup; when a new
// listing does not fit beside the others, the cache empties and fills again
// from use.
class CDirectoryNameCache {
public:
    static constexpr size_t kBudgetBytes = size_t{16} << 20;

    enum class EResult {
        kNoDirectory,  // not a directory that can be listed (Peek: not listed yet)
        kMissing,
        kFound,
    };

    // The process's one cache.
    static CDirectoryNameCache& Instance();

    explicit CDirectoryNameCache(size_t budgetBytes = kBudgetBytes) : m_budget(budgetBytes) {}
    CDirectoryNameCache(const CDirectoryNameCache&) = delete;
    CDirectoryNameCache& operator=(const CDirectoryNameCache&) = delete;

    // Looks name up in the directory at path (system spelling, '/'): kFound
    // with *real set to the name on disk (the exact spelling when present,
    // else the first in byte order equal to it ignoring ASCII case).
    EResult Find(const std::string& directory, const char* name, size_t length, std::string* real);

    // Without a system call, from the listing as it was last made: kMissing
    // when name is not there spelled exactly, kFound when it may be,
    // kNoDirectory when the directory has no listing. A hint only; Find gives
    // the answer. The directories asked about (the roots paths start from) are
    // summarised outside the lock, so the usual answer touches two cache lines.
    EResult PeekExact(std::string_view directory, const char* name, size_t length);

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
    // Written under the write lock (or the read lock, when first made), read
    // without any: a reader that sees it half rewritten only gets a weaker hint.
    struct SExactSummary {
        static constexpr uint32_t kBits = 1024;
        std::atomic<uint64_t> directory{0};  // KeyHash of the directory; 0 for none
        std::atomic<uint64_t> bits[kBits / 64] = {};
    };
    static constexpr size_t kSummaries = 4;  // by KeyHash

    static size_t BytesOf(const SListing& listing);
    static uint64_t KeyHash(std::string_view directory);
    static uint32_t ExactBit(const char* name, size_t length);
    void Summarise(SExactSummary* summary, uint64_t key, const CDirectoryNames& names);
    void Store(std::unique_ptr<SListing> listing);

    mutable std::shared_mutex m_lock;
    // Keys view the path each listing holds.
    std::unordered_map<std::string_view, std::unique_ptr<SListing>> m_listings;
    const size_t m_budget;
    size_t m_bytes = 0;
    SExactSummary m_summaries[kSummaries];
    std::mutex m_summaryLock;  // one writer of a summary at a time
};
