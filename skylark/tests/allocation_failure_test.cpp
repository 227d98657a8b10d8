// Every allocation of the client's exported operations made to fail in turn:
// each gives its failure result, nothing escapes as an exception, nothing
// leaks, and the client goes on working (or can at least be released).

#include <gtest/gtest.h>

#include "allocation_failure/allocation_failure.h"
#include "tests/client_fixture.h"

namespace skylark_test {
namespace {

using allocfail::CFailAt;

TEST(ClientAllocationFailure, CreationGivesNullOrAClient) {
    const long walked = allocfail::WalkEveryAllocation([](CFailAt& armed) {
        IClientLib* client = CreateClientInterface(4096);
        const bool failed = armed.End();
        if (client == nullptr) {
            EXPECT_TRUE(failed);
            return;
        }
        EXPECT_EQ(client->Startup(), S_OK);
        client->Release();
    });
    EXPECT_GT(walked, 0);
    EXPECT_EQ(allocfail::LeakCheck(), 0);
}

// The calls the game makes on the calling thread: connect, send, poll, shut
// down, each run on a new client. The worker's own allocations are not
// counted here.
TEST(ClientAllocationFailure, ConnectSendPollAndShutdown) {
    TestServer server(KeyMessage(), /*echo=*/true);
    const Bytes body = {1, 2, 3, 4, 5};
    const uint32_t size = static_cast<uint32_t>(body.size());
    ClientPtr client;
    int reconnected = 0;
    const long walked = allocfail::WalkEveryAllocation(
        [&] { client = MakeClient(4096); },
        [&](CFailAt& armed) {
            const HRESULT connected = Connect(client.get(), server.Port());
            const HRESULT sent =
                connected == S_OK ? client->SendPackage(body.data(), &size) : E_FAIL;
            uint32_t polled = 0;
            const unsigned char* early = client->GetPackage(&polled);
            armed.End();
            const Bytes earlyBody = polled != 0 ? Bytes(early, early + polled) : Bytes();
            EXPECT_TRUE(connected == S_OK || connected == E_FAIL);
            EXPECT_TRUE(sent == S_OK || sent == E_FAIL);
            if (connected != S_OK) {
                // As after any failed connect: once the worker has started, the
                // client does not connect again (it can still be cleaned up and
                // released); before that, the next connect after a shutdown works.
                EXPECT_EQ(client->Shutdown(), S_OK);
                if (Connect(client.get(), server.Port()) != S_OK) return;
                ++reconnected;
            }
            if (connected != S_OK || sent != S_OK) {
                ASSERT_EQ(client->SendPackage(body.data(), &size), S_OK);
            }
            // The echo may already have come with the poll above.
            Bytes echoed = connected == S_OK && sent == S_OK ? earlyBody : Bytes();
            if (echoed.empty()) {
                ASSERT_TRUE(PollBody(client.get(), &echoed));
            }
            EXPECT_EQ(echoed, body);
            EXPECT_EQ(client->Shutdown(), S_OK);
        });
    EXPECT_GT(walked, 0);
    EXPECT_GT(reconnected, 0);
    client.reset();
    EXPECT_EQ(allocfail::LeakCheck(), 0);
}

// Memory that stays short from the n-th allocation on: the failure paths
// (traces of the causes included) run without memory too.
TEST(ClientAllocationFailure, WhenMemoryStaysShort) {
    TestServer server;
    static int traces = 0;
    SetTraceCallback([](const char*) { ++traces; });
    ClientPtr client;
    const long walked = allocfail::WalkEveryAllocationFailingFrom(
        [&] { client = MakeClient(4096); },
        [&](CFailAt& armed) {
            IClientLib* created = CreateClientInterface(1024);
            const HRESULT connected = Connect(client.get(), server.Port());
            const HRESULT shut = client->Shutdown();
            armed.End();
            EXPECT_TRUE(connected == S_OK || connected == E_FAIL);
            EXPECT_TRUE(shut == S_OK || shut == E_FAIL);
            if (created != nullptr) created->Release();
        });
    SetTraceCallback(nullptr);
    EXPECT_GT(walked, 0);
    client.reset();
    EXPECT_EQ(allocfail::LeakCheck(), 0);
}

// A poll that meets a header that can never be a frame, with memory short:
// the cause of the close cannot be composed, but the stream is still given up
// and the connection closed, and nothing escapes the poll.
TEST(ClientAllocationFailure, PollOfAnImpossibleHeaderWhenMemoryStaysShort) {
    TestServer server;
    ClientPtr client;
    size_t peers = 0;
    Peer* peer = nullptr;
    const long walked = allocfail::WalkEveryAllocationFailingFrom(
        [&] {
            client = MakeClient(4096);
            ASSERT_EQ(Connect(client.get(), server.Port()), S_OK);
            peer = server.WaitForPeer(peers++);
            ASSERT_NE(peer, nullptr);
            ASSERT_TRUE(peer->Send(Bytes{0, 0, 1, 2, 3}));
            const auto deadline =
                std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
            while (static_cast<CGameClient*>(client.get())->BacklogChunks() == 0 &&
                   std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        },
        [&](CFailAt& armed) {
            uint32_t size = 123;
            const unsigned char* body = client->GetPackage(&size);
            armed.End();
            EXPECT_NE(nullptr, body);
            EXPECT_EQ(0u, size);
            EXPECT_TRUE(peer->WaitForClientClose(kWaitMs));
        });
    EXPECT_GT(walked, 0);
    client.reset();
    EXPECT_EQ(allocfail::LeakCheck(), 0);
}

// A connected client shut down and released with memory short: the
// connection is still closed and the worker still stopped before the client
// goes (the worker would otherwise run on freed memory).
TEST(ClientAllocationFailure, ReleaseClosesAndStopsWhenMemoryStaysShort) {
    TestServer server;
    ClientPtr client;
    size_t peers = 0;
    Peer* peer = nullptr;
    const long walked = allocfail::WalkEveryAllocationFailingFrom(
        [&] {
            client = MakeClient(4096);
            ASSERT_EQ(Connect(client.get(), server.Port()), S_OK);
            peer = server.WaitForPeer(peers++);
            ASSERT_NE(peer, nullptr);
        },
        [&](CFailAt& armed) {
            client->Shutdown();
            client.reset();
            armed.End();
            EXPECT_TRUE(peer->WaitForClientClose(kWaitMs));
        });
    EXPECT_GT(walked, 0);
    EXPECT_EQ(allocfail::LeakCheck(), 0);
}

}  // namespace
}  // namespace skylark_test
