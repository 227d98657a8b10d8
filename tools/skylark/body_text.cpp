/*
 * Turns message bodies into one-line text and back, and parses numbers and formats the time.
 * BodyText and ParseBody are a pair: what the first writes the second reads back to the same
 * bytes, the "hex:" prefix deciding between the two forms. HexDigit serves both ParseBody and
 * ParseUint32. No state is kept between calls.
 */
#include "body_text.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace {

constexpr char kHexPrefix[] = "hex:";
constexpr size_t kHexPrefixLength = sizeof kHexPrefix - 1;

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string BodyText(const unsigned char* body, size_t size) {
    // An empty body does not count as printable, so it comes out as a bare "hex:", which ParseBody
    // reads back as empty.
    bool printable = size > 0;
    for (size_t i = 0; i < size && printable; ++i) printable = body[i] >= 0x20 && body[i] < 0x7F;
    // A text that itself starts like the hex form is shown as hex, so reading
    // a log line back gives the same bytes.
    if (printable &&
        std::string(reinterpret_cast<const char*>(body), size).rfind(kHexPrefix, 0) != 0) {
        return std::string(reinterpret_cast<const char*>(body), size);
    }
    static const char kDigits[] = "0123456789abcdef";
    std::string text = kHexPrefix;
    for (size_t i = 0; i < size; ++i) {
        text += kDigits[body[i] >> 4];
        text += kDigits[body[i] & 15];
    }
    return text;
}

bool ParseBody(const std::string& line, Bytes* body, std::string* error) {
    body->clear();
    if (line.rfind(kHexPrefix, 0) != 0) {
        body->assign(line.begin(), line.end());
        return true;
    }
    // Holds a byte's first digit until the second comes, -1 between bytes. Blanks are skipped only
    // at -1, so "0a 1b" parses and "0 a" is refused.
    int high = -1;
    for (size_t i = kHexPrefixLength; i < line.size(); ++i) {
        const char c = line[i];
        if ((c == ' ' || c == '\t') && high < 0) continue;
        const int digit = HexDigit(c);
        if (digit < 0) {
            *error = "not a hexadecimal digit at column " + std::to_string(i + 1);
            return false;
        }
        if (high < 0) {
            high = digit;
        } else {
            body->push_back(static_cast<unsigned char>(high * 16 + digit));
            high = -1;
        }
    }
    if (high >= 0) {
        *error = "odd number of hexadecimal digits";
        return false;
    }
    return true;
}

bool ParseUint32(const std::string& text, uint32_t* value) {
    // A lone "0x" is too short to count as hex and then fails as decimal at the x.
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const size_t start = hex ? 2 : 0;
    if (start >= text.size()) return false;
    uint64_t result = 0;
    for (size_t i = start; i < text.size(); ++i) {
        const int digit =
            hex ? HexDigit(text[i]) : (text[i] >= '0' && text[i] <= '9' ? text[i] - '0' : -1);
        if (digit < 0) return false;
        result = result * (hex ? 16 : 10) + static_cast<uint64_t>(digit);
        // Checked after every digit, so the 64-bit sum cannot wrap however long the text is.
        if (result > 0xFFFFFFFFull) return false;
    }
    *value = static_cast<uint32_t>(result);
    return true;
}

std::string Timestamp() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const long millis = static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        1000);
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03ld", local.tm_hour, local.tm_min,
                  local.tm_sec, millis);
    return text;
}
