#include "psds/psds_tree.h"

#include <new>

#include "io/log_sink.h"
#include "psds/psds_nodes.h"
#include "psds/psds_references.h"

namespace {

constexpr int32_t kTypeMask = 0xFF;

// The low bits of a release link; documents and tables are 8-aligned.
constexpr uintptr_t kLinkTable = 1;      // the next is a table, else a document
constexpr uintptr_t kLinkInStorage = 2;  // the next has PSDSItem::kInStorage
constexpr uintptr_t kLinkExpanded = 4;   // this one's nested values are on the chain
constexpr uintptr_t kLinkBits = 7;

}  // namespace

SPSDSReleaseLink CPSDSTree::MakeLink(void* next, int32_t nextType) {
    static_assert(alignof(PSDS) >= 8 && alignof(PSTable) >= 8, "the low bits stay free");
    uintptr_t bits = reinterpret_cast<uintptr_t>(next);
    if ((nextType & kTypeMask) == DS_TABLE) bits |= kLinkTable;
    if ((nextType & PSDSItem::kInStorage) != 0) bits |= kLinkInStorage;
    return SPSDSReleaseLink{bits};
}

void* CPSDSTree::LinkNext(const SPSDSReleaseLink& link) {
    return reinterpret_cast<void*>(link.bits & ~kLinkBits);
}

int32_t CPSDSTree::LinkNextType(const SPSDSReleaseLink& link) {
    int32_t type = (link.bits & kLinkTable) != 0 ? DS_TABLE : DS_OBJECT;
    if ((link.bits & kLinkInStorage) != 0) type |= PSDSItem::kInStorage;
    return type;
}

SPSDSReleaseLink& CPSDSTree::LinkOf(int32_t type, void* value) {
    if ((type & kTypeMask) == DS_TABLE) return static_cast<PSTable*>(value)->m_releaseLink;
    return static_cast<PSDS*>(value)->m_releaseLink;
}

// ---- copies -----------------------------------------------------------------

void CPSDSTree::CopyItem(PSDSItem& to, const PSDSItem& from) {
    CPSDSTree tree;
    tree.Copy(to, from);
    tree.RunCopies();
}

void CPSDSTree::CopyDocument(PSDS& to, const PSDS& from) {
    CPSDSTree tree;
    tree.CopyItemsOf(to, from);
    tree.RunCopies();
}

void CPSDSTree::CopyTable(PSTable& to, const PSTable& from) {
    CPSDSTree tree;
    tree.CopyCellsOf(to, from);
    tree.RunCopies();
}

void CPSDSTree::Copy(PSDSItem& to, const PSDSItem& from) {
    const DSTYPE type = from.Type();
    if (type == DS_OBJECT && from.m_value.object != nullptr) {
        m_copies.reserve(m_copies.size() + 1);  // so the push below cannot fail
        to = new PSDS();
        m_copies.push_back(SCopy{DS_OBJECT, to.m_value.object, from.m_value.object});
    } else if (type == DS_TABLE && from.m_value.table != nullptr) {
        m_copies.reserve(m_copies.size() + 1);
        to = new PSTable();
        m_copies.push_back(SCopy{DS_TABLE, to.m_value.table, from.m_value.table});
    } else {
        to = from;  // a plain value, or a null document or table
    }
}

// Items copied from parsed items keep an owner: the copy that holds them, so
// their references resolve inside the copy.
void CPSDSTree::CopyItemsOf(PSDS& to, const PSDS& from) {
    // In the order the items were added: a copy lists them as its source
    // does, however the source's nodes lie.
    ForEachNodeInOrder<SPSDSMemberNode>(from.m_members.Runs(), [&](const SPSDSMemberNode* node) {
        PSDSItem& item = to.m_members.Add(to.Storage(), node->Key(), node->Length())->item;
        Copy(item, node->item);
        item.m_owner = node->item.m_owner ? &to : nullptr;
    });
    ForEachNodeInOrder<SPSDSElementNode>(from.m_elements.Runs(), [&](const SPSDSElementNode* node) {
        PSDSItem& item = to.m_elements.Add(to.Storage(), node->index)->item;
        Copy(item, node->item);
        item.m_owner = node->item.m_owner ? &to : nullptr;
    });
}

void CPSDSTree::CopyCellsOf(PSTable& to, const PSTable& from) { to.CopyCellsFrom(from, this); }

void CPSDSTree::RunCopies() {
    while (!m_copies.empty()) {
        const SCopy copy = m_copies.back();
        m_copies.pop_back();
        if (copy.type == DS_OBJECT) {
            CopyItemsOf(*static_cast<PSDS*>(copy.to), *static_cast<const PSDS*>(copy.from));
        } else {
            CopyCellsOf(*static_cast<PSTable*>(copy.to), *static_cast<const PSTable*>(copy.from));
        }
    }
}

// ---- release ----------------------------------------------------------------

// The documents and tables still to destroy form a chain through their own
// links, the newest first. A document or table is destroyed only once its
// nested values have been taken from its items and destroyed before it: one
// in another's storage lives in the arena of a document above it.
namespace {

// The top of the chain; taking a nested value from an item puts it on top.
struct SReleaseChain {
    void* top;
    int32_t topType;

    static void Take(PSDSItem& item, void* context) {
        static_cast<SReleaseChain*>(context)->TakeFrom(item);
    }
    void TakeFrom(PSDSItem& item);
};

}  // namespace

void CPSDSTree::TakeNested(PSDSItem& item, void*& top, int32_t& topType) {
    const DSTYPE held = item.Type();
    if (held != DS_OBJECT && held != DS_TABLE) return;
    void* nested = held == DS_OBJECT ? static_cast<void*>(item.m_value.object)
                                     : static_cast<void*>(item.m_value.table);
    const int32_t nestedType = static_cast<int32_t>(item.m_type);
    item.m_type = DS_INT;  // the item lets go; the chain owns the value now
    item.m_length = 0;
    item.m_value.bits = 0;
    if (nested == nullptr) return;
    LinkOf(nestedType, nested) = MakeLink(top, topType);
    top = nested;
    topType = nestedType;
}

void SReleaseChain::TakeFrom(PSDSItem& item) { CPSDSTree::TakeNested(item, top, topType); }

void CPSDSTree::Release(int32_t type, void* value) {
    if (value == nullptr) return;
    LinkOf(type, value) = SPSDSReleaseLink{};
    SReleaseChain chain{value, type};
    while (chain.top != nullptr) {
        void* const top = chain.top;
        const int32_t topType = chain.topType;
        SPSDSReleaseLink& link = LinkOf(topType, top);
        if ((link.bits & kLinkExpanded) == 0) {
            link.bits |= kLinkExpanded;
            if ((topType & kTypeMask) == DS_TABLE) {
                static_cast<PSTable*>(top)->ForEachItem(SReleaseChain::Take, &chain);
            } else {
                PSDS* document = static_cast<PSDS*>(top);
                ForEachNode<SPSDSMemberNode>(
                    document->m_members.Runs(),
                    [&](SPSDSMemberNode* node) { chain.TakeFrom(node->item); });
                ForEachNode<SPSDSElementNode>(
                    document->m_elements.Runs(),
                    [&](SPSDSElementNode* node) { chain.TakeFrom(node->item); });
            }
            continue;
        }
        chain.top = LinkNext(link);
        chain.topType = LinkNextType(link);
        const bool inStorage = (topType & PSDSItem::kInStorage) != 0;
        if ((topType & kTypeMask) == DS_TABLE) {
            PSTable* table = static_cast<PSTable*>(top);
            if (inStorage) {
                table->~PSTable();
            } else {
                delete table;
            }
        } else {
            PSDS* document = static_cast<PSDS*>(top);
            if (inStorage) {
                document->~PSDS();
            } else {
                delete document;
            }
        }
    }
}

// ---- listings ---------------------------------------------------------------

void CPSDSTree::List(PSDSItem& item) {
    std::vector<SFrame> frames;
    PrintItem(item, frames);
    PrintEntries(frames);
}

void CPSDSTree::List(PSDS& document) {
    std::vector<SFrame> frames;
    frames.push_back(FrameOf(document));
    PrintEntries(frames);
}

void CPSDSTree::List(PSTable& table) {
    std::vector<SFrame> frames;
    frames.push_back(FrameOf(table));
    PrintEntries(frames);
}

// Listing an item resolves it, which changes values but never adds or removes
// items: the entries of the frames above stay valid.
void CPSDSTree::PrintEntries(std::vector<SFrame>& frames) {
    while (!frames.empty()) {
        SFrame& frame = frames.back();
        if (frame.next == frame.entries.size()) {
            frames.pop_back();
            continue;
        }
        const SEntry entry = frame.entries[frame.next++];
        if (entry.name != nullptr) {
            LogPrint("[%s]=", entry.name);
        } else if (entry.cell) {
            LogPrint("[%d|%d]=", entry.first, entry.second);
        } else {
            LogPrint("[%d]=", entry.first);
        }
        PrintItem(*entry.item, frames);
    }
}

void CPSDSTree::PrintItem(PSDSItem& item, std::vector<SFrame>& frames) {
    item.Commit();
    item.PrintValue();
    if (item.Type() == DS_OBJECT && item.m_value.object != nullptr) {
        frames.push_back(FrameOf(*item.m_value.object));
    } else if (item.Type() == DS_TABLE && item.m_value.table != nullptr) {
        frames.push_back(FrameOf(*item.m_value.table));
    }
}

// Every element, ascending by index, then every member, by name.
CPSDSTree::SFrame CPSDSTree::FrameOf(PSDS& document) {
    SFrame frame;
    std::vector<SPSDSElementNode*> elements;
    document.m_elements.Sorted(elements);
    std::vector<SPSDSMemberNode*> members;
    document.m_members.Sorted(members);
    frame.entries.reserve(elements.size() + members.size());
    for (SPSDSElementNode* node : elements) {
        frame.entries.push_back(SEntry{false, node->index, 0, nullptr, &node->item});
    }
    for (SPSDSMemberNode* node : members) {
        frame.entries.push_back(SEntry{false, 0, 0, node->Key(), &node->item});
    }
    return frame;
}

// Every cell, row by row; a parsed cell gets its item as a read would.
CPSDSTree::SFrame CPSDSTree::FrameOf(PSTable& table) {
    SFrame frame;
    table.ForEachCell([&](int row, int col, PSDSItem& item) {
        frame.entries.push_back(SEntry{true, row, col, nullptr, &item});
    });
    return frame;
}
