#include "psds/psds_statement_buffer.h"

#include "psds/psds_nodes.h"
#include "psds/psds_parser.h"
#include "tessera/ps_table.h"

CPSDSStatementBuffer::~CPSDSStatementBuffer() { Drop(SMark{0, 0, 0, 0}); }

// The values grow first: the room of the records that grow second is the one
// checked, so running out of memory between the two leaves it the smaller.
void CPSDSStatementBuffer::GrowMembers() {
    m_memberValues.Reserve(m_keyCount + 1, m_keyCount);
    m_keys.Reserve(m_keyCount + 1, m_keyCount);
}

void CPSDSStatementBuffer::GrowElements() {
    m_elementValues.Reserve(m_statementCount + 1, m_statementCount);
    m_elements.Reserve(m_statementCount + 1, m_statementCount);
}

void CPSDSStatementBuffer::Store(PSDS& document, const SMark& mark) {
    const size_t members = m_keyCount - mark.keys;
    const size_t elements = m_statementCount - mark.statements;
    // Elements that all come as the next one are 1, 2, 3... in order, so
    // they too can be written at once; an index among them makes each wait
    // for its turn, and then the members wait with them, as looking an
    // element up resolves a reference it holds.
    const bool numbered = m_indexedTo <= mark.statements;
    CPSDSArena& arena = document.Storage();
    const SPSDSStoredValue* elementValues = m_elementValues.data.get() + mark.statements;
    size_t applied;
    try {
        m_memberNodes.Reserve(members, 0);
        if (numbered) m_elementNodes.Reserve(elements, 0);
        // Fill writes no value when it throws.
        applied = document.m_members.Fill(arena, m_keys.data.get() + mark.keys,
                                          numbered ? m_memberValues.data.get() + mark.keys : nullptr,
                                          members, m_keyRoom - mark.keyRoom,
                                          m_memberNodes.data.get(), m_keyTable, document);
    } catch (...) {
        Drop(mark);
        throw;
    }
    if (numbered) {
        // Without a repeated key, nothing the values do depends on their
        // order: the elements' values go straight into their new items too.
        const bool allApplied = applied == members;
        try {
            document.m_elements.FillNumbered(arena, elements, m_elementNodes.data.get(),
                                             allApplied ? elementValues : nullptr, document);
        } catch (...) {
            Release(mark, mark.keys + applied, mark.statements);
            throw;
        }
        if (allApplied) {
            Truncate(mark);
            return;
        }
    }
    Apply(document, mark, numbered, applied);
}

// The statements in the order of the text, from the first member Fill did not
// write on: a repeated key's earlier reference is resolved before its new value
// goes in, as PSDS::Member gives a key's item.
void CPSDSStatementBuffer::Apply(PSDS& document, const SMark& mark, bool numbered,
                                 size_t applied) {
    size_t member = mark.keys;
    size_t element = mark.statements;
    const size_t firstUnwritten = mark.keys + applied;
    try {
        for (;;) {
            // The elements before the next member statement.
            while (element < m_statementCount && m_elements.data[element].membersBefore <= member) {
                const size_t at = element - mark.statements;
                PSDSItem* item;
                if (numbered) {
                    item = &m_elementNodes.data[at]->item;
                } else {
                    const int32_t index = m_elements.data[element].index;
                    item = &document.Element(index == kNextElement
                                                 ? static_cast<int32_t>(document.m_elements.Size()) + 1
                                                 : index);
                }
                const SPSDSStoredValue& value = m_elementValues.data[element];
                if (value.type != kNoValue) CPSDSParser::PutValue(document, *item, value);
                ++element;
            }
            if (member == m_keyCount) break;
            if (member >= firstUnwritten) {
                PSDSItem& item = m_memberNodes.data[member - mark.keys]->item;
                if (item.Type() == DS_REFERENCE) item.Commit();
                const SPSDSStoredValue& value = m_memberValues.data[member];
                if (value.type != kNoValue) CPSDSParser::PutValue(document, item, value);
            }
            ++member;
        }
    } catch (...) {
        Release(mark, member < firstUnwritten ? firstUnwritten : member, element);
        throw;
    }
    Truncate(mark);
}

void CPSDSStatementBuffer::Release(const SMark& mark, size_t member, size_t element) {
    for (; member < m_keyCount; ++member) Release(m_memberValues.data[member]);
    for (; element < m_statementCount; ++element) Release(m_elementValues.data[element]);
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
