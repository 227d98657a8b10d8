/*
 * Walks INI text once from the start and records each member with its section and offset, until
 * the text ends or something stops the walk. The state carried along is the current section and
 * whether a key is waiting for its value. A value, a line end or a line comment stores the waiting
 * key, so a key without a value is a member too.
 */
#include "ini_scan.h"

namespace {

bool IsNameByte(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

bool EndsUnquotedValue(char c) { return c == '/' || c == ';' || c == '\r' || c == '\n'; }

std::string Printable(unsigned char c) {
    if (c >= 0x20 && c < 0x7F) return std::string("'") + static_cast<char>(c) + "'";
    static const char kHex[] = "0123456789abcdef";
    return std::string("byte 0x") + kHex[c >> 4] + kHex[c & 15];
}

}  // namespace

SIniScan ScanIniText(const std::string& text) {
    SIniScan scan;
    const size_t end = text.size();
    std::string section = "Main";
    bool pending = false;  // a key waits for its value
    size_t keyOffset = 0;
    std::string key;
    auto fail = [&](size_t offset, std::string reason) {
        scan.failed = true;
        scan.failureOffset = offset;
        scan.reason = std::move(reason);
        return scan;
    };
    // Does nothing without a waiting key, so line ends and comments can call it unconditionally.
    auto store = [&]() {
        if (pending) scan.keys.push_back({keyOffset, section, key});
        pending = false;
    };
    size_t p = 0;
    while (p < end) {
        const unsigned char c = static_cast<unsigned char>(text[p]);
        const bool slashSlash = c == '/' && p + 1 < end && text[p + 1] == '/';
        const bool slashStar = c == '/' && p + 1 < end && text[p + 1] == '*';
        if (c == ' ' || c == '\t') {
            ++p;
        } else if (c == '\r' || c == '\n') {
            store();
            ++p;
        } else if (c == ';' || slashSlash) {
            store();
            const size_t lineEnd = text.find('\n', p);
            if (lineEnd == std::string::npos) return scan;
            p = lineEnd + 1;
        } else if (slashStar) {
            const size_t close = text.find("*/", p + 2);
            if (close == std::string::npos) return fail(p, "block comment '/*' is never closed");
            p = close + 2;
        } else if (c == '[') {
            size_t q = p + 1;
            while (q < end && IsNameByte(static_cast<unsigned char>(text[q]))) ++q;
            // An unfinished header is reported at its '[', a bad byte at its own place: "[a b]"
            // fails at offset 2, the space.
            if (q == end) return fail(p, "section header has no closing ']'");
            if (text[q] != ']') {
                return fail(q, Printable(static_cast<unsigned char>(text[q])) +
                                   " in a section header (a name is letters, digits and '_', "
                                   "then ']')");
            }
            section = text.substr(p + 1, q - p - 1);
            p = q + 1;
        } else if (c == '"') {
            const size_t close = text.find('"', p + 1);
            if (close == std::string::npos) return fail(p, "double quote is never closed");
            // The same quotes hold a value when a key is waiting and a key when none is.
            if (pending) {
                store();
            } else {
                pending = true;
                keyOffset = p;
                key = text.substr(p + 1, close - p - 1);
            }
            p = close + 1;
        } else if (c == '=') {
            // '=' changes no state, so "a = b" and "a b" give the same member.
            if (!pending) return fail(p, "'=' without a key before it");
            ++p;
        } else if (pending) {
            if (c == '/') {
                ++p;
                continue;
            }
            // In "k=a/b" the value ends at the slash and k is stored; the slash is then skipped
            // and b becomes a key of its own.
            ++p;
            while (p < end && !EndsUnquotedValue(text[p])) ++p;
            store();
        } else if (IsNameByte(c)) {
            size_t q = p + 1;
            while (q < end && IsNameByte(static_cast<unsigned char>(text[q]))) ++q;
            pending = true;
            keyOffset = p;
            key = text.substr(p, q - p);
            p = q;
        } else {
            ++p;
        }
    }
    return scan;
}
