// The connection engine on its own, through a subclass that records its hooks:
// raw chunks (no framing), the keys, the order of the hooks, and how a reset by
// the peer ends the worker while an orderly close does not.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/buffer_reference.h"
#include "engine/socket_client.h"
#include "kit/exception.h"
#include "tests/client_fixture.h"

namespace skylark_test {
namespace {

using Wirekit::Win32::CBufferReference;
using Wirekit::Win32::CIOBuffer;
using Wirekit::Win32::CSocketClient;

class RecordingEngine : public CSocketClient {
public:
    RecordingEngine() : CSocketClient(2, 8192, kTestHandshakeMs) {}
    ~RecordingEngine() override { ShutdownAndWait(); }  // the hooks use members

    bool ConnectTo(uint16_t port) {
        SetServer("127.0.0.1", port);
        return Connect();
    }
    bool WaitForHook(const std::string& hook, int timeoutMs = kWaitMs) {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
            for (const std::string& h : m_hooks)
                if (h == hook) return true;
            return false;
        });
    }
    bool WaitForBytes(size_t count, int timeoutMs = kWaitMs) {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                  [&] { return m_received.size() >= count; });
    }
    std::vector<std::string> Hooks() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_hooks;
    }
    Bytes Received() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_received;
    }
    // REQUIRES: bytes fit one 8192-byte buffer of the engine's pool.
    void Send(const Bytes& bytes) {
        CIOBuffer* buffer = Allocate(static_cast<uint32_t>(bytes.size()));
        CBufferReference reference(buffer);
        ASSERT_TRUE(buffer->AddData(bytes.data(), static_cast<uint32_t>(bytes.size())));
        Write(buffer);
    }

private:
    void Record(const char* hook) {
        std::lock_guard<std::mutex> lock(m_lock);
        m_hooks.push_back(hook);
        m_changed.notify_all();
    }
    void OnConnectionEstablished() override { Record("established"); }
    void OnConnectionClosed() override { Record("closed"); }
    void OnShutdownInitiated() override { Record("shutdown initiated"); }
    void OnShutdownComplete() override { Record("shutdown complete"); }
    void ReadCompleted(CIOBuffer* buffer) override {
        std::lock_guard<std::mutex> lock(m_lock);
        m_received.insert(m_received.end(), buffer->GetBuffer(),
                          buffer->GetBuffer() + buffer->GetUsed());
        buffer->Empty();
        m_changed.notify_all();
    }

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::string> m_hooks;
    Bytes m_received;
};

TEST(SocketClient, RawBytesBothWaysKeysAndHookOrder) {
    KeyMessage key;
    key.a = 0xFFFF0000;
    key.b = 0x00000000;  // a zero on the wire is a send key with all bits set
    TestServer server(key);
    RecordingEngine engine;
    ASSERT_TRUE(engine.ConnectTo(server.Port()));
    EXPECT_EQ(0x0000FFFFu, engine.GetReceiveKey());
    EXPECT_EQ(0xFFFFFFFFu, engine.GetSendKey());
    ASSERT_TRUE(engine.WaitForHook("established"));
    Peer* peer = server.WaitForPeer(0);
    ASSERT_NE(nullptr, peer);

    // The engine knows nothing of frames: bytes arrive and leave as they are.
    const Bytes in = PatternBody(20000, 4), out = PatternBody(8192, 5);  // one whole engine buffer
    ASSERT_TRUE(peer->Send(in));
    ASSERT_TRUE(engine.WaitForBytes(in.size()));
    EXPECT_EQ(in, engine.Received());
    engine.Send(out);
    engine.Send(Bytes());  // an empty buffer sends nothing
    engine.Write(nullptr);
    ASSERT_TRUE(peer->WaitForRawBytes(out.size(), kWaitMs));
    EXPECT_EQ(out, peer->Raw());

    EXPECT_FALSE(engine.Connect()) << "a socket is held";
    engine.ShutdownAndWait();
    // The stop event is set before the close, so the worker's last hook may come
    // before, between or after the stopping thread's two; those two keep their order.
    std::vector<std::string> hooks = engine.Hooks();
    ASSERT_EQ(4u, hooks.size());
    EXPECT_EQ("established", hooks[0]);
    const auto complete = std::find(hooks.begin(), hooks.end(), "shutdown complete");
    ASSERT_NE(hooks.end(), complete);
    hooks.erase(complete);
    EXPECT_EQ((std::vector<std::string>{"established", "closed", "shutdown initiated"}), hooks);
    engine.Send(out);  // without a socket: nothing, no error
    EXPECT_TRUE(peer->WaitForClientClose(kWaitMs));
    EXPECT_EQ(out.size(), peer->Raw().size());
}

// A close event that carries an error (the peer's reset) closes and ends the
// worker for good; an orderly close only closes, and the worker waits on.
TEST(SocketClient, PeerResetEndsTheWorkerOrderlyCloseDoesNot) {
    struct Row {
        const char* name;
        bool reset;
    };
    const Row rows[] = {{"reset", true}, {"orderly close", false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TestServer server;
        RecordingEngine engine;
        ASSERT_TRUE(engine.ConnectTo(server.Port()));
        ASSERT_TRUE(engine.WaitForHook("established"));
        Peer* peer = server.WaitForPeer(0);
        ASSERT_NE(nullptr, peer);
        if (row.reset) peer->Abort();
        else peer->CloseOrderly();
        ASSERT_TRUE(engine.WaitForHook("closed"));
        EXPECT_EQ(row.reset, engine.WaitForHook("shutdown complete", row.reset ? kWaitMs : 200));
        if (row.reset)
            EXPECT_FALSE(engine.ConnectTo(server.Port())) << "a stopped engine does not connect";
        else
            EXPECT_THROW(engine.ConnectTo(server.Port()), Wirekit::Win32::CException)
                << "the worker starts once";
    }
}

}  // namespace
}  // namespace skylark_test
