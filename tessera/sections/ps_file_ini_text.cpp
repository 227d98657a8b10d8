// The INI text format: the one-pass parser and the writer of saved text.

#include <climits>
#include <cstdint>
#include <cstring>
#include <string>

#include "base/byte_scan.h"
#include "sections/ps_file_ini.h"

namespace {

constexpr unsigned char kQuote = '"';
constexpr unsigned char kHeaderOpen = '[';
constexpr unsigned char kHeaderClose = ']';
constexpr unsigned char kAssign = '=';
constexpr unsigned char kLineComment = ';';
constexpr unsigned char kSlash = '/';
constexpr unsigned char kStar = '*';
constexpr unsigned char kCarriageReturn = '\r';
constexpr unsigned char kLineFeed = '\n';

// Byte classes, one table each, so the hot loops test one load per byte.
struct ByteClasses {
    bool name[256] = {};      // letters, digits, underscore: unquoted keys and headers
    bool valueEnd[256] = {};  // ends an unquoted value
};

constexpr ByteClasses MakeByteClasses() {
    ByteClasses classes;
    for (int c = '0'; c <= '9'; ++c) classes.name[c] = true;
    for (int c = 'A'; c <= 'Z'; ++c) classes.name[c] = true;
    for (int c = 'a'; c <= 'z'; ++c) classes.name[c] = true;
    classes.name[static_cast<unsigned char>('_')] = true;
    for (unsigned char c : {kSlash, kLineComment, kCarriageReturn, kLineFeed})
        classes.valueEnd[c] = true;
    return classes;
}

constexpr ByteClasses kClasses = MakeByteClasses();

bool IsNameByte(unsigned char c) { return kClasses.name[c]; }

// The first byte in [p, end) that is not a name byte, or end.
const unsigned char* SkipNameBytes(const unsigned char* p, const unsigned char* end) {
    using namespace byte_scan;
    return FindFirst(
        p, end,
        [](Lanes b) {
            return ~(InRange(Or(b, 0x20), 'a', 'z' - 'a') | InRange(b, '0', '9' - '0') |
                     Equal(b, '_'));
        },
        [](unsigned char c) { return !IsNameByte(c); });
}

// The first byte in [p, end) that ends an unquoted value, or end.
const unsigned char* FindValueEnd(const unsigned char* p, const unsigned char* end) {
    using namespace byte_scan;
    return FindFirst(
        p, end, [](Lanes b) { return Equal(b, kSlash) | Equal(b, kLineComment) | LineEnds(b); },
        [](unsigned char c) { return kClasses.valueEnd[c]; });
}

// Lengths are 32-bit; a text longer than that cannot be stored.
bool FitsLength(const unsigned char* begin, const unsigned char* end) {
    return end - begin <= INT32_MAX;
}

// The first "*/" in [from, end), or null.
const unsigned char* FindBlockCommentEnd(const unsigned char* from, const unsigned char* end) {
    while (from < end) {
        const void* star = std::memchr(from, kStar, static_cast<size_t>(end - from));
        if (star == nullptr) return nullptr;
        const unsigned char* at = static_cast<const unsigned char*>(star);
        if (at + 1 < end && at[1] == kSlash) return at;
        from = at + 1;
    }
    return nullptr;
}

}  // namespace

bool PSFileIni::Impl::Parse(const unsigned char* begin, const unsigned char* end) {
    const bool parsed = ParseBlock(begin, end);
    // Also after an error: what was stored stays, found by name.
    const bool indexed = IndexPendingSections();
    return parsed && indexed;
}

bool PSFileIni::Impl::ParseBlock(const unsigned char* begin, const unsigned char* end) {
    IniSection* current = nullptr;
    const unsigned char* key = nullptr;  // the pending key, when not null
    int32_t keyLength = 0;

    // Stores the pending key with the value into the current section, or "Main".
    auto store = [&](const unsigned char* value, const unsigned char* valueEnd) {
        const unsigned char* name = key;
        key = nullptr;
        if (!FitsLength(value, valueEnd)) return false;
        IniSection* section = current != nullptr ? current : MainSection();
        if (section == nullptr) return false;
        return StoreParsed(section, reinterpret_cast<const char*>(name), keyLength,
                           reinterpret_cast<const char*>(value),
                           static_cast<int32_t>(valueEnd - value));
    };

    const unsigned char* p = begin;
    while (p < end) {
        const unsigned char c = *p;
        const bool slashSlash = c == kSlash && p + 1 < end && p[1] == kSlash;
        const bool slashStar = c == kSlash && p + 1 < end && p[1] == kStar;

        if (c == ' ' || c == '\t') {
            ++p;
        } else if (c == '\r' || c == '\n') {
            if (key != nullptr && !store(p, p)) return false;
            ++p;
        } else if (c == kLineComment || slashSlash) {
            if (key != nullptr && !store(p, p)) return false;
            const void* lineEnd = std::memchr(p, '\n', static_cast<size_t>(end - p));
            if (lineEnd == nullptr) return true;
            p = static_cast<const unsigned char*>(lineEnd) + 1;
        } else if (slashStar) {
            const unsigned char* close = FindBlockCommentEnd(p + 2, end);
            if (close == nullptr) return false;
            p = close + 2;
        } else if (c == kHeaderOpen) {
            const unsigned char* name = p + 1;
            const unsigned char* q = SkipNameBytes(name, end);
            if (q == end || *q != kHeaderClose || !FitsLength(name, q)) return false;
            current =
                AddSection(reinterpret_cast<const char*>(name), static_cast<int32_t>(q - name));
            if (current == nullptr) return false;
            p = q + 1;
        } else if (c == kQuote) {
            const unsigned char* text = p + 1;
            const void* close = std::memchr(text, kQuote, static_cast<size_t>(end - text));
            if (close == nullptr) return false;
            const unsigned char* textEnd = static_cast<const unsigned char*>(close);
            if (key != nullptr) {
                if (!store(text, textEnd)) return false;
            } else {
                if (!FitsLength(text, textEnd)) return false;
                key = text;
                keyLength = static_cast<int32_t>(textEnd - text);
            }
            p = textEnd + 1;
        } else if (c == kAssign) {
            if (key == nullptr) return false;
            ++p;
        } else if (key != nullptr) {
            if (c == kSlash) {
                ++p;
                continue;
            }
            const unsigned char* q = FindValueEnd(p + 1, end);
            if (!store(p, q)) return false;
            p = q;
        } else if (IsNameByte(c)) {
            const unsigned char* q = SkipNameBytes(p + 1, end);
            if (!FitsLength(p, q)) return false;
            key = p;
            keyLength = static_cast<int32_t>(q - p);
            p = q;
        } else {
            ++p;
        }
    }
    // A key still pending at the end of the block is dropped.
    return true;
}

namespace {

bool AllNameBytes(const char* text, int32_t length) {
    for (int32_t i = 0; i < length; ++i)
        if (!IsNameByte(static_cast<unsigned char>(text[i]))) return false;
    return true;
}

bool HasQuote(const char* text, int32_t length) {
    return length > 0 && std::memchr(text, kQuote, static_cast<size_t>(length)) != nullptr;
}

void AppendQuoted(std::string* out, const char* text, int32_t length) {
    out->push_back(static_cast<char>(kQuote));
    out->append(text, static_cast<size_t>(length));
    out->push_back(static_cast<char>(kQuote));
}

// A key reads back unquoted only as a nonempty run of name bytes.
bool AppendKey(std::string* out, const char* name, int32_t length) {
    if (length > 0 && AllNameBytes(name, length)) {
        out->append(name, static_cast<size_t>(length));
        return true;
    }
    if (HasQuote(name, length)) return false;
    AppendQuoted(out, name, length);
    return true;
}

// After "key=" an unquoted value reads back whole unless it starts with a byte
// that another rule takes (a blank, a line end, a comment, a header, a quote,
// a further '=', a '/') or holds a byte that ends it (';', '/', CR, LF).
bool ValueReadsBackUnquoted(const char* value, int32_t length) {
    if (length == 0) return true;
    const unsigned char first = static_cast<unsigned char>(value[0]);
    if (first == ' ' || first == '\t' || first == kHeaderOpen || first == kQuote ||
        first == kAssign)
        return false;
    for (int32_t i = 0; i < length; ++i)
        if (kClasses.valueEnd[static_cast<unsigned char>(value[i])]) return false;
    return true;
}

bool AppendValue(std::string* out, const char* value, int32_t length) {
    if (ValueReadsBackUnquoted(value, length)) {
        out->append(value, static_cast<size_t>(length));
        return true;
    }
    if (HasQuote(value, length)) return false;
    AppendQuoted(out, value, length);
    return true;
}

}  // namespace

bool PSFileIni::Impl::Format(std::string* text) const {
    for (GNode* node = sections.First(); !GList::IsEnd(node); node = node->next) {
        const IniSection* section = IniSection::FromNode(node);
        // A header has no quoted form.
        if (!AllNameBytes(section->name, section->nameLength)) return false;
        text->push_back(static_cast<char>(kHeaderOpen));
        text->append(section->name, static_cast<size_t>(section->nameLength));
        text->push_back(static_cast<char>(kHeaderClose));
        text->push_back('\n');
        for (GNode* m = section->First(); !GList::IsEnd(m); m = m->next) {
            const IniMember* member = static_cast<const IniMember*>(m);
            if (!AppendKey(text, member->Name(), member->nameLength)) return false;
            text->push_back(static_cast<char>(kAssign));
            if (!AppendValue(text, member->value, member->valueLength)) return false;
            text->push_back('\n');
        }
        text->append("\n\n");
    }
    return true;
}
