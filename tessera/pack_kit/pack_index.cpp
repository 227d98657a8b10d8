/*
 * Turns a pack's entries into a sorted list with one entry per id, then reports that list through
 * a callback.
 */
#include "pack_kit/pack_index.h"

#include <algorithm>
#include <cstdint>

void ArrangePackIndex(std::vector<SPackIndexEntry>* entries) {
    // Stable, so equal ids keep the archive's order and the last of each run wins.
    std::stable_sort(
        entries->begin(), entries->end(),
        [](const SPackIndexEntry& a, const SPackIndexEntry& b) { return a.id < b.id; });
    // Compacts in place: kept never passes i, so no unread entry is overwritten. Ids 5, 3, 5 sort
    // to 3, 5, 5; the first 5 is skipped and kept ends at 2.
    size_t kept = 0;
    for (size_t i = 0; i < entries->size(); ++i) {
        if (i + 1 < entries->size() && (*entries)[i + 1].id == (*entries)[i].id) continue;
        (*entries)[kept++] = (*entries)[i];
    }
    entries->resize(kept);
}

bool ReportPackIndex(const std::vector<SPackIndexEntry>& entries, PackEntryCallback callback) {
    if (callback == nullptr || entries.size() > static_cast<size_t>(INT32_MAX)) return false;
    const int32_t total = static_cast<int32_t>(entries.size());
    for (const SPackIndexEntry& e : entries) {
        callback(e.id, e.offset, e.size, e.method, e.storedSize, total, e.extra);
    }
    return true;
}
