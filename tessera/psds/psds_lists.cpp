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

// Enters node into the index of a list that has outgrown a linear search,
// making the index at first need. If memory runs out the index goes (the
// list is searched linearly again, so it stays whole) and std::bad_alloc is
// thrown, as by any container.
template <class Index, class Node>
void EnterNode(Index*& index, Node* head, uint32_t count, Node* node) {
    if (index == nullptr) {
        if (count <= kLinearSearchLimit) return;
        index = new Index();
    }
    const bool entered = index->Insert(node, [head](auto enter) {
        for (Node* each = head; each != nullptr; each = each->next) enter(each);
    });
    if (entered) return;
    delete index;
    index = nullptr;
    throw std::bad_alloc();
}

}  // namespace

struct SPSDSMemberIndex : TNameIndex<SMemberKeys, SystemMemory> {};
struct SPSDSElementIndex : TNameIndex<SElementKeys, SystemMemory> {};

CPSDSMemberList::CPSDSMemberList() : m_head(nullptr), m_index(nullptr), m_count(0) {}

CPSDSMemberList::~CPSDSMemberList() { DestroyAll(); }

uint32_t CPSDSMemberList::Hash(const char* key, size_t length) { return IndexHash(key, length); }

SPSDSMemberNode* CPSDSMemberList::Find(const char* key, size_t length, uint32_t hash) const {
    if (m_index != nullptr) return m_index->Find(hash, key, length);
    for (SPSDSMemberNode* node = m_head; node != nullptr; node = node->next) {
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
    node->next = m_head;
    m_head = node;
    ++m_count;
    Index(node);
    return node;
}

void CPSDSMemberList::Index(SPSDSMemberNode* node) { EnterNode(m_index, m_head, m_count, node); }

void CPSDSMemberList::DestroyAll() {
    SPSDSMemberNode* node = m_head;
    m_head = nullptr;
    m_count = 0;
    delete m_index;
    m_index = nullptr;
    while (node != nullptr) {
        SPSDSMemberNode* next = node->next;
        node->item.~PSDSItem();
        node = next;
    }
}

// Unsigned bytes, a prefix before its longer names.
void CPSDSMemberList::Sorted(std::vector<SPSDSMemberNode*>& nodes) const {
    nodes.clear();
    nodes.reserve(m_count);
    for (SPSDSMemberNode* node = m_head; node != nullptr; node = node->next) nodes.push_back(node);
    // strcmp orders by unsigned bytes, and a key's NUL sorts it before its
    // longer names.
    std::sort(nodes.begin(), nodes.end(), [](const SPSDSMemberNode* a, const SPSDSMemberNode* b) {
        return std::strcmp(a->Key(), b->Key()) < 0;
    });
}

CPSDSElementList::CPSDSElementList() : m_head(nullptr), m_index(nullptr), m_count(0) {}

CPSDSElementList::~CPSDSElementList() { DestroyAll(); }

SPSDSElementNode* CPSDSElementList::Find(int32_t index) const {
    if (m_index != nullptr) return m_index->Find(static_cast<uint32_t>(index), index);
    for (SPSDSElementNode* node = m_head; node != nullptr; node = node->next) {
        if (node->index == index) return node;
    }
    return nullptr;
}

SPSDSElementNode* CPSDSElementList::Add(CPSDSArena& arena, int32_t index) {
    SPSDSElementNode* node =
        static_cast<SPSDSElementNode*>(arena.Allocate(sizeof(SPSDSElementNode)));
    new (&node->item) PSDSItem();
    node->index = index;
    node->next = m_head;
    m_head = node;
    ++m_count;
    Index(node);
    return node;
}

void CPSDSElementList::Index(SPSDSElementNode* node) { EnterNode(m_index, m_head, m_count, node); }

void CPSDSElementList::DestroyAll() {
    SPSDSElementNode* node = m_head;
    m_head = nullptr;
    m_count = 0;
    delete m_index;
    m_index = nullptr;
    while (node != nullptr) {
        SPSDSElementNode* next = node->next;
        node->item.~PSDSItem();
        node = next;
    }
}

void CPSDSElementList::Sorted(std::vector<SPSDSElementNode*>& nodes) const {
    nodes.clear();
    nodes.reserve(m_count);
    for (SPSDSElementNode* node = m_head; node != nullptr; node = node->next) nodes.push_back(node);
    std::sort(nodes.begin(), nodes.end(), [](const SPSDSElementNode* a, const SPSDSElementNode* b) {
        return a->index < b->index;
    });
}
