// The bounded backlog between the worker and the game: filled while the game
// does not poll, it holds no more than its bound and the rest of the stream
// waits in the socket; nothing is lost or reordered, frames of the largest size
// that straddle its chunks come whole, and a connection that ends with the
// backlog full ends cleanly.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "tests/client_fixture.h"

namespace skylark_test {
namespace {

constexpr uint32_t kBufferSize = 4096;  // the default

// Sizes that straddle the backlog's chunks in every way, with a frame of
// exactly the buffer size now and then.
size_t BodySize(unsigned i) {
    return i % 97 == 0 ? kBufferSize - kFrameHeaderBytes : 10 + (i * 37) % 1500;
}

// Far more than the backlog, and than the sockets' buffers on both sides.
constexpr unsigned kFrames = 24000;

// Streams kFrames frames from its own thread, then ends as asked.
class Burst {
public:
    Burst(Peer* peer, bool closeAfter) {
        m_thread = std::thread([this, peer, closeAfter] {
            for (unsigned i = 0; i < kFrames; ++i) {
                if (!peer->SendFrame(PatternBody(BodySize(i), i))) return;
                m_sent = i + 1;
            }
            if (closeAfter) peer->CloseOrderly();
        });
    }
    ~Burst() { m_thread.join(); }
    unsigned Sent() const { return m_sent.load(); }

private:
    std::atomic<unsigned> m_sent{0};
    std::thread m_thread;
};

class BacklogTest : public ::testing::Test {
protected:
    void SetUp() override {
        client_ = MakeClient(kBufferSize);
        log_.Register(client_.get());
        ASSERT_EQ(S_OK, Connect(client_.get(), server_.Port()));
        peer_ = server_.WaitForPeer(0);
        ASSERT_NE(nullptr, peer_);
        ASSERT_TRUE(log_.WaitForCount(1));
    }
    CGameClient* Game() { return static_cast<CGameClient*>(client_.get()); }

    // Waits until the worker has filled the backlog.
    bool BacklogFull() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
        while (Game()->BacklogChunks() < CGameClient::kBacklogChunks) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    // Polls bodies [from, to) and checks each against what was sent.
    void ExpectBodies(unsigned from, unsigned to) {
        for (unsigned i = from; i < to; ++i) {
            Bytes body;
            ASSERT_TRUE(PollBody(client_.get(), &body)) << "frame " << i;
            ASSERT_EQ(PatternBody(BodySize(i), i), body) << "frame " << i;
        }
    }

    void StartBurst(bool closeAfter) { burst_.reset(new Burst(peer_, closeAfter)); }

    TestServer server_;
    NotifyLog log_;  // outlives the client, which notifies as it closes
    // Ends after the client: a sender the client no longer reads from gets a reset.
    std::unique_ptr<Burst> burst_;
    ClientPtr client_;
    Peer* peer_ = nullptr;
};

TEST_F(BacklogTest, FilledWhileTheGameDoesNotPollHoldsItsBoundThenDeliversEverythingInOrder) {
    StartBurst(/*closeAfter=*/false);
    ASSERT_TRUE(BacklogFull());
    // The worker now waits: the backlog stays at its bound and the rest of the
    // stream stays in the sockets, so the server is held back.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(CGameClient::kBacklogChunks, Game()->BacklogChunks());
    EXPECT_LT(burst_->Sent(), kFrames);

    ExpectBodies(0, kFrames);
    EXPECT_FALSE(AnyBodyWithin(client_.get(), 50));
    EXPECT_LE(Game()->BacklogChunks(), CGameClient::kBacklogChunks);
}

// The peer ends its stream behind a full backlog: its close is seen only once
// every byte was read, and every body comes before the close notification.
TEST_F(BacklogTest, OrderlyCloseBehindAFullBacklogDeliversEveryByteFirst) {
    StartBurst(/*closeAfter=*/true);
    ASSERT_TRUE(BacklogFull());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(1u, log_.Codes().size()) << "closed before the backlog was read";

    ExpectBodies(0, kFrames);
    EXPECT_TRUE(log_.WaitForCount(2));
    EXPECT_EQ((std::vector<uint32_t>{CLIENT_NOTIFY_CONNECTED, CLIENT_NOTIFY_CLOSED}), log_.Codes());
    EXPECT_FALSE(AnyBodyWithin(client_.get(), 50));
}

// The game closes while the worker waits for room: the close and the cleanup
// do not wait for the game to poll, and what the backlog held is still handed
// out whole and in order.
TEST_F(BacklogTest, GameClosesWithAFullBacklog) {
    StartBurst(/*closeAfter=*/false);
    ASSERT_TRUE(BacklogFull());
    EXPECT_EQ(S_OK, client_->Shutdown());
    EXPECT_TRUE(peer_->WaitForClientClose(kWaitMs));

    unsigned delivered = 0;
    for (;; ++delivered) {
        Bytes body;
        if (!PollBody(client_.get(), &body, 100)) break;
        ASSERT_EQ(PatternBody(BodySize(delivered), delivered), body) << "frame " << delivered;
    }
    EXPECT_GT(delivered, 0u);
    EXPECT_LT(delivered, kFrames);
    EXPECT_EQ(S_OK, client_->Cleanup());
}

}  // namespace
}  // namespace skylark_test
