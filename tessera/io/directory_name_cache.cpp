/*
 * Resolves a name within a directory from a remembered listing, and lists the directory again when
 * its stamp has changed or the listing was made too soon after a change. Find is the checked path:
 * stamp, held listing under a shared lock, else a new listing passed to Store. Listed and Predict
 * answer from memory alone, Predict from small bit summaries that Find fills after a fold or a
 * miss. m_lock guards the listings and m_summaryLock the summary writers; where both are held,
 * m_lock is taken first.
 */
#include "io/directory_name_cache.h"

#include <mutex>
#include <new>

namespace {

// How long after a directory's last change its listing is trusted. File
// systems stamp times from a clock that advances by whole ticks (a few
// milliseconds), so two changes in one tick can leave the same time; a
// listing made a safe margin after the stamped time has seen every change
// that stamp stands for. Whole-second stamps come from file systems that
// keep no finer time (FAT keeps two seconds).
constexpr int64_t kSettleNanoseconds = 50 * 1000 * 1000;
constexpr int64_t kCoarseSettleNanoseconds = int64_t{2} * 1000 * 1000 * 1000;

// A change stamped 20 ms into a second is settled for a listing begun at 70 ms, but not for one
// begun at 60 ms. A stamp later than the clock gives a negative age, so that listing stays
// untrusted.
bool Settled(const platform::SDirectoryStamp& stamp, int64_t listedAt) {
    const int64_t changed = stamp.seconds * 1000000000 + stamp.nanoseconds;
    const int64_t margin = stamp.nanoseconds == 0 ? kCoarseSettleNanoseconds : kSettleNanoseconds;
    return listedAt - changed >= margin;
}

// Copies the name out, as found points into the listing's own text, which may go once the lock is
// released. A miss leaves *real untouched.
CDirectoryNameCache::EResult Answer(const CDirectoryNames& names, const char* name, size_t length,
                                    std::string* real) {
    const char* found = names.Find(name, length);
    if (found == nullptr) return CDirectoryNameCache::EResult::kMissing;
    real->assign(found, length);
    return CDirectoryNameCache::EResult::kFound;
}

}  // namespace

CDirectoryNameCache& CDirectoryNameCache::Instance() {
    // Never destroyed: a thread still resolving while the process exits finds it whole.
    static CDirectoryNameCache* cache = new CDirectoryNameCache();
    return *cache;
}

CDirectoryNameCache::CDirectoryNameCache(size_t budgetBytes)
    : m_budget(budgetBytes), m_summaries(new SExactSummary[kSummaries]) {}

CDirectoryNameCache::EResult CDirectoryNameCache::Find(const std::string& directory,
                                                       uint64_t directoryHash, const char* name,
                                                       size_t length, std::string* real) {
    // Read before the names: a change between the two leaves the old stamp on the new listing, so
    // the next lookup sees a mismatch and lists again.
    platform::SDirectoryStamp stamp;
    if (!platform::GetDirectoryStamp(directory.c_str(), &stamp)) return EResult::kNoDirectory;
    {
        std::shared_lock<std::shared_mutex> read(m_lock);
        auto held = m_listings.find(directory);
        if (held != m_listings.end() && held->second->trusted && held->second->stamp == stamp) {
            const EResult result = Answer(held->second->names, name, length, real);
            // A summary is made only when the disk spelling differs or nothing matched; an exact
            // hit gains nothing from one.
            if (result != EResult::kFound || real->compare(0, length, name, length) != 0) {
                Summarise(directoryHash, held->second->names, false);
            }
            return result;
        }
    }
    // Taken before the listing: any change after it stamps a later time.
    const int64_t listedAt = platform::WallClockNanoseconds();
    std::vector<std::string> names;
    if (!platform::ListNames(directory.c_str(), &names)) return EResult::kNoDirectory;
    auto listing = std::make_unique<SListing>(directory, stamp, names, Settled(stamp, listedAt));
    const EResult result = Answer(listing->names, name, length, real);
    Store(std::move(listing), directoryHash,
          result != EResult::kFound || real->compare(0, length, name, length) != 0);
    return result;
}

CDirectoryNameCache::EResult CDirectoryNameCache::Listed(std::string_view directory,
                                                         const char* name, size_t length) const {
    std::shared_lock<std::shared_mutex> read(m_lock);
    auto held = m_listings.find(directory);
    if (held == m_listings.end()) return EResult::kNoDirectory;
    const char* found = held->second->names.Find(name, length);
    // The names' Find may return a spelling that differs in case, so the bytes are compared again;
    // a fold counts as kMissing here.
    return found != nullptr && std::char_traits<char>::compare(found, name, length) == 0
               ? EResult::kFound
               : EResult::kMissing;
}

CDirectoryNameCache::EResult CDirectoryNameCache::Predict(uint64_t directoryHash, const char* name,
                                                          size_t length) const {
    const SExactSummary& summary = SummaryFor(directoryHash);
    // Setting the low bit keeps a key from being 0, the empty mark. It confuses no two
    // directories, since hashes that differ in that bit fall into different slots.
    if (summary.directory.load(std::memory_order_acquire) != (directoryHash | 1)) {
        return EResult::kNoDirectory;
    }
    const uint32_t bit = ExactBit(name, length);
    const uint64_t word = summary.bits[bit / 64].load(std::memory_order_relaxed);
    // A set bit may come from another name that hashes alike, so kFound means only maybe.
    return (word >> (bit % 64)) & 1 ? EResult::kFound : EResult::kMissing;
}

uint64_t CDirectoryNameCache::KeyHash(std::string_view directory) {
    uint64_t hash = kKeyHashSeed;
    for (const char c : directory) hash = KeyHashStep(hash, c);
    return hash;
}

uint32_t CDirectoryNameCache::ExactBit(const char* name, size_t length) {
    uint32_t hash = 2166136261u;
    for (size_t i = 0; i < length; ++i) {
        hash ^= static_cast<unsigned char>(name[i]);
        hash *= 16777619u;
    }
    return (hash ^ (hash >> 16)) % SExactSummary::kBits;
}

void CDirectoryNameCache::Summarise(uint64_t hash, const CDirectoryNames& names, bool refresh) {
    SExactSummary& summary = SummaryFor(hash);
    const uint64_t key = hash | 1;
    if (!refresh && summary.directory.load(std::memory_order_acquire) == key) return;
    // Built aside, so m_summaryLock is held only while the finished words are copied.
    uint64_t bits[SExactSummary::kBits / 64] = {};
    for (size_t i = 0; i < names.Count(); ++i) {
        size_t length = 0;
        const char* name = names.NameAt(i, &length);
        const uint32_t bit = ExactBit(name, length);
        bits[bit / 64] |= uint64_t{1} << (bit % 64);
    }
    std::lock_guard<std::mutex> writer(m_summaryLock);
    summary.directory.store(0, std::memory_order_release);
    for (size_t w = 0; w < SExactSummary::kBits / 64; ++w) {
        summary.bits[w].store(bits[w], std::memory_order_relaxed);
    }
    // The key goes in last with release, so a reader that acquires it also sees the words stored
    // before it.
    summary.directory.store(key, std::memory_order_release);
}

void CDirectoryNameCache::Unsummarise(uint64_t hash) {
    SExactSummary& summary = SummaryFor(hash);
    if (summary.directory.load(std::memory_order_relaxed) != (hash | 1)) return;
    std::lock_guard<std::mutex> writer(m_summaryLock);
    // Checked again under the lock, as another writer may have given the slot to a different
    // directory meanwhile.
    if (summary.directory.load(std::memory_order_relaxed) == (hash | 1)) {
        summary.directory.store(0, std::memory_order_release);
    }
}

void CDirectoryNameCache::Forget(std::string_view directory) {
    // Until a lookup summarises it again, the hint is "try the exact path".
    Unsummarise(KeyHash(directory));
    std::unique_lock<std::shared_mutex> write(m_lock);
    auto held = m_listings.find(directory);
    if (held == m_listings.end()) return;
    // Counted off while the listing still exists; erase destroys it, along with the path its key
    // views.
    m_bytes -= BytesOf(*held->second);
    m_listings.erase(held);
}

void CDirectoryNameCache::Clear() {
    {
        std::lock_guard<std::mutex> writer(m_summaryLock);
        for (size_t i = 0; i < kSummaries; ++i) {
            m_summaries[i].directory.store(0, std::memory_order_release);
        }
    }
    std::unique_lock<std::shared_mutex> write(m_lock);
    m_listings.clear();
    m_bytes = 0;
}

size_t CDirectoryNameCache::MemoryBytes() const {
    std::shared_lock<std::shared_mutex> read(m_lock);
    return sizeof(*this) + kSummaries * sizeof(SExactSummary) + m_bytes +
           m_listings.bucket_count() * sizeof(void*);
}

size_t CDirectoryNameCache::BytesOf(const SListing& listing) {
    // The map's node: the key, the owner pointer, the hash and the link.
    constexpr size_t kNodeBytes = sizeof(std::string_view) + 3 * sizeof(void*);
    // MemoryBytes includes the CDirectoryNames object itself, which sizeof(SListing) already
    // counts, so it is taken off once. A held listing does not change, so the amount added for it
    // is the amount later subtracted.
    return sizeof(SListing) + listing.path.capacity() + listing.names.MemoryBytes() -
           sizeof(CDirectoryNames) + kNodeBytes;
}

void CDirectoryNameCache::Store(std::unique_ptr<SListing> listing, uint64_t hash, bool summarise) {
    const size_t bytes = BytesOf(*listing);
    if (bytes > m_budget) return;
    std::unique_lock<std::shared_mutex> write(m_lock);
    auto held = m_listings.find(listing->path);
    // The old entry must go first: emplace keeps an existing key and would drop the new listing.
    if (held != m_listings.end()) {
        m_bytes -= BytesOf(*held->second);
        m_listings.erase(held);
    }
    if (m_bytes + bytes > m_budget) {
        m_listings.clear();
        m_bytes = 0;
    }
    // A summary made from the listing this one replaces is made anew.
    if (summarise || SummaryFor(hash).directory.load(std::memory_order_relaxed) == (hash | 1)) {
        Summarise(hash, listing->names, true);
    }
    // Viewed before the move: the SListing stays at its heap address, so the key remains valid
    // when the pointer changes owner.
    const std::string_view key = listing->path;
    m_listings.emplace(key, std::move(listing));
    m_bytes += bytes;
}
