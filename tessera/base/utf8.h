#pragma once

#include <cstddef>
#include <string>

// The library's one UTF-8 converter. Wide text is wchar_t (UTF-32 here); where
// the formats count or order wide text, they do it as UTF-16 would.

// Invalid or truncated sequences become U+FFFD; a null text converts to empty.
std::wstring Utf8ToWide(const char* text, size_t length);
std::wstring Utf8ToWide(const std::string& text);
// The same conversion written at out, which has room for length characters
// (a byte gives at most one); returns the end of what it wrote. Lets a caller
// join converted parts in one buffer.
wchar_t* Utf8ToWideAt(const char* text, size_t length, wchar_t* out);
// Code points that are not Unicode scalar values become U+FFFD.
std::string WideToUtf8(const wchar_t* text, size_t length);
std::string WideToUtf8(const std::wstring& text);

// True when the bytes are well-formed UTF-8 (no overlong form, surrogate or
// code point above U+10FFFF, no sequence cut short).
bool IsValidUtf8(const char* text, size_t length);

// Number of UTF-16 code units the text takes (a code point above U+FFFF takes two).
size_t Utf16Length(const wchar_t* text, size_t length);
// Three-way comparison in UTF-16 code-unit order (surrogates sort below U+E000).
int CompareUtf16(const wchar_t* a, size_t aLength, const wchar_t* b, size_t bLength);

// A std::map ordering for wide keys as UTF-16 orders them.
struct Utf16Less {
    bool operator()(const std::wstring& a, const std::wstring& b) const {
        return CompareUtf16(a.data(), a.size(), b.data(), b.size()) < 0;
    }
};
