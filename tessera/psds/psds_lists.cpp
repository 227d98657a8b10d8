#include <algorithm>
#include <cstring>
#include <new>

#include "base/index_hash.h"
#include "base/memory_source.h"
#include "base/name_index.h"
#include "psds/psds_nodes.h"
#include "tessera/psds.h"

namespace {

// Up to this many entries a list is searched linearly; beyond it, it is indexed.
constexpr uint32_t kLinearSearchLimit = 16;

struct SMemberKeys {
    using Record = SPSDSMemberNode;
    static uint64_t Hash(const Record& node) { return IndexHash(node.Key(), node.Length()); }
    static bool Matches(const Record& node, uint64_t, const char* key, size_t length) {
        return node.HasKey(key, length);
    }
};

struct SElementKeys {
    using Record = SPSDSElementNode;
    static uint64_t Hash(const Record& node) { return static_cast<uint32_t>(node.index); }
    static bool Matches(const Record& node, uint64_t, int32_t index) { return node.index == index; }
};

// A list's first word: its newest run, or once the list outgrew a linear
// search (tagged with kIndexed), its index, which keeps the newest run.
constexpr uintptr_t kIndexed = 1;

template <class Index>
Index* IndexIn(uintptr_t first) {
    return (first & kIndexed) != 0 ? reinterpret_cast<Index*>(first & ~kIndexed) : nullptr;
}

template <class Index>
SPSDSNodeRun* RunsIn(uintptr_t first) {
    if (Index* index = IndexIn<Index>(first)) return index->runs;
    return reinterpret_cast<SPSDSNodeRun*>(first);
}

template <class Index>
void SetRuns(uintptr_t& first, SPSDSNodeRun* runs) {
    if (Index* index = IndexIn<Index>(first)) {
        index->runs = runs;
    } else {
        first = reinterpret_cast<uintptr_t>(runs);
    }
}

// Entries of a list: its newest run counts them.
template <class Index>
uint32_t CountIn(uintptr_t first) {
    const SPSDSNodeRun* newest = RunsIn<Index>(first);
    return newest != nullptr ? newest->count : 0;
}

// Room for a node of size bytes at the end of the list: in its newest run if
// that run can grow, else at the start of a new one.
template <class Index>
void* PlaceNode(CPSDSArena& arena, uintptr_t& first, size_t size) {
    // A node that large is no key anyone reads; refusing it keeps the
    // counts of a run in 32 bits.
    if (size > SPSDSNodeRun::kLargestRun) throw std::bad_alloc();
    SPSDSNodeRun* newest = RunsIn<Index>(first);
    if (newest != nullptr) {
        if (void* at = arena.ExtendRun(newest->End(), size)) {
            newest->bytes += static_cast<uint32_t>(size);
            ++newest->count;
            return at;
        }
    }
    const size_t link = newest != nullptr ? sizeof(SPSDSNodeRun*) : 0;
    char* at = static_cast<char*>(arena.StartRun(link + sizeof(SPSDSNodeRun) + size));
    auto* run = reinterpret_cast<SPSDSNodeRun*>(at + link);
    run->bytes = static_cast<uint32_t>(size);
    run->count = 1;
    if (newest != nullptr) {
        std::memcpy(at, &newest, sizeof newest);
        run->bytes |= SPSDSNodeRun::kHasOlder;
        run->count += newest->count;
    }
    SetRuns<Index>(first, run);
    return run->Begin();
}

// Enters a node just placed into the list's index once the list is past a
// linear search, making the index at first need. If memory runs out the index
// goes (the list is searched linearly again, so it stays whole) and
// std::bad_alloc is thrown, as by any container.
template <class Node, class Index>
void IndexNode(uintptr_t& first, Node* node) {
    Index* index = IndexIn<Index>(first);
    if (index == nullptr) {
        if (CountIn<Index>(first) <= kLinearSearchLimit) return;
        index = new Index();
        index->runs = reinterpret_cast<SPSDSNodeRun*>(first);
        first = reinterpret_cast<uintptr_t>(index) | kIndexed;
    }
    const bool entered = index->Insert(node, [index](auto enter) {
        ForEachNode<Node>(index->runs, [&](Node* each) { enter(each); });
    });
    if (entered) return;
    first = reinterpret_cast<uintptr_t>(index->runs);
    delete index;
    throw std::bad_alloc();
}

// Empties the list and destroys its items; the nodes stay in the arena.
template <class Node, class Index>
void DestroyNodes(uintptr_t& first) {
    SPSDSNodeRun* runs = RunsIn<Index>(first);
    delete IndexIn<Index>(first);
    first = 0;
    ForEachNode<Node>(runs, [](Node* node) { node->item.~PSDSItem(); });
}

}  // namespace

struct SPSDSMemberIndex : TNameIndex<SMemberKeys, SystemMemory> {
    SPSDSNodeRun* runs = nullptr;
};
struct SPSDSElementIndex : TNameIndex<SElementKeys, SystemMemory> {
    SPSDSNodeRun* runs = nullptr;
};

CPSDSMemberList::CPSDSMemberList() : m_first(0) {}

CPSDSMemberList::~CPSDSMemberList() { DestroyAll(); }

uint32_t CPSDSMemberList::Size() const { return CountIn<SPSDSMemberIndex>(m_first); }

SPSDSNodeRun* CPSDSMemberList::Runs() const { return RunsIn<SPSDSMemberIndex>(m_first); }

SPSDSMemberNode* CPSDSMemberList::Find(const char* key, size_t length) const {
    if (SPSDSMemberIndex* index = IndexIn<SPSDSMemberIndex>(m_first))
        return index->Find(IndexHash(key, length), key, length);
    for (SPSDSNodeRun* run = Runs(); run != nullptr; run = run->Older()) {
        char* end = run->End();
        for (char* at = run->Begin(); at < end;) {
            SPSDSMemberNode* node = reinterpret_cast<SPSDSMemberNode*>(at);
            if (node->HasKey(key, length)) return node;
            at += node->Room();
        }
    }
    return nullptr;
}

SPSDSMemberNode* CPSDSMemberList::Add(CPSDSArena& arena, const char* key, size_t length) {
    void* memory = PlaceNode<SPSDSMemberIndex>(arena, m_first, SPSDSMemberNode::RoomFor(length));
    SPSDSMemberNode* node = static_cast<SPSDSMemberNode*>(memory);
    node->SetKey(key, length);
    new (&node->item) PSDSItem();
    IndexNode<SPSDSMemberNode, SPSDSMemberIndex>(m_first, node);
    return node;
}

void CPSDSMemberList::DestroyAll() { DestroyNodes<SPSDSMemberNode, SPSDSMemberIndex>(m_first); }

// Unsigned bytes, a prefix before its longer names.
void CPSDSMemberList::Sorted(std::vector<SPSDSMemberNode*>& nodes) const {
    nodes.clear();
    nodes.reserve(Size());
    ForEachNode<SPSDSMemberNode>(Runs(),
                                 [&nodes](SPSDSMemberNode* node) { nodes.push_back(node); });
    // strcmp orders by unsigned bytes, and a key's NUL sorts it before its
    // longer names.
    std::sort(nodes.begin(), nodes.end(), [](const SPSDSMemberNode* a, const SPSDSMemberNode* b) {
        return std::strcmp(a->Key(), b->Key()) < 0;
    });
}

CPSDSElementList::CPSDSElementList() : m_first(0) {}

CPSDSElementList::~CPSDSElementList() { DestroyAll(); }

uint32_t CPSDSElementList::Size() const { return CountIn<SPSDSElementIndex>(m_first); }

SPSDSNodeRun* CPSDSElementList::Runs() const { return RunsIn<SPSDSElementIndex>(m_first); }

SPSDSElementNode* CPSDSElementList::Find(int32_t index) const {
    if (SPSDSElementIndex* found = IndexIn<SPSDSElementIndex>(m_first))
        return found->Find(static_cast<uint32_t>(index), index);
    for (SPSDSNodeRun* run = Runs(); run != nullptr; run = run->Older()) {
        auto* node = reinterpret_cast<SPSDSElementNode*>(run->Begin());
        auto* end = reinterpret_cast<SPSDSElementNode*>(run->End());
        for (; node < end; ++node) {
            if (node->index == index) return node;
        }
    }
    return nullptr;
}

SPSDSElementNode* CPSDSElementList::Add(CPSDSArena& arena, int32_t index) {
    SPSDSElementNode* node = static_cast<SPSDSElementNode*>(
        PlaceNode<SPSDSElementIndex>(arena, m_first, sizeof(SPSDSElementNode)));
    new (&node->item) PSDSItem();
    node->index = index;
    IndexNode<SPSDSElementNode, SPSDSElementIndex>(m_first, node);
    return node;
}

void CPSDSElementList::DestroyAll() { DestroyNodes<SPSDSElementNode, SPSDSElementIndex>(m_first); }

void CPSDSElementList::Sorted(std::vector<SPSDSElementNode*>& nodes) const {
    nodes.clear();
    nodes.reserve(Size());
    ForEachNode<SPSDSElementNode>(Runs(),
                                  [&nodes](SPSDSElementNode* node) { nodes.push_back(node); });
    std::sort(nodes.begin(), nodes.end(), [](const SPSDSElementNode* a, const SPSDSElementNode* b) {
        return a->index < b->index;
    });
}
