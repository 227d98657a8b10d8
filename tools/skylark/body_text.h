#pragma once

#include <cstdint>
#include <string>
#include <vector>

// How the Skylark tools write message bodies and read them back: a body of
// printable ASCII as its text, any other as "hex:" and two hexadecimal digits
// per byte. Input takes the same two forms.
using Bytes = std::vector<unsigned char>;

std::string BodyText(const unsigned char* body, size_t size);
inline std::string BodyText(const Bytes& body) { return BodyText(body.data(), body.size()); }

// A line of input as a body: "hex:" and digits (blanks between bytes allowed),
// else the line's bytes. False with the reason for a malformed hex form.
bool ParseBody(const std::string& line, Bytes* body, std::string* error);

// A 32-bit value in decimal or with 0x in hexadecimal, whole; false otherwise.
bool ParseUint32(const std::string& text, uint32_t* value);

// The wall-clock time with milliseconds, HH:MM:SS.mmm, for log lines.
std::string Timestamp();
