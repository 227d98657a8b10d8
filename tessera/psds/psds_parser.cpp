/*
 * Builds a tree of documents, items and tables from PSDS text, and can write such a tree out as
 * plain text. A parse goes through StartParse, which lets the one-pass reader try first where it
 * may and otherwise runs ParseDocument. That loop gathers up to two tokens and an '=' flag, then
 * s_MakeObject stores the statement or hands it to the buffer. A nested object returns to the same
 * loop through s_CreateObject, bounded by the brace that s_MatchBraces finds. The readers advance
 * one shared cursor, and a false result stops the parse.
 */
#include "psds/psds_parser.h"

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "base/text_numbers.h"
#include "io/log_sink.h"
#include "psds/psds_nodes.h"
#include "psds/psds_one_pass_parser.h"
#include "psds/psds_text_scan.h"
#include "tessera/ps_table.h"

namespace {

// Tags of the failure messages: the routine each message belongs to.
constexpr char kTagCreate[] = "s_CreateObject";
constexpr char kTagMake[] = "s_MakeObject";
constexpr char kTagParse[] = "PSDS::ParseData";

constexpr char kTableWord[] = "table";
// sizeof counts the closing NUL, so this is 6 - 1 = 5, the bytes compared after '@'.
constexpr size_t kTableWordLength = sizeof kTableWord - 1;
// As many digits as a uint32_t has bits; one more would shift the first digit out.
constexpr int kMaxBitDigits = 32;

// Other control bytes, such as a form feed or a NUL, are not blanks and end in ParseDocument's
// error branch.
bool IsBlank(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool IsLetter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
// Lets a path such as $a.b[2] stay one token; its parts are not interpreted here.
bool IsReferenceByte(unsigned char c) {
    return psds_text_scan::IsNameByte(c) || c == '.' || c == '[' || c == ']';
}
bool IsSeparator(unsigned char c) { return c == ',' || c == ';'; }

using psds_text_scan::ETupleRead;
using psds_text_scan::FindByte;
using psds_text_scan::FindCommentClose;
using psds_text_scan::ReadHexDigits;
using psds_text_scan::ReadTuple;


// The bytes the brace matcher acts on; it skips every other byte.
struct MatcherStops {
    // Indexed by an unsigned byte, so 256 entries cover every index and no bounds check is needed.
    bool stops[256];
    constexpr MatcherStops() : stops() {
        stops[static_cast<unsigned char>('/')] = true;
        stops[static_cast<unsigned char>('"')] = true;
        stops[static_cast<unsigned char>('\'')] = true;
        stops[static_cast<unsigned char>('{')] = true;
        stops[static_cast<unsigned char>('}')] = true;
    }
};
constexpr MatcherStops kMatcherStops;

}  // namespace

// Moves cursor to where reading stopped, on failure as well as on success.
bool CPSDSParser::Parse(PSDS& document, unsigned char*& cursor, unsigned char* end,
                        SPreBuildText* context) {
    return StartParse(document, cursor, end, context, true);
}

// Takes the same arguments as Parse but keeps onePass off, so nested objects go through
// s_MatchBraces.
bool CPSDSParser::ParseMatched(PSDS& document, unsigned char*& cursor, unsigned char* end,
                               SPreBuildText* context) {
    return StartParse(document, cursor, end, context, false);
}

// Sets up the state that one parse shares, then runs the one pass, the matching parse, or the
// second after the first.
bool CPSDSParser::StartParse(PSDS& document, unsigned char*& cursor, unsigned char* end,
                             SPreBuildText* context, bool onePass) {
    ParseState state;
    state.context = context;
    state.depth = 0;
    state.onePass = onePass;
    state.storage = &document.Storage();  // made here when the parse is called directly
    CPSDSStatementBuffer statements;
    state.statements = &statements;
    // Nested parses get their closing brace as end, while this stays the end of the whole text;
    // KeepStatement needs it as the limit for its key scans.
    state.textEnd = end;
    // An empty document's own statements, too, wait and are stored at once
    // when the parse ends, however it ends; a document that already holds
    // items takes each statement as it comes. The matched parse, the
    // yardstick, always does.
    state.rootStatements =
        onePass && document.m_members.Size() == 0 && document.m_elements.Size() == 0;
    const CPSDSStatementBuffer::SMark mark = statements.Mark();
    // Work is done on a copy, so the caller's cursor keeps its old value if an exception leaves
    // this function.
    const unsigned char* position = cursor;
    // The one pass reads an empty document's own statements as it reads an
    // object's; a text it gives up on is parsed again below, and only then
    // does a fault get its message.
    if (state.rootStatements &&
        CPSDSOnePassParser::ParseRoot(state, document, position, end)) {
        // The bytes came in through a non-const pointer, so the cast only gives the caller back
        // its own pointer type.
        cursor = const_cast<unsigned char*>(position);
        return true;
    }
    // The second attempt has to begin at the first byte again.
    position = cursor;
    bool parsed;
    try {
        parsed = ParseDocument(state, document, position, end);
    } catch (...) {
        // Out of memory: what can still be stored is.
        if (state.rootStatements) {
            // A second exception while storing is swallowed here, so that the throw below passes
            // on the first one.
            try {
                statements.Store(document, mark);
            } catch (...) {
            }
        }
        throw;
    }
    // Runs for a failed parse too: the statements read before the fault end up in the document.
    if (state.rootStatements) statements.Store(document, mark);
    cursor = const_cast<unsigned char*>(position);
    return parsed;
}

// Documents and tables the parser makes live in the parse's storage.
void CPSDSParser::ReleaseHeld(ParseToken& token) {
    // Destructors are called by hand because these objects were built with placement new; their
    // memory stays with the storage. Emptying the token afterwards keeps it from being released
    // twice.
    if (token.object) token.object->~PSDS();
    if (token.table) token.table->~PSTable();
    EmptyToken(token);
}

// A statement ends at a blank, a comment, a separator or the end of the range. In "a=1 b" the
// blank stores member a as 1, and the end stores b as the next element. Blanks therefore matter
// around '=': in "a = 1" the first blank already closes the statement a, and '=' then finds no key
// and fails.
bool CPSDSParser::ParseDocument(ParseState& state, PSDS& document, const unsigned char*& cursor,
                                const unsigned char* end) {
    if (cursor >= end) return true;
    ParseToken first;
    ParseToken second;
    EmptyToken(first);
    EmptyToken(second);
    // A token left holding a document or table, when memory runs out, is released.
    struct STokens {
        // References, so the destructor sees what the tokens hold at the moment of leaving,
        // whether by return or by exception.
        ParseToken& first;
        ParseToken& second;
        ~STokens() {
            ReleaseToken(first);
            ReleaseToken(second);
        }
    } held{first, second};
    // Set by '=' and cleared once the statement is stored; it tells s_MakeObject whether first is
    // a key or a value.
    bool assign = false;
    bool parsed = true;
    // The bound is tested before each token, which is what allows s_SkipBlank and the branches
    // below to read *cursor straight away.
    while (parsed && cursor < end) {
        const SkipResult skip = s_SkipBlank(cursor, end);
        if (skip == kOpenComment) {
            parsed = s_Report("[%s] check continue", kTagParse);
            break;
        }
        if (skip == kSkipped) {
            // Further blanks or comments find first empty and do nothing, so a run of them stores
            // one statement.
            if (first.kind != TOK_EMPTY)
                parsed = s_MakeObject(state, document, first, second, assign);
            continue;
        }
        // When both tokens are taken this is the filled second one, and the kind checks below
        // reject a third: a=1"x" fails at the quote.
        ParseToken& slot = (first.kind != TOK_EMPTY) ? second : first;
        const unsigned char c = *cursor;
        if (IsLetter(c) || c == '_') {
            if (slot.kind != TOK_EMPTY) {
                parsed = s_Report("[%s] exits object", kTagCreate);
                break;
            }
            // Must be taken before s_ScanName moves the cursor. The token points into the source
            // text and holds no copy.
            slot.start = cursor;
            slot.kind = TOK_TEXT;
            slot.length = s_ScanName(cursor, end);
        } else if (c == '"') {
            parsed = s_CreateObject(state, cursor, end, slot, kQuotedText);
        } else if (IsDigit(c) || c == '+' || c == '-' || c == '\'') {
            if (slot.kind != TOK_EMPTY) {
                parsed = s_Report("[%s] exits object", kTagCreate);
                break;
            }
            slot.start = cursor;
            slot.kind = TOK_NUMBER;
            slot.length = 0;
            if (!s_ReadNumber(cursor, end, slot.number))
                parsed = s_Report("[%s] make number", kTagCreate);
        } else if (c == '{') {
            parsed = s_CreateObject(state, cursor, end, slot, kObject);
        } else if (c == '(') {
            parsed = s_CreateObject(state, cursor, end, slot, kTuple);
        } else if (c == '@') {
            parsed = s_CreateObject(state, cursor, end, slot, kTag);
        } else if (c == '$') {
            if (slot.kind != TOK_EMPTY) {
                parsed = s_Report("[%s] exits object", kTagCreate);
                break;
            }
            // The '$' belongs to the token, so $a.b has length 4.
            slot.start = cursor;
            ++cursor;
            while (cursor < end && IsReferenceByte(*cursor)) ++cursor;
            slot.kind = TOK_REFERENCE;
            slot.length = static_cast<int32_t>(cursor - slot.start);
            // A reference has to be followed by a blank, a separator or the end; unlike a name, it
            // cannot run straight into '='.
            if (cursor < end && !IsBlank(*cursor) && !IsSeparator(*cursor)) {
                parsed =
                    s_Report("[%s] buld $ error char %d", kTagCreate, static_cast<int>(*cursor));
            }
        } else if (c == '[') {
            if (slot.kind != TOK_EMPTY) {
                parsed = s_Report("[%s] exits object", kTagCreate);
                break;
            }
            ++cursor;
            // Blanks may stand before the number, so the first digit is remembered apart from the
            // cursor.
            const unsigned char* firstDigit = nullptr;
            while (cursor < end && (IsBlank(*cursor) || IsDigit(*cursor))) {
                if (firstDigit == nullptr && IsDigit(*cursor)) firstDigit = cursor;
                ++cursor;
            }
            // A sign or a letter stops the loop above, so [-1] and [a] fail here, while [] and [ ]
            // pass and fail in the next test.
            if (cursor >= end || *cursor != ']') {
                parsed = s_Report("[%s] find ]", kTagCreate);
            } else if (firstDigit == nullptr) {
                parsed = s_Report("[%s] index not number", kTagCreate);
            } else {
                slot.kind = TOK_INDEX;
                slot.number.kind = 0;
                // The range runs from the first digit up to the ']', including blanks that stand
                // between them.
                slot.number.value.i = DecimalValue(reinterpret_cast<const char*>(firstDigit),
                                                   reinterpret_cast<const char*>(cursor));
                ++cursor;
            }
        } else if (IsSeparator(c)) {
            // With nothing pending a separator is just passed over, so ",," adds no empty element.
            if (first.kind != TOK_EMPTY)
                parsed = s_MakeObject(state, document, first, second, assign);
            if (parsed) ++cursor;
        } else if (c == '=') {
            // TOK_TEXT covers quoted texts as well as names, so "my key"=1 is accepted. A number
            // or a reference cannot be a key.
            if (first.kind != TOK_TEXT && first.kind != TOK_INDEX) {
                parsed = s_Report("[%s] check = error,not key", kTagParse);
            } else {
                assign = true;
                ++cursor;
            }
        } else {
            // Reached by a stray '}', ')' or ']' and by a '/' that opens no comment.
            parsed = s_Report("[%s]char %d error", kTagParse, static_cast<int>(c));
        }
    }
    // The end closes the last statement, which needs no separator after it.
    if (parsed && first.kind != TOK_EMPTY)
        parsed = s_MakeObject(state, document, first, second, assign);
    return parsed;
}

// Skips one run of blanks or one comment per call and leaves repeating to the caller. The cursor
// must be before end, as its byte is read at once.
CPSDSParser::SkipResult CPSDSParser::s_SkipBlank(const unsigned char*& cursor,
                                                 const unsigned char* end) {
    if (IsBlank(*cursor)) {
        do {
            ++cursor;
        } while (cursor < end && IsBlank(*cursor));
        return kSkipped;
    }
    if (*cursor != '/' || end - cursor < 2) return kTokenAhead;
    if (cursor[1] == '/') {
        // A line comment on the last line may lack a line feed; it then reaches to the end.
        const unsigned char* lineFeed = FindByte(cursor + 2, end, '\n');
        cursor = lineFeed ? lineFeed + 1 : end;
        return kSkipped;
    }
    if (cursor[1] == '*') {
        const unsigned char* close = FindCommentClose(cursor + 2, end);
        if (close == nullptr) return kOpenComment;
        cursor = close + 2;
        return kSkipped;
    }
    return kTokenAhead;
}

int CPSDSParser::s_ScanName(const unsigned char*& cursor, const unsigned char* end) {
    const unsigned char* start = cursor;
    cursor = psds_text_scan::NameEnd(cursor, end);
    return static_cast<int>(cursor - start);
}

// Sets number.kind with the value: 0 for signed, 1 for unsigned, 2 for double. On failure the
// cursor may already have moved, and number may be partly written.
bool CPSDSParser::s_ReadNumber(const unsigned char*& cursor, const unsigned char* end,
                               SFilterNumber& number) {
    bool negative = false;
    if (*cursor == '-') {
        negative = true;
        ++cursor;
    } else if (*cursor == '+') {
        ++cursor;
    } else if (*cursor == '\'') {
        ++cursor;
        if (cursor >= end) return false;
        // The middle byte may be anything, even an apostrophe: 'A' gives 65 and ''' gives 39.
        // s_MatchBraces skips literals by the same three-byte form.
        const unsigned char byte = *cursor++;
        if (cursor >= end || *cursor != '\'') return false;
        ++cursor;
        number.kind = 0;
        number.value.i = byte;
        return true;
    }
    // A digit must follow the sign, so "+", "-x" and "-.5" fail.
    if (cursor >= end || !IsDigit(*cursor)) return false;

    // Both bytes must lie before end; a lone 0 there falls through to the decimal reading.
    if (*cursor == '0' && end - cursor >= 2 && (cursor[1] == 'x' || cursor[1] == 'X')) {
        cursor += 2;
        if (!ReadHexDigits(cursor, end, number.value.u)) return false;
        number.kind = 1;  // a sign has no effect on a hexadecimal literal
        return true;
    }

    // Summed in a double so that a long run of digits grows past 32 bits without wrapping, and its
    // type can be chosen afterwards.
    double value = *cursor - '0';
    ++cursor;
    bool fraction = false;
    double scale = 1.0;
    for (; cursor < end; ++cursor) {
        const unsigned char c = *cursor;
        if (c == '.') {
            if (fraction) return false;
            fraction = true;
        } else if (IsDigit(c)) {
            const int digit = c - '0';
            if (fraction) {
                // A zero digit still shrinks the scale. For 1.05 the scale goes to 0.1, then 0.01,
                // and 5 * 0.01 is added. Another order of arithmetic could change the last bits of
                // the result.
                scale /= 10;
                if (digit != 0) value += digit * scale;
            } else {
                value = value * 10 + digit;
            }
        } else {
            // The byte stays for the next token. There is no exponent form: 1e5 gives the number 1
            // and then the name e5.
            break;
        }
    }
    // A dot alone makes a double, so "1." is 1.0. So does a whole number that fits neither integer
    // type, such as 4294967296. The negative limit is the same magnitude as the positive one, so
    // -2147483648 becomes a double too.
    if (fraction || (negative && value > 2147483647.0) || value > 4294967295.0) {
        number.kind = 2;
        number.value.d = negative ? -value : value;
    } else if (negative) {
        number.kind = 0;
        number.value.i = static_cast<int32_t>(-value);
    } else if (value > 2147483647.0) {
        // Holds 2147483648 to 4294967295; 3000000000, for instance, stays exact as unsigned.
        number.kind = 1;
        number.value.u = static_cast<uint32_t>(value);
    } else {
        number.kind = 0;
        number.value.i = static_cast<int32_t>(value);
    }
    return true;
}

// Reads the digits after "@b", highest bit first: 101 gives 5. Another digit ends the run, so in
// 12 the 2 is left for the next token.
bool CPSDSParser::s_ReadBits(const unsigned char*& cursor, const unsigned char* end,
                             int32_t& value) {
    const unsigned char* run = cursor;
    while (cursor < end && (*cursor == '0' || *cursor == '1')) ++cursor;
    const ptrdiff_t count = cursor - run;
    if (count == 0 || count > kMaxBitDigits) return false;
    uint32_t bits = 0;
    for (const unsigned char* p = run; p < cursor; ++p) bits = (bits << 1) | (*p == '1' ? 1u : 0u);
    // Reinterprets the top bit as a sign without casting an out-of-range value. For 32 ones,
    // 0xFFFFFFFF - 0x80000000 is 2147483647; taking off INT32_MAX and 1 leaves -1.
    value = bits <= 0x7FFFFFFFu ? static_cast<int32_t>(bits)
                                : static_cast<int32_t>(bits - 0x80000000u) - INT32_MAX - 1;
    return true;
}

// Comments, quoted texts and character literals are skipped by the value
// reader's rules, so a brace, "//" or "/*" inside a quoted text (a URL, say)
// neither closes nor hides anything. A quote that is never closed, or an
// apostrophe that does not make a literal, is an ordinary byte.
bool CPSDSParser::s_MatchBraces(const unsigned char*& start, const unsigned char*& end,
                                bool strayFails) {
    // start and end carry the range in and the result out: start moves to the opening brace and
    // end to the matching '}' itself, not past it. On failure both stay as they were.
    const unsigned char* open = nullptr;
    // Signed, because a '}' ahead of the first '{' takes it below zero when strayFails is off.
    int64_t depth = 0;
    const unsigned char* p = start;
    while (p < end) {
        if (!kMatcherStops.stops[*p]) {
            ++p;
            continue;
        }
        switch (*p) {
            case '/':
                if (p + 1 < end && p[1] == '/') {
                    const unsigned char* lineFeed = FindByte(p + 2, end, '\n');
                    p = lineFeed ? lineFeed + 1 : end;
                    continue;
                }
                if (p + 1 < end && p[1] == '*') {
                    const unsigned char* close = FindCommentClose(p + 2, end);
                    // An unclosed comment hides all that follows, so no later brace could count.
                    if (close == nullptr) return false;
                    p = close + 2;
                    continue;
                }
                break;
            case '"': {
                const unsigned char* close = FindByte(p + 1, end, '"');
                if (close != nullptr) {
                    p = close + 1;
                    continue;
                }
                break;
            }
            case '\'':
                // Covers '{' and '}' written as literals, whose braces must not change the depth.
                if (end - p >= 3 && p[2] == '\'') {
                    p += 3;
                    continue;
                }
                break;
            case '{':
                // Only the outermost brace is kept; later ones just raise the depth.
                if (open == nullptr) open = p;
                ++depth;
                break;
            case '}':
                if (open == nullptr && strayFails) return false;
                --depth;
                if (depth == 0 && open != nullptr) {
                    start = open;
                    end = p;
                    return true;
                }
                break;
            default:
                break;
        }
        ++p;
    }
    // After a stray '}' came first, the end stands for the close.
    if (open != nullptr && depth == 0) {
        // For "} {a" the depth goes to -1 and back to 0 at the '{'. Here end is left unchanged, so
        // a caller must not assume that it points at a brace.
        start = open;
        return true;
    }
    return false;
}

// Expects the cursor on the form's first byte and, on success, leaves it behind the form with slot
// filled.
bool CPSDSParser::s_CreateObject(ParseState& state, const unsigned char*& cursor,
                                 const unsigned char* end, ParseToken& slot, ObjectForm form) {
    if (slot.kind != TOK_EMPTY) return s_Report("[%s] exits object", kTagCreate);
    slot.length = 0;
    // The default that quoted texts and unknown tags rely on; the other forms overwrite it.
    slot.kind = TOK_TEXT;
    switch (form) {
        case kQuotedText: {
            ++cursor;
            slot.start = cursor;
            // The next quote closes the text whatever stands before it, so a backslash escapes
            // nothing.
            const unsigned char* close = FindByte(cursor, end, '"');
            if (close == nullptr) {
                cursor = end;
                return s_Report("[%s] find \" not found", kTagCreate);
            }
            slot.length = static_cast<int32_t>(close - cursor);
            cursor = close + 1;
            return true;
        }
        case kObject: {
            if (state.onePass) {
                // A copy, so that the cursor is still on the '{' for the matching below if the one
                // pass gives up.
                const unsigned char* after = cursor;
                PSDS* object = nullptr;
                if (CPSDSOnePassParser::ParseObject(state, after, end, object)) {
                    slot.kind = TOK_OBJECT;
                    slot.object = object;
                    cursor = after;
                    return true;
                }
                // Matching then parses the object again and prints the message
                // its fault deserves. An object the one pass gives up on is one
                // that matching fails on too (see psds_one_pass_parser.cpp), so
                // the rest goes the matching way alone: the objects inside are
                // not tried again at each level, which keeps a bad text's cost
                // and the nodes it leaves in the storage to one attempt.
                state.onePass = false;
            }
            const unsigned char* open = cursor;
            const unsigned char* close = end;
            if (!s_MatchBraces(open, close)) return s_Report("[%s] check {}", kTagCreate);
            // Every level recurses through ParseDocument, so this limit bounds the stack. It is
            // tested after matching, so an unclosed object gets the brace message at any depth.
            if (state.depth >= kMaxNesting) return s_Report("[%s] nested too deep", kTagCreate);
            const unsigned char* inner = open + 1;
            PSDS* object = ParseNested(state, [&](PSDS& document) {
                return ParseDocument(state, document, inner, close);
            });
            if (object == nullptr) {
                // inner was advanced by the nested parse through the captured reference, so the
                // cursor ends near the fault.
                cursor = inner;
                return false;
            }
            slot.kind = TOK_OBJECT;
            slot.object = object;
            // The object's text stops before its '}', which is stepped over here so that the
            // enclosing loop does not meet it.
            cursor = close < end ? close + 1 : end;
            return true;
        }
        case kTuple: {
            ++cursor;
            slot.kind = TOK_NUMBER;
            // The tuple's fields arrive packed in one unsigned value.
            slot.number.kind = 1;
            uint32_t value;
            switch (ReadTuple(cursor, end, value)) {
                case ETupleRead::kRead:
                    slot.number.value.u = value;
                    return true;
                case ETupleRead::kStrayByte:
                    return s_Report("[%s] make (,,,) not , or )", kTagCreate);
                case ETupleRead::kUnclosed:
                    break;
            }
            return s_Report("[%s] make (,,,)", kTagCreate);
        }
        case kTag:
            ++cursor;
            // This is tested before the table word, and a b alone decides: "@blue" fails as a
            // binary number instead of becoming an unknown tag.
            if (cursor < end && (*cursor == 'b' || *cursor == 'B')) {
                ++cursor;
                slot.kind = TOK_NUMBER;
                slot.number.kind = 0;
                if (!s_ReadBits(cursor, end, slot.number.value.i)) {
                    return s_Report("[%s] make binary", kTagCreate);
                }
                return true;
            }
            if (cursor < end && (*cursor == 'd' || *cursor == 'D')) {
                ++cursor;
                return s_Report("[%s] @D", kTagCreate);  // reserved
            }
            // The length test keeps memcmp inside the text. The word must be in lower case, and
            // what follows it is not checked here.
            if (static_cast<size_t>(end - cursor) >= kTableWordLength &&
                std::memcmp(cursor, kTableWord, kTableWordLength) == 0) {
                cursor += kTableWordLength;
                return s_CreateTable(state, cursor, end, slot);
            }
            // Any other tag is an empty text; the byte after '@' starts the next token.
            slot.start = cursor;
            return true;
    }
    return false;
}

// The new document is given the parse's storage as its own, so it shares the storage it lives in.
// It is ended by its destructor, not by delete.
PSDS* CPSDSParser::NewDocument(ParseState& state) {
    PSDS* object = new (state.storage->Allocate(sizeof(PSDS))) PSDS;
    object->m_storage = state.storage;
    return object;
}

// "@table" then a braced block; the rest of the opening line is ignored and
// the following lines up to the closing brace are table text.
bool CPSDSParser::s_CreateTable(ParseState& state, const unsigned char*& cursor,
                                const unsigned char* end, ParseToken& slot) {
    // Matching moves open to the first '{', so bytes between the word and the brace are passed
    // over.
    const unsigned char* open = cursor;
    const unsigned char* close = end;
    if (!s_MatchBraces(open, close)) return s_Report("[%s] table {}", kTagCreate);
    const unsigned char* lineFeed = FindByte(open + 1, close, '\n');
    // Without a line feed before the close, body equals close and the table gets an empty range.
    unsigned char* body = const_cast<unsigned char*>(lineFeed ? lineFeed + 1 : close);
    PSTable* table = new (state.storage->Allocate(sizeof(PSTable))) PSTable;
    if (!table->ParseData(body, const_cast<unsigned char*>(close))) {
        // Not yet in a token, so nothing else would destroy it.
        table->~PSTable();
        return s_Report("[%s] compile table", kTagCreate);
    }
    slot.kind = TOK_TABLE;
    slot.table = table;
    // A stray '}' between the word and the '{' can make the match end at end itself; there is then
    // no brace to step over.
    cursor = close < end ? close + 1 : end;
    return true;
}

// With assign set, first names the item and second is its value; without it, first alone is the
// value of a new element. On failure the tokens stay filled, and ParseDocument's guard releases
// them.
bool CPSDSParser::s_MakeObject(ParseState& state, PSDS& document, ParseToken& first,
                               ParseToken& second, bool& assign) {
    // Applies to the root's own statements; those of nested documents are stored directly below.
    if (state.depth == 0 && state.rootStatements)
        return KeepStatement(state, document, first, second, assign);
    if (assign) {
        PSDSItem* target;
        if (first.kind == TOK_INDEX) {
            target = &document.Element(first.number.value.i > 0 ? first.number.value.i : 0);
        } else {
            // Keys are cut to the key buffer and end at a NUL byte, as C texts.
            const int copied = s_CopyText(state.key, kKeyBufferSize,
                                          reinterpret_cast<const char*>(first.start), first.length);
            // The copy can hold a NUL from the source. For the bytes a, NUL, b, copied is 3 but
            // the key's length is 1.
            const void* nul = std::memchr(state.key, '\0', static_cast<size_t>(copied));
            const size_t length =
                nul ? static_cast<size_t>(static_cast<const char*>(nul) - state.key)
                    : static_cast<size_t>(copied);
            target = &document.Member(state.key, length);
        }
        if (!s_SetObject(document, *target, second)) return false;
    } else {
        // Two values with no '=' between them, as in a"b", make no statement.
        if (second.kind != TOK_EMPTY) return s_Report("[%s] set index exits val2", kTagMake);
        // One more than the number of elements held, so the first in an empty document gets index
        // 1.
        const int32_t next = static_cast<int32_t>(document.m_elements.Size()) + 1;
        if (!s_SetObject(document, document.Element(next), first)) return false;
    }
    // ParseDocument picks its slot by these kinds, so they must be empty before the next token is
    // read.
    EmptyToken(first);
    EmptyToken(second);
    assign = false;
    return true;
}

// s_MakeObject for a document whose statements wait in the buffer: the same
// checks and messages, and a statement whose value fails still names its
// item, which storing makes as s_MakeObject would have made it.
bool CPSDSParser::KeepStatement(ParseState& state, PSDS& document, ParseToken& first,
                                ParseToken& second, bool& assign) {
    CPSDSStatementBuffer& statements = *state.statements;
    bool stored;
    if (assign) {
        SPSDSStoredValue* value;
        if (first.kind == TOK_INDEX) {
            value = &statements.AddElement(first.number.value.i > 0 ? first.number.value.i : 0);
        } else {
            // Cut as the key buffer cuts it; a key ends at a NUL byte, as a C text.
            const char* key = reinterpret_cast<const char*>(first.start);
            size_t length = first.length > 0 ? static_cast<size_t>(first.length) : 0;
            // Tested before the scan, so FindNul gets length 0 along with a null key.
            if (key == nullptr) length = 0;
            // The same limit as s_CopyText, which keeps one byte for the closing NUL; both ways of
            // storing must cut a long key alike.
            if (length > kKeyBufferSize - 1) length = kKeyBufferSize - 1;
            const char* nul =
                psds_text_scan::FindNul(key, length, reinterpret_cast<const char*>(state.textEnd));
            if (nul != nullptr) length = static_cast<size_t>(nul - key);
            // The key is passed as a pointer into the source text; state.key is not used on this
            // path.
            value = &statements.AddMember(
                key, length, KeyWord(key, length, reinterpret_cast<const char*>(state.textEnd)));
        }
        stored = TakeValue(document, second, *value);
        // The entry was added before its value was read, so it has to be marked as having none.
        if (!stored) value->type = CPSDSStatementBuffer::kNoValue;
    } else {
        if (second.kind != TOK_EMPTY) return s_Report("[%s] set index exits val2", kTagMake);
        // No index is worked out here, since the document does not yet hold the waiting statements
        // and its count would be too low.
        SPSDSStoredValue& value = statements.AddNextElement();
        stored = TakeValue(document, first, value);
        if (!stored) value.type = CPSDSStatementBuffer::kNoValue;
    }
    if (!stored) return false;
    EmptyToken(first);
    EmptyToken(second);
    assign = false;
    return true;
}

// Returns the number of bytes copied, without the NUL. With size 4 and the six bytes abcdef it
// writes abc and returns 3. A negative length means that source is a C text to be measured.
int CPSDSParser::s_CopyText(char* destination, int size, const char* source, int length) {
    if (destination == nullptr || size <= 0) return 0;
    // The null test comes first because strlen needs a real text.
    if (source == nullptr) length = 0;
    else if (length < 0) length = static_cast<int>(std::strlen(source));
    const int count = length < size - 1 ? length : size - 1;
    if (count > 0) std::memcpy(destination, source, static_cast<size_t>(count));
    destination[count] = '\0';
    return count;
}

// Types, lengths, owners and values all go into the text, so two trees can be compared as strings.
std::string CPSDSParser::DescribeTree(PSDS& document) {
    std::string out;
    DescribeDocument(document, out);
    return out;
}

// Calls itself through DescribeItem for nested documents. Keys are appended straight to out, so
// the small line buffer limits only the numbers.
void CPSDSParser::DescribeDocument(PSDS& document, std::string& out) {
    char line[64];
    std::snprintf(line, sizeof line, "{%u members\n", document.m_members.Size());
    out += line;
    ForEachNodeInOrder<SPSDSMemberNode>(document.m_members.Runs(), [&](SPSDSMemberNode* node) {
        const size_t length = node->Length();
        // The length in front, as in m3:abc=, keeps a key that holds '=' or a line feed
        // unambiguous.
        std::snprintf(line, sizeof line, "m%zu:", length);
        out += line;
        out.append(node->Key(), length);
        out += '=';
        DescribeItem(node->item, &document, out);
    });
    std::snprintf(line, sizeof line, "%u elements\n", document.m_elements.Size());
    out += line;
    ForEachNodeInOrder<SPSDSElementNode>(document.m_elements.Runs(), [&](SPSDSElementNode* node) {
        std::snprintf(line, sizeof line, "e%d=", node->index);
        out += line;
        DescribeItem(node->item, &document, out);
    });
    out += "}\n";
}

// The same routine for both trees, so nesting is bounded by kMaxNesting.
void CPSDSParser::DescribeItem(PSDSItem& item, const PSDS* container, std::string& out) {
    char line[96];
    // Written as a relation, since an address would differ from one tree to the next.
    const char* owner =
        item.m_owner == nullptr ? "none" : (item.m_owner == container ? "holder" : "other");
    std::snprintf(line, sizeof line, "t%d l%d %s ", static_cast<int>(item.m_type), item.m_length,
                  owner);
    out += line;
    switch (item.Type()) {
        case DS_INT:
            std::snprintf(line, sizeof line, "%d\n", item.m_value.i);
            break;
        case DS_UINT:
            std::snprintf(line, sizeof line, "%u\n", item.m_value.u);
            break;
        case DS_DOUBLE:
            // The raw bits show differences that a rounded decimal would hide, such as 0.0 against
            // -0.0.
            std::snprintf(line, sizeof line, "%016llx\n",
                          static_cast<unsigned long long>(item.m_value.bits));
            break;
        case DS_STRING:
        case DS_REFERENCE:
            // Copied by length, so a NUL inside the text is kept in the output.
            out.append(item.m_value.text, static_cast<size_t>(item.m_length));
            // The stored copy ends at a NUL.
            out += item.m_value.text[item.m_length] == '\0' ? "|\n" : "|unterminated\n";
            return;
        case DS_OBJECT:
            if (item.m_value.object == nullptr) {
                out += "null\n";
                return;
            }
            DescribeDocument(*item.m_value.object, out);
            return;
        case DS_TABLE: {
            PSTable* table = item.m_value.table;
            if (table == nullptr) {
                out += "null\n";
                return;
            }
            std::snprintf(line, sizeof line, "[%d rows %d columns\n", table->GetRowNum(),
                          table->GetColumnNum());
            out += line;
            // Table rows and columns are numbered from 1, and cells that come back null are left
            // out.
            for (int row = 1; row <= table->GetRowNum(); ++row) {
                for (int col = 1; col <= table->GetColumnNum(); ++col) {
                    PSDSItem* cell = table->GetItem(row, col);
                    if (cell == nullptr) continue;
                    std::snprintf(line, sizeof line, "c%d,%d=", row, col);
                    out += line;
                    // Cells are given no container, so any owner they have is printed as "other".
                    DescribeItem(*cell, nullptr, out);
                }
            }
            out += "]\n";
            return;
        }
        default:
            std::snprintf(line, sizeof line, "%016llx\n",
                          static_cast<unsigned long long>(item.m_value.bits));
            break;
    }
    // Reached by the cases that leave their text in line; those that wrote to out themselves have
    // returned.
    out += line;
}

// Returns false whatever the message, so a caller can report and fail in one expression.
bool CPSDSParser::s_Report(const char* format, ...) {
    va_list args;
    va_start(args, format);
    LogMessage(format, args);
    va_end(args);
    return false;
}
