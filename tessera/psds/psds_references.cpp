/*
 * Looks up items by index, name or dotted path and replaces a reference, once a lookup meets it,
 * by a copy of its target. Lookups therefore change the document: Found calls Resolve, whose
 * FindTarget goes back through FindIndex and FindNamed for each segment, one depth further for
 * each reference met on the way. The mark Resolve puts on an item is the state these calls share,
 * and it must be set before FindTarget runs.
 */
#include "psds/psds_references.h"

#include <cstring>

#include "base/text_numbers.h"
#include "psds/psds_nodes.h"

PSDSItem* CPSDSReferences::Found(PSDSItem& item, int depth) {
    if (item.Type() == kResolvingType) return nullptr;
    // A reference that can't be resolved still yields a non-null item, now DS_INT 0; null is left
    // for absent items and those in progress.
    if (item.Type() == DS_REFERENCE) Resolve(item, depth + 1);
    return &item;
}

PSDSItem* CPSDSReferences::FindIndex(PSDS& document, int32_t index, int depth) {
    SPSDSElementNode* node = document.m_elements.Find(index);
    return node ? Found(node->item, depth) : nullptr;
}

PSDSItem* CPSDSReferences::FindName(PSDS& document, const char* name, int depth) {
    if (name == nullptr) return nullptr;
    if (name[0] == '$') return FindPath(document, name, depth);
    const size_t length = std::strlen(name);
    SPSDSMemberNode* node = document.m_members.Find(name, length);
    return node ? Found(node->item, depth) : nullptr;
}

// One segment of a dotted path: an index when it starts with a digit, else a name.
PSDSItem* CPSDSReferences::FindSegment(PSDS& document, const char* segment, size_t length,
                                       int depth) {
    if (length > 0 && segment[0] >= '0' && segment[0] <= '9') {
        if (length > static_cast<size_t>(kMaxSegmentLength)) length = kMaxSegmentLength;
        return FindIndex(document, DecimalValue(segment, segment + length), depth);
    }
    return FindNamed(document, segment, length, depth);
}

PSDSItem* CPSDSReferences::FindNamed(PSDS& document, const char* segment, size_t length,
                                     int depth) {
    // A 70-byte segment is looked up by its first 63 bytes, which with the terminator fill the
    // 64-byte buffer. The copy is needed because a segment usually ends at a dot or bracket, not
    // at a null.
    if (length > static_cast<size_t>(kMaxSegmentLength)) length = kMaxSegmentLength;
    char name[kMaxSegmentLength + 1];
    std::memcpy(name, segment, length);
    name[length] = '\0';
    return FindName(document, name, depth);
}

PSDSItem* CPSDSReferences::FindPath(PSDS& document, const char* path, int depth) {
    if (path == nullptr || path[0] != '$') return nullptr;
    PSDS* current = &document;
    PSDSItem* last = nullptr;
    const char* segment = path + 1;
    for (const char* p = segment;; ++p) {
        if (*p == '.') {
            PSDSItem* item =
                FindSegment(*current, segment, static_cast<size_t>(p - segment), depth);
            // A segment before a dot must lead to a document, since the next one is looked up
            // inside it.
            if (item == nullptr || item->Type() != DS_OBJECT || item->m_value.object == nullptr) {
                return nullptr;
            }
            last = item;
            current = item->m_value.object;
            segment = p + 1;
        } else if (*p == '\0') {
            // "$a." gives the item a, provided it holds a document; a lone "$" gives null, as last
            // was never set.
            if (p == segment) return last;
            return FindSegment(*current, segment, static_cast<size_t>(p - segment), depth);
        }
    }
}

// Walks the reference text from the owner: '.' separates name segments, "[n]"
// is an index (and discards what came before it in its segment), and a
// segment after "]" follows without a dot.
bool CPSDSReferences::FindTarget(PSDSItem& item, int depth, PSDSItem*& target) {
    const char* text = item.m_value.text;
    const int32_t length = item.m_length;
    if (text == nullptr || length <= 0 || text[0] != '$' || item.m_owner == nullptr) return false;
    PSDS* document = item.m_owner;
    PSDSItem* previous = &item;
    int32_t p = 1;
    int32_t s = 1;
    for (;;) {
        while (p < length && text[p] != '.' && text[p] != ']') {
            // In "$a[3]" s moves from 1 to 2, so the a is dropped and element 3 of the current
            // document is taken.
            if (text[p] == '[') s = p;
            ++p;
        }
        if (previous->m_owner == nullptr || document == nullptr) return false;
        PSDSItem* candidate;
        if (s < length && text[s] == '[') {
            if (p >= length || text[p] != ']') return false;
            candidate = FindIndex(*document, DecimalValue(text + s + 1, text + p), depth);
        } else {
            // An empty segment fails, so "$[2].b" finds nothing while "$[2]b" goes on to member b
            // of element 2.
            if (p == s) return false;
            // Digits without brackets name a member here, unlike in GetVaries.
            candidate = FindNamed(*document, text + s, static_cast<size_t>(p - s), depth);
        }
        if (candidate == nullptr || candidate == &item) return false;
        previous = candidate;
        // A target that is no document may only end the path: with document null, a further
        // segment fails at the top of the loop.
        document = (candidate->Type() == DS_OBJECT) ? candidate->m_value.object : nullptr;
        ++p;
        s = p;
        if (p >= length) {
            target = candidate;
            return true;
        }
    }
}

void CPSDSReferences::Resolve(PSDSItem& item, int depth) {
    if (item.Type() != DS_REFERENCE) return;
    if (depth > kMaxReferenceDepth) {
        item.Clear();
        return;
    }
    // Only the type changes: FindTarget still reads the reference text from the item, and the
    // storage flag stays with that text.
    item.m_type = static_cast<DSTYPE>(kResolvingType | (item.m_type & PSDSItem::kInStorage));
    PSDSItem* target = nullptr;
    bool found = false;
    try {
        found = FindTarget(item, depth, target);
    } catch (...) {
        item.Clear();  // never left marked as being resolved
        throw;
    }
    if (found) {
        item = *target;  // copies first, then releases the reference text
        // A copy that ran out of memory left the mark: the item ends as DS_INT 0.
        if (item.Type() == kResolvingType) item.Clear();
    } else {
        item.Clear();
    }
}
