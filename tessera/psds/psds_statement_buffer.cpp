#include "psds/psds_statement_buffer.h"

#include "psds/psds_nodes.h"
#include "psds/psds_parser.h"
#include "tessera/ps_table.h"

CPSDSStatementBuffer::~CPSDSStatementBuffer() { Drop(SMark{0, 0, 0}); }

void CPSDSStatementBuffer::Grow() {
    m_statements.Reserve(m_statementCount + 1, m_statementCount);
    m_keys.Reserve(m_keyCount + 1, m_keyCount);
}

void CPSDSStatementBuffer::Store(PSDS& document, const SMark& mark) {
    // Elements that all come as the next one are 1, 2, 3... in order, so
    // they too can be written at once; an index among them makes each wait
    // for its turn.
    const bool numbered = m_indexedTo <= mark.statements;
    bool repeated;
    try {
        const size_t members = m_keyCount - mark.keys;
        const size_t elements = m_statementCount - mark.statements - members;
        m_memberNodes.Reserve(members, 0);
        if (numbered) m_elementNodes.Reserve(elements, 0);
        CPSDSArena& arena = document.Storage();
        repeated = document.m_members.Fill(arena, m_keys.data.get() + mark.keys, members,
                                           m_memberNodes.data.get(), m_keyTable);
        if (numbered) document.m_elements.FillNumbered(arena, elements, m_elementNodes.data.get());
    } catch (...) {
        Drop(mark);
        throw;
    }
    if (numbered && !repeated) {
        ApplyFresh(document, mark);
    } else {
        Apply(document, mark, numbered);
    }
}

// Apply for statements whose items are all new: nothing to resolve or
// release, and nothing that can fail.
void CPSDSStatementBuffer::ApplyFresh(PSDS& document, const SMark& mark) {
    size_t member = 0;
    size_t element = 0;
    for (size_t i = mark.statements; i < m_statementCount; ++i) {
        const SStatement& statement = m_statements.data[i];
        PSDSItem& item = statement.index == kMember ? m_memberNodes.data[member++]->item
                                                    : m_elementNodes.data[element++]->item;
        if (statement.value.type == kNoValue) continue;
        item.m_type = static_cast<DSTYPE>(statement.value.type);
        item.m_length = statement.value.length;
        item.m_value.bits = statement.value.bits;
        item.m_owner = &document;
    }
    Truncate(mark);
}

void CPSDSStatementBuffer::Apply(PSDS& document, const SMark& mark, bool numbered) {
    size_t member = 0;
    size_t element = 0;
    size_t i = mark.statements;
    try {
        for (; i < m_statementCount; ++i) {
            const SStatement& statement = m_statements.data[i];
            PSDSItem* item;
            if (statement.index == kMember) {
                item = &m_memberNodes.data[member++]->item;
                // As PSDS::Member gives a key's item.
                if (item->Type() == DS_REFERENCE) item->Commit();
            } else if (numbered) {
                item = &m_elementNodes.data[element++]->item;
            } else {
                const int32_t index = statement.index == kNextElement
                                          ? static_cast<int32_t>(document.m_elements.Size()) + 1
                                          : statement.index;
                item = &document.Element(index);
            }
            if (statement.value.type != kNoValue)
                CPSDSParser::PutValue(document, *item, statement.value);
        }
    } catch (...) {
        Drop(SMark{i, m_keyCount, m_indexedTo});
        Truncate(mark);
        throw;
    }
    Truncate(mark);
}

void CPSDSStatementBuffer::Drop(const SMark& mark) {
    for (size_t i = mark.statements; i < m_statementCount; ++i) Release(m_statements.data[i].value);
    Truncate(mark);
}

// The parser's documents and tables live in its storage: destroyed in place.
void CPSDSStatementBuffer::Release(const SPSDSStoredValue& value) {
    switch (value.type & 0xFF) {
        case DS_OBJECT:
            reinterpret_cast<PSDS*>(static_cast<uintptr_t>(value.bits))->~PSDS();
            break;
        case DS_TABLE:
            reinterpret_cast<PSTable*>(static_cast<uintptr_t>(value.bits))->~PSTable();
            break;
        default:
            break;
    }
}
