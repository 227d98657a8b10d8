// The pack side of the file objects while no pack subsystem is linked: there
// is never a pack list, so every lookup fails and nothing is pack-backed.
// Removed when pack/ defines these functions.
#include "io/pack_seam.h"

#include <cstring>

bool PackListLoaded() { return false; }

bool PackLookupByName(const char*, SPackFileInfo* info) {
    if (info != nullptr) std::memset(info, 0, sizeof(*info));
    return false;
}

bool PackLookupById(uint32_t, SPackFileInfo* info) {
    if (info != nullptr) std::memset(info, 0, sizeof(*info));
    return false;
}

bool PackUseContent(SPackFileInfo*, PackContentUse, void*) { return false; }

int PackIndexOf(const SPackFileInfo*) { return -1; }

void PackReleaseInfo(SPackFileInfo* info) {
    if (info != nullptr) std::memset(info, 0, sizeof(*info));
}
