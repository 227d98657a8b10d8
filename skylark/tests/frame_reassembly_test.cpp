// Received bytes become bodies: frames split and joined across chunks, bodies
// unscrambled with the receive key, impossible headers, and bursts far larger
// than the accumulation buffer.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tests/client_fixture.h"

namespace skylark_test {
namespace {

Bytes Concat(const std::vector<Bytes>& parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

Bytes Header(uint16_t total) {
    return Bytes{static_cast<unsigned char>(total), static_cast<unsigned char>(total >> 8)};
}

class Connected {
public:
    explicit Connected(uint32_t bufferSize = 0, bool echo = false, KeyMessage key = KeyMessage())
        : server(key, echo), client(MakeClient(bufferSize)) {
        log.Register(client.get());
        ok = Connect(client.get(), server.Port()) == S_OK &&
             (peer = server.WaitForPeer(0)) != nullptr;
    }

    TestServer server;
    NotifyLog log;  // outlives the client, which notifies as it closes
    ClientPtr client;
    Peer* peer = nullptr;
    bool ok = false;
};

TEST(FrameReassembly, RoundTripScrambledBothWaysWithDifferentKeys) {
    KeyMessage key;
    key.a = 0x01234567;  // client receives with ~a
    key.b = 0x89ABCDEF;  // client sends with ~b
    Connected c(0, /*echo=*/true, key);
    ASSERT_TRUE(c.ok);

    const size_t sizes[] = {1, 3, 4, 5, 64, 1000, 4094};
    for (size_t i = 0; i < sizeof sizes / sizeof sizes[0]; ++i) {
        SCOPED_TRACE(sizes[i]);
        const Bytes body = PatternBody(sizes[i], static_cast<unsigned>(i));
        const uint32_t size = static_cast<uint32_t>(body.size());
        ASSERT_EQ(S_OK, c.client->SendPackage(body.data(), &size));
        Bytes echoed;
        ASSERT_TRUE(PollBody(c.client.get(), &echoed));
        EXPECT_EQ(body, echoed);
    }
    ASSERT_TRUE(c.peer->WaitForBodies(7, kWaitMs));

    // On the wire: an unscrambled header, then the body scrambled with the
    // send key (the complement of b), the same key for every body.
    const Bytes raw = c.peer->Raw();
    size_t at = 0;
    for (size_t i = 0; i < sizeof sizes / sizeof sizes[0]; ++i) {
        SCOPED_TRACE(sizes[i]);
        Bytes expected = PatternBody(sizes[i], static_cast<unsigned>(i));
        Scramble(expected.data(), expected.size(), ~key.b);
        ASSERT_LE(at + 2 + sizes[i], raw.size());
        EXPECT_EQ(sizes[i] + 2, static_cast<size_t>(raw[at] | (raw[at + 1] << 8)));
        EXPECT_EQ(expected, Bytes(raw.begin() + at + 2, raw.begin() + at + 2 + sizes[i]));
        at += 2 + sizes[i];
    }
}

// The server sends each row's chunks in turn; before the last one the game gets
// only the bodies that were whole, and after it the rest.
TEST(FrameReassembly, FramesAcrossChunks) {
    const uint32_t key = ~KeyMessage().a;
    const Bytes a = PatternBody(40, 1), b = PatternBody(7, 2), big = PatternBody(3000, 3);
    const Bytes fa = MakeFrame(a, key), fb = MakeFrame(b, key), fbig = MakeFrame(big, key);
    struct Row {
        const char* name;
        std::vector<Bytes> chunks;
        std::vector<Bytes> bodies;
        size_t wholeBeforeLastChunk;
    };
    const Row rows[] = {
        {"two frames in one chunk", {Concat({fa, fb})}, {a, b}, 0},
        {"one frame over two chunks",
         {Bytes(fa.begin(), fa.begin() + 10), Bytes(fa.begin() + 10, fa.end())},
         {a},
         0},
        {"header split between chunks",
         {Bytes(fa.begin(), fa.begin() + 1), Bytes(fa.begin() + 1, fa.end())},
         {a},
         0},
        {"frame and a half, then the rest",
         {Concat({fa, Bytes(fbig.begin(), fbig.begin() + 1000)}),
          Bytes(fbig.begin() + 1000, fbig.end())},
         {a, big},
         1},
        {"empty body consumed without delivery", {Concat({Header(2), fb})}, {b}, 0},
        {"lone empty body, then a frame", {Header(2), fa}, {a}, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Connected c;
        ASSERT_TRUE(c.ok);
        std::vector<Bytes> got;
        for (size_t i = 0; i + 1 < row.chunks.size(); ++i) {
            ASSERT_TRUE(c.peer->Send(row.chunks[i]));
            while (got.size() < row.wholeBeforeLastChunk) {
                Bytes body;
                if (!PollBody(c.client.get(), &body)) break;
                got.push_back(body);
            }
        }
        // What is buffered now is not a whole frame.
        EXPECT_FALSE(AnyBodyWithin(c.client.get(), 50));
        EXPECT_EQ(row.wholeBeforeLastChunk, got.size());
        ASSERT_TRUE(c.peer->Send(row.chunks.back()));
        while (got.size() < row.bodies.size()) {
            Bytes body;
            if (!PollBody(c.client.get(), &body)) break;
            got.push_back(body);
        }
        EXPECT_EQ(row.bodies, got);
        EXPECT_FALSE(AnyBodyWithin(c.client.get(), 50));
    }
}

// A header that can never be a frame closes the connection at once; the
// frames before it are delivered, nothing after it.
TEST(FrameReassembly, ImpossibleHeaderClosesTheConnection) {
    const uint32_t key = ~KeyMessage().a;
    const Bytes before = PatternBody(100, 1), after = PatternBody(100, 2);
    struct Row {
        const char* name;
        uint32_t bufferSize;
        uint16_t header;
    };
    const Row rows[] = {
        {"header 0", 0, 0},
        {"header 1", 0, 1},
        {"header above the default 4096", 0, 4097},
        {"header above a chosen 1000", 1000, 1001},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Connected c(row.bufferSize);
        ASSERT_TRUE(c.ok);
        ASSERT_TRUE(c.log.WaitForCount(1));
        ASSERT_TRUE(
            c.peer->Send(Concat({MakeFrame(before, key), Header(row.header), Bytes(40, 0x55)})));
        Bytes body;
        ASSERT_TRUE(PollBody(c.client.get(), &body));
        EXPECT_EQ(before, body);
        c.peer->SendFrame(after);
        EXPECT_FALSE(AnyBodyWithin(c.client.get(), 200));
        EXPECT_TRUE(c.peer->WaitForClientClose(kWaitMs));
        EXPECT_EQ((std::vector<uint32_t>{CLIENT_NOTIFY_CONNECTED, CLIENT_NOTIFY_CLOSED}),
                  c.log.Codes());
    }
}

// A buffer of one byte cannot hold even a frame header, so no frame can ever be
// reassembled: the connection closes as for a header above the capacity,
// instead of waiting for room that can never come.
TEST(FrameReassembly, BufferTooSmallForAHeaderClosesTheConnection) {
    Connected c(1);
    ASSERT_TRUE(c.ok);
    ASSERT_TRUE(c.log.WaitForCount(1));
    ASSERT_TRUE(c.peer->SendFrame(PatternBody(10, 3)));
    EXPECT_FALSE(AnyBodyWithin(c.client.get(), 200));
    EXPECT_TRUE(c.peer->WaitForClientClose(kWaitMs));
    EXPECT_EQ((std::vector<uint32_t>{CLIENT_NOTIFY_CONNECTED, CLIENT_NOTIFY_CLOSED}),
              c.log.Codes());
}

// The buffer size bounds the largest frame: a frame of exactly the capacity is
// delivered.
TEST(FrameReassembly, LargestFrameIsTheBufferSize) {
    struct Row {
        uint32_t bufferSize;
        size_t bodySize;
    };
    const Row rows[] = {{0, 4096 - 2}, {65536, 65535 - 2}, {100, 98}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.bufferSize);
        Connected c(row.bufferSize);
        ASSERT_TRUE(c.ok);
        const Bytes big = PatternBody(row.bodySize, 9);
        ASSERT_TRUE(c.peer->SendFrame(big));
        Bytes body;
        ASSERT_TRUE(PollBody(c.client.get(), &body));
        EXPECT_EQ(big, body);
    }
}

// Far more data than the accumulation buffer holds, while the game polls
// slowly, and the server ends its stream right after the last frame: the
// worker stops reading while the buffer is full, so every body arrives intact
// and in order, and the close comes only after the last byte was read.
TEST(FrameReassembly, BurstWhileTheGamePollsSlowly) {
    Connected c(0);
    ASSERT_TRUE(c.ok);
    constexpr unsigned kFrames = 3000;
    std::thread sender([&] {
        for (unsigned i = 0; i < kFrames; ++i)
            if (!c.peer->SendFrame(PatternBody(10 + (i * 37) % 1500, i))) return;
        c.peer->CloseOrderly();
    });
    unsigned received = 0;
    for (; received < kFrames; ++received) {
        Bytes body;
        if (!PollBody(c.client.get(), &body)) break;
        ASSERT_EQ(PatternBody(10 + (received * 37) % 1500, received), body) << "frame " << received;
        if (received % 25 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(kFrames, received);
    EXPECT_TRUE(c.log.WaitForCount(2));
    EXPECT_EQ((std::vector<uint32_t>{CLIENT_NOTIFY_CONNECTED, CLIENT_NOTIFY_CLOSED}),
              c.log.Codes());
    c.client->Shutdown();
    sender.join();
}

TEST(FrameReassembly, NothingReceivedGivesSizeZero) {
    ClientPtr client = MakeClient();
    uint32_t size = 123;
    EXPECT_NE(nullptr, client->GetPackage(&size));
    EXPECT_EQ(0u, size);
    EXPECT_NE(nullptr, client->GetPackage(nullptr));
}

}  // namespace
}  // namespace skylark_test
