#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "client/wire_format.h"
#include "engine/io_buffer.h"
#include "engine/key_message_receiver.h"
#include "kit/event_select.h"
#include "kit/manual_reset_event.h"
#include "kit/socket_calls.h"
#include "kit/thread.h"
#include "kit/uses_winsock.h"
#include "kit/worker_wait.h"

namespace Wirekit {
namespace Win32 {

// The connection engine: at most one TCP connection to one server at a time.
// Connect runs on the caller's thread (blocking connect, the server's key
// message, then the event association); one worker thread, started by the
// first connect whose socket connects, waits for socket events and hands every
// chunk it receives to ReadCompleted; Write sends one buffer on the caller's
// thread; CloseConnection closes abortively from any thread. The engine knows
// nothing of frames: it keeps the two keys of the key message for its subclass.
//
// The worker never receives more than ReceiveRoom reports: while the subclass
// has no room it stops reading, the bytes wait in the socket, and the subclass
// calls ReceiveRoomAvailable once it has made room. A subclass may hand the
// worker its own buffer to receive into (ReceiveBuffer).
//
// Subclasses whose hooks use their own members must call ShutdownAndWait in
// their destructor: the worker has to end before those members do.
class CSocketClient : public CThread, public CIOBuffer::Allocator, private CUsesWinsock {
public:
    static constexpr uint32_t kHandshakeTimeoutMs = 10000;  // the whole key exchange
    static constexpr uint32_t kEventWaitMs = 1000;          // the worker's longest wait

    // Stops and joins the worker if it still runs, and closes any connection
    // (only this class's OnConnectionClosed runs then).
    ~CSocketClient() override;

    // Stored for the next Connect; an existing connection is left alone.
    // host is dotted IPv4 text (null counts as empty).
    void SetServer(const char* host, uint16_t port);

    // True when connected; false when a socket is already held (connected or
    // half-open), the engine was stopped, or the key exchange failed.
    // Exceptions of socket creation, connect, thread start and event
    // association reach the caller.
    bool Connect();

    // Closes the current connection, if any; any thread, any number of times.
    // The trace line of a close names cause; without one the game closed.
    void CloseConnection();
    void CloseConnection(const std::string& cause);
    void CloseConnection(const char* cause);
    // Sets the stop event, closes, then OnShutdownInitiated.
    void InitiateShutdown();
    // InitiateShutdown, then waits for the worker without limit. Not from the
    // worker thread (a hook) itself.
    void ShutdownAndWait();

    // Sends the buffer's used bytes on the caller's thread; the caller keeps
    // its reference. One buffer at a time reaches the socket: concurrent
    // writers queue, so their bytes never interleave. Without a connection whose
    // key exchange succeeded nothing is sent.
    void Write(CIOBuffer* buffer);

    // The keys of the current connection (complements of the key message's values).
    uint32_t GetReceiveKey() const { return m_receiveKey.load(std::memory_order_acquire); }
    uint32_t GetSendKey() const { return m_sendKey.load(std::memory_order_acquire); }

protected:
    // The pool keeps at most maxFreeBuffers free buffers of bufferSize bytes.
    // handshakeTimeoutMs bounds the whole key exchange.
    CSocketClient(uint32_t maxFreeBuffers, uint32_t bufferSize,
                  uint32_t handshakeTimeoutMs = kHandshakeTimeoutMs);

    // Hooks, in this order of the table of virtual operations after Run.
    virtual SocketHandle CreateConnectingSocket(const std::string& host, uint16_t port);
    virtual void OnConnectionEstablished() {}  // worker thread
    virtual void OnConnectionClosed() {}       // closing thread, connection lock held
    virtual void OnShutdownInitiated() {}      // stopping thread
    virtual void OnShutdownComplete() {}       // worker thread, last thing before it ends
    // Worker thread: buffer holds what was received; take the bytes and empty it.
    virtual void ReadCompleted(CIOBuffer* buffer) = 0;
    virtual void OnError(const std::string& message);
    // OnError(prefix + the error's text); out of memory, the prefix alone is traced.
    void ReportError(const char* prefix, uint32_t error) noexcept;
    // Worker thread: how many bytes ReadCompleted can take now. 0 makes the
    // worker wait (up to one event wait) for ReceiveRoomAvailable.
    virtual uint32_t ReceiveRoom();
    // Worker thread, after ReceiveRoom said there is room: the buffer whose
    // free room the next receive fills and ReadCompleted then gets, so that a
    // subclass can keep what arrives without copying it. Null: the engine's own.
    virtual CIOBuffer* ReceiveBuffer() { return nullptr; }

    // Wakes a worker that waits for room. Any thread.
    void ReceiveRoomAvailable();
    // Sets both keys from a whole key message.
    void TakeKeys(const unsigned char* keyMessage);

private:
    uint32_t Run() override;

    bool ReceiveHandshake();
    // The trace line of a failed key exchange, with how far it came.
    static void TraceHandshakeFailure(const std::string& why, uint32_t received);
    // True when ReadCompleted can take bytes; otherwise the room event is
    // reset, so the wait for room sees room made from now on.
    bool HasReceiveRoom();
    // Both return whether the last receive brought bytes, so that more may
    // wait in the socket, and set *drained when it found the socket empty.
    bool HandleNetworkEvents(CIOBuffer* buffer, bool* drained);
    bool OnRead(CIOBuffer* buffer, bool* drained);

    const uint32_t m_handshakeTimeoutMs;

    std::atomic<uint32_t> m_receiveKey{0};
    std::atomic<uint32_t> m_sendKey{0};
    CKeyMessageReceiver m_handshake;  // under the connection lock

    // Written under the connection lock; the worker and writers read them without.
    std::atomic<SocketHandle> m_socket{kInvalidSocket};
    std::atomic<bool> m_keysExchanged{false};  // m_socket has passed the key exchange
    uint32_t m_eventError = 0;                 // worker only: the error of the event that stops it
    CEventSelect m_eventSelect;
    CManualResetEvent m_stopEvent;
    CManualResetEvent m_connectedEvent;
    CManualResetEvent m_roomEvent;
    CWorkerWait m_wait;                     // the worker waits here and nowhere else
    std::recursive_mutex m_connectionLock;  // connect and close
    std::mutex m_sendLock;                  // one buffer at a time on the socket

    std::mutex m_serverLock;  // host and port, so SetServer never waits for a connect
    std::string m_host;
    uint16_t m_port = 0;
};

}  // namespace Win32
}  // namespace Wirekit
