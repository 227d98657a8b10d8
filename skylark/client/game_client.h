#pragma once

#include <skylark/skylark.h>

#include <atomic>
#include <cstdint>
#include <mutex>

#include "engine/io_buffer.h"
#include "engine/socket_client.h"

// The client object behind IClientLib: reference counting, framing and
// scrambling of sent bodies, reassembly of received frames into bodies, and the
// connect and close notifications. The worker appends received bytes to the
// accumulation buffer; the game's GetPackage takes one whole frame from its
// front per call and hands out the unscrambled body in the delivery buffer.
class CGameClient : public IClientLib, public Wirekit::Win32::CSocketClient {
public:
    // bufferSize is the capacity of the accumulation and delivery buffers
    // (0 means 4096). handshakeTimeoutMs bounds the key exchange.
    explicit CGameClient(uint32_t bufferSize,
                         uint32_t handshakeTimeoutMs = Wirekit::Win32::CSocketClient::kHandshakeTimeoutMs);

    // IClientLib, in slot order.
    HRESULT Startup() override;
    HRESULT Cleanup() override;
    HRESULT ConnectTo(const char** host, uint16_t port, uint32_t unused) override;
    HRESULT SetNotifyCallback(void* param, ClientNotifyCallback callback) override;
    HRESULT SendPackage(const unsigned char* body, const uint32_t* size) override;
    unsigned char* GetPackage(uint32_t* size) override;
    HRESULT Shutdown() override;
    HRESULT GetInterface(IClientLib** out) override;
    int32_t AddRef() override;
    int32_t Release() override;

    uint32_t GetBufferCapacity() const { return m_accumulation->GetSize(); }

private:
    // Only the last Release destroys the client: it stops and joins the worker.
    ~CGameClient() override;

    // CSocketClient hooks.
    void OnConnectionEstablished() override;
    void OnConnectionClosed() override;
    void ReadCompleted(Wirekit::Win32::CIOBuffer* buffer) override;
    uint32_t ReceiveRoom() override;

    void Notify(uint32_t code);
    // REQUIRES: m_receiveLock is held. Takes at most one frame from the front
    // of the accumulation buffer.
    void TakeOneFrame();
    // REQUIRES: m_receiveLock is held. Unscrambles the frame's body into the
    // delivery buffer.
    void Deliver(Wirekit::Win32::CIOBuffer* frame);
    // REQUIRES: m_receiveLock is held. Closes for a stream that can no longer
    // be split into frames; what still arrives from it is dropped.
    void CloseBrokenStream();
    // REQUIRES: m_receiveLock is held. Whether a worker waiting for room
    // should read again now.
    bool WorkerShouldRefill() const;

    std::atomic<int32_t> m_ref{0};
    Wirekit::Win32::CIOBuffer::Allocator m_receivePool;
    // Read by the worker without a lock; register before connecting.
    std::atomic<void*> m_notifyParam{nullptr};
    std::atomic<ClientNotifyCallback> m_notify{nullptr};
    std::atomic<bool> m_destroying{false};  // no close notification from the destructor

    std::recursive_mutex m_receiveLock;  // guards everything below
    Wirekit::Win32::CIOBuffer* m_accumulation = nullptr;
    Wirekit::Win32::CIOBuffer* m_delivery = nullptr;
    bool m_roomWanted = false;   // the worker waits for room
    bool m_streamBroken = false;  // a frame header was impossible; the stream is given up
};
