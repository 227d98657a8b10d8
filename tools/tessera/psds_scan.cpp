/*
 * Walks PSDS text statement by statement, noting under each nested document's path the names and
 * element numbers it gives, and later checks references against the parsed document. The
 * constructor does the whole walk: ScanDocument gathers the tokens of a statement, closes it at a
 * separator and calls itself on the body of an object value. The recorded paths join the two
 * halves: Follow replays one on the parsed tree, and Resolves starts from the document it reaches
 * and looks up the reference's segments one by one.
 */
#include "psds_scan.h"

#include <cstring>

#include <tessera/tessera.h>

namespace {

constexpr size_t kMaxKeyLength = 1023;  // the parser cuts longer keys

bool IsBlank(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }
bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsNameByte(char c) { return IsLetter(c) || IsDigit(c) || c == '_'; }
bool IsReferenceByte(char c) { return IsNameByte(c) || c == '.' || c == '[' || c == ']'; }

int DigitsValue(const std::string& text, size_t from, size_t to) {
    int value = 0;
    for (size_t i = from; i < to && IsDigit(text[i]); ++i) {
        // Unsigned arithmetic lets a long number wrap where signed overflow would be undefined:
        // 4294967298 gives 2.
        value = static_cast<int>(static_cast<unsigned>(value) * 10u +
                                 static_cast<unsigned>(text[i] - '0'));
    }
    return value;
}

// Past the comment that starts at p, or p when none does.
size_t SkipComment(const std::string& text, size_t p, size_t end) {
    if (p + 1 >= end || text[p] != '/') return p;
    if (text[p + 1] == '/') {
        // Only LF ends a line comment here; a lone CR stays inside it.
        const size_t lineEnd = text.find('\n', p);
        return lineEnd == std::string::npos || lineEnd >= end ? end : lineEnd + 1;
    }
    if (text[p + 1] == '*') {
        const size_t close = text.find("*/", p + 2);
        return close == std::string::npos || close + 2 > end ? end : close + 2;
    }
    return p;
}

// The '}' that closes the first '{' at or after p, counted as the parser's
// matcher counts (comments skipped, braces in quoted text included); end if none.
size_t MatchingClose(const std::string& text, size_t p, size_t end) {
    int depth = 0;
    while (p < end) {
        const size_t past = SkipComment(text, p, end);
        if (past != p) {
            p = past;
            continue;
        }
        if (text[p] == '{') ++depth;
        if (text[p] == '}' && --depth == 0) return p;
        ++p;
    }
    return end;
}

}  // namespace

// One piece of a statement. Text and index tokens can become keys; objects and references also
// carry offsets into the text; kValue marks anything whose content the scan does not need.
struct CPsdsScan::SStatementToken {
    enum Kind { kNone, kText, kIndex, kObject, kReference, kValue } kind = kNone;
    std::string text;
    int index = 0;
    size_t begin = 0;  // an object's body, or a reference's '$'
    size_t end = 0;
};

// The outermost document has the empty path. Everything recorded is copied out of the text, so
// calls made after construction do not read m_text.
CPsdsScan::CPsdsScan(const std::string& text) : m_text(text) { ScanDocument(0, text.size(), {}); }

std::string CPsdsScan::PathKey(const Path& path) {
    std::string key;
    for (const SStep& step : path) {
        // The leading '.' or '[' keeps a member named "2" apart from element 2, and the zero byte
        // ends each step, so a member "a.b" differs from a member b inside a.
        key += step.isIndex ? "[" + std::to_string(step.index) + "]" : "." + step.name;
        key += '\0';
    }
    return key;
}

const CPsdsScan::SKeys& CPsdsScan::KeysAt(const Path& path) const {
    const auto found = m_keys.find(PathKey(path));
    return found != m_keys.end() ? found->second : m_all;
}

void CPsdsScan::ScanDocument(size_t begin, size_t end, const Path& path) {
    // The entry is created even for an empty document, so KeysAt answers with empty sets instead
    // of m_all. The reference stays valid while nested scans add entries, because std::map does
    // not move its elements.
    SKeys& keys = m_keys[PathKey(path)];
    std::set<int> elements;
    SStatementToken first;
    SStatementToken second;
    bool assign = false;
    const std::string& text = m_text;

    // Files the pending statement and clears it. Does nothing when no token is waiting, so runs of
    // separators add no elements.
    auto complete = [&]() {
        if (first.kind == SStatementToken::kNone) return;
        SStep key{true, std::string(), 0};
        const SStatementToken* value = &first;
        if (assign && first.kind == SStatementToken::kText) {
            key = SStep{false, first.text.substr(0, kMaxKeyLength), 0};
            value = &second;
        } else if (assign && first.kind == SStatementToken::kIndex) {
            key.index = first.index > 0 ? first.index : 0;
            value = &second;
        } else {
            // A value without a usable key takes the count of distinct element numbers so far,
            // plus one. In "a,[5]=b,c" the numbers are 1, 5 and 3, since two are known when c
            // arrives.
            key.index = static_cast<int>(elements.size()) + 1;
        }
        if (key.isIndex) {
            elements.insert(key.index);
            keys.indices.insert(key.index);
            m_all.indices.insert(key.index);
        } else {
            keys.names.insert(key.name);
            m_all.names.insert(key.name);
        }
        if (value->kind == SStatementToken::kObject) {
            // The body is scanned only now, when the key is settled, because the nested path needs
            // that key as its last step.
            Path inner = path;
            inner.push_back(key);
            ScanDocument(value->begin, value->end, inner);
        } else if (value->kind == SStatementToken::kReference) {
            // Path and key are stored together so that Resolves can find both the document to
            // start from and the item that must not match itself.
            m_references.push_back({value->begin, value->text, path, key});
        }
        first = SStatementToken();
        second = SStatementToken();
        assign = false;
    };

    size_t p = begin;
    while (p < end) {
        const size_t past = SkipComment(text, p, end);
        // A blank or a comment ends a statement just as ',' does, so a key, its '=' and its value
        // form one statement only when nothing stands between them.
        if (past != p || IsBlank(text[p])) {
            p = past != p ? past : p + 1;
            complete();
            continue;
        }
        // Later tokens of the statement overwrite second, which is read only when an '=' was seen
        // and first is a name or an index.
        SStatementToken& slot = first.kind == SStatementToken::kNone ? first : second;
        const char c = text[p];
        const size_t start = p;
        if (IsLetter(c) || c == '_') {
            while (p < end && IsNameByte(text[p])) ++p;
            slot.kind = SStatementToken::kText;
            slot.text = text.substr(start, p - start);
        } else if (c == '"') {
            const size_t close = text.find('"', p + 1);
            // Without a closing quote inside this body the scan of the document stops, and the
            // pending statement is not recorded.
            if (close == std::string::npos || close >= end) return;
            slot.kind = SStatementToken::kText;
            slot.text = text.substr(p + 1, close - p - 1);
            p = close + 1;
        } else if (c == '[') {
            const size_t close = text.find(']', p);
            if (close == std::string::npos || close >= end) return;
            // Bytes before the first digit are passed over, so "[-3]" gives 3; brackets with no
            // digit give 0.
            size_t digit = p + 1;
            while (digit < close && !IsDigit(text[digit])) ++digit;
            slot.kind = SStatementToken::kIndex;
            slot.index = DigitsValue(text, digit, close);
            p = close + 1;
        } else if (c == '{') {
            // Jumping over the whole body keeps its separators from ending the outer statement.
            const size_t close = MatchingClose(text, p, end);
            slot.kind = SStatementToken::kObject;
            slot.begin = p + 1;
            slot.end = close;
            p = close < end ? close + 1 : end;
        } else if (c == '$') {
            ++p;
            while (p < end && IsReferenceByte(text[p])) ++p;
            slot.kind = SStatementToken::kReference;
            slot.text = text.substr(start, p - start);
            slot.begin = start;
        } else if (c == '@' && text.compare(p, 6, "@table") == 0) {
            // A table counts as one plain value: names and references inside its braces are not
            // recorded.
            const size_t close = MatchingClose(text, p, end);
            slot.kind = SStatementToken::kValue;
            p = close < end ? close + 1 : end;
        } else if (c == '=') {
            assign = true;
            ++p;
        } else if (c == ',' || c == ';') {
            complete();
            ++p;
        } else if (c == '\'') {
            slot.kind = SStatementToken::kValue;
            // A quoted character has a fixed width of three bytes, so a ',' or ';' between the
            // quotes does not end the statement.
            p = p + 3 < end ? p + 3 : end;
        } else if (c == '(') {
            // Skipping to the ')' keeps the commas of a group such as (1,2,3) from splitting it
            // into several elements.
            const size_t close = text.find(')', p);
            slot.kind = SStatementToken::kValue;
            p = close == std::string::npos || close >= end ? end : close + 1;
        } else {
            // A number or a bit literal: it runs over letters, digits and points.
            slot.kind = SStatementToken::kValue;
            // Taking one byte unconditionally moves the scan on for any byte no other branch
            // accepts, and covers a leading sign as in "-1.5".
            ++p;
            while (p < end && (IsNameByte(text[p]) || text[p] == '.')) ++p;
        }
    }
    // The last statement may end with the body instead of a separator.
    complete();
}

PSDSItem* CPsdsScan::Lookup(PSDS& document, const SStep& step) {
    return step.isIndex ? document.GetItemInfo(step.index)
                        : document.GetItemInfo(step.name.c_str());
}

// An empty path gives root itself. A step that finds no item, or one that is not an object, gives
// null.
PSDS* CPsdsScan::Follow(PSDS& root, const Path& path) {
    PSDS* document = &root;
    for (const SStep& step : path) {
        PSDSItem* item = Lookup(*document, step);
        if (item == nullptr || item->GetType() != DS_OBJECT) return nullptr;
        document = item->GetObjectW();
        if (document == nullptr) return nullptr;
    }
    return document;
}

// The search begins in the holding document and only goes down from there. "$a.[2]b" looks up a,
// then element 2 of it, then b of that element; each must be found, and all but the last must be
// objects.
bool CPsdsScan::Resolves(PSDS& root, const SReference& reference) {
    PSDS* document = Follow(root, reference.owner);
    if (document == nullptr) return true;  // nothing to say about it
    PSDSItem* self = Lookup(*document, reference.item);
    // '.' separates name segments, "[n]" is an element number, and a segment
    // after ']' follows without a dot, as the library reads the path.
    const std::string& text = reference.text;
    const size_t length = text.size();
    size_t p = 1;
    size_t s = 1;
    PSDSItem* candidate = nullptr;
    for (;;) {
        while (p < length && text[p] != '.' && text[p] != ']') {
            // The segment now starts at the bracket, so name bytes before it in the same segment
            // are not looked up.
            if (text[p] == '[') s = p;
            ++p;
        }
        if (document == nullptr) return false;
        if (s < length && text[s] == '[') {
            if (p >= length || text[p] != ']') return false;
            candidate = document->GetItemInfo(DigitsValue(text, s + 1, p));
        } else {
            if (p == s) return false;
            candidate = document->GetItemInfo(text.substr(s, p - s).c_str());
        }
        // Meeting the item itself fails at any step, not just the last: for a member a, both "$a"
        // and "$a.b" are refused.
        if (candidate == nullptr || candidate == self) return false;
        // A plain value leaves document null, which matters only if another segment follows and
        // needs something to look in.
        document = candidate->GetType() == DS_OBJECT ? candidate->GetObjectW() : nullptr;
        ++p;
        s = p;
        if (p >= length) return true;
    }
}
