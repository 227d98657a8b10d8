#pragma once

#include "tessera/psds.h"

// Lookups of a document that resolve the "$path" references they meet, and the
// resolution itself. Every entry point carries the depth of the resolutions in
// progress, so that a chain of references thousands long (or one that a hostile
// text builds) fails cleanly at kMaxReferenceDepth instead of using up the stack.
class CPSDSReferences {
public:
    // Resolutions nested deeper than this fail, leaving the item DS_INT 0.
    static constexpr int kMaxReferenceDepth = 256;
    // Path segments are looked up by their first 63 bytes.
    static constexpr int kMaxSegmentLength = 63;

    // Replaces a DS_REFERENCE by a copy of its target, or DS_INT 0.
    static void Resolve(PSDSItem& item, int depth);
    // GetItemInfo: the item, resolved; null if absent or being resolved.
    static PSDSItem* FindIndex(PSDS& document, int32_t index, int depth);
    static PSDSItem* FindName(PSDS& document, const char* name, int depth);
    // GetVaries: a dotted path from document; null unless path starts with '$'.
    static PSDSItem* FindPath(PSDS& document, const char* path, int depth);

    // Marks an item whose resolution is under way; it counts as absent to the
    // lookups that resolution makes, which ends cycles.
    static constexpr DSTYPE kResolvingType = static_cast<DSTYPE>(9);

private:
    static PSDSItem* Found(PSDSItem& item, int depth);
    static PSDSItem* FindSegment(PSDS& document, const char* segment, size_t length, int depth);
    static PSDSItem* FindNamed(PSDS& document, const char* segment, size_t length, int depth);
    static bool FindTarget(PSDSItem& item, int depth, PSDSItem*& target);
};
