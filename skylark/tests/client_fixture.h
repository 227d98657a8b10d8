#pragma once

// What the client tests share: a client with a short key exchange, connecting
// and polling helpers, and a recorder of notifications.

#include <skylark/skylark.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "client/game_client.h"
#include "test_server.h"

namespace skylark_test {

// Tests bound the key exchange far below the product's 10 seconds.
constexpr uint32_t kTestHandshakeMs = 400;
constexpr int kWaitMs =
    15000;  // generous bound for anything that should happen (sanitizers, busy machine)

struct ClientRelease {
    void operator()(IClientLib* client) const {
        client->Cleanup();
        client->Release();
    }
};
using ClientPtr = std::unique_ptr<IClientLib, ClientRelease>;

inline ClientPtr MakeClient(uint32_t bufferSize = 0, uint32_t handshakeMs = kTestHandshakeMs) {
    IClientLib* client = new CGameClient(bufferSize, handshakeMs);
    client->AddRef();
    return ClientPtr(client);
}

inline HRESULT Connect(IClientLib* client, uint16_t port, const char* host = "127.0.0.1") {
    return client->ConnectTo(&host, port, 0);
}

// Polls until a body arrives; false after timeoutMs.
inline bool PollBody(IClientLib* client, Bytes* body, int timeoutMs = kWaitMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        uint32_t size = 0;
        const unsigned char* data = client->GetPackage(&size);
        if (size != 0) {
            body->assign(data, data + size);
            return true;
        }
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Polls for a while and reports whether any body came.
inline bool AnyBodyWithin(IClientLib* client, int ms) {
    Bytes ignored;
    return PollBody(client, &ignored, ms);
}

// Records each notification with the thread it came on.
class NotifyLog {
public:
    static void Callback(void* param, uint32_t* code) {
        auto* log = static_cast<NotifyLog*>(param);
        std::lock_guard<std::mutex> lock(log->m_lock);
        log->m_codes.push_back(*code);
        log->m_threads.push_back(std::this_thread::get_id());
        log->m_changed.notify_all();
    }
    void Register(IClientLib* client) { client->SetNotifyCallback(this, &NotifyLog::Callback); }

    bool WaitForCount(size_t count, int timeoutMs = kWaitMs) {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                  [&] { return m_codes.size() >= count; });
    }
    std::vector<uint32_t> Codes() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_codes;
    }
    std::vector<std::thread::id> Threads() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_threads;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<uint32_t> m_codes;
    std::vector<std::thread::id> m_threads;
};

}  // namespace skylark_test
