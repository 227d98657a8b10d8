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

// A list's first word: its newest node, or once the list outgrew a linear
// search (tagged with kIndexed), its index, which keeps the newest node.
constexpr uintptr_t kIndexed = 1;

template <class Index>
Index* IndexIn(uintptr_t first) {
    return (first & kIndexed) != 0 ? reinterpret_cast<Index*>(first & ~kIndexed) : nullptr;
}

template <class Node, class Index>
Node* HeadIn(uintptr_t first) {
    if (Index* index = IndexIn<Index>(first)) return index->head;
    return reinterpret_cast<Node*>(first);
}

// Entries of a list: its index counts them; a list short enough for a
// linear search is short enough to count.
template <class Node, class Index>
uint32_t CountIn(uintptr_t first) {
    if (Index* index = IndexIn<Index>(first)) return static_cast<uint32_t>(index->Size());
    uint32_t count = 0;
    for (Node* node = reinterpret_cast<Node*>(first); node != nullptr; node = node->next) ++count;
    return count;
}

// Puts node in front of the list and, past a linear search, into its index,
// making the index at first need. If memory runs out the index goes (the list
// is searched linearly again, so it stays whole) and std::bad_alloc is
// thrown, as by any container.
template <class Index, class Node>
void PushNode(uintptr_t& first, Node* node) {
    Index* index = IndexIn<Index>(first);
    if (index == nullptr) {
        node->next = reinterpret_cast<Node*>(first);
        first = reinterpret_cast<uintptr_t>(node);
        if (CountIn<Node, Index>(first) <= kLinearSearchLimit) return;
        index = new Index();
        index->head = node;
        first = reinterpret_cast<uintptr_t>(index) | kIndexed;
    } else {
        node->next = index->head;
        index->head = node;
    }
    const bool entered = index->Insert(node, [index](auto enter) {
        for (Node* each = index->head; each != nullptr; each = each->next) enter(each);
    });
    if (entered) return;
    first = reinterpret_cast<uintptr_t>(index->head);
    delete index;
    throw std::bad_alloc();
}

// Empties the list and destroys its items; the nodes stay in the arena.
template <class Node, class Index>
void DestroyNodes(uintptr_t& first) {
    Node* node = HeadIn<Node, Index>(first);
    delete IndexIn<Index>(first);
    first = 0;
    while (node != nullptr) {
        Node* next = node->next;
        node->item.~PSDSItem();
        node = next;
    }
}

}  // namespace

struct SPSDSMemberIndex : TNameIndex<SMemberKeys, SystemMemory> {
    SPSDSMemberNode* head = nullptr;
};
struct SPSDSElementIndex : TNameIndex<SElementKeys, SystemMemory> {
    SPSDSElementNode* head = nullptr;
};

CPSDSMemberList::CPSDSMemberList() : m_first(0) {}

CPSDSMemberList::~CPSDSMemberList() { DestroyAll(); }

uint32_t CPSDSMemberList::Hash(const char* key, size_t length) { return IndexHash(key, length); }

uint32_t CPSDSMemberList::Size() const {
    return CountIn<SPSDSMemberNode, SPSDSMemberIndex>(m_first);
}

SPSDSMemberNode* CPSDSMemberList::First() const {
    return HeadIn<SPSDSMemberNode, SPSDSMemberIndex>(m_first);
}

SPSDSMemberNode* CPSDSMemberList::Find(const char* key, size_t length, uint32_t hash) const {
    if (SPSDSMemberIndex* index = IndexIn<SPSDSMemberIndex>(m_first))
        return index->Find(hash, key, length);
    for (SPSDSMemberNode* node = First(); node != nullptr; node = node->next) {
        if (node->HasKey(key, length)) return node;
    }
    return nullptr;
}

SPSDSMemberNode* CPSDSMemberList::Add(CPSDSArena& arena, const char* key, size_t length) {
    void* memory = arena.Allocate(sizeof(SPSDSMemberNode) + length + 1);
    SPSDSMemberNode* node = static_cast<SPSDSMemberNode*>(memory);
    char* keyCopy = reinterpret_cast<char*>(node + 1);
    if (length > 0) std::memcpy(keyCopy, key, length);
    keyCopy[length] = '\0';
    new (&node->item) PSDSItem();
    PushNode<SPSDSMemberIndex>(m_first, node);
    return node;
}

void CPSDSMemberList::DestroyAll() { DestroyNodes<SPSDSMemberNode, SPSDSMemberIndex>(m_first); }

// Unsigned bytes, a prefix before its longer names.
void CPSDSMemberList::Sorted(std::vector<SPSDSMemberNode*>& nodes) const {
    nodes.clear();
    nodes.reserve(Size());
    for (SPSDSMemberNode* node = First(); node != nullptr; node = node->next) nodes.push_back(node);
    // strcmp orders by unsigned bytes, and a key's NUL sorts it before its
    // longer names.
    std::sort(nodes.begin(), nodes.end(), [](const SPSDSMemberNode* a, const SPSDSMemberNode* b) {
        return std::strcmp(a->Key(), b->Key()) < 0;
    });
}

CPSDSElementList::CPSDSElementList() : m_first(0) {}

CPSDSElementList::~CPSDSElementList() { DestroyAll(); }

uint32_t CPSDSElementList::Size() const {
    return CountIn<SPSDSElementNode, SPSDSElementIndex>(m_first);
}

SPSDSElementNode* CPSDSElementList::First() const {
    return HeadIn<SPSDSElementNode, SPSDSElementIndex>(m_first);
}

SPSDSElementNode* CPSDSElementList::Find(int32_t index) const {
    if (SPSDSElementIndex* found = IndexIn<SPSDSElementIndex>(m_first))
        return found->Find(static_cast<uint32_t>(index), index);
    for (SPSDSElementNode* node = First(); node != nullptr; node = node->next) {
        if (node->index == index) return node;
    }
    return nullptr;
}

SPSDSElementNode* CPSDSElementList::Add(CPSDSArena& arena, int32_t index) {
    SPSDSElementNode* node =
        static_cast<SPSDSElementNode*>(arena.Allocate(sizeof(SPSDSElementNode)));
    new (&node->item) PSDSItem();
    node->index = index;
    PushNode<SPSDSElementIndex>(m_first, node);
    return node;
}

void CPSDSElementList::DestroyAll() { DestroyNodes<SPSDSElementNode, SPSDSElementIndex>(m_first); }

void CPSDSElementList::Sorted(std::vector<SPSDSElementNode*>& nodes) const {
    nodes.clear();
    nodes.reserve(Size());
    for (SPSDSElementNode* node = First(); node != nullptr; node = node->next)
        nodes.push_back(node);
    std::sort(nodes.begin(), nodes.end(), [](const SPSDSElementNode* a, const SPSDSElementNode* b) {
        return a->index < b->index;
    });
}
