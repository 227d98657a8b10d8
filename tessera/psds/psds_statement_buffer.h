#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "psds/psds_nodes.h"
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
    // The type of a statement whose value failed: storing it only makes its
    // item (and resolves a reference there), as looking the item up would.
    static constexpr int32_t kNoValue = -1;

    struct SMark {
        size_t statements;
        size_t keys;
        size_t indexedTo;
    };

    CPSDSStatementBuffer() = default;
    CPSDSStatementBuffer(const CPSDSStatementBuffer&) = delete;
    CPSDSStatementBuffer& operator=(const CPSDSStatementBuffer&) = delete;
    ~CPSDSStatementBuffer();  // releases the values still held

    SMark Mark() const { return SMark{m_statementCount, m_keyCount, m_indexedTo}; }
    // Each adds a statement and gives its value to fill in, DS_INT 0 until
    // then; the value's document or table belongs to the buffer from then on.
    // Filling the value in place, rather than copying one in, keeps its
    // fields from being written in parts and read back whole at once. The
    // key's bytes must stay where they are until the statement is stored;
    // word is its KeyWord (psds_nodes.h). Throws std::bad_alloc.
    SPSDSStoredValue& AddMember(const char* key, size_t length, uint64_t word) {
        if (m_statementCount == m_statements.room || m_keyCount == m_keys.room) Grow();
        SPSDSKey& entry = m_keys.data[m_keyCount++];
        entry.bytes = key;
        entry.length = length;
        entry.word = word;
        return Put(kMember);
    }
    SPSDSStoredValue& AddElement(int32_t index) {
        if (m_statementCount == m_statements.room) Grow();
        if (index >= 0) m_indexedTo = m_statementCount + 1;
        return Put(index);
    }
    SPSDSStoredValue& AddNextElement() { return AddElement(kNextElement); }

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

    // An array of plain records that grows without clearing them.
    template <class Record>
    struct TRecords {
        std::unique_ptr<Record[]> data;
        size_t room = 0;
        // Room for count records, the first kept ones moved along. Growing
        // fourfold moves each record about a third of a time on average;
        // the room not yet written to costs no memory.
        void Reserve(size_t count, size_t kept) {
            if (count <= room) return;
            size_t bigger = room < 256 ? 1024 : room * 4;
            while (bigger < count) bigger *= 4;
            std::unique_ptr<Record[]> moved(new Record[bigger]);
            if (kept > 0) std::memcpy(moved.get(), data.get(), kept * sizeof(Record));
            data = std::move(moved);
            room = bigger;
        }
    };

    static void Release(const SPSDSStoredValue& value);
    // Room for one more statement and key at least.
    void Grow();
    SPSDSStoredValue& Put(int32_t index) {
        SStatement& statement = m_statements.data[m_statementCount++];
        statement.value.type = DS_INT;
        statement.value.length = 0;
        statement.value.bits = 0;
        statement.index = index;
        return statement.value;
    }
    void Truncate(const SMark& mark) {
        m_statementCount = mark.statements;
        m_keyCount = mark.keys;
        m_indexedTo = mark.indexedTo;
    }
    void Apply(PSDS& document, const SMark& mark, bool numbered);
    void ApplyFresh(PSDS& document, const SMark& mark);

    TRecords<SStatement> m_statements;
    TRecords<SPSDSKey> m_keys;  // of the member statements, in order
    size_t m_statementCount = 0;
    size_t m_keyCount = 0;
    // One past the last statement that gives an element by index, or 0.
    size_t m_indexedTo = 0;
    // Scratch of Store: the node each statement's item is in.
    TRecords<SPSDSMemberNode*> m_memberNodes;
    TRecords<SPSDSElementNode*> m_elementNodes;
    SPSDSKeyTable m_keyTable;
};
