#include "psds/psds_one_pass_parser.h"

#include <cstring>
#include <exception>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/text_numbers.h"
#include "psds/psds_nodes.h"
#include "psds/psds_text_scan.h"
#include "tessera/ps_table.h"

// Why a successful one pass gives what matching would.
//
// CPSDSParser parses a nested object by matching its braces over [the '{',
// end), then parsing the bytes between them with the match's '}' as their end.
// The one pass tokenizes from the '{' with the same end and stops at the first
// '}' at a token position. Suppose it succeeds there, at C. Every byte it read
// before C belongs to one of these: blanks and names, numbers, references,
// indexes, tuples, '=', ',' and ';' (none of them a byte the matcher stops
// at); a 'c' literal, a quoted text, a "//" or "/*" comment (each starting at
// a token position, where the matcher stops too, and each skipped by the
// matcher exactly as the tokenizer reads it, the quote and the comment closing
// at the same first '"' or "*/" ahead); an "@table" body, which the matcher
// walks with the same rules the table's own match uses, so the two agree on
// its '}' as long as that match never meets a '}' before its '{' (the one pass
// gives that case up); and the '{' and '}' of the objects nested in it, which
// by the same argument, one level down, are matched pairs. So the matcher
// stands at each token position the one pass stands at, its count of open
// braces one more than the one pass's own nesting, and it first reaches zero
// at C.
//
// Nothing the one pass read before C looked past C: a look-ahead that found a
// quote or comment close beyond C would have carried the pass beyond C too.
// So each token reads the same with C as the end, and the one-pass document
// is the one the matched parse builds, statement by statement. The only reads
// that see C itself are those of the token just before it, and they see '}',
// which ends a name, a number or a reference as the end would; after a
// reference the one pass accepts the '}' as the matched parse accepts its end.
//
// Any failure, a reference followed by something else, an "@table" whose
// match meets a stray '}' first, or a nesting past the limit, gives up and
// lets the matched parse decide. Matching fails on every such object too: a
// '}' at a token position before its close is an error to it, every token
// its end cuts short but a name, a number, a reference or an empty tag fails,
// a stray '}' before an inner table's '{' would close the object that holds
// the table, and the limit fails it as well. CPSDSParser counts on that only
// for speed, never for the result. The differential fuzz target checks the
// result on random text.

namespace {

constexpr char kTableWord[] = "table";
constexpr size_t kTableWordLength = sizeof kTableWord - 1;
// Integer parts up to this many digits are summed exactly in 64 bits: below
// 2^53, where the double sum of the matched parse is exact too.
constexpr int kExactDigits = 15;
// scale after each '/= 10' of the fraction loop, as the matched parse divides
// it: the same correctly rounded quotients, without a division per digit.
struct FractionScales {
    static constexpr int kCount = 24;
    double after[kCount + 1];
    constexpr FractionScales() : after() {
        double scale = 1.0;
        after[0] = scale;
        for (int digits = 1; digits <= kCount; ++digits) {
            scale /= 10;
            after[digits] = scale;
        }
    }
};
constexpr FractionScales kScales;

// Marks a text token read from quotes (in its number, which a text does not
// use): only such a text can hold a NUL, where a key ends.
constexpr int32_t kQuotedText = 1;

enum ByteClass : unsigned char {
    kOther,
    kBlank,
    kSlash,
    kName,
    kQuote,
    kNumber,
    kOpen,
    kClose,
    kTuple,
    kTag,
    kReferenceStart,
    kIndex,
    kSeparator,
    kAssign,
};

struct ByteClasses {
    unsigned char of[256];
    bool nameByte[256];
    bool referenceByte[256];
    constexpr ByteClasses() : of(), nameByte(), referenceByte() {
        for (int c = 'a'; c <= 'z'; ++c) of[c] = kName;
        for (int c = 'A'; c <= 'Z'; ++c) of[c] = kName;
        of[static_cast<unsigned char>('_')] = kName;
        for (int c = 0; c < 256; ++c) nameByte[c] = of[c] == kName;
        for (int c = '0'; c <= '9'; ++c) {
            of[c] = kNumber;
            nameByte[c] = true;
        }
        for (int c = 0; c < 256; ++c) referenceByte[c] = nameByte[c];
        referenceByte[static_cast<unsigned char>('.')] = true;
        referenceByte[static_cast<unsigned char>('[')] = true;
        referenceByte[static_cast<unsigned char>(']')] = true;
        of[static_cast<unsigned char>('+')] = kNumber;
        of[static_cast<unsigned char>('-')] = kNumber;
        of[static_cast<unsigned char>('\'')] = kNumber;
        of[static_cast<unsigned char>(' ')] = kBlank;
        of[static_cast<unsigned char>('\t')] = kBlank;
        of[static_cast<unsigned char>('\n')] = kBlank;
        of[static_cast<unsigned char>('\r')] = kBlank;
        of[static_cast<unsigned char>('/')] = kSlash;
        of[static_cast<unsigned char>('"')] = kQuote;
        of[static_cast<unsigned char>('{')] = kOpen;
        of[static_cast<unsigned char>('}')] = kClose;
        of[static_cast<unsigned char>('(')] = kTuple;
        of[static_cast<unsigned char>('@')] = kTag;
        of[static_cast<unsigned char>('$')] = kReferenceStart;
        of[static_cast<unsigned char>('[')] = kIndex;
        of[static_cast<unsigned char>(',')] = kSeparator;
        of[static_cast<unsigned char>(';')] = kSeparator;
        of[static_cast<unsigned char>('=')] = kAssign;
    }
};
constexpr ByteClasses kBytes;

bool IsBlank(unsigned char c) { return kBytes.of[c] == kBlank; }
bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }

#if defined(__SSE2__)
using psds_text_scan::DigitBits;
#endif
using psds_text_scan::ETupleRead;
using psds_text_scan::FindByte;
using psds_text_scan::FindCommentClose;
using psds_text_scan::NameEnd;
using psds_text_scan::ReadHexDigits;
using psds_text_scan::ReadTuple;

// The first '"' in [from, end), or null: a quoted text is mostly a few
// words, too short for a call to memchr to pay for itself.
const unsigned char* FindQuote(const unsigned char* from, const unsigned char* end) {
    const unsigned char* p = from;
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    for (; end - p >= 16; p += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const int mask = _mm_movemask_epi8(_mm_cmpeq_epi8(bytes, quote));
        if (mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
    }
#endif
    for (; p < end; ++p) {
        if (*p == '"') return p;
    }
    return nullptr;
}


// Up to eight decimal digits at p, which has sixteen bytes readable: their
// count, and their value in value. Eight bytes are turned into their number
// at once: each byte less '0', the digits moved to the top bytes, then pairs,
// quads and the two halves summed.
int ReadShortDigits(const unsigned char* p, uint64_t& value) {
#if defined(__SSE2__)
    const unsigned digits = DigitBits(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    const int count = __builtin_ctz(~digits);
    if (count == 0 || count > 8) return count;
    uint64_t chunk;
    std::memcpy(&chunk, p, 8);
    // The bytes past the digits, and what borrows from them, leave at the top.
    chunk = (chunk - 0x3030303030303030ull) << (8 * (8 - count));
    chunk = (chunk * 10 + (chunk >> 8)) & 0x00FF00FF00FF00FFull;
    chunk = (chunk * 100 + (chunk >> 16)) & 0x0000FFFF0000FFFFull;
    chunk = (chunk * 10000 + (chunk >> 32)) & 0xFFFFFFFFull;
    value = chunk;
    return count;
#else
    (void)p;
    (void)value;
    return 9;
#endif
}

#if defined(__SSE2__)
// Up to eight hexadecimal digits at p, which has sixteen bytes readable: their
// count, and their value in value, turned into a number as ReadShortDigits
// does: each byte its digit (the low four bits, nine more for a letter), then
// pairs, quads and halves.
int ReadShortHexDigits(const unsigned char* p, uint32_t& value) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i letter =
        _mm_sub_epi8(_mm_or_si128(bytes, _mm_set1_epi8(0x20)), _mm_set1_epi8('a'));
    const __m128i letters = _mm_cmpeq_epi8(_mm_min_epu8(letter, _mm_set1_epi8(5)), letter);
    const unsigned hex = DigitBits(bytes) | static_cast<unsigned>(_mm_movemask_epi8(letters));
    const int count = __builtin_ctz(~hex);
    if (count == 0 || count > 8) return count;
    uint64_t chunk;
    std::memcpy(&chunk, p, 8);
    chunk <<= 8 * (8 - count);
    chunk = (chunk & 0x0F0F0F0F0F0F0F0Full) + ((chunk & 0x4040404040404040ull) >> 6) * 9;
    chunk = ((chunk << 4) + (chunk >> 8)) & 0x00FF00FF00FF00FFull;
    chunk = ((chunk << 8) + (chunk >> 16)) & 0x0000FFFF0000FFFFull;
    chunk = ((chunk << 16) + (chunk >> 32)) & 0xFFFFFFFFull;
    value = static_cast<uint32_t>(chunk);
    return count;
}

// The bits of each byte in reverse order.
struct ReversedBytes {
    unsigned char of[256];
    constexpr ReversedBytes() : of() {
        for (int byte = 0; byte < 256; ++byte) {
            int reversed = 0;
            for (int bit = 0; bit < 8; ++bit) reversed |= ((byte >> bit) & 1) << (7 - bit);
            of[byte] = static_cast<unsigned char>(reversed);
        }
    }
};
constexpr ReversedBytes kReversed;

// A run of '0' and '1' at p, which has sixteen bytes readable: its length (16
// for sixteen or more), and for a shorter one its value, the first the highest bit.
int ReadShortBits(const unsigned char* p, uint32_t& value) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const unsigned ones =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('1'))));
    const unsigned zeros =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('0'))));
    const int count = __builtin_ctz(~(ones | zeros));
    if (count >= 16) return count;
    const unsigned run = ones & ((1u << count) - 1);
    const unsigned reversed = (static_cast<unsigned>(kReversed.of[run & 0xFF]) << 8) |
                              kReversed.of[(run >> 8) & 0xFF];
    value = reversed >> (16 - count);
    return count;
}
#endif

// An integer's value, written as one eight-byte word, zero above its bits.
void SetInteger(SFilterNumber& number, int32_t kind, uint32_t bits) {
    number.kind = kind;
    const uint64_t word = bits;
    std::memcpy(&number.value, &word, sizeof word);
}

// Where the token just read ends a statement as the rounds of ParseMembers
// end it: at a blank (the blanks then skipped), a separator or the close.
__attribute__((always_inline)) inline bool EndsStatement(const unsigned char*& p,
                                                      const unsigned char* end) {
    if (p >= end) return false;
    const unsigned char kind = kBytes.of[*p];
    if (kind == kBlank) {
        do {
            ++p;
        } while (p < end && IsBlank(*p));
        return true;
    }
    return kind == kSeparator || kind == kClose;
}

// The stored value of a number, without a branch on its kind. ReadNumber
// writes all eight bytes of every value, so reading them back whole waits
// for no store to be merged.
void PutNumber(const SFilterNumber& number, SPSDSStoredValue& value) {
    static constexpr int32_t kTypes[3] = {DS_INT, DS_UINT, DS_DOUBLE};
    const int32_t kind = number.kind >= 0 && number.kind < 2 ? number.kind : 2;
    uint64_t bits;
    std::memcpy(&bits, &number.value.d, sizeof bits);
    value.type = kTypes[kind];
    value.bits = kind == 2 ? bits : static_cast<uint32_t>(number.value.u);
}

// The double a short integer part and the digitCount fraction digits at
// fraction sum to in the matched parse's loop: a zero digit adds +0.0, which
// leaves the non-negative sum as it was, so the digits need no test.
double SumFraction(uint64_t whole, const unsigned char* fraction, int digitCount) {
    double value = static_cast<double>(whole);
    for (int k = 0; k < digitCount; ++k) value += (fraction[k] - '0') * kScales.after[k + 1];
    return value;
}

#if defined(__SSE2__)
// The count of digits at p, which has sixteen bytes readable: 16 for sixteen or more.
int CountDigits(const unsigned char* p) {
    return __builtin_ctz(~DigitBits(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))));
}
#endif

}  // namespace

bool CPSDSOnePassParser::ParseObject(ParseState& state, const unsigned char*& cursor,
                                     const unsigned char* end, PSDS*& object) {
    if (state.depth >= CPSDSParser::kMaxNesting) return false;
    const unsigned char* inner = cursor + 1;
    PSDS* document = CPSDSParser::ParseNested(
        state, [&](PSDS& members) { return ParseMembers<false>(state, members, inner, end); });
    if (document == nullptr) return false;
    object = document;
    cursor = inner;
    return true;
}

bool CPSDSOnePassParser::ParseRoot(ParseState& state, PSDS& document,
                                   const unsigned char*& cursor, const unsigned char* end) {
    return ParseMembers<true>(state, document, cursor, end);
}

// The statements of CPSDSParser::ParseDocument, token for token, with the
// object's '}' for its end (the text's end at the root, where a '}' is
// ParseDocument's failure) and every failure silent.
template <bool kRoot>
bool CPSDSOnePassParser::ParseMembers(ParseState& state, PSDS& document,
                                      const unsigned char*& cursor, const unsigned char* end) {
    ParseToken first;
    ParseToken second;
    CPSDSParser::EmptyToken(first);
    CPSDSParser::EmptyToken(second);
    CPSDSStatementBuffer& statements = *state.statements;
    const CPSDSStatementBuffer::SMark mark = statements.Mark();
    // Whatever way the object ends but stored, its tokens and statements go.
    struct SHeld {
        ParseToken& first;
        ParseToken& second;
        CPSDSStatementBuffer& statements;
        const CPSDSStatementBuffer::SMark& mark;
        PSDS& document;
        __attribute__((always_inline)) ~SHeld() {
            CPSDSParser::ReleaseToken(first);
            CPSDSParser::ReleaseToken(second);
            // Out of memory at the root, what was read by then is stored.
            if (kRoot && std::uncaught_exceptions() > 0) {
                try {
                    statements.Store(document, mark);
                } catch (...) {
                }
            }
            statements.Drop(mark);
        }
    } held{first, second, statements, mark, document};
    bool assign = false;
    const unsigned char* p = cursor;
    for (;;) {
        if (p >= end) {
            if (!kRoot) break;  // no '}': the object is not closed
            if (first.kind != CPSDSParser::TOK_EMPTY &&
                !Store(state, document, first, second, assign, end))
                goto fail;
            statements.Store(document, mark);
            cursor = end;
            return true;
        }
        if (first.kind == CPSDSParser::TOK_EMPTY && kBytes.of[*p] == kName) {
            // The statement that fills most objects, a name, '=' and a number,
            // a quoted text or a name, stored at once: the same tokens, the
            // same checks and the same statement as below, without a round
            // through the tokens for each of them. Where it ends otherwise,
            // the key (and the value) it read become the tokens, as the
            // rounds below would have left them.
            const unsigned char* key = p;
            const unsigned char* q = NameEnd(p + 1, end);
            if (q < end && *q == '=') {
                const unsigned char* v = q + 1;
                first.start = key;
                first.kind = CPSDSParser::TOK_TEXT;
                first.length = static_cast<int32_t>(q - key);
                assign = true;
                const EPlainRead read = ReadPlainStatement(state, document, v, end, first, second);
                if (read == EPlainRead::kFailed) goto fail;
                if (read == EPlainRead::kStored) assign = false;
                p = v;
                continue;
            }
            const unsigned char* after = q;
            if (EndsStatement(after, end)) {
                // A name alone, then what ends a statement: the next element.
                CPSDSParser::PutText(*state.storage, key, static_cast<size_t>(q - key),
                                     statements.AddNextElement());
                p = after;
                continue;
            }
        }
        const unsigned char kind = kBytes.of[*p];
        // A blank, a comment, a separator or the close ends a statement.
        switch (kind) {
            case kBlank:
                do {
                    ++p;
                } while (p < end && IsBlank(*p));
                break;
            case kSlash:
                if (end - p < 2) goto fail;
                if (p[1] == '/') {
                    const unsigned char* lineFeed = FindByte(p + 2, end, '\n');
                    if (lineFeed != nullptr) {
                        p = lineFeed + 1;
                    } else if (kRoot) {
                        p = end;  // the last line's comment
                    } else {
                        goto fail;  // the object cannot close after it
                    }
                } else if (p[1] == '*') {
                    const unsigned char* close = FindCommentClose(p + 2, end);
                    if (close == nullptr) goto fail;
                    p = close + 2;
                } else {
                    goto fail;
                }
                break;
            case kSeparator:
                if (first.kind != CPSDSParser::TOK_EMPTY &&
                    !Store(state, document, first, second, assign, end))
                    goto fail;
                ++p;
                continue;
            case kClose:
                if (kRoot) goto fail;
                if (first.kind != CPSDSParser::TOK_EMPTY &&
                    !Store(state, document, first, second, assign, end))
                    goto fail;
                statements.Store(document, mark);
                cursor = p + 1;
                return true;
            case kAssign:
                if (first.kind != CPSDSParser::TOK_TEXT && first.kind != CPSDSParser::TOK_INDEX)
                    goto fail;
                assign = true;
                ++p;
                continue;
            default:
                goto token;
        }
        if (first.kind != CPSDSParser::TOK_EMPTY &&
            !Store(state, document, first, second, assign, end))
            goto fail;
        continue;
    token:
        ParseToken& slot = (first.kind != CPSDSParser::TOK_EMPTY) ? second : first;
        if (slot.kind != CPSDSParser::TOK_EMPTY) break;
        bool read = true;
        switch (kind) {
            case kName: {
                const unsigned char* start = p;
                p = NameEnd(p + 1, end);
                slot.start = start;
                slot.kind = CPSDSParser::TOK_TEXT;
                slot.length = static_cast<int32_t>(p - start);
                // A key's '=' at once, as the next round would take it.
                if (&slot == &first && p < end && *p == '=') {
                    assign = true;
                    ++p;
                }
                break;
            }
            case kQuote: {
                const unsigned char* close = FindQuote(p + 1, end);
                if (close == nullptr) {
                    read = false;
                    break;
                }
                slot.start = p + 1;
                slot.kind = CPSDSParser::TOK_TEXT;
                slot.number.kind = kQuotedText;
                slot.length = static_cast<int32_t>(close - (p + 1));
                p = close + 1;
                break;
            }
            case kNumber:
                slot.start = p;
                slot.kind = CPSDSParser::TOK_NUMBER;
                slot.length = 0;
                read = ReadNumber(p, end, slot.number);
                break;
            case kOpen: {
                PSDS* object = nullptr;
                read = ParseObject(state, p, end, object);
                if (read) {
                    slot.kind = CPSDSParser::TOK_OBJECT;
                    slot.object = object;
                }
                break;
            }
            case kTuple: {
                ++p;
                uint32_t value;
                read = ReadTuple(p, end, value) == ETupleRead::kRead;
                if (read) {
                    slot.kind = CPSDSParser::TOK_NUMBER;
                    slot.length = 0;
                    slot.number.kind = 1;
                    slot.number.value.u = value;
                }
                break;
            }
            case kTag:
                ++p;
                if (p < end && (*p == 'b' || *p == 'B')) {
                    ++p;
                    slot.kind = CPSDSParser::TOK_NUMBER;
                    slot.length = 0;
                    slot.number.kind = 0;
#if defined(__SSE2__)
                    // Most bit literals are short: read sixteen bytes at once.
                    if (end - p >= 16) {
                        uint32_t bits;
                        const int count = ReadShortBits(p, bits);
                        if (count >= 1 && count < 16) {
                            SetInteger(slot.number, 0, bits);
                            p += count;
                            break;
                        }
                    }
#endif
                    read = CPSDSParser::s_ReadBits(p, end, slot.number.value.i);
                } else if (p < end && (*p == 'd' || *p == 'D')) {
                    read = false;
                } else if (static_cast<size_t>(end - p) >= kTableWordLength &&
                           std::memcmp(p, kTableWord, kTableWordLength) == 0) {
                    p += kTableWordLength;
                    read = ReadTable(state, p, end, slot);
                } else {
                    // Any other tag is an empty text; the byte after '@' starts the next token.
                    slot.start = p;
                    slot.kind = CPSDSParser::TOK_TEXT;
                    slot.length = 0;
                }
                break;
            case kReferenceStart: {
                const unsigned char* start = p;
                do {
                    ++p;
                } while (p < end && kBytes.referenceByte[*p]);
                slot.start = start;
                slot.kind = CPSDSParser::TOK_REFERENCE;
                slot.length = static_cast<int32_t>(p - start);
                // The object's '}' is the end the matched parse sees here.
                if (p < end) {
                    const unsigned char next = kBytes.of[*p];
                    read = next == kBlank || next == kSeparator || next == kClose;
                }
                break;
            }
            case kIndex: {
                ++p;
                const unsigned char* firstDigit = nullptr;
                while (p < end && (IsBlank(*p) || IsDigit(*p))) {
                    if (firstDigit == nullptr && IsDigit(*p)) firstDigit = p;
                    ++p;
                }
                if (p >= end || *p != ']' || firstDigit == nullptr) {
                    read = false;
                    break;
                }
                slot.kind = CPSDSParser::TOK_INDEX;
                slot.number.kind = 0;
                slot.number.value.i = DecimalValue(reinterpret_cast<const char*>(firstDigit),
                                                   reinterpret_cast<const char*>(p));
                ++p;
                break;
            }
            default:
                read = false;
                break;
        }
        if (!read) break;
        // The blanks after a token at once, as the next round would take them.
        if (p < end && IsBlank(*p)) {
            do {
                ++p;
            } while (p < end && IsBlank(*p));
            if (first.kind != CPSDSParser::TOK_EMPTY &&
                !Store(state, document, first, second, assign, end))
                break;
        }
    }
fail:
    return false;
}

// As CPSDSParser::s_CreateTable, but a match that meets a '}' before its '{'
// is given up: an enclosing match would count that '}' against its own '{'.
bool CPSDSOnePassParser::ReadTable(ParseState& state, const unsigned char*& cursor,
                                   const unsigned char* end, ParseToken& slot) {
    const unsigned char* open = cursor;
    const unsigned char* close = end;
    if (!CPSDSParser::s_MatchBraces(open, close, true)) return false;
    const unsigned char* lineFeed = FindByte(open + 1, close, '\n');
    unsigned char* body = const_cast<unsigned char*>(lineFeed ? lineFeed + 1 : close);
    PSTable* table = new (state.storage->Allocate(sizeof(PSTable))) PSTable;
    if (!table->ParseData(body, const_cast<unsigned char*>(close))) {
        table->~PSTable();
        return false;
    }
    slot.kind = CPSDSParser::TOK_TABLE;
    slot.table = table;
    cursor = close + 1;
    return true;
}

// CPSDSParser::s_ReadNumber's value, with the integer part summed in 64 bits
// while the double sum it stands for is exact.
bool CPSDSOnePassParser::ReadNumber(const unsigned char*& cursor, const unsigned char* end,
                                    SFilterNumber& number) {
    const unsigned char* p = cursor;
    bool negative = false;
    if (*p == '-') {
        negative = true;
        ++p;
    } else if (*p == '+') {
        ++p;
    } else if (*p == '\'') {
        if (end - p < 3 || p[2] != '\'') return false;
        SetInteger(number, 0, p[1]);
        cursor = p + 3;
        return true;
    }
    if (p >= end || !IsDigit(*p)) return false;

    if (*p == '0' && end - p >= 2 && (p[1] == 'x' || p[1] == 'X')) {
        p += 2;
        uint32_t value = 0;
        if (!ReadHexDigits(p, end, value)) return false;
        cursor = p;
        SetInteger(number, 1, value);
        return true;
    }

    const unsigned char* digits = p;
    uint64_t whole = 0;
    int count = 9;
    if (end - p >= 16) count = ReadShortDigits(p, whole);
    if (count <= 8) {
        p += count;
    } else {
        whole = 0;
        while (p < end && IsDigit(*p) && p - digits < kExactDigits) {
            whole = whole * 10 + static_cast<unsigned>(*p - '0');
            ++p;
        }
    }
    if (p >= end || (*p != '.' && !IsDigit(*p))) {
        cursor = p;
        if ((negative && whole > 2147483647u) || whole > 4294967295u) {
            const double value = static_cast<double>(whole);
            number.kind = 2;
            number.value.d = negative ? -value : value;
        } else if (negative) {
            SetInteger(number, 0, static_cast<uint32_t>(-static_cast<int32_t>(whole)));
        } else if (whole > 2147483647u) {
            SetInteger(number, 1, static_cast<uint32_t>(whole));
        } else {
            SetInteger(number, 0, static_cast<uint32_t>(whole));
        }
        return true;
    }

#if defined(__SSE2__)
    // A short integer part and a fraction of under sixteen digits: the digits
    // are counted at once, and the sum runs without a test per byte. A zero
    // digit adds +0.0, which leaves the non-negative sum as it was, so the
    // result is the one of the loop below, which skips it.
    if (count <= 8 && *p == '.' && end - p > 16) {
        const unsigned char* fraction = p + 1;
        const int digitCount = CountDigits(fraction);
        if (digitCount < 16) {
            if (fraction[digitCount] == '.') return false;
            const double value = SumFraction(whole, fraction, digitCount);
            cursor = fraction + digitCount;
            number.kind = 2;
            number.value.d = negative ? -value : value;
            return true;
        }
    }
#endif

    // The rest as the matched parse sums it, in doubles.
    double value = static_cast<double>(whole);
    bool fraction = false;
    double scale = 1.0;
    int fractionDigits = 0;
    for (; p < end; ++p) {
        const unsigned char c = *p;
        if (c == '.') {
            if (fraction) return false;
            fraction = true;
        } else if (IsDigit(c)) {
            const int digit = c - '0';
            if (fraction) {
                ++fractionDigits;
                scale = fractionDigits <= FractionScales::kCount ? kScales.after[fractionDigits]
                                                                 : scale / 10;
                if (digit != 0) value += digit * scale;
            } else {
                value = value * 10 + digit;
            }
        } else {
            break;
        }
    }
    cursor = p;
    if (fraction || (negative && value > 2147483647.0) || value > 4294967295.0) {
        number.kind = 2;
        number.value.d = negative ? -value : value;
    } else if (negative) {
        SetInteger(number, 0, static_cast<uint32_t>(static_cast<int32_t>(-value)));
    } else if (value > 2147483647.0) {
        SetInteger(number, 1, static_cast<uint32_t>(value));
    } else {
        SetInteger(number, 0, static_cast<uint32_t>(static_cast<int32_t>(value)));
    }
    return true;
}

// The kinds of token a statement stores; an empty slot or a lone index does not.
bool CPSDSOnePassParser::IsValue(int32_t kind) {
    return kind != CPSDSParser::TOK_EMPTY && kind != CPSDSParser::TOK_INDEX;
}

// A number of up to eight digits, with or without a '-' and a short fraction,
// that ends the statement of first's name key: stored as ReadNumber reads it
// (true), without its call.
bool CPSDSOnePassParser::ReadShortNumber(ParseState& state, const unsigned char*& cursor,
                                         const unsigned char* end, ParseToken& first) {
#if defined(__SSE2__)
    const unsigned char* p = cursor;
    const bool negative = *p == '-';
    const unsigned char* digits = p + (negative ? 1 : 0);
    if (end - digits >= 16) {
        uint64_t whole;
        const int count = ReadShortDigits(digits, whole);
        const unsigned char* after = digits + count;
        if (count >= 1 && count <= 8) {
            if (EndsStatement(after, end)) {
                // Under 2^31 with its sign: a DS_INT.
                const int32_t value = negative ? -static_cast<int32_t>(whole)
                                               : static_cast<int32_t>(whole);
                SPSDSStoredValue& stored = AddNameMember(state, first, end);
                stored.bits = static_cast<uint32_t>(value);
                cursor = after;
                first.kind = CPSDSParser::TOK_EMPTY;
                return true;
            }
            // "0x" and up to eight hexadecimal digits, as ReadNumber reads
            // them whatever the sign: a DS_UINT.
            if (count == 1 && *digits == '0' && (after[0] == 'x' || after[0] == 'X') &&
                end - after > 16) {
                uint32_t value;
                const int hexCount = ReadShortHexDigits(after + 1, value);
                const unsigned char* stop = after + 1 + hexCount;
                if (hexCount >= 1 && hexCount <= 8 && EndsStatement(stop, end)) {
                    SPSDSStoredValue& stored = AddNameMember(state, first, end);
                    stored.type = DS_UINT;
                    stored.bits = value;
                    cursor = stop;
                    first.kind = CPSDSParser::TOK_EMPTY;
                    return true;
                }
            }
            // A short fraction after it, as ReadNumber sums it: a DS_DOUBLE.
            if (*after == '.' && end - after > 16) {
                const unsigned char* fraction = after + 1;
                const int fractionDigits = CountDigits(fraction);
                const unsigned char* stop = fraction + fractionDigits;
                if (fractionDigits < 16 && EndsStatement(stop, end)) {
                    const double sum = SumFraction(whole, fraction, fractionDigits);
                    const double value = negative ? -sum : sum;
                    SPSDSStoredValue& stored = AddNameMember(state, first, end);
                    stored.type = DS_DOUBLE;
                    std::memcpy(&stored.bits, &value, sizeof value);
                    cursor = stop;
                    first.kind = CPSDSParser::TOK_EMPTY;
                    return true;
                }
            }
        }
    }
#else
    (void)state;
    (void)cursor;
    (void)end;
    (void)first;
#endif
    return false;
}

// first holds a name key and cursor is past its '='. A number, a quoted
// text, a name, a document, a tuple or a reference there, followed by what
// ends a statement, is stored at once (kStored, the tokens empty again, the
// cursor past the blanks after it). Any other value, or one followed by
// anything else, is left as the token rounds would leave it (kLeft): the
// value read into second (or nothing, for a value they read themselves), the
// cursor after what was read. kFailed where the rounds would fail the object
// on what was read.
CPSDSOnePassParser::EPlainRead CPSDSOnePassParser::ReadPlainStatement(
    ParseState& state, PSDS& document, const unsigned char*& cursor,
    const unsigned char* end, ParseToken& first, ParseToken& second) {
    if (cursor >= end) return EPlainRead::kLeft;
    const unsigned char* p = cursor;
    const unsigned char kind = kBytes.of[*p];
    const unsigned char* text;
    size_t textLength;
    if (kind == kNumber) {
        if (ReadShortNumber(state, cursor, end, first)) return EPlainRead::kStored;
        SFilterNumber number;
        if (!ReadNumber(p, end, number)) return EPlainRead::kLeft;
        const unsigned char* after = p;
        if (!EndsStatement(after, end)) {
            second.start = cursor;
            second.kind = CPSDSParser::TOK_NUMBER;
            second.length = 0;
            second.number = number;
            cursor = p;
            return EPlainRead::kLeft;
        }
        PutNumber(number, AddNameMember(state, first, end));
        cursor = after;
        first.kind = CPSDSParser::TOK_EMPTY;
        return EPlainRead::kStored;
    } else if (kind == kQuote) {
        const unsigned char* close = FindQuote(p + 1, end);
        if (close == nullptr) return EPlainRead::kLeft;
        text = p + 1;
        textLength = static_cast<size_t>(close - (p + 1));
        p = close + 1;
        const unsigned char* after = p;
        if (!EndsStatement(after, end)) {
            second.start = cursor + 1;
            second.kind = CPSDSParser::TOK_TEXT;
            second.number.kind = kQuotedText;
            second.length = static_cast<int32_t>(textLength);
            cursor = p;
            return EPlainRead::kLeft;
        }
        p = after;
    } else if (kind == kName) {
        const unsigned char* after = NameEnd(p + 1, end);
        text = p;
        textLength = static_cast<size_t>(after - p);
        p = after;
        if (!EndsStatement(after, end)) {
            second.start = cursor;
            second.kind = CPSDSParser::TOK_TEXT;
            second.length = static_cast<int32_t>(textLength);
            cursor = p;
            return EPlainRead::kLeft;
        }
        p = after;
    } else if (kind == kOpen) {
        // The token the rounds would read, and then the statement stored if
        // it ends here. A document that fails fails the object at once, as
        // it does in the rounds: it is never read twice.
        PSDS* object = nullptr;
        if (!ParseObject(state, p, end, object)) return EPlainRead::kFailed;
        second.kind = CPSDSParser::TOK_OBJECT;
        second.object = object;
        const unsigned char* after = p;
        if (!EndsStatement(after, end)) {
            cursor = p;
            return EPlainRead::kLeft;
        }
        // The token holds the document until the statement takes it.
        CPSDSParser::TakeValue(document, second, AddNameMember(state, first, end));
        second.kind = CPSDSParser::TOK_EMPTY;
        cursor = after;
        first.kind = CPSDSParser::TOK_EMPTY;
        return EPlainRead::kStored;
    } else if (kind == kTuple) {
        const unsigned char* q = p + 1;
        uint32_t tuple;
        if (ReadTuple(q, end, tuple) != ETupleRead::kRead) return EPlainRead::kFailed;
        const unsigned char* after = q;
        if (!EndsStatement(after, end)) {
            second.kind = CPSDSParser::TOK_NUMBER;
            second.length = 0;
            second.number.kind = 1;
            second.number.value.u = tuple;
            cursor = q;
            return EPlainRead::kLeft;
        }
        SPSDSStoredValue& value = AddNameMember(state, first, end);
        value.type = DS_UINT;
        value.bits = tuple;
        cursor = after;
        first.kind = CPSDSParser::TOK_EMPTY;
        return EPlainRead::kStored;
#if defined(__SSE2__)
    } else if (kind == kTag) {
        // "@b" and a short run of bits, the statement ending after it; any
        // other tag is left to the rounds, which read it from its '@'.
        if (end - p < 18 || (p[1] != 'b' && p[1] != 'B')) return EPlainRead::kLeft;
        uint32_t bits;
        const int count = ReadShortBits(p + 2, bits);
        const unsigned char* after = p + 2 + count;
        if (count < 1 || count >= 16 || !EndsStatement(after, end)) return EPlainRead::kLeft;
        AddNameMember(state, first, end).bits = bits;  // a DS_INT
        cursor = after;
        first.kind = CPSDSParser::TOK_EMPTY;
        return EPlainRead::kStored;
#endif
    } else if (kind == kReferenceStart) {
        // A reference is read to the end of its bytes, and what follows must
        // end the statement: anything else fails it, as in the rounds.
        const unsigned char* q = p;
        do {
            ++q;
        } while (q < end && kBytes.referenceByte[*q]);
        const unsigned char* after = q;
        if (!EndsStatement(after, end)) return EPlainRead::kFailed;
        CPSDSParser::PutText(*state.storage, p, static_cast<size_t>(q - p),
                             AddNameMember(state, first, end), true);
        cursor = after;
        first.kind = CPSDSParser::TOK_EMPTY;
        return EPlainRead::kStored;
    } else {
        return EPlainRead::kLeft;
    }
    CPSDSParser::PutText(*state.storage, text, textLength, AddNameMember(state, first, end));
    cursor = p;
    first.kind = CPSDSParser::TOK_EMPTY;
    return EPlainRead::kStored;
}

// The statement of first's key, its value to fill in. Keys are the text's
// own bytes, cut as the matched parse cuts them: to its key buffer, and a
// quoted one at a NUL.
SPSDSStoredValue& CPSDSOnePassParser::AddMember(ParseState& state, const ParseToken& first,
                                                const unsigned char* end) {
    size_t length = static_cast<size_t>(first.length);
    if (length > CPSDSParser::kKeyBufferSize - 1) length = CPSDSParser::kKeyBufferSize - 1;
    const char* key = reinterpret_cast<const char*>(first.start);
    if (first.number.kind == kQuotedText) {
        const void* nul = std::memchr(key, '\0', length);
        if (nul != nullptr) length = static_cast<size_t>(static_cast<const char*>(nul) - key);
    }
    return state.statements->AddMember(key, length,
                                       KeyWord(key, length, reinterpret_cast<const char*>(end)));
}

SPSDSStoredValue& CPSDSOnePassParser::AddNameMember(ParseState& state, const ParseToken& first,
                                                    const unsigned char* end) {
    size_t length = static_cast<size_t>(first.length);
    if (length > CPSDSParser::kKeyBufferSize - 1) length = CPSDSParser::kKeyBufferSize - 1;
    const char* key = reinterpret_cast<const char*>(first.start);
    return state.statements->AddMember(key, length,
                                       KeyWord(key, length, reinterpret_cast<const char*>(end)));
}

// CPSDSParser::s_MakeObject for a statement it would store without a message,
// kept until the object closes; false for one it would fail.
bool CPSDSOnePassParser::Store(ParseState& state, PSDS& document, ParseToken& first,
                               ParseToken& second, bool& assign, const unsigned char* end) {
    CPSDSStatementBuffer& statements = *state.statements;
    if (assign) {
        if (!IsValue(second.kind)) return false;
        if (first.kind == CPSDSParser::TOK_INDEX) {
            CPSDSParser::TakeValue(
                document, second,
                statements.AddElement(first.number.value.i > 0 ? first.number.value.i : 0));
        } else {
            CPSDSParser::TakeValue(document, second, AddMember(state, first, end));
        }
    } else {
        if (second.kind != CPSDSParser::TOK_EMPTY || !IsValue(first.kind)) return false;
        CPSDSParser::TakeValue(document, first, statements.AddNextElement());
    }
    // Every token sets the fields it is read by, but for a name's number
    // (the quoted-text mark); the stored value's document or table was taken
    // from it. So what EmptyToken would do comes down to these.
    first.kind = CPSDSParser::TOK_EMPTY;
    first.number.kind = 0;
    second.kind = CPSDSParser::TOK_EMPTY;
    second.number.kind = 0;
    assign = false;
    return true;
}
