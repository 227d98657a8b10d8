// Files in packs as the rest of the library and the game see them: lookups by
// game path and by id, the shared decoded content, and direct entry reads.
#include <cstring>

#include <tessera/name_hash.h>
#include <tessera/pack.h>

#include "io/exception_guard.h"
#include "io/io_paths.h"
#include "io/pack_seam.h"
#include "pack/pack_list.h"
#include "pack_kit/pack_key.h"

namespace {

// The pack key of a game path: the key of its pack path. False when it does not fit.
bool PackKeyOf(const char* path, char (&key)[kPackPathMax + 1]) {
    char packPath[kIOPathBufferSize];
    if (!ComposeIOPackPath(packPath, path)) return false;
    return MakePackKey(packPath, std::strlen(packPath), key, sizeof(key));
}

// The current list when info belongs to it; info from a deleted or replaced
// list gets nothing.
bool Owns(const CPackListPin& list, const SPackFileInfo* info) {
    return list && info != nullptr && info->found != 0 && info->generation == list->Generation();
}

}  // namespace

bool PackListLoaded() {
    CPackListPin list;
    return list && list->Count() > 0;
}

bool PackLookupById(uint32_t id, SPackFileInfo* info) {
    if (info == nullptr) return false;
    std::memset(info, 0, sizeof(*info));
    CPackListPin list;
    return list && list->LookupById(id, info);
}

bool PackLookupByName(const char* path, SPackFileInfo* info) {
    if (info == nullptr) return false;
    std::memset(info, 0, sizeof(*info));
    char key[kPackPathMax + 1];
    if (path == nullptr || path[0] == '\0' || !PackKeyOf(path, key)) return false;
    return PackLookupById(NameHash(key), info);
}

bool PackUseContent(SPackFileInfo* info, PackContentUse use, void* context) {
    CPackListPin list;
    if (!Owns(list, info) || use == nullptr) return false;
    return list->UseContent(info, use, context);
}

int PackIndexOf(const SPackFileInfo* info) {
    CPackListPin list;
    if (!Owns(list, info) || info->pack == nullptr) return -1;
    return info->pack->index;
}

void PackReleaseInfo(SPackFileInfo* info) {
    if (info == nullptr) return;
    {
        CPackListPin list;
        if (Owns(list, info) && info->cache != nullptr) list->DropReference(info->cache);
    }
    std::memset(info, 0, sizeof(*info));
}

extern "C" TESSERA_API SPackEntry* g_GetFilePack(const char* path) {
    return NoThrow(static_cast<SPackEntry*>(nullptr), [&]() -> SPackEntry* {
        CPackListPin list;  // held across the lookup, so the entry is this list's
        SPackFileInfo info;
        if (!list || !PackLookupByName(path, &info)) return nullptr;
        if (info.cache == nullptr) return info.entry;
        SPackEntry* entry = info.cache->entry;
        PackReleaseInfo(&info);
        return entry;
    });
}

extern "C" TESSERA_API int g_GetFilePackInfo(SPackEntry* entry, int* method, int* storedSize,
                                             int* size, int* extra) {
    if (entry == nullptr) return 0;
    if (method != nullptr) *method = entry->method;
    if (storedSize != nullptr) *storedSize = static_cast<int>(entry->storedSize);
    if (size != nullptr) *size = static_cast<int>(entry->size);
    if (extra != nullptr) *extra = static_cast<int>(entry->extra);
    return 1;
}

extern "C" TESSERA_API int g_ReadFilePack(SPackEntry* entry, void* destination,
                                          unsigned destinationSize, int offset, unsigned count,
                                          int unpack, int method) {
    return NoThrow(0, [&]() -> int {
        CPackListPin list;
        if (!list || entry == nullptr || destination == nullptr) return 0;
        return list->ReadEntry(entry, destination, destinationSize, offset, count, unpack != 0,
                               method)
                   ? 1
                   : 0;
    });
}
