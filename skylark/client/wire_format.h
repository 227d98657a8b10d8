#pragma once

#include <cstdint>

// What the library puts on the TCP connection and expects from it: the
// server's key message that opens every connection, and the frames that
// carry every later message in both directions. Multi-byte values are
// little-endian; the frame header is never scrambled.
namespace Wirekit {
namespace Wire {

// Key message (server to client, the first bytes after the TCP connect).
constexpr uint32_t kKeyMessageSize = 34;
constexpr uint32_t kKeyMessageKindOffset = 2;
constexpr unsigned char kKeyMessageKind = 0x20;
constexpr uint32_t kCipherModeOffset = 3;
constexpr unsigned char kCipherModeNone = 0;
constexpr uint32_t kReceiveKeyOffset = 10;  // receive key = ~value
constexpr uint32_t kSendKeyOffset = 14;     // send key = ~value

// Frame: a 16-bit total length T that counts its own two bytes, then T - 2
// body bytes scrambled with the sending direction's key.
constexpr uint32_t kFrameHeaderSize = 2;
constexpr uint32_t kMinDeliveredFrame = 3;  // T of 1 or 2 is consumed, nothing delivered
constexpr uint32_t kMaxFrameLength = 0xFFFF;
constexpr uint32_t kSendBufferSize = 8192;  // every send buffer of the engine's pool
constexpr uint32_t kMaxSendBody = kSendBufferSize - kFrameHeaderSize;
constexpr uint32_t kDefaultReceiveBufferSize = 4096;  // when the game passes 0
constexpr uint32_t kPoolMaxFreeBuffers = 2;           // both pools keep at most 2 free

inline uint16_t ReadLE16(const unsigned char* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint32_t ReadLE32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline void WriteLE16(unsigned char* p, uint16_t v) {
    p[0] = static_cast<unsigned char>(v & 0xFF);
    p[1] = static_cast<unsigned char>(v >> 8);
}

// REQUIRES for the key message helpers: kKeyMessageSize bytes at message.
inline bool KeyMessageKindValid(const unsigned char* message) {
    return message[kKeyMessageKindOffset] == kKeyMessageKind;
}
inline unsigned char KeyMessageCipherMode(const unsigned char* message) {
    return message[kCipherModeOffset];
}
inline uint32_t ReceiveKeyOf(const unsigned char* message) {
    return ~ReadLE32(message + kReceiveKeyOffset);
}
inline uint32_t SendKeyOf(const unsigned char* message) {
    return ~ReadLE32(message + kSendKeyOffset);
}

// The frame header: T = body length + 2, written into header[0..1].
// REQUIRES: bodyLength <= kMaxFrameLength - kFrameHeaderSize.
inline void WriteFrameHeader(unsigned char* header, uint32_t bodyLength) {
    WriteLE16(header, static_cast<uint16_t>(bodyLength + kFrameHeaderSize));
}
inline uint16_t ReadFrameLength(const unsigned char* header) { return ReadLE16(header); }

}  // namespace Wire

// Scrambles (and, applied again, unscrambles) n bytes at data in place with
// key: each whole 32-bit little-endian word from the start is exclusive-ored
// with key; the n mod 4 trailing bytes meet the key's bytes from the least
// significant up. data need not be aligned; n = 0 touches nothing.
void ScrambleData(uint32_t n, unsigned char* data, uint32_t key);
// The same, reading n bytes at from and writing the result to to: one pass
// where a copy and a scramble would be two. from and to are the same or do not
// overlap.
void ScrambleCopy(uint32_t n, const unsigned char* from, unsigned char* to, uint32_t key);

}  // namespace Wirekit
