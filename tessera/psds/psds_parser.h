#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "psds/psds_statement_buffer.h"
#include "psds/psds_text_scan.h"
#include "tessera/psds.h"

// The context record of a parse: one pointer that every nested parse receives
// unchanged. The library never reads it.
struct SPreBuildText {
    void* data;
};

// The PSDS text parser: one forward pass over [cursor, end) with two token
// slots; a nested "{...}" is matched, then parsed into a new document, and an
// "@table{...}" body handed to PSTable. Every failure prints one message on
// standard output (no line break) and fails every enclosing parse.
//
// Matching a nested object before parsing it reads its bytes once for every
// level that encloses it, so Parse first reads each nested object in one pass
// (CPSDSOnePassParser) and goes the matching way only for an object that pass
// gives up on. ParseMatched never takes the one pass: it is the yardstick the
// one pass is checked against.
class CPSDSParser {
public:
    static bool Parse(PSDS& document, unsigned char*& cursor, unsigned char* end,
                      SPreBuildText* context);
    static bool ParseMatched(PSDS& document, unsigned char*& cursor, unsigned char* end,
                             SPreBuildText* context);

    // Everything a parse stored in document, members and elements in the
    // order the lists keep them, each item's type, length, owner and value,
    // nested documents and tables in full: two parses built the same tree
    // exactly when their descriptions are equal. Reads the tables' cells.
    static std::string DescribeTree(PSDS& document);

    // Stores a statement's value in item, which releases what it held and
    // takes the value's document or table.
    static void PutValue(PSDS& document, PSDSItem& item, const SPSDSStoredValue& value);
    // A copy of length bytes of text in storage as value: DS_STRING, or with
    // reference set DS_REFERENCE.
    static void PutText(CPSDSArena& storage, const unsigned char* text, size_t length,
                        SPSDSStoredValue& value, bool reference = false);

    // Objects nested deeper than this fail the parse, so hostile text cannot
    // use up the stack.
    static constexpr int kMaxNesting = 256;
    // Keys are cut to this many bytes.
    static constexpr int kKeyBufferSize = 1024;

private:
    friend class CPSDSOnePassParser;

    enum TokenKind : int32_t {
        TOK_EMPTY = 0,
        TOK_TEXT = 1,
        TOK_NUMBER = 2,
        TOK_OBJECT = 3,
        TOK_TABLE = 4,
        TOK_INDEX = 5,
        TOK_REFERENCE = 6,
    };

    struct ParseToken {
        const unsigned char* start;
        int32_t length;
        int32_t kind;
        SFilterNumber number;
        PSDS* object;    // owned until stored
        PSTable* table;  // owned until stored
    };

    enum SkipResult { kSkipped, kTokenAhead, kOpenComment };
    enum ObjectForm { kQuotedText, kObject, kTuple, kTag };

    // What nested parses share: the caller's context, the depth and the key buffer.
    struct ParseState {
        SPreBuildText* context;
        int depth;
        bool onePass;                      // whether nested objects are first read in one pass
        CPSDSArena* storage;               // where nested documents, tables and texts go
        CPSDSStatementBuffer* statements;  // of the objects the one pass is in
        bool rootStatements;               // the document's own wait there too
        const unsigned char* textEnd;      // the end of the whole text
        char key[kKeyBufferSize];
    };

    static bool ParseDocument(ParseState& state, PSDS& document, const unsigned char*& cursor,
                              const unsigned char* end);
    static void EmptyToken(ParseToken& token);
    // Empties the token, destroying a document or table it still holds;
    // inline, as every object's end releases its tokens, mostly empty.
    static void ReleaseToken(ParseToken& token) {
        if (token.object != nullptr || token.table != nullptr) {
            ReleaseHeld(token);
        } else {
            EmptyToken(token);
        }
    }
    static void ReleaseHeld(ParseToken& token);
    static void ReleaseValue(PSDSItem& item);

    static SkipResult s_SkipBlank(const unsigned char*& cursor, const unsigned char* end);
    static int s_ScanName(const unsigned char*& cursor, const unsigned char* end);
    static bool s_ReadNumber(const unsigned char*& cursor, const unsigned char* end,
                             SFilterNumber& number);
    static bool s_ReadBits(const unsigned char*& cursor, const unsigned char* end, int32_t& value);
    static bool StartParse(PSDS& document, unsigned char*& cursor, unsigned char* end,
                           SPreBuildText* context, bool onePass);
    // strayFails: a '}' met before the first '{' fails the match.
    static bool s_MatchBraces(const unsigned char*& start, const unsigned char*& end,
                              bool strayFails = false);
    // A document nested in the parse, in the parse's storage.
    static PSDS* NewDocument(ParseState& state);
    // A new nested document filled one level deeper by parse(document), or
    // null when parse fails; it is destroyed then, and when parse throws.
    template <class Fill>
    static PSDS* ParseNested(ParseState& state, Fill parse);
    static bool s_CreateObject(ParseState& state, const unsigned char*& cursor,
                               const unsigned char* end, ParseToken& slot, ObjectForm form);
    static bool s_CreateTable(ParseState& state, const unsigned char*& cursor,
                              const unsigned char* end, ParseToken& slot);
    static bool s_MakeObject(ParseState& state, PSDS& document, ParseToken& first,
                             ParseToken& second, bool& assign);
    static bool KeepStatement(ParseState& state, PSDS& document, ParseToken& first,
                              ParseToken& second, bool& assign);
    static bool s_SetObject(PSDS& document, PSDSItem& item, ParseToken& slot);
    // The value of a statement's token, taken out of it: false, with the
    // message, for a kind no statement stores.
    static bool TakeValue(PSDS& document, ParseToken& slot, SPSDSStoredValue& value);
    static int s_CopyText(char* destination, int size, const char* source, int length);
    static void DescribeDocument(PSDS& document, std::string& out);
    static void DescribeItem(PSDSItem& item, const PSDS* container, std::string& out);
    static bool s_Report(const char* format, ...) __attribute__((format(printf, 1, 2)));
};

// Inline: both parsers store every token through these.

inline void CPSDSParser::EmptyToken(ParseToken& token) {
    token.start = nullptr;
    token.length = 0;
    token.kind = TOK_EMPTY;
    token.number.kind = 0;
    token.number.value.d = 0;
    token.object = nullptr;
    token.table = nullptr;
}

// Numbers hold nothing to release; anything else goes through Clear.
inline void CPSDSParser::ReleaseValue(PSDSItem& item) {
    if (item.Type() > DS_DOUBLE) item.Clear();
}

inline bool CPSDSParser::TakeValue(PSDS& document, ParseToken& slot, SPSDSStoredValue& value) {
    value.type = DS_INT;
    value.length = 0;
    value.bits = 0;
    switch (slot.kind) {
        case TOK_TEXT:
        case TOK_REFERENCE:
            PutText(*document.m_storage, slot.start, static_cast<size_t>(slot.length), value,
                    slot.kind == TOK_REFERENCE);
            return true;
        case TOK_NUMBER:
            switch (slot.number.kind) {
                case 0:
                    value.type = DS_INT;
                    value.bits = static_cast<uint32_t>(slot.number.value.i);
                    break;
                case 1:
                    value.type = DS_UINT;
                    value.bits = slot.number.value.u;
                    break;
                default: {
                    value.type = DS_DOUBLE;
                    uint64_t bits;
                    std::memcpy(&bits, &slot.number.value.d, sizeof bits);
                    value.bits = bits;
                    break;
                }
            }
            return true;
        case TOK_OBJECT:
            value.type = DS_OBJECT | PSDSItem::kInStorage;
            value.bits = reinterpret_cast<uintptr_t>(slot.object);
            slot.object = nullptr;
            return true;
        case TOK_TABLE:
            value.type = DS_TABLE | PSDSItem::kInStorage;
            value.bits = reinterpret_cast<uintptr_t>(slot.table);
            slot.table = nullptr;
            return true;
        default:
            return s_Report("[%s] set object not type %d", "s_SetObject",
                            static_cast<int>(slot.kind));
    }
}

inline void CPSDSParser::PutText(CPSDSArena& storage, const unsigned char* text, size_t length,
                                 SPSDSStoredValue& value, bool reference) {
    // Most texts fit the run texts are packed into: copied here, without a call.
    char* copy = storage.TextRoom(length);
    if (copy != nullptr) {
        psds_text_scan::CopyBytes(copy, reinterpret_cast<const char*>(text), length);
        copy[length] = '\0';
    } else {
        copy = storage.CopyText(reinterpret_cast<const char*>(text), length);
    }
    value.type = (reference ? DS_REFERENCE : DS_STRING) | PSDSItem::kInStorage;
    value.length = static_cast<int32_t>(length);
    value.bits = reinterpret_cast<uintptr_t>(copy);
}

template <class Fill>
PSDS* CPSDSParser::ParseNested(ParseState& state, Fill parse) {
    PSDS* object = NewDocument(state);
    ++state.depth;
    bool parsed;
    try {
        parsed = parse(*object);
    } catch (...) {
        object->~PSDS();
        throw;
    }
    --state.depth;
    if (parsed) return object;
    object->~PSDS();
    return nullptr;
}

inline void CPSDSParser::PutValue(PSDS& document, PSDSItem& item, const SPSDSStoredValue& value) {
    ReleaseValue(item);
    item.m_type = static_cast<DSTYPE>(value.type);
    item.m_length = value.length;
    item.m_value.bits = value.bits;
    item.m_owner = &document;
}

inline bool CPSDSParser::s_SetObject(PSDS& document, PSDSItem& item, ParseToken& slot) {
    SPSDSStoredValue value;
    if (!TakeValue(document, slot, value)) return false;
    PutValue(document, item, value);
    return true;
}
