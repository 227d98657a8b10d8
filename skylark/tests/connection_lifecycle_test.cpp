// Connecting, the key exchange and its failures, closing, and the one worker
// per client, against the real test server.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tests/client_fixture.h"

namespace skylark_test {
namespace {

using Delivery = KeyMessage::Delivery;

TEST(ConnectionLifecycle, ConnectNotifiesOnWorkerAndCloseNotifiesOnClosingThread) {
    TestServer server;
    NotifyLog log;  // outlives the client, which notifies as it closes
    ClientPtr client = MakeClient();
    log.Register(client.get());

    ASSERT_EQ(S_OK, Connect(client.get(), server.Port()));
    ASSERT_TRUE(log.WaitForCount(1));
    EXPECT_EQ(CLIENT_NOTIFY_CONNECTED, log.Codes()[0]);
    EXPECT_NE(std::this_thread::get_id(), log.Threads()[0]) << "connected comes from the worker";

    EXPECT_EQ(S_OK, client->Shutdown());
    ASSERT_EQ(2u, log.Codes().size()) << "closed is raised by the closing call itself";
    EXPECT_EQ(CLIENT_NOTIFY_CLOSED, log.Codes()[1]);
    EXPECT_EQ(std::this_thread::get_id(), log.Threads()[1]);

    EXPECT_EQ(S_OK, client->Shutdown());
    EXPECT_EQ(2u, log.Codes().size()) << "a second close finds no socket";
    Peer* peer = server.WaitForPeer(0);
    ASSERT_NE(nullptr, peer);
    EXPECT_TRUE(peer->WaitForClientClose(kWaitMs));
}

// Every failed key exchange gives E_FAIL. A refused cipher mode closes the
// socket at once; the others leave it open and recorded (half-open) until the
// game closes, and a connect meanwhile fails without a new TCP connection. A
// half-open client is not connected: a send puts nothing on the socket (there
// are no keys to scramble with) and still reports S_OK.
TEST(ConnectionLifecycle, FailedKeyExchanges) {
    struct Row {
        const char* name;
        KeyMessage key;
        bool halfOpen;
    };
    KeyMessage cipher;
    cipher.cipherMode = 1;
    KeyMessage kind;
    kind.kind = 0x21;
    KeyMessage shortMessage;
    shortMessage.delivery = Delivery::Short;
    shortMessage.shortBytes = 20;
    KeyMessage none;
    none.delivery = Delivery::None;
    KeyMessage trickle;  // 34 bytes over ~1.4 s: each wait is short, the whole exchange is not
    trickle.delivery = Delivery::Trickle;
    trickle.trickleMs = 40;
    const Row rows[] = {
        {"cipher mode 1 refused", cipher, false},
        {"wrong kind byte", kind, true},
        {"short key message", shortMessage, true},
        {"no key message", none, true},
        {"key message trickled past the deadline", trickle, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TestServer server(row.key);
        NotifyLog log;  // outlives the client, which notifies as it closes
        ClientPtr client = MakeClient();
        log.Register(client.get());

        EXPECT_EQ(E_FAIL, Connect(client.get(), server.Port()));
        Peer* peer = server.WaitForPeer(0);
        ASSERT_NE(nullptr, peer);
        if (!row.halfOpen) {
            EXPECT_TRUE(peer->WaitForClientClose(kWaitMs))
                << "a refused key message closes the socket";
            EXPECT_TRUE(log.Codes().empty()) << "and raises no close notification";
            continue;
        }
        EXPECT_FALSE(peer->WaitForClientClose(100)) << "half-open: the socket stays open";
        const Bytes body = PatternBody(64, 7);
        const uint32_t size = static_cast<uint32_t>(body.size());
        EXPECT_EQ(S_OK, client->SendPackage(body.data(), &size));
        EXPECT_FALSE(peer->WaitForRawBytes(1, 300))
            << "the server received " << peer->Raw().size() << " bytes";
        EXPECT_EQ(E_FAIL, Connect(client.get(), server.Port())) << "a socket is still held";
        EXPECT_EQ(1u, server.PeerCount()) << "so no second TCP connection is made";
        EXPECT_EQ(S_OK, client->Shutdown());
        EXPECT_TRUE(peer->WaitForClientClose(kWaitMs));
        EXPECT_EQ(std::vector<uint32_t>{CLIENT_NOTIFY_CLOSED}, log.Codes());
    }
}

TEST(ConnectionLifecycle, WrongKindFailsWithoutWaitingForTheTimeout) {
    KeyMessage kind;
    kind.kind = 0x00;
    TestServer server(kind);
    ClientPtr client = MakeClient(0, /*handshakeMs=*/60000);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(E_FAIL, Connect(client.get(), server.Port()));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

// The worker starts once: after a connect that started it, every later TCP
// connect fails, and its socket stays recorded until the next close.
TEST(ConnectionLifecycle, SecondConnectFailsOnceTheWorkerStarted) {
    struct Row {
        const char* name;
        KeyMessage key;
    };
    KeyMessage cipher;
    cipher.cipherMode = 2;
    const Row rows[] = {{"after a connection", KeyMessage()},
                        {"after a refused cipher mode", cipher}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TestServer server(row.key);
        ClientPtr client = MakeClient();
        Connect(client.get(), server.Port());
        client->Shutdown();

        EXPECT_EQ(E_FAIL, Connect(client.get(), server.Port()));
        Peer* second = server.WaitForPeer(1);
        ASSERT_NE(nullptr, second) << "the TCP connect itself succeeded";
        EXPECT_FALSE(second->WaitForClientClose(100)) << "its socket stays recorded";
        EXPECT_EQ(E_FAIL, Connect(client.get(), server.Port()));
        EXPECT_EQ(2u, server.PeerCount());
        client->Shutdown();
        EXPECT_TRUE(second->WaitForClientClose(kWaitMs));
    }
}

// A connect whose TCP connect fails leaves the worker unstarted, so the client
// may try again.
TEST(ConnectionLifecycle, FailedTcpConnectAllowsAnotherAttempt) {
    TestServer server;
    ClientPtr client = MakeClient();
    EXPECT_EQ(E_FAIL, Connect(client.get(), server.Port(), "localhost")) << "no name lookup";
    EXPECT_EQ(E_FAIL, Connect(client.get(), server.Port(), "")) << "empty host";
    const char* noHost = nullptr;
    EXPECT_EQ(E_FAIL, client->ConnectTo(&noHost, server.Port(), 0));
    EXPECT_EQ(E_FAIL, client->ConnectTo(nullptr, server.Port(), 0));
    EXPECT_EQ(0u, server.PeerCount());
    EXPECT_EQ(S_OK, Connect(client.get(), server.Port()));
}

TEST(ConnectionLifecycle, PeerOrderlyCloseStillDeliversTheLastFrame) {
    TestServer server;
    NotifyLog log;  // outlives the client, which notifies as it closes
    ClientPtr client = MakeClient();
    log.Register(client.get());
    ASSERT_EQ(S_OK, Connect(client.get(), server.Port()));
    Peer* peer = server.WaitForPeer(0);
    ASSERT_NE(nullptr, peer);

    const Bytes last = PatternBody(300, 1);
    ASSERT_TRUE(peer->SendFrame(last));
    peer->CloseOrderly();
    ASSERT_TRUE(log.WaitForCount(2));
    EXPECT_EQ((std::vector<uint32_t>{CLIENT_NOTIFY_CONNECTED, CLIENT_NOTIFY_CLOSED}), log.Codes());
    EXPECT_NE(std::this_thread::get_id(), log.Threads()[1]) << "the worker closed";

    Bytes body;
    ASSERT_TRUE(PollBody(client.get(), &body));
    EXPECT_EQ(last, body);
    client->Shutdown();
    EXPECT_EQ(2u, log.Codes().size()) << "closed is raised once";
}

// Releasing a connected client without Cleanup stops and joins its worker
// first (the sanitizers see any use of freed state) and raises no close
// notification.
TEST(ConnectionLifecycle, FinalReleaseStopsTheWorker) {
    TestServer server;
    IClientLib* client = new CGameClient(0, kTestHandshakeMs);
    client->AddRef();
    NotifyLog log;
    log.Register(client);
    ASSERT_EQ(S_OK, Connect(client, server.Port()));
    ASSERT_TRUE(log.WaitForCount(1));
    Peer* peer = server.WaitForPeer(0);
    ASSERT_NE(nullptr, peer);
    for (unsigned i = 0; i < 50; ++i) peer->SendFrame(PatternBody(500, i));

    EXPECT_EQ(0, client->Release());
    EXPECT_TRUE(peer->WaitForClientClose(kWaitMs));
    EXPECT_EQ(std::vector<uint32_t>{CLIENT_NOTIFY_CONNECTED}, log.Codes());
}

TEST(ConnectionLifecycle, CleanupEndsTheClient) {
    TestServer server;
    ClientPtr client = MakeClient();
    ASSERT_EQ(S_OK, Connect(client.get(), server.Port()));
    EXPECT_EQ(S_OK, client->Cleanup());
    Peer* peer = server.WaitForPeer(0);
    ASSERT_NE(nullptr, peer);
    EXPECT_TRUE(peer->WaitForClientClose(kWaitMs));
    EXPECT_EQ(E_FAIL, Connect(client.get(), server.Port()));
    EXPECT_EQ(S_OK, client->Cleanup()) << "a second cleanup has nothing left to do";

    ClientPtr unused = MakeClient();
    EXPECT_EQ(S_OK, unused->Cleanup()) << "never connected";
    EXPECT_EQ(E_FAIL, Connect(unused.get(), server.Port())) << "a cleaned-up client stays stopped";
}

}  // namespace
}  // namespace skylark_test
