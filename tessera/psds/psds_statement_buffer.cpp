#include "psds/psds_statement_buffer.h"

#include "psds/psds_nodes.h"
#include "psds/psds_parser.h"
#include "tessera/ps_table.h"

CPSDSStatementBuffer::~CPSDSStatementBuffer() { Drop(SMark{0, 0}); }

void CPSDSStatementBuffer::Grow(const SPSDSStoredValue& value) {
    try {
        if (m_statementCount == m_statements.size())
            m_statements.resize(m_statementCount < 64 ? 128 : m_statementCount * 2);
        if (m_keyCount == m_keys.size()) m_keys.resize(m_keyCount < 64 ? 128 : m_keyCount * 2);
    } catch (...) {
        Release(value);
        throw;
    }
}

void CPSDSStatementBuffer::Store(PSDS& document, const SMark& mark) {
    // Elements that all come as the next one are 1, 2, 3... in order, so
    // they too can be written at once; an index among them makes each wait
    // for its turn.
    bool numbered = true;
    try {
        const size_t members = m_keyCount - mark.keys;
        size_t next = 0;
        for (size_t i = mark.statements; i < m_statementCount; ++i) {
            const int32_t index = m_statements[i].index;
            if (index == kNextElement) ++next;
            if (index >= 0) numbered = false;
        }
        m_memberNodes.resize(members);
        if (numbered) m_elementNodes.resize(next);
        CPSDSArena& arena = document.Storage();
        document.m_members.Fill(arena, m_keys.data() + mark.keys, members, m_memberNodes.data());
        if (numbered) document.m_elements.FillNumbered(arena, next, m_elementNodes.data());
    } catch (...) {
        Drop(mark);
        throw;
    }
    Apply(document, mark, numbered);
}

void CPSDSStatementBuffer::Apply(PSDS& document, const SMark& mark, bool numbered) {
    size_t member = 0;
    size_t element = 0;
    size_t i = mark.statements;
    try {
        for (; i < m_statementCount; ++i) {
            const SStatement& statement = m_statements[i];
            PSDSItem* item;
            if (statement.index == kMember) {
                item = &m_memberNodes[member++]->item;
                // As PSDS::Member gives a key's item.
                if (item->Type() == DS_REFERENCE) item->Commit();
            } else if (numbered) {
                item = &m_elementNodes[element++]->item;
            } else {
                const int32_t index = statement.index == kNextElement
                                          ? static_cast<int32_t>(document.m_elements.Size()) + 1
                                          : statement.index;
                item = &document.Element(index);
            }
            CPSDSParser::PutValue(document, *item, statement.value);
        }
    } catch (...) {
        Drop(SMark{i, m_keyCount});
        Truncate(mark);
        throw;
    }
    Truncate(mark);
}

void CPSDSStatementBuffer::Drop(const SMark& mark) {
    for (size_t i = mark.statements; i < m_statementCount; ++i) Release(m_statements[i].value);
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
