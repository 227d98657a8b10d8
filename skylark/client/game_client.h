#pragma once

#include <skylark/skylark.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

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
    explicit CGameClient(
        uint32_t bufferSize,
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
    friend class CReceiveSeam;  // drives the receive path with bytes, without a socket

    // Only the last Release destroys the client: it stops and joins the worker.
    ~CGameClient() override;

    // CSocketClient hooks.
    void OnConnectionEstablished() override;
    void OnConnectionClosed() override;
    void ReadCompleted(Wirekit::Win32::CIOBuffer* buffer) override;
    uint32_t ReceiveRoom() override;

    void Notify(uint32_t code);
    // Shutdown's close, naming cause when the game is not the one closing.
    HRESULT Close(const std::string* cause);
    // The rest REQUIRE m_receiveLock held.
    // Takes at most one frame from the front of the pending bytes; false when
    // it neither consumed nor delivered anything.
    bool TakeOneFrame();
    // Unscrambles a whole frame's body into the delivery buffer.
    void Deliver(const unsigned char* frame, uint32_t length);
    // Closes, naming cause, for a stream that can no longer be split into
    // frames; what still arrives from it is dropped.
    void CloseBrokenStream(const std::string& cause);
    // Moves the pending bytes to the front of the accumulation buffer.
    void CompactAccumulation();
    uint32_t PendingBytes() const { return m_accumulation->GetUsed() - m_consumed; }
    void PublishPending() { m_pendingBytes.store(PendingBytes()); }
    // Whether a worker waiting for room should read again now.
    bool WorkerShouldRefill() const;

    static constexpr uint64_t kNeverIdle = UINT64_MAX;

    std::atomic<int32_t> m_ref{0};
    Wirekit::Win32::CIOBuffer::Allocator m_receivePool;
    // Read by the worker without a lock; register before connecting.
    std::atomic<void*> m_notifyParam{nullptr};
    std::atomic<ClientNotifyCallback> m_notify{nullptr};
    std::atomic<bool> m_destroying{false};  // no close notification from the destructor

    std::recursive_mutex m_receiveLock;  // guards the buffers and the fields below
    Wirekit::Win32::CIOBuffer* m_accumulation = nullptr;
    Wirekit::Win32::CIOBuffer* m_delivery = nullptr;
    // The accumulation buffer's first m_consumed bytes were handed out already;
    // they are reclaimed when the worker needs the room, not at every frame.
    uint32_t m_consumed = 0;

    // Written under the receive lock, read by the worker without it.
    std::atomic<uint32_t> m_pendingBytes{0};  // PendingBytes() as last published
    std::atomic<bool> m_streamBroken{
        false};                             // a frame header was impossible; the stream is given up
    std::atomic<bool> m_roomWanted{false};  // the worker waits for room (set by the worker)

    // A poll that finds nothing to do records how many chunks had arrived;
    // until another arrives, later polls answer "nothing" without the lock, so
    // a game polling in a tight loop never holds the worker up.
    std::atomic<uint64_t> m_chunksAppended{0};
    std::atomic<uint64_t> m_idleAtChunk{kNeverIdle};
};
