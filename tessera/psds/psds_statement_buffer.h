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
// either way, and a path through it ends there too. Until the first key that
// comes again, and while no element is given by index, nothing a value does
// depends on the values after it, so those are written as their nodes are
// made; the rest are applied in order.
//
// The objects nest, so the statements form a stack: a mark taken at an
// object's '{' is where its own begin. Not thread-safe.
class CPSDSStatementBuffer {
public:
    // The type of a statement whose value failed: storing it only makes its
    // item (and resolves a reference there), as looking the item up would.
    static constexpr int32_t kNoValue = -1;

    struct SMark {
        size_t statements;  // element statements
        size_t keys;        // member statements
        size_t indexedTo;
        size_t keyRoom;
    };

    CPSDSStatementBuffer() = default;
    CPSDSStatementBuffer(const CPSDSStatementBuffer&) = delete;
    CPSDSStatementBuffer& operator=(const CPSDSStatementBuffer&) = delete;
    ~CPSDSStatementBuffer();  // releases the values still held

    SMark Mark() const { return SMark{m_statementCount, m_keyCount, m_indexedTo, m_keyRoom}; }
    // Each adds a statement and gives its value to fill in, DS_INT 0 until
    // then; the value's document or table belongs to the buffer from then on.
    // Filling the value in place, rather than copying one in, keeps its
    // fields from being written in parts and read back whole at once. The
    // key's bytes must stay where they are until the statement is stored;
    // word is its KeyWord (psds_nodes.h). Throws std::bad_alloc.
    // Inline in the statement loops, which call it for most statements.
    __attribute__((always_inline)) SPSDSStoredValue& AddMember(const char* key, size_t length,
                                                               uint64_t word) {
        if (m_keyCount == m_keys.room) GrowMembers();
        SPSDSKey& entry = m_keys.data[m_keyCount];
        entry.bytes = key;
        entry.length = length;
        entry.word = word;
        m_keyRoom += SPSDSMemberNode::RoomFor(length);
        return Blank(m_memberValues.data[m_keyCount++]);
    }
    SPSDSStoredValue& AddElement(int32_t index) {
        if (m_statementCount == m_elements.room) GrowElements();
        if (index >= 0) m_indexedTo = m_statementCount + 1;
        SElement& element = m_elements.data[m_statementCount];
        element.index = index;
        element.membersBefore = m_keyCount;
        return Blank(m_elementValues.data[m_statementCount++]);
    }
    SPSDSStoredValue& AddNextElement() { return AddElement(kNextElement); }

    // Stores the statements from mark on in document, which holds no item,
    // and drops them from the buffer. Throws std::bad_alloc; what was stored
    // by then stays, and the rest is released.
    void Store(PSDS& document, const SMark& mark);
    // A statement's value put into item, new and empty, owned by owner, as
    // storing it there leaves it; a kNoValue leaves the item as it is.
    static void PutFresh(PSDSItem& item, const SPSDSStoredValue& value, PSDS& owner) {
        if (value.type == kNoValue) return;
        item.m_type = static_cast<DSTYPE>(value.type);
        item.m_length = value.length;
        item.m_value.bits = value.bits;
        item.m_owner = &owner;
    }
    // Releases the values of the statements from mark on, and drops them.
    void Drop(const SMark& mark) {
        if (m_keyCount == mark.keys && m_statementCount == mark.statements) {
            m_indexedTo = mark.indexedTo;
            m_keyRoom = mark.keyRoom;
        } else {
            Release(mark, mark.keys, mark.statements);
        }
    }

private:
    static constexpr int32_t kNextElement = -2;

    // A member statement is its key and its value, at the same place in
    // m_keys and m_memberValues; an element statement is its index (or
    // kNextElement) and the count of member statements before it, which
    // places it among them, with its value in m_elementValues. An object
    // of members alone so writes nothing but what its nodes are made from.
    struct SElement {
        size_t membersBefore;
        int32_t index;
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
    static SPSDSStoredValue& Blank(SPSDSStoredValue& value) {
        value.type = DS_INT;
        value.length = 0;
        value.bits = 0;
        return value;
    }
    // Room for one more member, or element, statement at least.
    void GrowMembers();
    void GrowElements();
    void Truncate(const SMark& mark) {
        m_statementCount = mark.statements;
        m_keyCount = mark.keys;
        m_indexedTo = mark.indexedTo;
        m_keyRoom = mark.keyRoom;
    }
    // Releases the values of the member statements from member on and of the
    // element statements from element on, then drops the statements from mark.
    void Release(const SMark& mark, size_t member, size_t element);
    void Apply(PSDS& document, const SMark& mark, bool numbered, size_t applied);

    TRecords<SPSDSKey> m_keys;
    TRecords<SPSDSStoredValue> m_memberValues;
    TRecords<SElement> m_elements;
    TRecords<SPSDSStoredValue> m_elementValues;
    size_t m_keyCount = 0;        // member statements
    size_t m_statementCount = 0;  // element statements
    // One past the last element statement that gives an index, or 0.
    size_t m_indexedTo = 0;
    // The room the nodes of the member statements take (SPSDSMemberNode::RoomFor).
    size_t m_keyRoom = 0;
    // Scratch of Store: the node each statement's item is in.
    TRecords<SPSDSMemberNode*> m_memberNodes;
    TRecords<SPSDSElementNode*> m_elementNodes;
    SPSDSKeyTable m_keyTable;
};
