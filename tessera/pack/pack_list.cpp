/*
 * Keeps one global list of packs, finds entries in them by id and shares decoded content between
 * readers. Callers reach the list through a CPackListPin, whose count holds off deletion. AddPack
 * fills a slot beyond the published count and then raises the count, and a background job merges
 * the per-pack indexes into one table that lookups prefer once it is there. The index lock
 * serialises adding and merging, the data lock guards the cache, the retired records and the
 * scratch block, and where both are held the index lock is taken first. Where packs share an id,
 * the one loaded later wins.
 */
#include "pack/pack_list.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include <tessera/file_struct.h>
#include <tessera/io.h>
#include <tessera/name_hash.h>

#include "io/exception_guard.h"
#include "io/log_sink.h"
#include "io/path_resolver.h"
#include "io/platform_files.h"
#include "pack/thread_file.h"
#include "pack_kit/pack_source.h"

namespace {

constexpr uint32_t kPurgeIntervalMs = 120000;
constexpr int32_t kIdleCyclesPerPurgeCheck = 10;
constexpr uint32_t kScratchMinimum = 1048576;
constexpr uint32_t kContentSlack = 32;  // room past the decoded bytes for the reader
constexpr uint32_t kLastId = 4294967295u;

// The current pack list and the lock that guards the pointer (not the list).
std::mutex g_listGuard;
CPackList* g_list = nullptr;
// Touched only under g_listGuard. A new list gets a new number, which is how file infos and merge
// jobs left from a deleted list are told apart from those of the current one.
uint32_t g_lastGeneration = 0;

// Null for a zero count as well as for failure. The division undoes the multiplication to catch a
// product that wrapped 64 bits, and the second test keeps the cast to _Malloc's 32-bit size from
// cutting the value short.
void* AllocateArray(uint64_t count, uint64_t elementSize) {
    const uint64_t bytes = count * elementSize;
    if (count != 0 && bytes / count != elementSize) return nullptr;
    if (bytes == 0 || bytes > 0xFFFFFFFFu) return nullptr;
    return _Malloc(static_cast<uint32_t>(bytes));
}

bool SamePathIgnoringCase(const char* a, const char* b) {
    for (;; ++a, ++b) {
        char x = *a, y = *b;
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
        if (x == '\0') return true;
    }
}

// The entries must stand in ascending order of id. With ids 10, 20, 30, 40 and 30 wanted, the
// middle is first index 1 (20, too small), then index 2, a hit. A count of 0 makes high -1, so an
// empty pack's null array is never read.
SPackEntry* Bisect(SPackEntry* entries, int32_t count, uint32_t id) {
    int32_t low = 0, high = count - 1;
    while (low <= high) {
        const int32_t middle = low + (high - low) / 2;
        const uint32_t at = entries[middle].id;
        if (at == id) return &entries[middle];
        if (at < id) {
            low = middle + 1;
        } else {
            high = middle - 1;
        }
    }
    return nullptr;
}

// Compares addresses as integers and never reads through entry, so it can be asked about a pointer
// of unknown origin. The remainder test turns down an address inside the array that is not the
// start of an entry.
bool Contains(const SPackEntry* entries, int32_t count, const SPackEntry* entry) {
    const uintptr_t at = reinterpret_cast<uintptr_t>(entry);
    const uintptr_t begin = reinterpret_cast<uintptr_t>(entries);
    const uintptr_t end = reinterpret_cast<uintptr_t>(entries + count);
    return entries != nullptr && at >= begin && at < end && (at - begin) % sizeof(SPackEntry) == 0;
}

void OnPackEntry(uint32_t id, uint32_t offset, uint32_t size, int32_t method, uint32_t storedSize,
                 int32_t total, uint32_t extra) {
    // The callback has no context argument, so it finds the list through a pin of its own, nested
    // in the one AddPack's caller holds. The slot being filled is known from m_currentSlot.
    CPackListPin list;
    if (list) list->ReportEntry(id, offset, size, method, storedSize, total, extra);
}

// Runs on the loader; parameter names the pack list it was posted for, so a
// newer list is never touched by an older list's job.
void MergeJob(const char*, void* parameter, IBuffer*) {
    CPackListPin list;
    if (list &&
        list->Generation() == static_cast<uint32_t>(reinterpret_cast<uintptr_t>(parameter))) {
        list->BuildMergedIndex();
    }
}

}  // namespace

CPackListPin::CPackListPin() {
    std::lock_guard<std::mutex> guard(g_listGuard);
    m_list = g_list;
    // Counted while the guard is still held. Otherwise g_DeletePackList could unhook the list, see
    // no pins and free it between the read of the pointer and this increment.
    if (m_list != nullptr) m_list->m_pins.fetch_add(1, std::memory_order_acq_rel);
}

// Creates the list when there is none and pins it under the same guard. When a list exists
// already, reader and maxPacks are ignored and the existing list is pinned as it is.
CPackListPin::CPackListPin(IPackReader* reader, int maxPacks) {
    std::lock_guard<std::mutex> guard(g_listGuard);
    if (g_list == nullptr) {
        void* memory = _Malloc(sizeof(CPackList));
        if (memory != nullptr) {
            uint32_t generation = ++g_lastGeneration;
            if (generation == 0) generation = ++g_lastGeneration;  // 0 means "no list"
            CPackList* list = new (memory) CPackList(reader, maxPacks, generation);
            // A list that could not get its slots is not kept: it would refuse
            // every pack for good, since later calls do not size it again.
            if (maxPacks > 0 && !list->HasSlots()) {
                list->~CPackList();
                _Free(list);
            } else {
                g_list = list;
            }
        }
    }
    m_list = g_list;
    if (m_list != nullptr) m_list->m_pins.fetch_add(1, std::memory_order_acq_rel);
}

CPackListPin::~CPackListPin() {
    // Must be the last touch of the list: once the count reaches 0, a waiting g_DeletePackList may
    // free it. The release half of the ordering makes this thread's earlier work visible to that
    // wait.
    if (m_list != nullptr) m_list->m_pins.fetch_sub(1, std::memory_order_acq_rel);
}

CPackList::CPackList(IPackReader* reader, int maxPacks, uint32_t generation)
    : m_reader(reader), m_generation(generation) {
    const int capacity = maxPacks < 0 ? 0 : maxPacks;
    m_slots = static_cast<SPackSlot*>(AllocateArray(capacity, sizeof(SPackSlot)));
    // A failed allocation leaves a capacity of 0, so AddPack then finds the list full rather than
    // writing through a null array.
    m_capacity = m_slots != nullptr ? capacity : 0;
    for (int i = 0; i < m_capacity; ++i) {
        std::memset(&m_slots[i], 0, sizeof(SPackSlot));
        m_slots[i].index = i;
        // Not 0, which is a valid descriptor that ClearSlot would close.
        m_slots[i].handle = -1;
    }
}

// Runs only once no pin is left, or on a list that was never published. Cached content is freed
// whatever its reference count says, so an info that outlives the list must be recognised by its
// generation and not followed.
CPackList::~CPackList() {
    std::lock_guard<std::recursive_mutex> index(m_indexLock);
    const int32_t count = Count();
    for (int32_t i = 0; i < count; ++i) ClearSlot(&m_slots[i]);
    _Free(m_slots);
    m_slots = nullptr;
    m_count.store(0, std::memory_order_release);
    m_capacity = 0;
    m_lastPurge = 0;
    m_idleCycles = 0;
    m_currentSlot = nullptr;
    // Replaced merged tables were chained through older instead of being freed, because entry
    // pointers into them may have been handed out. This is where the whole chain goes.
    for (SMergedIndex* merged = m_merged.exchange(nullptr); merged != nullptr;) {
        SMergedIndex* older = merged->older;
        _Free(merged->entries);
        _Free(merged);
        merged = older;
    }
    _Free(m_scratch);
    m_scratch = nullptr;
    m_scratchCapacity = 0;
    std::lock_guard<std::recursive_mutex> data(m_dataLock);
    for (auto& record : m_cache) _Free(record.second.content);
    m_cache.clear();
    for (auto& node : m_retired) _Free(node.mapped().content);
    m_retired.clear();
}

// Brings a slot back to empty from any state, including half filled by a failed AddPack or never
// used. The index is carried over the memset because it is the slot's place in the array; the
// refused flag and the path are wiped with the rest.
void CPackList::ClearSlot(SPackSlot* slot) {
    if (slot->handle >= 0) platform::CloseFile(slot->handle);
    if (slot->memoryCopy != nullptr) slot->memoryCopy->Release();
    _Free(slot->entries);
    const int32_t index = slot->index;
    std::memset(slot, 0, sizeof(*slot));
    slot->index = index;
    slot->handle = -1;
}

// Leaves the slot with either a descriptor or a memory copy, never both, and RawRead chooses by
// that. If memory is asked for but g_OpenFile finds nothing, the pack is opened by descriptor
// instead; a file that opens but is empty or reads short is refused outright.
bool CPackList::OpenPack(SPackSlot* slot, const char* path, bool memory) {
    if (memory) {
        // Resolved as a game path, so it may even come out of a pack loaded before.
        if (IFileData* file = g_OpenFile(path, 0)) {
            const int size = file->GetSize();
            IBuffer* copy = size > 0 ? _CreateBuffer(size, 1) : nullptr;
            // Only a complete copy is kept: a short read would leave bytes no
            // read ever filled, so it refuses the pack like an unreadable one.
            const bool whole =
                copy != nullptr &&
                file->Read(copy->GetData(), copy->GetCapacity()) == copy->GetCapacity();
            file->Release();
            if (!whole) {
                LogCause(
                    "pack %s: not added: its copy in memory could not be read whole (%d bytes)",
                    path, size);
                if (copy != nullptr) copy->Release();
                return false;
            }
            copy->SetLength(copy->GetCapacity());
            slot->memoryCopy = copy;
            slot->size = static_cast<uint32_t>(copy->GetCapacity());
            return true;
        }
    }
    const int handle = CPathResolver::OpenReadOnly(path, 0);
    if (handle < 0) {
        LogCause("pack %s: not added: cannot be opened: %s", path, ErrnoText(errno).c_str());
        return false;
    }
    uint64_t size = 0;
    // Entry offsets and sizes are 32-bit: a pack of 4 GiB or more cannot be indexed.
    if (!platform::GetOpenFileSize(handle, &size) || size > 0xFFFFFFFFu) {
        LogCause("pack %s: not added: its size cannot be measured or is 4 GiB or more", path);
        platform::CloseFile(handle);
        return false;
    }
    slot->handle = handle;
    slot->size = static_cast<uint32_t>(size);
    return true;
}

// Everything up to the final store works on a slot that lookups cannot see, since they stop at
// Count(). Each failure after the slot was opened clears it again, so the next call can use the
// same slot. The index lock is held throughout, which also keeps the merge from running halfway
// through an addition.
bool CPackList::AddPack(const char* path, bool memory) {
    std::lock_guard<std::recursive_mutex> index(m_indexLock);
    if (m_reader == nullptr || path == nullptr) return false;
    // This limit is what allows the unbounded strcpy into the slot further down.
    if (std::strlen(path) > kPackPathMax) {
        LogCause("pack %s: not added: the path is longer than %d bytes", path,
                 static_cast<int>(kPackPathMax));
        return false;
    }
    const int32_t count = Count();
    for (int32_t i = 0; i < count; ++i) {
        if (SamePathIgnoringCase(m_slots[i].path, path)) {
            LogCause("pack %s: not added: the list holds it already", path);
            return false;
        }
    }
    if (count >= m_capacity) {
        LogCause("pack %s: not added: the list is full (%d packs)", path,
                 static_cast<int>(m_capacity));
        return false;
    }
    SPackSlot* slot = &m_slots[count];
    ClearSlot(slot);
    if (!OpenPack(slot, path, memory)) {
        ClearSlot(slot);
        return false;
    }
    m_currentSlot = slot;
    // One argument with two meanings: the reader gets the buffer pointer together with handle -1
    // for a pack in memory, or the file size together with a real descriptor.
    const uintptr_t sizeOrCopy = slot->memoryCopy != nullptr
                                     ? reinterpret_cast<uintptr_t>(slot->memoryCopy)
                                     : static_cast<uintptr_t>(slot->size);
    // A reader that throws has not understood the pack.
    const int understood = NoThrow(0, [&] {
        return m_reader->ReadIndex(slot->memoryCopy != nullptr ? -1 : slot->handle, path,
                                   sizeOrCopy, OnPackEntry);
    });
    // From here on ReportEntry ignores calls, so an entry reported late cannot alter a finished
    // slot.
    m_currentSlot = nullptr;
    if (understood == 0 || slot->refused) {
        LogCause(understood == 0
                     ? "pack %s: not added: the pack reader does not accept it as a pack"
                     : "pack %s: not added: the pack reader's index is inconsistent "
                       "(more entries than announced, or an impossible count)",
                 path);
        ClearSlot(slot);
        return false;
    }
    std::strcpy(slot->path, path);
    // Published and its names retired from the shared copies in one step under
    // the data lock: a decode that runs meanwhile either sees the new pack or is
    // retired with the rest, so no older copy is left answering for a name.
    std::lock_guard<std::recursive_mutex> data(m_dataLock);
    try {
        RetireCachedEntriesOf(slot);
    } catch (const std::bad_alloc&) {
        ClearSlot(slot);  // not published: the list stays as it was
        return false;
    }
    m_count.store(count + 1, std::memory_order_release);  // lookups see the slot whole
    return true;
}

// The caller holds the data lock. Only ids this pack contains are touched; the other shared copies
// go on serving.
void CPackList::RetireCachedEntriesOf(const SPackSlot* slot) {
    for (int32_t i = 0; i < slot->entryCount && !m_cache.empty(); ++i) {
        auto cached = m_cache.find(slot->entries[i].id);
        if (cached != m_cache.end()) Retire(cached);
    }
}

void CPackList::Retire(CCache::iterator cached) {
    if (cached->second.references > 0) {
        // The list node first: if it cannot be had, the record stays where it is.
        m_retired.emplace_back();
        // The map node itself moves, so the record keeps its address and the cache pointers held
        // by open readers stay valid. Lookups no longer find it, and PurgeCache frees it after the
        // last reader lets go.
        m_retired.back() = m_cache.extract(cached);
    } else {
        _Free(cached->second.content);
        m_cache.erase(cached);
    }
}

// Looks the id up afresh instead of trusting info, because a pack added since info was filled may
// have taken the id over.
bool CPackList::IsNewest(const SPackFileInfo* info) {
    const SPackEntry* newest = FindEntry(info->id);
    return newest != nullptr && &m_slots[newest->pack] == info->pack;
}

// The first call sizes the array from total and later calls must repeat that total. With a total
// of 3, a fourth entry finds entryCount at 3 and refuses the pack. Entries are kept in the order
// reported, so Bisect and the merge depend on the reader reporting ids in ascending order.
void CPackList::ReportEntry(uint32_t id, uint32_t offset, uint32_t size, int32_t method,
                            uint32_t storedSize, int32_t total, uint32_t extra) {
    SPackSlot* slot = m_currentSlot;
    if (slot == nullptr || slot->refused) return;
    if (slot->entries == nullptr) {
        slot->entries = total > 0
                            ? static_cast<SPackEntry*>(AllocateArray(total, sizeof(SPackEntry)))
                            : nullptr;
        if (slot->entries == nullptr) {
            slot->refused = true;  // a negative, empty or impossible total
            return;
        }
        slot->entryTotal = total;
        slot->entryCount = 0;
    }
    if (total != slot->entryTotal || slot->entryCount >= slot->entryTotal) {
        slot->refused = true;  // more entries than announced, or a changing total
        return;
    }
    // The slot's index travels with the entry, so a copy in the merged table still leads back to
    // its pack.
    slot->entries[slot->entryCount++] =
        SPackEntry{id, offset, size, method, storedSize, slot->index, extra};
}

bool CPackList::MergedCoversAll() const {
    const SMergedIndex* merged = m_merged.load(std::memory_order_acquire);
    return merged != nullptr && merged->packsCovered == Count();
}

// Merges the sorted pack indexes into one table with one entry per id. With ids 5, 9 in the first
// pack and 5, 7 in the second, the passes take 5 from the second pack, then 7, then 9; the fourth
// pass finds nothing and ends with 3 entries out of a total of 4.
void CPackList::BuildMergedIndex() {
    std::lock_guard<std::recursive_mutex> index(m_indexLock);
    const int32_t packs = Count();
    SMergedIndex* current = m_merged.load(std::memory_order_acquire);
    if (packs == 0 || (current != nullptr && current->packsCovered == packs)) return;
    uint64_t total = 0;
    for (int32_t i = 0; i < packs; ++i) total += static_cast<uint64_t>(m_slots[i].entryCount);
    SMergedIndex* merged = static_cast<SMergedIndex*>(_Malloc(sizeof(SMergedIndex)));
    SPackEntry* entries = static_cast<SPackEntry*>(AllocateArray(total, sizeof(SPackEntry)));
    if (merged == nullptr || entries == nullptr) {
        _Free(merged);
        _Free(entries);
        return;  // lookups go on with the per-pack indexes
    }
    // Each pack's cursor stands on its first entry above the last id taken, so
    // the passes together walk every array once instead of bisecting it per entry.
    std::vector<int32_t> cursors;
    try {
        cursors.assign(static_cast<size_t>(packs), 0);
    } catch (const std::bad_alloc&) {
        _Free(merged);
        _Free(entries);
        return;
    }
    int32_t mergedCount = 0;
    // Means nothing until an entry has been taken, hence the mergedCount > 0 test below: without
    // it, an entry with id 0 would be skipped on the first pass.
    uint32_t lastId = 0;
    while (static_cast<uint64_t>(mergedCount) < total) {
        if (m_running.load(std::memory_order_acquire) == 0) {
            _Free(merged);
            _Free(entries);
            return;
        }
        const SPackEntry* kept = nullptr;
        // From the last loaded pack to the first: an earlier pack replaces the
        // kept entry only with a strictly smaller id, so the later pack wins a tie.
        for (int32_t i = packs - 1; i >= 0; --i) {
            const SPackSlot& slot = m_slots[i];
            int32_t& at = cursors[static_cast<size_t>(i)];
            while (mergedCount > 0 && at < slot.entryCount && slot.entries[at].id <= lastId) ++at;
            if (at >= slot.entryCount) continue;
            if (kept == nullptr || slot.entries[at].id < kept->id) kept = &slot.entries[at];
        }
        // The usual end when packs share ids, because total counts each duplicate and mergedCount
        // does not.
        if (kept == nullptr) break;
        entries[mergedCount++] = *kept;
        lastId = kept->id;
    }
    if (static_cast<uint64_t>(mergedCount) < total && lastId == kLastId) {
        LogPrint("Create Index pack Failed %d,%u\n", mergedCount, lastId);
    }
    merged->entries = entries;
    merged->count = mergedCount;
    merged->packsCovered = packs;
    merged->older = current;
    // Stored last and with release order, so a lookup that sees the new table also sees its fields
    // and entries filled in.
    m_merged.store(merged, std::memory_order_release);
}

SPackEntry* CPackList::FindEntry(uint32_t id) {
    const int32_t count = Count();
    const SMergedIndex* merged = m_merged.load(std::memory_order_acquire);
    // With 5 packs and a table covering 3, slot 4 is searched, then slot 3, then the table. If a
    // merge is published after count was read, covered may even exceed count, and the loop just
    // has no slots to visit.
    const int32_t covered = merged != nullptr ? merged->packsCovered : 0;
    // Packs added after the merged index was built come first: the later pack wins.
    for (int32_t i = count - 1; i >= covered; --i) {
        if (SPackEntry* hit = Bisect(m_slots[i].entries, m_slots[i].entryCount, id)) return hit;
    }
    return merged != nullptr ? Bisect(merged->entries, merged->count, id) : nullptr;
}

// Tries the shared copies first, which is correct only because AddPack retires the copies of every
// id a new pack brings. A cached hit takes a reference that must be given back through
// DropReference and leaves info->entry null; an index hit sets entry and takes no reference.
bool CPackList::LookupById(uint32_t id, SPackFileInfo* info) {
    std::memset(info, 0, sizeof(*info));
    if (m_slots == nullptr || Count() == 0) return false;
    {
        std::lock_guard<std::recursive_mutex> data(m_dataLock);
        auto cached = m_cache.find(id);
        if (cached != m_cache.end()) {
            SPackCacheRecord& record = cached->second;
            ++record.references;
            info->cache = &record;
            info->pack = record.pack;
            info->size = static_cast<int32_t>(record.size);
        }
    }
    if (info->cache == nullptr) {
        SPackEntry* entry = FindEntry(id);
        if (entry == nullptr) return false;
        info->entry = entry;
        info->pack = &m_slots[entry->pack];
        info->size = static_cast<int32_t>(entry->size);
    }
    info->position = 0;
    info->id = id;
    info->found = 1;
    info->generation = m_generation;
    return true;
}

// Call with the data lock held. The old bytes are not kept: the block is freed before the larger
// one is requested. A request for 300000 bytes allocates 1048576, so small entries share one
// block, while 2000000 allocates just that. After a failure the capacity is 0 and the next call
// tries again.
bool CPackList::EnsureScratch(uint32_t capacity) {
    if (m_scratchCapacity >= capacity && m_scratch != nullptr) return true;
    _Free(m_scratch);
    const uint32_t wanted = capacity > kScratchMinimum ? capacity : kScratchMinimum;
    m_scratch = static_cast<unsigned char*>(_Malloc(wanted));
    m_scratchCapacity = m_scratch != nullptr ? wanted : 0;
    return m_scratch != nullptr;
}

bool CPackList::RawRead(SPackSlot* slot, void* destination, uint64_t offset, uint64_t count) {
    const CPackSource source =
        slot->memoryCopy != nullptr
            ? CPackSource::FromMemory(slot->memoryCopy->GetData(), slot->size)
            : CPackSource::FromDescriptor(slot->handle, slot->size);
    return source.Read(offset, destination, count);
}

// On success the caller owns *content and releases it with _Free; on failure it is left unset. The
// data lock must be held, because the stored bytes pass through the shared scratch block. The
// range check adds in 64 bits: offset 0xFFFFFFF0 plus 0x20 bytes would wrap to 0x10 in 32 bits and
// seem to fit.
bool CPackList::Unpack(SPackEntry* entry, SPackSlot* slot, unsigned char** content) {
    // The decoded size must fit the file object's size word, and the block its slack.
    if (entry->size > 0x7FFFFFFFu - kContentSlack) {
        LogCause("pack %s: entry %08X: a decoded size of %u bytes is too large to load", slot->path,
                 entry->id, entry->size);
        return false;
    }
    // Stored bytes outside the pack are refused before anything is allocated for them.
    if (static_cast<uint64_t>(entry->offset) + entry->storedSize > slot->size) {
        LogCause(
            "pack %s: entry %08X: its %u stored bytes at offset %u lie outside the pack (%u bytes)",
            slot->path, entry->id, entry->storedSize, entry->offset, slot->size);
        return false;
    }
    unsigned char* block = static_cast<unsigned char*>(_Malloc(entry->size + kContentSlack));
    if (block == nullptr) return false;
    if (!EnsureScratch(entry->storedSize) ||
        !RawRead(slot, m_scratch, entry->offset, entry->storedSize)) {
        LogCause("pack %s: entry %08X: its %u stored bytes could not be read", slot->path,
                 entry->id, entry->storedSize);
        _Free(block);
        return false;
    }
    if (m_reader->Unpack(entry->method, m_scratch, entry->storedSize, block, entry->size) == 0) {
        LogCause("pack %s: entry %08X: fails to decode (method %d, %u stored bytes, %u decoded)",
                 slot->path, entry->id, static_cast<int>(entry->method), entry->storedSize,
                 entry->size);
        _Free(block);
        return false;
    }
    *content = block;
    return true;
}

// The first call ties info to a record and takes a reference; later calls go straight to that
// record, so a reader keeps the same bytes even if a newer pack takes the id over. The callback
// runs under the data lock, so a slow one holds up other lookups and decodes.
bool CPackList::UseContent(SPackFileInfo* info, PackContentUse use, void* context) {
    std::lock_guard<std::recursive_mutex> data(m_dataLock);
    if (info->cache == nullptr) {
        // The shared copy serves only the entry this reader was opened on: a
        // copy of another pack's version of the id would mix the two.
        auto cached = m_cache.find(info->id);
        if (cached != m_cache.end() && cached->second.pack == info->pack) {
            ++cached->second.references;
            info->cache = &cached->second;
        } else {
            SPackEntry* entry = info->entry;
            unsigned char* content = nullptr;
            if (entry == nullptr || !Unpack(entry, info->pack, &content)) return false;
            try {
                // An entry a later pack has taken over since the lookup is decoded
                // for this reader alone: the shared cache answers for the newest.
                SPackCacheRecord* record = nullptr;
                if (IsNewest(info)) {
                    // A record still found here belongs to another pack, since the test above did
                    // not match. It has to leave the map first, or the new content would overwrite
                    // a record its readers still use.
                    if (cached != m_cache.end()) Retire(cached);
                    record = &m_cache[info->id];
                } else {
                    // A throwaway map serves to make a node of the right type, which then moves to
                    // the retired list. Lookups never see this record, and PurgeCache frees it
                    // once this reader's single reference is dropped.
                    CCache aside;
                    aside[info->id];
                    m_retired.push_back(aside.extract(aside.begin()));
                    record = &m_retired.back().mapped();
                }
                *record = SPackCacheRecord{content, info->id, entry->size, entry, info->pack, 1};
                info->cache = record;
            } catch (const std::bad_alloc&) {
                _Free(content);
                return false;
            }
        }
    }
    use(info->cache->content, info->cache->size, context);
    return true;
}

// Frees nothing even at 0: the content stays until the next purge, so a file opened again soon
// need not be decoded again.
void CPackList::DropReference(SPackCacheRecord* record) {
    std::lock_guard<std::recursive_mutex> data(m_dataLock);
    --record->references;
}

// Testing and erasing happen under the lock LookupById takes to add a reference, so a record found
// at 0 cannot gain a reader before it is gone.
void CPackList::PurgeCache() {
    std::lock_guard<std::recursive_mutex> data(m_dataLock);
    for (auto it = m_cache.begin(); it != m_cache.end();) {
        if (it->second.references <= 0) {
            _Free(it->second.content);
            it = m_cache.erase(it);
        } else {
            ++it;
        }
    }
    for (auto it = m_retired.begin(); it != m_retired.end();) {
        if (it->mapped().references <= 0) {
            _Free(it->mapped().content);
            it = m_retired.erase(it);
        } else {
            ++it;
        }
    }
}

void CPackList::IdlePoll(uint32_t nowMs) {
    // Only the loader touches these two words, and teardown waits for its pin.
    if (++m_idleCycles < kIdleCyclesPerPurgeCheck) return;
    m_idleCycles = 0;
    // The unsigned difference survives the tick's wrap: with a last purge at 4294960000 and now at
    // 5000 it gives 12296 ms. Exactly 120000 ms is not yet enough. As the clock is compared on
    // every tenth poll only, a purge may come somewhat later than the interval.
    if (static_cast<uint32_t>(nowMs - m_lastPurge) > kPurgeIntervalMs) {
        PurgeCache();
        m_lastPurge = nowMs;
    }
}

bool CPackList::Caches(uint32_t id) {
    std::lock_guard<std::recursive_mutex> data(m_dataLock);
    return m_cache.count(id) != 0;
}

// The pointer comes from outside, so its address is matched against this list's arrays before any
// field is read. Replaced merged tables are searched too, because an entry handed out before a
// newer merge still points into one of them.
SPackSlot* CPackList::SlotOfEntry(const SPackEntry* entry) {
    if (entry == nullptr) return nullptr;
    const int32_t count = Count();
    bool owned = false;
    for (int32_t i = 0; i < count && !owned; ++i) {
        owned = Contains(m_slots[i].entries, m_slots[i].entryCount, entry);
    }
    for (const SMergedIndex* m = m_merged.load(std::memory_order_acquire); m != nullptr && !owned;
         m = m->older) {
        owned = Contains(m->entries, m->count, entry);
    }
    if (!owned || entry->pack < 0 || entry->pack >= count) return nullptr;
    return &m_slots[entry->pack];
}

// The offset and count are in stored bytes, not decoded ones: with 100 stored bytes, offset 90 and
// count 10 pass while count 11 fails. When unpacking, exactly those bytes go to the reader as its
// input, so they must make sense to the method by themselves. The data lock covers the scratch
// block.
bool CPackList::ReadEntry(const SPackEntry* entry, void* destination, unsigned destinationSize,
                          int offset, unsigned count, bool unpack, int method) {
    std::lock_guard<std::recursive_mutex> data(m_dataLock);
    SPackSlot* slot = SlotOfEntry(entry);
    if (slot == nullptr || destination == nullptr || offset < 0) return false;
    // Within the entry's stored bytes, computed without wrapping.
    if (static_cast<uint64_t>(offset) + count > entry->storedSize) return false;
    const uint64_t start = static_cast<uint64_t>(entry->offset) + static_cast<uint64_t>(offset);
    if (!unpack) {
        return destinationSize >= count && RawRead(slot, destination, start, count);
    }
    if (!EnsureScratch(count) || !RawRead(slot, m_scratch, start, count)) return false;
    // A method of 0 means the one recorded in the entry; any other value overrides it.
    return m_reader->Unpack(method != 0 ? method : entry->method, m_scratch, count, destination,
                            destinationSize) != 0;
}

bool PackListIdlePoll(uint32_t nowMs) {
    CPackListPin list;
    if (!list) return false;
    list->IdlePoll(nowMs);
    return true;
}

bool PackListMergedReady() {
    CPackListPin list;
    return list && list->MergedCoversAll();
}

bool PackListCaches(uint32_t id) {
    CPackListPin list;
    return list && list->Caches(id);
}

// Adds the packs named in a section in ascending order of their numeric keys, and that order
// decides which pack wins a shared id. Keys 2 and 10 load as 2, then 10, so pack 10 overrides pack
// 2; sorted as text they would load the other way round. Keys that do not begin with a digit, such
// as Path, are skipped.
extern "C" TESSERA_API int g_LoadPackListFromHandle(IFileStruct* listFile, const char* section,
                                                    IPackReader* reader, int maxPacks) {
    // What was added before an allocation failed stays added, and is counted.
    int added = 0;
    NoThrow([&] {
        CPackListPin list(reader, maxPacks);
        if (!list || listFile == nullptr || section == nullptr) return;
        HStructSection packs = listFile->FindSection(section);
        if (packs == nullptr) return;
        const char* directory = listFile->GetString(section, "Path", nullptr, "");
        if (directory == nullptr) directory = "";

        std::map<int32_t, std::string> paths;  // by number; a later key replaces an earlier one
        const char* name = nullptr;
        const char* value = nullptr;
        for (HStructKey key = listFile->FirstKey(packs, &name, &value, 0); key != nullptr;
             key = listFile->NextKey(packs, &name, &value, 0)) {
            if (name == nullptr || name[0] < '0' || name[0] > '9') continue;
            paths[ParseDecimal(name)] =
                std::string(directory) + "\\" + (value != nullptr ? value : "");
        }

        const std::string loadSection = std::string(section) + "_Load";
        struct SPostMerge {  // also when a later pack's allocation fails
            uint32_t generation;
            ~SPostMerge() {
                g_IOPostLoadFileWorkInThread(
                    "", MergeJob, reinterpret_cast<void*>(static_cast<uintptr_t>(generation)));
            }
        } postMerge{list->Generation()};
        // The memory flag is looked up in the _Load section under the number printed back in
        // decimal, without leading zeros. A pack that is refused does not stop the ones after it.
        // The merge job is posted when the loop is left.
        for (const auto& pack : paths) {
            char number[16];
            std::snprintf(number, sizeof(number), "%d", pack.first);
            const bool memory = listFile->GetInt(loadSection.c_str(), number, 0) != 0;
            if (list->AddPack(pack.second.c_str(), memory)) ++added;
        }
    });
    return added;
}

// Counts from 1, so index 1 is slot 0. The returned text lives in the slot itself and is valid
// only until the list is deleted.
extern "C" TESSERA_API const char* g_GetPackName(int index) {
    return NoThrow(static_cast<const char*>(nullptr), [&]() -> const char* {
        CPackListPin list;
        if (!list || index < 1 || index > list->Count()) return nullptr;
        return list->Slot(index - 1)->path;
    });
}

// Must not be called by a thread that holds a pin, because the wait for the count to reach 0 would
// then never end. Returns 0 when there was no list.
extern "C" TESSERA_API int g_DeletePackList() {
    return NoThrow(0, [&]() -> int {
        CPackList* list = nullptr;
        {
            std::lock_guard<std::mutex> guard(g_listGuard);
            list = g_list;
            // Cleared before the wait, so a load on another thread can already build a new list,
            // with its own generation, while this one is still being let go.
            g_list = nullptr;
        }
        if (list == nullptr) return 0;
        // Unhooked: no new pin can reach it. A merge in progress stops at its next
        // pass; whoever still holds a pin (a lookup, the loader's idle poll) is let finish.
        list->Stop();
        while (list->m_pins.load(std::memory_order_acquire) != 0) std::this_thread::yield();
        // The list was built with placement new in a _Malloc block, so it is destroyed and freed
        // in two steps rather than with delete.
        list->~CPackList();
        _Free(list);
        return 1;
    });
}
