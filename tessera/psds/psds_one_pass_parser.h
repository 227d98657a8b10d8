#pragma once

#include "psds/psds_parser.h"

// Reads a nested "{...}" of PSDS text in one pass: the object ends at the
// first '}' that stands where a token may start, so no byte is read again for
// each level that encloses it. It prints nothing and gives up on every fault
// and every case it does not take (see the .cpp); CPSDSParser then matches the
// object's braces and parses it the old way, which prints the message the
// fault deserves.
//
// When it succeeds, matching and parsing the same object gives the same
// document (the argument is at the top of the .cpp), so Parse's results are
// those of ParseMatched for every text.
class CPSDSOnePassParser {
public:
    using ParseState = CPSDSParser::ParseState;

    // cursor is at the '{'; end is the end that a matched parse of the
    // enclosing document would have. On success object is the new document
    // (in the parse's storage) and cursor is past its '}'; on failure nothing
    // has changed but the storage used.
    static bool ParseObject(ParseState& state, const unsigned char*& cursor,
                            const unsigned char* end, PSDS*& object);
    // The whole text into document, which holds no item, its end for the
    // close: what CPSDSParser::ParseDocument builds there, when it builds it
    // without a message. On failure nothing has changed but the storage
    // used, and the caller parses the text the matching way; if memory runs
    // out, the statements read by then are stored, as ParseDocument's are.
    static bool ParseRoot(ParseState& state, PSDS& document, const unsigned char*& cursor,
                          const unsigned char* end);

private:
    using ParseToken = CPSDSParser::ParseToken;

    // kRoot: the text's end closes, and a '}' fails.
    template <bool kRoot>
    static bool ParseMembers(ParseState& state, PSDS& document, const unsigned char*& cursor,
                             const unsigned char* end);
    static bool ReadTable(ParseState& state, const unsigned char*& cursor, const unsigned char* end,
                          ParseToken& slot);
    static bool ReadNumber(const unsigned char*& cursor, const unsigned char* end,
                           SFilterNumber& number);
    static bool IsValue(int32_t kind);
    // Inlined: ParseMembers calls it for most statements, and its cursor
    // then stays in a register.
    enum class EPlainRead { kLeft, kStored, kFailed };
    __attribute__((always_inline)) inline static EPlainRead ReadPlainStatement(
        ParseState& state, PSDS& document, const unsigned char*& cursor, const unsigned char* end,
        ParseToken& first, ParseToken& second);
    // Inlined in ReadPlainStatement: most numbers are short, and a call
    // costs them more than their reading.
    __attribute__((always_inline)) inline static bool ReadShortNumber(
        ParseState& state, const unsigned char*& cursor, const unsigned char* end,
        ParseToken& first);
    static SPSDSStoredValue& AddMember(ParseState& state, const ParseToken& first,
                                       const unsigned char* end);
    // AddMember for a key read as a name, which holds no NUL; inlined where
    // ReadPlainStatement stores most statements.
    __attribute__((always_inline)) inline static SPSDSStoredValue& AddNameMember(
        ParseState& state, const ParseToken& first, const unsigned char* end);
    static bool Store(ParseState& state, PSDS& document, ParseToken& first, ParseToken& second,
                      bool& assign, const unsigned char* end);
};
