#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "psds/psds_nodes.h"
#include "tessera/psds.h"

namespace {

// Up to this many entries a list is searched linearly; beyond it, it is hashed.
constexpr uint32_t kLinearSearchLimit = 16;
constexpr uint32_t kFirstIndexCapacity = 64;

uint32_t HashIndex(int32_t index) {
    uint32_t hash = static_cast<uint32_t>(index) * 0x9E3779B1u;
    return hash ^ (hash >> 16);
}

template <typename Node>
Node** NewIndex(uint32_t capacity) {
    Node** index = static_cast<Node**>(std::calloc(capacity, sizeof(Node*)));
    if (index == nullptr) throw std::bad_alloc();
    return index;
}

}  // namespace

CPSDSMemberList::CPSDSMemberList()
    : m_head(nullptr), m_count(0), m_indexCapacity(0), m_index(nullptr) {}

CPSDSMemberList::~CPSDSMemberList() { DestroyAll(); }

uint32_t CPSDSMemberList::Hash(const char* key, size_t length) {
    uint32_t hash = 2166136261u;  // FNV-1a
    for (size_t i = 0; i < length; ++i) {
        hash ^= static_cast<unsigned char>(key[i]);
        hash *= 16777619u;
    }
    return hash;
}

SPSDSMemberNode* CPSDSMemberList::Find(const char* key, size_t length, uint32_t hash) const {
    if (m_index == nullptr) {
        for (SPSDSMemberNode* node = m_head; node != nullptr; node = node->next) {
            if (node->hash == hash && node->length == length &&
                std::memcmp(node->Key(), key, length) == 0) {
                return node;
            }
        }
        return nullptr;
    }
    const uint32_t mask = m_indexCapacity - 1;
    for (uint32_t slot = hash & mask;; slot = (slot + 1) & mask) {
        SPSDSMemberNode* node = m_index[slot];
        if (node == nullptr) return nullptr;
        if (node->hash == hash && node->length == length &&
            std::memcmp(node->Key(), key, length) == 0) {
            return node;
        }
    }
}

SPSDSMemberNode* CPSDSMemberList::Add(CPSDSArena& arena, const char* key, size_t length,
                                      uint32_t hash) {
    void* memory = arena.Allocate(sizeof(SPSDSMemberNode) + length + 1);
    SPSDSMemberNode* node = static_cast<SPSDSMemberNode*>(memory);
    char* keyCopy = reinterpret_cast<char*>(node + 1);
    if (length > 0) std::memcpy(keyCopy, key, length);
    keyCopy[length] = '\0';
    new (&node->item) PSDSItem();
    node->length = static_cast<uint32_t>(length);
    node->hash = hash;
    node->next = m_head;
    m_head = node;
    ++m_count;
    if (m_index != nullptr) {
        if (m_count * 2 > m_indexCapacity) {
            Reindex(m_indexCapacity * 2);
        } else {
            const uint32_t mask = m_indexCapacity - 1;
            uint32_t slot = node->hash & mask;
            while (m_index[slot] != nullptr) slot = (slot + 1) & mask;
            m_index[slot] = node;
        }
    } else if (m_count > kLinearSearchLimit) {
        Reindex(kFirstIndexCapacity);
    }
    return node;
}

void CPSDSMemberList::Reindex(uint32_t capacity) {
    SPSDSMemberNode** index = NewIndex<SPSDSMemberNode>(capacity);
    std::free(m_index);
    m_index = index;
    m_indexCapacity = capacity;
    const uint32_t mask = capacity - 1;
    for (SPSDSMemberNode* node = m_head; node != nullptr; node = node->next) {
        uint32_t slot = node->hash & mask;
        while (m_index[slot] != nullptr) slot = (slot + 1) & mask;
        m_index[slot] = node;
    }
}

void CPSDSMemberList::DestroyAll() {
    SPSDSMemberNode* node = m_head;
    m_head = nullptr;
    m_count = 0;
    std::free(m_index);
    m_index = nullptr;
    m_indexCapacity = 0;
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
    std::sort(nodes.begin(), nodes.end(), [](const SPSDSMemberNode* a, const SPSDSMemberNode* b) {
        const int order = std::memcmp(a->Key(), b->Key(), std::min(a->length, b->length));
        return order != 0 ? order < 0 : a->length < b->length;
    });
}

CPSDSElementList::CPSDSElementList()
    : m_head(nullptr), m_count(0), m_indexCapacity(0), m_index(nullptr) {}

CPSDSElementList::~CPSDSElementList() { DestroyAll(); }

SPSDSElementNode* CPSDSElementList::Find(int32_t index) const {
    if (m_index == nullptr) {
        for (SPSDSElementNode* node = m_head; node != nullptr; node = node->next) {
            if (node->index == index) return node;
        }
        return nullptr;
    }
    const uint32_t mask = m_indexCapacity - 1;
    for (uint32_t slot = HashIndex(index) & mask;; slot = (slot + 1) & mask) {
        SPSDSElementNode* node = m_index[slot];
        if (node == nullptr) return nullptr;
        if (node->index == index) return node;
    }
}

SPSDSElementNode* CPSDSElementList::Add(CPSDSArena& arena, int32_t index) {
    SPSDSElementNode* node = static_cast<SPSDSElementNode*>(arena.Allocate(sizeof(SPSDSElementNode)));
    new (&node->item) PSDSItem();
    node->index = index;
    node->next = m_head;
    m_head = node;
    ++m_count;
    if (m_index != nullptr) {
        if (m_count * 2 > m_indexCapacity) {
            Reindex(m_indexCapacity * 2);
        } else {
            const uint32_t mask = m_indexCapacity - 1;
            uint32_t slot = HashIndex(index) & mask;
            while (m_index[slot] != nullptr) slot = (slot + 1) & mask;
            m_index[slot] = node;
        }
    } else if (m_count > kLinearSearchLimit) {
        Reindex(kFirstIndexCapacity);
    }
    return node;
}

void CPSDSElementList::Reindex(uint32_t capacity) {
    SPSDSElementNode** index = NewIndex<SPSDSElementNode>(capacity);
    std::free(m_index);
    m_index = index;
    m_indexCapacity = capacity;
    const uint32_t mask = capacity - 1;
    for (SPSDSElementNode* node = m_head; node != nullptr; node = node->next) {
        uint32_t slot = HashIndex(node->index) & mask;
        while (m_index[slot] != nullptr) slot = (slot + 1) & mask;
        m_index[slot] = node;
    }
}

void CPSDSElementList::DestroyAll() {
    SPSDSElementNode* node = m_head;
    m_head = nullptr;
    m_count = 0;
    std::free(m_index);
    m_index = nullptr;
    m_indexCapacity = 0;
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
    std::sort(nodes.begin(), nodes.end(),
              [](const SPSDSElementNode* a, const SPSDSElementNode* b) { return a->index < b->index; });
}
