#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <mutex>

#include <heapwell/heapwell.h>
#include <tessera/pack.h>

#include "io/pack_seam.h"

// Longest pack path, and the longest pack key, in characters.
constexpr int kPackPathMax = 255;

// One loaded pack.
struct SPackSlot {
    int handle;     // read-only descriptor; -1 when held in memory or unused
    int32_t index;  // 0-based position in the pack list
    uint32_t size;  // file size, or capacity of the memory copy
    char path[kPackPathMax + 1];
    SPackEntry* entries;  // as the reader reported them (ascending id)
    int32_t entryCount;
    IBuffer* memoryCopy;  // the whole pack when read into memory, else null
    int32_t entryTotal;   // what the reader announced
    bool refused;         // the reader broke its word (too many entries, changing totals)
};

// The decoded copy of one entry, shared by every file object reading it.
struct SPackCacheRecord {
    unsigned char* content;  // _Malloc block of size + 32 bytes
    uint32_t id;
    uint32_t size;
    SPackEntry* entry;
    SPackSlot* pack;
    int32_t references;
};

// The merged index: every id of the packs it covers once, ascending. A newer
// one replaces it when packs are added; the old one stays allocated until the
// pack list goes, so entries handed out from it stay valid.
struct SMergedIndex {
    SPackEntry* entries;
    int32_t count;
    int32_t packsCovered;  // packs 0 .. packsCovered - 1
    SMergedIndex* older;
};

// The process's pack list. Every user pins it first (CPackListPin), so that
// teardown, which unhooks it and then waits for the pins to go, never frees
// what another thread is using.
class CPackList {
public:
    CPackList(IPackReader* reader, int maxPacks, uint32_t generation);
    ~CPackList();
    CPackList(const CPackList&) = delete;
    CPackList& operator=(const CPackList&) = delete;

    // Adds the pack at path (memory: read it whole first). REQUIRES: pinned.
    bool AddPack(const char* path, bool memory);
    // Builds or extends the merged index over every loaded pack (loader thread).
    void BuildMergedIndex();
    // Stops a merge in progress (teardown).
    void Stop() { m_running.store(0, std::memory_order_release); }

    // Lookups: fills info and returns true when the id is in a pack.
    bool LookupById(uint32_t id, SPackFileInfo* info);
    // Under the data lock: the decoded content of info, unpacked on first use.
    bool UseContent(SPackFileInfo* info, PackContentUse use, void* context);
    void DropReference(SPackCacheRecord* record);
    // Removes unreferenced cache records.
    void PurgeCache();
    // The loader's idle bookkeeping: every 10th poll, purges when the last
    // purge is more than 120,000 ms old.
    void IdlePoll(uint32_t nowMs);
    // Direct reads of an entry's stored bytes, raw or unpacked.
    bool ReadEntry(const SPackEntry* entry, void* destination, unsigned destinationSize, int offset,
                   unsigned count, bool unpack, int method);
    // The slot that holds entry when entry is one of this list's own, else null.
    SPackSlot* SlotOfEntry(const SPackEntry* entry);

    int32_t Count() const { return m_count.load(std::memory_order_acquire); }
    SPackSlot* Slot(int index) { return &m_slots[index]; }
    bool HasSlots() const { return m_capacity > 0; }
    uint32_t Generation() const { return m_generation; }
    bool MergedCoversAll() const;
    bool Caches(uint32_t id);
    void ReportEntry(uint32_t id, uint32_t offset, uint32_t size, int32_t method,
                     uint32_t storedSize, int32_t total, uint32_t extra);

    std::atomic<int32_t> m_pins{0};

private:
    bool OpenPack(SPackSlot* slot, const char* path, bool memory);
    void ClearSlot(SPackSlot* slot);
    bool Unpack(SPackEntry* entry, SPackSlot* slot, unsigned char** content);
    bool EnsureScratch(uint32_t capacity);
    bool RawRead(SPackSlot* slot, void* destination, uint64_t offset, uint64_t count);
    SPackEntry* FindEntry(uint32_t id);
    // REQUIRES: m_dataLock is held (these three).
    void RetireCachedEntriesOf(const SPackSlot* slot);
    void Retire(std::map<uint32_t, SPackCacheRecord>::iterator cached);
    // Whether info's pack is the one that answers for its id now.
    bool IsNewest(const SPackFileInfo* info);

    SPackSlot* m_slots = nullptr;
    std::atomic<int32_t> m_count{0};
    uint32_t m_lastPurge = 0;
    int32_t m_idleCycles = 0;
    int32_t m_capacity = 0;
    std::atomic<SMergedIndex*> m_merged{nullptr};
    IPackReader* m_reader;
    SPackSlot* m_currentSlot = nullptr;
    std::recursive_mutex m_dataLock;
    std::recursive_mutex m_indexLock;
    using CCache = std::map<uint32_t, SPackCacheRecord>;
    CCache m_cache;
    // Records of ids a later pack has taken over, kept (at the same address)
    // while file objects still read them; purged like the rest once unreferenced.
    std::list<CCache::node_type> m_retired;
    uint32_t m_scratchCapacity = 0;
    unsigned char* m_scratch = nullptr;
    std::atomic<int32_t> m_running{1};
    uint32_t m_generation;
};

// Pins the current pack list (null: none) for the life of the object.
class CPackListPin {
public:
    CPackListPin();
    // Creates the list first when there is none (the first load call).
    CPackListPin(IPackReader* reader, int maxPacks);
    ~CPackListPin();
    CPackListPin(const CPackListPin&) = delete;
    CPackListPin& operator=(const CPackListPin&) = delete;

    CPackList* get() const { return m_list; }
    CPackList* operator->() const { return m_list; }
    explicit operator bool() const { return m_list != nullptr; }

private:
    CPackList* m_list;
};

// The loader's idle poll: false when no pack list exists.
bool PackListIdlePoll(uint32_t nowMs);

// For tests: whether the current list's merged index covers every pack, and
// whether its cache holds a record for id.
bool PackListMergedReady();
bool PackListCaches(uint32_t id);
