#pragma once

#include <cstdint>

#include <tessera/pack.h>

// What the file objects and file functions ask of the pack subsystem. The
// pack list lives in pack/; io/ sees it only through these few calls, so
// every pack-backed branch of a file object is written against them.
//
// Every call is thread-safe and safe at any time: with no pack list loaded,
// or with an info whose pack list is gone (deleted, or replaced by a newer
// one), the lookups fail, content is never handed out and a release changes
// nothing.

struct SPackSlot;         // one loaded pack (pack/)
struct SPackCacheRecord;  // the shared decoded copy of one entry (pack/)

// The result of a lookup, and the pack part of a pack-backed file object.
struct SPackFileInfo {
    int32_t found;            // 1 when the lookup succeeded
    uint32_t id;              // the entry id looked up
    SPackEntry* entry;        // the index entry; null when answered from the cache
    SPackSlot* pack;          // the pack that holds the entry
    SPackCacheRecord* cache;  // decoded content; when set, one reference belongs to this info
    int32_t position;         // read position, 0 after a lookup
    int32_t size;             // decoded size
    uint32_t generation;      // the pack list the info belongs to (never 0 when found)
};

// Called with the pack data lock held, once the decoded content is there.
// content holds size bytes and stays valid only during the call.
typedef void (*PackContentUse)(const unsigned char* content, uint32_t size, void* context);

// True while a pack list with at least one loaded pack exists.
bool PackListLoaded();

// Lookup by game path (pack key, NameHash) or by entry id. On success fills
// *info (found 1, position 0) and returns true; a lookup answered from the
// cache takes a reference on the record, which PackReleaseInfo drops. On
// failure *info is all zero.
bool PackLookupByName(const char* path, SPackFileInfo* info);
bool PackLookupById(uint32_t id, SPackFileInfo* info);

// Under the pack data lock: makes sure info holds the decoded content
// (unpacking the entry into the shared cache on first use), then calls
// use(content, size, context). False, without calling use, when info's pack
// list is gone or the entry cannot be decoded; the next call tries again.
bool PackUseContent(SPackFileInfo* info, PackContentUse use, void* context);

// The 0-based index of the pack that holds info's entry, or -1 when info's
// pack list is gone.
int PackIndexOf(const SPackFileInfo* info);

// Drops the cache reference info holds, under the pack data lock, when its
// pack list is still the current one; then clears *info.
void PackReleaseInfo(SPackFileInfo* info);
