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

bool Settled(const platform::SDirectoryStamp& stamp, int64_t listedAt) {
    const int64_t changed = stamp.seconds * 1000000000 + stamp.nanoseconds;
    const int64_t margin = stamp.nanoseconds == 0 ? kCoarseSettleNanoseconds : kSettleNanoseconds;
    return listedAt - changed >= margin;
}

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

CDirectoryNameCache::EResult CDirectoryNameCache::Find(const std::string& directory,
                                                       const char* name, size_t length,
                                                       std::string* real) {
    platform::SDirectoryStamp stamp;
    if (!platform::GetDirectoryStamp(directory.c_str(), &stamp)) return EResult::kNoDirectory;
    {
        std::shared_lock<std::shared_mutex> read(m_lock);
        auto held = m_listings.find(directory);
        if (held != m_listings.end() && held->second->trusted && held->second->stamp == stamp) {
            return Answer(held->second->names, name, length, real);
        }
    }
    // Taken before the listing: any change after it stamps a later time.
    const int64_t listedAt = platform::WallClockNanoseconds();
    std::vector<std::string> names;
    if (!platform::ListNames(directory.c_str(), &names)) return EResult::kNoDirectory;
    auto listing = std::make_unique<SListing>(directory, stamp, names, Settled(stamp, listedAt));
    const EResult result = Answer(listing->names, name, length, real);
    Store(std::move(listing));
    return result;
}

CDirectoryNameCache::EResult CDirectoryNameCache::PeekExact(std::string_view directory,
                                                            const char* name,
                                                            size_t length) const {
    std::shared_lock<std::shared_mutex> read(m_lock);
    auto held = m_listings.find(directory);
    if (held == m_listings.end()) return EResult::kNoDirectory;
    const char* found = held->second->names.Find(name, length);
    return found != nullptr && std::char_traits<char>::compare(found, name, length) == 0
               ? EResult::kFound
               : EResult::kMissing;
}

void CDirectoryNameCache::Forget(std::string_view directory) {
    std::unique_lock<std::shared_mutex> write(m_lock);
    auto held = m_listings.find(directory);
    if (held == m_listings.end()) return;
    m_bytes -= BytesOf(*held->second);
    m_listings.erase(held);
}

void CDirectoryNameCache::Clear() {
    std::unique_lock<std::shared_mutex> write(m_lock);
    m_listings.clear();
    m_bytes = 0;
}

size_t CDirectoryNameCache::MemoryBytes() const {
    std::shared_lock<std::shared_mutex> read(m_lock);
    return m_bytes + m_listings.bucket_count() * sizeof(void*);
}

size_t CDirectoryNameCache::BytesOf(const SListing& listing) {
    // The map's node: the key, the owner pointer, the hash and the link.
    constexpr size_t kNodeBytes = sizeof(std::string_view) + 3 * sizeof(void*);
    return sizeof(SListing) + listing.path.capacity() + listing.names.MemoryBytes() -
           sizeof(CDirectoryNames) + kNodeBytes;
}

void CDirectoryNameCache::Store(std::unique_ptr<SListing> listing) {
    const size_t bytes = BytesOf(*listing);
    if (bytes > kBudgetBytes) return;
    std::unique_lock<std::shared_mutex> write(m_lock);
    auto held = m_listings.find(listing->path);
    if (held != m_listings.end()) {
        m_bytes -= BytesOf(*held->second);
        m_listings.erase(held);
    }
    if (m_bytes + bytes > kBudgetBytes) {
        m_listings.clear();
        m_bytes = 0;
    }
    const std::string_view key = listing->path;
    m_listings.emplace(key, std::move(listing));
    m_bytes += bytes;
}
