// Sending bodies: the size limits of one frame, sending without a connection,
// and several game threads sending at once.

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "tests/client_fixture.h"

namespace skylark_test {
namespace {

// Sends bodies from a client to a local test server and compares what arrived with what the client
// accepted. Each test connects, takes the server's peer object for that connection, and waits on
// it before reading its bodies or raw bytes, because delivery runs apart from the send call. The
// raw byte count includes two header bytes for each frame, which lets a test prove that a refused
// body left nothing on the wire.
TEST(SendFraming, BodySizeLimits) {
    TestServer server;
    ClientPtr client = MakeClient();
    ASSERT_EQ(S_OK, Connect(client.get(), server.Port()));
    Peer* peer = server.WaitForPeer(0);
    ASSERT_NE(nullptr, peer);

    struct Row {
        uint32_t size;
        HRESULT result;
    };
    // A body of 8190 bytes plus the two header bytes makes 8192, the largest frame accepted; 8191
    // is one too many, and an empty body is refused too.
    const Row rows[] = {{0, E_FAIL}, {1, S_OK}, {8190, S_OK}, {8191, E_FAIL}, {65535, E_FAIL}};
    const Bytes source = PatternBody(65535, 5);
    std::vector<Bytes> sent;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.size);
        EXPECT_EQ(row.result, client->SendPackage(source.data(), &row.size));
        // Only accepted bodies are kept, in order, so the later comparison also fails if a refused
        // one arrives.
        if (row.result == S_OK) sent.emplace_back(source.begin(), source.begin() + row.size);
    }
    const uint32_t one = 1;
    EXPECT_EQ(E_FAIL, client->SendPackage(nullptr, &one));
    EXPECT_EQ(E_FAIL, client->SendPackage(source.data(), nullptr));

    ASSERT_TRUE(peer->WaitForBodies(sent.size(), kWaitMs));
    EXPECT_EQ(sent, peer->Bodies());
    EXPECT_EQ(8190u + 2 + 1 + 2, peer->Raw().size()) << "nothing else was sent";
}

TEST(SendFraming, WithoutConnectionNothingIsSent) {
    TestServer server;
    ClientPtr client = MakeClient();
    const Bytes body = PatternBody(10, 1);
    const uint32_t size = 10;
    // S_OK does not mean that anything was delivered: without a connection the body is dropped and
    // the call still succeeds.
    EXPECT_EQ(S_OK, client->SendPackage(body.data(), &size)) << "before connecting";

    ASSERT_EQ(S_OK, Connect(client.get(), server.Port()));
    client->Shutdown();
    EXPECT_EQ(S_OK, client->SendPackage(body.data(), &size)) << "after closing";
    Peer* peer = server.WaitForPeer(0);
    ASSERT_NE(nullptr, peer);
    // Once the peer has seen the end of the stream no more bytes can follow, so the empty check
    // below is final.
    ASSERT_TRUE(peer->WaitForClientClose(kWaitMs));
    EXPECT_TRUE(peer->Raw().empty());
}

// Frames from several threads at once reach the server whole, never mixed.
TEST(SendFraming, ConcurrentSendsNeverInterleave) {
    TestServer server;
    ClientPtr client = MakeClient();
    ASSERT_EQ(S_OK, Connect(client.get(), server.Port()));
    Peer* peer = server.WaitForPeer(0);
    ASSERT_NE(nullptr, peer);

    constexpr unsigned kThreads = 6, kPerThread = 150;
    auto bodyOf = [](unsigned thread, unsigned i) {
        // Sizes run from 7000 to 7900. The seed differs for each thread and index because i stays
        // below 1000, so the expected bodies can be built again later.
        return PatternBody(7000 + (i % 7) * 150, thread * 1000 + i);
    };
    std::vector<std::thread> senders;
    for (unsigned t = 0; t < kThreads; ++t) {
        senders.emplace_back([&, t] {
            for (unsigned i = 0; i < kPerThread; ++i) {
                const Bytes body = bodyOf(t, i);
                const uint32_t size = static_cast<uint32_t>(body.size());
                // The result is not looked at here; a body that failed to go out is missed by the
                // wait and the comparisons below.
                client->SendPackage(body.data(), &size);
            }
        });
    }
    for (std::thread& s : senders) s.join();

    ASSERT_TRUE(peer->WaitForBodies(kThreads * kPerThread, kWaitMs));
    std::set<Bytes> expected;
    for (unsigned t = 0; t < kThreads; ++t)
        for (unsigned i = 0; i < kPerThread; ++i) expected.insert(bodyOf(t, i));
    const std::vector<Bytes> bodies = peer->Bodies();
    // The order between threads is not fixed, so the contents are compared as sets. A set hides
    // duplicates, which is why the count of 900 is checked separately.
    EXPECT_EQ(kThreads * kPerThread, bodies.size());
    EXPECT_EQ(expected, std::set<Bytes>(bodies.begin(), bodies.end()));
}

}  // namespace
}  // namespace skylark_test
