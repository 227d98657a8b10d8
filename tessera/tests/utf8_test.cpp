#include "base/utf8.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(Utf8Conversion, RoundTripsBeyondAscii) {
    const std::string text = "Feuerball \xC3\xBC \xE6\xBC\xA2 \xF0\x9F\x94\xA5";
    const std::wstring wide = Utf8ToWide(text);
    ASSERT_EQ(wide.size(), 15u);
    EXPECT_EQ(wide[10], L'\x00FC');
    EXPECT_EQ(static_cast<char32_t>(wide[14]), 0x1F525u);
    EXPECT_EQ(WideToUtf8(wide), text);
    EXPECT_EQ(Utf16Length(wide.data(), wide.size()), 16u);
}

TEST(Utf8Conversion, BadSequencesBecomeReplacementCharacters) {
    const struct {
        const char* bytes;
        std::wstring expected;
    } rows[] = {
        {"\x80", L"\xFFFD"},            // stray continuation byte
        {"\xC3", L"\xFFFD"},            // truncated at the end
        {"\xC0\xAF", L"\xFFFD\xFFFD"},  // overlong lead byte
        {"\xED\xA0\x80", L"\xFFFD"},    // encoded surrogate
        {"a\xE6\xBCz", L"a\xFFFDz"},    // cut short by an ASCII byte
    };
    for (const auto& row : rows) {
        EXPECT_EQ(Utf8ToWide(std::string(row.bytes)), row.expected) << row.bytes;
    }
}

TEST(Utf8Conversion, WellFormedness) {
    const struct {
        const char* bytes;
        bool valid;
    } rows[] = {
        {"plain ASCII", true},
        {"\xC3\xBC \xE6\xBC\xA2 \xF0\x9F\x94\xA5", true},
        {"\xC3", false},              // cut short at the end
        {"\xE6\xBCz", false},         // cut short before another byte
        {"\x80", false},              // continuation without a lead
        {"\xC0\xAF", false},          // overlong
        {"\xE0\x80\xAF", false},      // overlong three-byte form
        {"\xED\xA0\x80", false},      // surrogate
        {"\xF4\x90\x80\x80", false},  // above U+10FFFF
        {"\xF8\x88\x80\x80\x80", false},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(IsValidUtf8(row.bytes, std::strlen(row.bytes)), row.valid) << row.bytes;
    }
}

TEST(Utf8Conversion, OrdersAsUtf16) {
    const std::wstring astral(1, static_cast<wchar_t>(0x1F525));
    const std::wstring privateUse(1, static_cast<wchar_t>(0xE000));
    // By code point U+1F525 > U+E000, but its UTF-16 high surrogate 0xD83D sorts first.
    EXPECT_TRUE(Utf16Less()(astral, privateUse));
    EXPECT_TRUE(Utf16Less()(L"ab", L"abc"));
    EXPECT_FALSE(Utf16Less()(L"b", L"ab"));
}

}  // namespace
