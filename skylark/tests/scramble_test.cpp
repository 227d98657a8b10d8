// The traffic scrambler and the key message layout.

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "client/wire_format.h"

namespace {

// Pins down, byte by byte, how a body is XORed with a four-byte key and how the key message and
// the frame header lie in memory. The two scramble tests build a body, run it at several start
// offsets between 0xEE guard bytes and compare it with a key stream that begins at the key's low
// byte. The last test fills a key message by hand and reads the keys back complemented, then
// writes a frame header and reads its length. The key has four different bytes, so a wrong byte
// order shows at once.
constexpr uint32_t kKey = 0x44332211;

TEST(ScrambleData, CombinesWordsAndTrailingBytesWithTheKeyFromTheLowByteUp) {
    // Zero input shows the key stream itself: bytes 11 22 33 44 repeating.
    struct Case {
        uint32_t n;
        std::vector<unsigned char> expected;
    } cases[] = {
        {0, {}},
        {1, {0x11}},
        {2, {0x11, 0x22}},
        {3, {0x11, 0x22, 0x33}},
        {4, {0x11, 0x22, 0x33, 0x44}},
        {5, {0x11, 0x22, 0x33, 0x44, 0x11}},
        {6, {0x11, 0x22, 0x33, 0x44, 0x11, 0x22}},
        {7, {0x11, 0x22, 0x33, 0x44, 0x11, 0x22, 0x33}},
        {8, {0x11, 0x22, 0x33, 0x44, 0x11, 0x22, 0x33, 0x44}},
        {9, {0x11, 0x22, 0x33, 0x44, 0x11, 0x22, 0x33, 0x44, 0x11}},
    };
    for (const Case& c : cases) {
        for (uint32_t offset : {0u, 1u, 3u}) {  // aligned and unaligned starts
            // Guard bytes around the body catch a write outside it.
            std::vector<unsigned char> area(offset + c.n + 2, 0xEE);
            // The vector is two bytes longer than offset + n, so the guard byte after the body
            // exists even when n is 0.
            unsigned char* body = area.data() + offset;
            std::fill(body, body + c.n, 0);
            Wirekit::ScrambleData(c.n, body, kKey);
            EXPECT_EQ(std::vector<unsigned char>(body, body + c.n), c.expected)
                << "n=" << c.n << " offset=" << offset;
            for (uint32_t i = 0; i < offset; ++i) EXPECT_EQ(area[i], 0xEE) << "n=" << c.n;
            EXPECT_EQ(area[offset + c.n], 0xEE) << "n=" << c.n << " offset=" << offset;

            std::vector<unsigned char> text(c.n);
            for (uint32_t i = 0; i < c.n; ++i) text[i] = static_cast<unsigned char>(0xA0 + i);
            std::vector<unsigned char> copy = text;
            // With n = 0 the vector is empty and data() may be null, so a zero length must leave
            // the pointer alone.
            Wirekit::ScrambleData(c.n, copy.data(), kKey);
            // An empty body cannot change. For the other lengths each key byte is nonzero, so each
            // byte must differ: the first goes from 0xA0 to 0xA0 ^ 0x11 = 0xB1.
            if (c.n) {
                EXPECT_NE(copy, text) << "n=" << c.n;
            }
            Wirekit::ScrambleData(c.n, copy.data(), kKey);
            EXPECT_EQ(copy, text) << "applied twice restores, n=" << c.n;
        }
    }
}

// Every run of whole words and trailing bytes, in place and copying, against
// the key stream byte by byte.
TEST(ScrambleData, LongBodiesInPlaceAndCopiedMeetTheKeyStream) {
    for (uint32_t n = 0; n <= 40; ++n) {
        for (uint32_t offset : {0u, 1u, 5u}) {
            std::vector<unsigned char> text(n);
            // The odd step of 29 gives up to 40 different bytes, so a byte taken from the wrong
            // position shows.
            for (uint32_t i = 0; i < n; ++i) text[i] = static_cast<unsigned char>(i * 29 + 7);
            std::vector<unsigned char> expected(n);
            // The key byte depends on the index in the body, not on the address. For i = 6 the
            // shift is 16, the cast keeps 0x33, and 0xB5 becomes 0x86.
            for (uint32_t i = 0; i < n; ++i)
                expected[i] = static_cast<unsigned char>(text[i] ^ (kKey >> (8 * (i % 4))));

            std::vector<unsigned char> area(offset + n + 2, 0xEE);
            std::copy(text.begin(), text.end(), area.begin() + offset);
            Wirekit::ScrambleData(n, area.data() + offset, kKey);
            EXPECT_EQ(expected,
                      std::vector<unsigned char>(area.begin() + offset, area.begin() + offset + n))
                << "in place, n=" << n << " offset=" << offset;

            std::vector<unsigned char> to(offset + n + 2, 0xEE);
            Wirekit::ScrambleCopy(n, text.data(), to.data() + offset, kKey);
            EXPECT_EQ(expected,
                      std::vector<unsigned char>(to.begin() + offset, to.begin() + offset + n))
                << "copied, n=" << n << " offset=" << offset;
            EXPECT_EQ(0xEE, to[offset + n]) << "n=" << n;
            // At offset 0 there is no byte before the body, and the unsigned offset - 1 would
            // wrap.
            if (offset > 0) {
                EXPECT_EQ(0xEE, to[offset - 1]) << "n=" << n;
            }
        }
    }
}

TEST(WireFormat, KeyMessageGivesComplementedKeys) {
    unsigned char message[Wirekit::Wire::kKeyMessageSize] = {};
    message[Wirekit::Wire::kKeyMessageKindOffset] = Wirekit::Wire::kKeyMessageKind;
    // The field holds the complement of the key, low byte first: these bytes read as 0x12345678
    // and give the key 0xEDCBA987.
    const unsigned char sendKey[4] = {0x78, 0x56, 0x34, 0x12};
    std::copy(sendKey, sendKey + 4, message + Wirekit::Wire::kSendKeyOffset);
    EXPECT_TRUE(Wirekit::Wire::KeyMessageKindValid(message));
    EXPECT_EQ(Wirekit::Wire::KeyMessageCipherMode(message), Wirekit::Wire::kCipherModeNone);
    EXPECT_EQ(Wirekit::Wire::ReceiveKeyOf(message), 0xFFFFFFFFu) << "bytes 10-13 all 0";
    EXPECT_EQ(Wirekit::Wire::SendKeyOf(message), ~0x12345678u);
    unsigned char header[2];
    // The stored length counts the two header bytes as well: a body of 0x0101 bytes is written as
    // 0x0103, low byte first, and reading returns that total, not the body size.
    Wirekit::Wire::WriteFrameHeader(header, 0x0101);
    EXPECT_EQ(header[0], 0x03);
    EXPECT_EQ(header[1], 0x01);
    EXPECT_EQ(Wirekit::Wire::ReadFrameLength(header), 0x0103);
}

}  // namespace
