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
// connect and close notifications.
//
// Receiving: the worker receives straight into chunks of a bounded backlog and
// publishes each filled chunk to the game without a lock (one producer, one
// consumer). The game's GetPackage takes one frame per call from the front
// chunk; a frame that runs past its chunk is gathered in the accumulation
// buffer, which therefore bounds the largest frame. While the backlog is full
// the worker stops reading: the bytes wait in the socket, and the game wakes
// the worker once it has worked the backlog down to half.
class CGameClient : public IClientLib, public Wirekit::Win32::CSocketClient {
public:
    // The backlog: at most kBacklogChunks chunks of kBacklogChunkSize bytes
    // wait for the game, besides the one the worker is filling.
    static constexpr uint32_t kBacklogChunkSize = 16384;
    static constexpr uint32_t kBacklogChunks = 16;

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
    // Chunks received and not yet finished with by the game.
    uint32_t BacklogChunks() const { return m_backlogTail.load() - m_backlogHead.load(); }

private:
    friend class CReceiveSeam;  // drives the receive path with bytes, without a socket

    // Only the last Release destroys the client: it stops and joins the worker.
    ~CGameClient() override;

    // CSocketClient hooks.
    void OnConnectionEstablished() override;
    void OnConnectionClosed() override;
    void ReadCompleted(Wirekit::Win32::CIOBuffer* buffer) override;
    uint32_t ReceiveRoom() override;
    Wirekit::Win32::CIOBuffer* ReceiveBuffer() override;

    void Notify(uint32_t code);

    // Worker side: hands the filled chunk to the game.
    void Publish(Wirekit::Win32::CIOBuffer* chunk);

    enum class EGather { kIncomplete, kComplete, kBroken };
    // The rest REQUIRE m_receiveLock held. tail is the count of published
    // chunks read once per poll: the chunks before it are the game's to read.
    // Takes at most one frame; false when nothing more can be taken before
    // another chunk is published.
    bool TakeOneFrame(uint32_t tail);
    // Moves bytes of the frame that starts in the accumulation buffer there
    // from the front chunks, until it is whole or no chunk is left.
    EGather Gather(uint32_t tail);
    // The chunk the game reads from, or null when every published one is done.
    Wirekit::Win32::CIOBuffer* Front(uint32_t tail) const {
        const uint32_t head = m_backlogHead.load(std::memory_order_relaxed);
        return head == tail ? nullptr : m_backlog[head % kBacklogChunks];
    }
    // Gives the front chunk back and wakes a worker waiting for room once half
    // the backlog is free.
    void PopFront(uint32_t tail);
    // Game side: keeps a chunk the game is done with for the worker to fill
    // again; the pool takes it when every spare slot is taken.
    void GiveBack(Wirekit::Win32::CIOBuffer* chunk);
    // Worker side: an emptied chunk the game gave back, or null.
    Wirekit::Win32::CIOBuffer* TakeSpare();
    // Unscrambles a whole frame's body into the delivery buffer.
    void Deliver(const unsigned char* frame, uint32_t length);
    // Whether length can be a frame in this client.
    bool LengthFits(uint32_t length) const {
        return length >= Wirekit::Wire::kFrameHeaderSize && length <= m_accumulation->GetSize();
    }
    // Closes for a frame length that can never be a frame (or a buffer too
    // small for any header); what still arrives from the stream is dropped.
    void BreakStream(uint32_t length, uint32_t tail);
    void CloseBrokenStream(const char* cause, uint32_t tail);

    static constexpr uint64_t kNeverIdle = UINT64_MAX;

    std::atomic<int32_t> m_ref{0};
    Wirekit::Win32::CIOBuffer::Allocator m_receivePool;
    // Read by the worker without a lock; register before connecting.
    std::atomic<void*> m_notifyParam{nullptr};
    std::atomic<ClientNotifyCallback> m_notify{nullptr};
    std::atomic<bool> m_destroying{false};  // no close notification from the destructor

    std::recursive_mutex m_receiveLock;  // guards the game's side of the receive path
    Wirekit::Win32::CIOBuffer* m_accumulation = nullptr;  // the start of a frame past its chunk
    Wirekit::Win32::CIOBuffer* m_delivery = nullptr;
    uint32_t m_frontOffset = 0;  // bytes of the front chunk already taken

    // The backlog ring. The worker writes a slot and then the tail; the game
    // reads slots before the tail and then moves the head past them.
    Wirekit::Win32::CIOBuffer::Allocator m_backlogPool;
    Wirekit::Win32::CIOBuffer* m_backlog[kBacklogChunks] = {};
    std::atomic<uint32_t> m_backlogTail{0};          // chunks published (worker)
    std::atomic<uint32_t> m_backlogHead{0};          // chunks given back (game)
    Wirekit::Win32::CIOBuffer* m_filling = nullptr;  // worker only: the chunk being received into
    bool m_backlogMade = false;                      // worker only: every chunk was made once

    // Chunks the game is done with, on their way back to the worker without
    // the pool's lock (one producer, the game; one consumer, the worker). The
    // game gives a chunk back just as the worker wants its next one: over a
    // shared lock, one of them would often sleep until the other let go.
    static constexpr uint32_t kSpareChunks = kBacklogChunks + 1;
    Wirekit::Win32::CIOBuffer* m_spare[kSpareChunks] = {};
    std::atomic<uint32_t> m_spareTail{0};  // chunks given back (game)
    std::atomic<uint32_t> m_spareHead{0};  // chunks taken again (worker)

    std::atomic<bool> m_streamBroken{
        false};                             // a frame header was impossible; the stream is given up
    std::atomic<bool> m_roomWanted{false};  // the worker waits for room (set by the worker)

    // A poll that finds nothing to do records the tail it saw; until another
    // chunk is published, later polls answer "nothing" without the lock.
    std::atomic<uint64_t> m_idleAtTail{kNeverIdle};
};
