/*
 * Takes section text apart in a single forward pass and records headers and keys with their byte
 * offsets. The current section carries over from each closed header to the keys after it, while
 * comments and words without an '=' leave no record.
 */
#include "section_scan.h"

#include <cstring>

namespace {

// The unsigned subtraction wraps codes below 9 to huge values, so one comparison accepts just 9 to
// 13, tab to CR.
bool IsSpace(char c) { return c == ' ' || (static_cast<unsigned char>(c) - 9u) <= 4u; }
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }
bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }

}  // namespace

SSectionScan ScanSectionText(const std::string& whole) {
    SSectionScan scan;
    const std::string text = whole.substr(0, std::strlen(whole.c_str()));
    const size_t end = text.size();
    std::string section = "MAIN";
    size_t p = 0;
    while (p < end) {
        const char c = text[p];
        if (IsSpace(c)) {
            ++p;
        } else if (c == '[') {
            const size_t close = text.find(']', p + 1);
            if (close == std::string::npos) {
                scan.headers.push_back({p, text.substr(p + 1), false, false});
                break;
            }
            std::string name = text.substr(p + 1, close - p - 1);
            const bool spans = name.find_first_of("\r\n") != std::string::npos;
            scan.headers.push_back({p, name, true, spans});
            // "[]" leads back to MAIN, though its header record keeps the empty name.
            section = name.empty() ? "MAIN" : name;
            p = close + 1;
        } else if (c == ';' || (c == '/' && p + 1 < end && text[p + 1] == '/')) {
            while (p < end && !IsLineEnd(text[p])) ++p;
        } else {
            // The key's first byte belongs to it even when it is '='.
            const size_t keyBegin = p;
            ++p;
            while (p < end && text[p] != '=' && !IsSpace(text[p])) ++p;
            const size_t keyEnd = p;
            while (p < end && IsSpace(text[p])) ++p;
            // Line ends were skipped as space, so an '=' on a later line still belongs to this
            // key. Otherwise the word is dropped: "a b=1" gives only b.
            if (p == end || text[p] != '=') continue;
            ++p;
            while (p < end && IsBlank(text[p])) ++p;
            const size_t valueBegin = p;
            // The first byte is taken before the comment test, so "k=//x" has the value "//x",
            // while "k=1 // x" gives "1 " with its trailing blank. A line end here leaves the
            // value empty.
            if (p < end && !IsLineEnd(text[p])) {
                ++p;
                while (p < end && !IsLineEnd(text[p]) &&
                       !(text[p] == '/' && p + 1 < end && text[p + 1] == '/')) {
                    ++p;
                }
            }
            scan.keys.push_back({keyBegin, section, text.substr(keyBegin, keyEnd - keyBegin),
                                 text.substr(valueBegin, p - valueBegin)});
        }
    }
    return scan;
}
