#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tessera/psds.h"

// A value as a statement stores it: the fields of PSDSItem but its owner.
// A document or table in it is owned by whoever holds the value.
struct SPSDSStoredValue {
    int32_t type;  // with PSDSItem::kInStorage
    int32_t length;
    uint64_t bits;
};

// The statements of the objects the one pass is reading, kept from each
// statement's end to its object's close and stored there in one go. An
// object's keys are then compared among themselves instead of being looked
// up one by one in a list that grows as they come, and its nodes are written
// into one run of the size they need, indexed once if they are many.
//
// The document comes out as storing each statement at its end builds it:
// Store applies the values in the order of the text, through the same steps
// (a reference replaced by a later statement of its key is resolved first,
// an element given by index or as the next one is looked up when its turn
// comes). Only the nodes of keys still to come exist a little early, as
// items of DS_INT 0 without an owner, and a reference resolved meanwhile
// reads such an item exactly as it reads an absent one: it ends as DS_INT 0
// either way, and a path through it ends there too.
//
// The objects nest, so the statements form a stack: a mark taken at an
// object's '{' is where its own begin. Not thread-safe.
class CPSDSStatementBuffer {
public:
    struct SMark {
        size_t statements;
        size_t keys;
    };

    CPSDSStatementBuffer() = default;
    CPSDSStatementBuffer(const CPSDSStatementBuffer&) = delete;
    CPSDSStatementBuffer& operator=(const CPSDSStatementBuffer&) = delete;
    ~CPSDSStatementBuffer();  // releases the values still held

    SMark Mark() const { return SMark{m_statementCount, m_keyCount}; }
    // The key's bytes must stay where they are until the statement is stored;
    // word is its KeyWord (psds_nodes.h).
    // Each takes the value's document or table; when memory runs out it
    // releases them and throws std::bad_alloc. Field by field: a statement
    // built whole and copied would be stored in parts and read back at once.
    void AddMember(const char* key, size_t length, uint64_t word, const SPSDSStoredValue& value) {
        if (m_statementCount == m_statements.size() || m_keyCount == m_keys.size()) Grow(value);
        SPSDSKey& entry = m_keys[m_keyCount++];
        entry.bytes = key;
        entry.length = length;
        entry.word = word;
        Put(kMember, value);
    }
    void AddElement(int32_t index, const SPSDSStoredValue& value) {
        if (m_statementCount == m_statements.size()) Grow(value);
        Put(index, value);
    }
    void AddNextElement(const SPSDSStoredValue& value) { AddElement(kNextElement, value); }

    // Stores the statements from mark on in document, which holds no item,
    // and drops them from the buffer. Throws std::bad_alloc; what was stored
    // by then stays, and the rest is released.
    void Store(PSDS& document, const SMark& mark);
    // Releases the values of the statements from mark on, and drops them.
    void Drop(const SMark& mark);

private:
    static constexpr int32_t kMember = -1;
    static constexpr int32_t kNextElement = -2;

    struct SStatement {
        SPSDSStoredValue value;
        int32_t index;  // an element's index, or kMember, or kNextElement
    };

    static void Release(const SPSDSStoredValue& value);
    // Room for one more statement and key at least, so that adding them
    // cannot throw; out of memory, value is released.
    void Grow(const SPSDSStoredValue& value);
    void Put(int32_t index, const SPSDSStoredValue& value) {
        SStatement& statement = m_statements[m_statementCount++];
        statement.value.type = value.type;
        statement.value.length = value.length;
        statement.value.bits = value.bits;
        statement.index = index;
    }
    void Truncate(const SMark& mark) {
        m_statementCount = mark.statements;
        m_keyCount = mark.keys;
    }
    void Apply(PSDS& document, const SMark& mark, bool numbered);

    // Both sized to their capacity; the counts say how much is in use.
    std::vector<SStatement> m_statements;
    std::vector<SPSDSKey> m_keys;  // of the member statements, in order
    size_t m_statementCount = 0;
    size_t m_keyCount = 0;
    // Scratch of Store: the node each statement's item is in.
    std::vector<SPSDSMemberNode*> m_memberNodes;
    std::vector<SPSDSElementNode*> m_elementNodes;
};
