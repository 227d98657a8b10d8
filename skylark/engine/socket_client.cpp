#include "engine/socket_client.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "engine/buffer_reference.h"
#include "kit/debug_trace.h"
#include "kit/error_text.h"
#include "kit/socket.h"
#include "kit/socket_errors.h"
#include "kit/win32_exception.h"

namespace Wirekit {
namespace Win32 {

namespace {

constexpr uint32_t kConnectionEvents = kNetworkRead | kNetworkConnect | kNetworkClose;
constexpr uint32_t kFlagStop = 0x2;  // the worker is to stop

using Clock = std::chrono::steady_clock;
constexpr std::chrono::microseconds kReceiveSpin(100);

bool IsBrokenConnection(uint32_t error) {
    return error == kErrorConnAborted || error == kErrorConnReset || error == kErrorDisconnected;
}

const char kClosedByGame[] = "closed by the game";

std::string HexByte(unsigned char value) {
    static const char kDigits[] = "0123456789ABCDEF";
    return std::string("0x") + kDigits[value >> 4] + kDigits[value & 0xF];
}

// Traces prefix and what detail() composes; out of memory, the prefix alone.
template <typename Detail>
void TraceOrPrefix(const char* prefix, Detail detail) noexcept {
    try {
        DebugTrace(prefix + detail(), 0);
    } catch (...) {
        DebugTrace(prefix, 0);
    }
}

}  // namespace

CSocketClient::CSocketClient(uint32_t maxFreeBuffers, uint32_t bufferSize,
                             uint32_t handshakeTimeoutMs)
    : CIOBuffer::Allocator(bufferSize, maxFreeBuffers),
      m_handshakeTimeoutMs(handshakeTimeoutMs),
      m_handshake(),
      m_stopEvent(false),
      m_connectedEvent(false),
      m_roomEvent(false),
      m_wait(m_stopEvent, m_connectedEvent, m_roomEvent, m_eventSelect) {}

CSocketClient::~CSocketClient() {
    // A subclass has normally stopped the worker already; this catches the rest
    // so the worker never runs on freed state.
    try {
        m_stopEvent.Set();
        CloseConnection();
        Wait();
    } catch (...) {
    }
}

void CSocketClient::SetServer(const char* host, uint16_t port) {
    std::lock_guard<std::mutex> lock(m_serverLock);
    m_host = host ? host : "";
    m_port = port;
}

bool CSocketClient::Connect() {
    std::lock_guard<std::recursive_mutex> lock(m_connectionLock);
    if (m_socket.load() != kInvalidSocket) return false;
    if (m_stopEvent.Wait(0)) return false;  // stopped for good: nothing would serve the connection

    std::string host;
    uint16_t port;
    {
        std::lock_guard<std::mutex> serverLock(m_serverLock);
        host = m_host;
        port = m_port;
    }
    m_socket = CreateConnectingSocket(host, port);
    Start();  // a second start raises; the new socket stays recorded until the next close
    if (!ReceiveHandshake()) return false;
    m_eventSelect.AssociateEvent(m_socket, kConnectionEvents);
    m_keysExchanged = true;
    m_connectedEvent.Set();
    return true;
}

SocketHandle CSocketClient::CreateConnectingSocket(const std::string& host, uint16_t port) {
    SocketHandle handle = kInvalidSocket;
    if (const uint32_t error = CreateStreamSocket(&handle))
        throw CWin32Exception("CSocket::CreateListeningSocket()", error);
    CSocket socket(handle);  // closes abortively if the connect fails

    SSocketAddressV4 address{};
    address.family = kAddressFamilyInet;
    address.port = HostToNetwork16(port);
    address.address = InetAddr(host.c_str());
    socket.Connect(address);
    return socket.Detach();
}

// REQUIRES: m_connectionLock is held.
bool CSocketClient::ReceiveHandshake() {
    // One deadline for the whole exchange, so a server trickling bytes cannot
    // hold the connect (and the connection lock) longer than one wait.
    const Clock::time_point deadline =
        Clock::now() + std::chrono::milliseconds(m_handshakeTimeoutMs);
    const SocketHandle s = m_socket;
    const std::string timedOut = "timed out after " + std::to_string(m_handshakeTimeoutMs) + " ms";
    m_handshake.Reset();
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            TraceHandshakeFailure(timedOut, m_handshake.Count());
            return false;
        }
        bool ready = false;
        if (const uint32_t error = WaitSocketReadable(s, static_cast<uint32_t>(left), &ready)) {
            TraceHandshakeFailure("wait failed: " + GetErrorText(error), m_handshake.Count());
            return false;
        }
        if (!ready) {
            TraceHandshakeFailure(timedOut, m_handshake.Count());
            return false;
        }
        uint32_t count = 0;
        if (const uint32_t error =
                ReceiveSocket(s, m_handshake.Room(), m_handshake.Wanted(), &count)) {
            TraceHandshakeFailure("receive failed: " + GetErrorText(error), m_handshake.Count());
            return false;
        }
        if (count == 0) {
            TraceHandshakeFailure("cut short, the server closed the connection",
                                  m_handshake.Count());
            return false;
        }
        const CKeyMessageReceiver::EState state = m_handshake.Received(count);
        if (state == CKeyMessageReceiver::EState::kRefused) {
            TraceHandshakeFailure("wrong kind byte " +
                                      HexByte(m_handshake.Message()[Wire::kKeyMessageKindOffset]) +
                                      ", expected " + HexByte(Wire::kKeyMessageKind),
                                  m_handshake.Count());
            return false;
        }
        if (state == CKeyMessageReceiver::EState::kComplete) break;
    }

    if (Wire::KeyMessageCipherMode(m_handshake.Message()) != Wire::kCipherModeNone) {
        DebugTrace("Server send cliper mode error!", 0);
        TraceHandshakeFailure(
            "cipher mode " + std::to_string(Wire::KeyMessageCipherMode(m_handshake.Message())) +
                " refused (only 0 is spoken); the socket is closed",
            m_handshake.Count());
        if (const uint32_t error = CloseSocket(s))
            OnError("CSocketClient::StopAcceptingConnections() - closesocket - " +
                    GetErrorText(error));
        m_socket = kInvalidSocket;
        return false;
    }
    TakeKeys(m_handshake.Message());
    return true;
}

void CSocketClient::TakeKeys(const unsigned char* keyMessage) {
    m_receiveKey.store(Wire::ReceiveKeyOf(keyMessage), std::memory_order_release);
    m_sendKey.store(Wire::SendKeyOf(keyMessage), std::memory_order_release);
}

void CSocketClient::TraceHandshakeFailure(const std::string& why, uint32_t received) {
    DebugTrace("CSocketClient::Connect() - key message " + why + " (" + std::to_string(received) +
                   " of " + std::to_string(Wire::kKeyMessageSize) + " bytes received)",
               0);
}

void CSocketClient::CloseConnection() { CloseConnection(kClosedByGame); }

void CSocketClient::CloseConnection(const std::string& cause) { CloseConnection(cause.c_str()); }

// Out of memory, the traces are cut short but the close is done: shutdown and
// destruction rely on it to stop the worker.
void CSocketClient::CloseConnection(const char* cause) {
    std::lock_guard<std::recursive_mutex> lock(m_connectionLock);
    const SocketHandle s = m_socket;
    if (s == kInvalidSocket) return;

    TraceOrPrefix("CSocketClient::CloseConnection() - ", [cause] { return std::string(cause); });
    m_keysExchanged = false;
    if (const uint32_t error = SetLinger(s, 1, 0)) {
        ReportError("CSocketClient::setsockopt( SO_LINGER ) - ", error);
    }
    m_connectedEvent.Reset();
    m_eventSelect.CloseEvent();  // wakes the worker's event wait
    if (const uint32_t error = CloseSocket(s)) {
        ReportError("CSocketClient::StopAcceptingConnections() - closesocket - ", error);
    }
    m_socket = kInvalidSocket;
    OnConnectionClosed();
}

void CSocketClient::ReportError(const char* prefix, uint32_t error) noexcept {
    try {
        OnError(prefix + GetErrorText(error));
    } catch (...) {
        DebugTrace(prefix, 0);
    }
}

void CSocketClient::InitiateShutdown() {
    m_stopEvent.Set();
    CloseConnection();
    OnShutdownInitiated();
}

void CSocketClient::ShutdownAndWait() {
    InitiateShutdown();
    Wait();
}

void CSocketClient::OnError(const std::string& message) { DebugTrace(message, 0); }

uint32_t CSocketClient::ReceiveRoom() { return UINT32_MAX; }

void CSocketClient::ReceiveRoomAvailable() { m_roomEvent.Set(); }

uint32_t CSocketClient::Run() {
    try {
        CIOBuffer* buffer = Allocate(GetBufferSize());
        CBufferReference reference(buffer);
        // The last receive brought bytes, so the socket may well hold more:
        // asking the event object would only say so. Receiving again at once
        // either takes them or finds the socket empty, which sets drained.
        bool bytesWaiting = false;
        // Such a receive found the socket empty: the next readiness is bytes
        // (or the end of the stream, which a receive reports as well), so
        // they are received at once, as a blocking receive would.
        bool drained = false;
        // A peer that has just sent often sends again within microseconds,
        // far sooner than a sleeping thread wakes: after bytes came, the worker
        // keeps looking at the empty socket, yielding its core, until then. It
        // looks at the socket's readiness rather than receiving: a receive
        // takes the kernel's socket lock, which a send on the game's thread
        // holds while it transmits, and a receive that meets it sleeps.
        Clock::time_point lookUntil{};
        const auto tookBytes = [&](bool got) {
            bytesWaiting = got && !drained;
            if (got) lookUntil = Clock::now() + kReceiveSpin;
        };
        const auto receive = [&] { tookBytes(OnRead(buffer, &drained)); };
        for (;;) {
            const bool room = HasReceiveRoom();
            if (room && bytesWaiting && m_wait.Serving()) {
                receive();
                continue;
            }
            if (room && drained && Clock::now() < lookUntil && m_wait.Serving()) {
                std::this_thread::yield();
                if (m_wait.SocketReadable()) receive();
                continue;
            }
            const CWorkerWait::EWake wake = m_wait.Wait(!room, kEventWaitMs);
            if (wake == CWorkerWait::EWake::kStop) break;
            // A wait for room leaves the socket as it was: what it held still waits.
            if (wake == CWorkerWait::EWake::kRoom ||
                (wake == CWorkerWait::EWake::kTimeout && !room))
                continue;
            const bool receiveNow = drained && room && wake == CWorkerWait::EWake::kNetworkEvents;
            bytesWaiting = drained = false;
            if (receiveNow) {
                receive();
                continue;
            }
            if (wake != CWorkerWait::EWake::kNetworkEvents) continue;
            m_eventSelect.ClearNetworkEvents();
            m_eventSelect.EnumNetworkEvents();
            tookBytes(HandleNetworkEvents(buffer, &drained));
            if (m_eventSelect.m_flags & kFlagStop) {
                m_stopEvent.Set();
                CloseConnection("network event error: " + GetErrorText(m_eventError));
                break;
            }
        }
    } catch (const CWin32Exception& e) {
        // Out of memory, the cause is cut short; the connection is closed all the same.
        std::string detail;
        try {
            detail = e.GetWhere() + " - " + e.GetMessage();
        } catch (...) {
        }
        try {
            CloseConnection("worker error: " + detail);
        } catch (...) {
            CloseConnection("worker error");
        }
        TraceOrPrefix("CSocketClient::Run() - Exception: ", [&detail] { return detail; });
    } catch (...) {
        CloseConnection("worker error: unexpected exception");
        DebugTrace("CSocketClient::Run() - Unexpected exception", 0);
    }
    OnShutdownComplete();
    return 0;
}

bool CSocketClient::HasReceiveRoom() {
    if (ReceiveRoom() > 0) return true;
    // Reset, then ask again: room made in between is never missed.
    m_roomEvent.Reset();
    return ReceiveRoom() > 0;
}

// Close, read, connect: the order matters when one wake-up reports several.
bool CSocketClient::HandleNetworkEvents(CIOBuffer* buffer, bool* drained) {
    *drained = false;
    bool bytesWaiting = false;
    const SNetworkEvents& events = m_eventSelect.m_networkEvents;
    uint32_t& flags = m_eventSelect.m_flags;
    // The first error that stops the worker names the cause of its close.
    const auto stopFor = [&](uint32_t error) {
        if (!(flags & kFlagStop)) m_eventError = error;
        flags |= kFlagStop;
    };
    if (events.events & kNetworkClose) {
        if (events.errorCode[kNetworkCloseBit] != 0) stopFor(events.errorCode[kNetworkCloseBit]);
        else CloseConnection("the server ended the connection (orderly close)");
    }
    if (events.events & kNetworkRead) {
        if (events.errorCode[kNetworkReadBit] != 0) stopFor(events.errorCode[kNetworkReadBit]);
        else bytesWaiting = OnRead(buffer, drained);
    }
    if (events.events & kNetworkConnect) {
        if (events.errorCode[kNetworkConnectBit] != 0)
            stopFor(events.errorCode[kNetworkConnectBit]);
        else OnConnectionEstablished();
    }
    return bytesWaiting;
}

bool CSocketClient::OnRead(CIOBuffer* buffer, bool* drained) {
    *drained = false;
    // Take no more than the subclass can hold: the rest stays in the socket.
    const uint32_t room = ReceiveRoom();
    if (room == 0) return false;
    if (CIOBuffer* own = ReceiveBuffer()) buffer = own;
    buffer->SetupRead();
    const STransferBuffer* transfer = buffer->GetWSABUF();
    const uint32_t size = std::min(transfer->len, room);
    if (size == 0) return false;
    uint32_t received = 0;
    const uint32_t error = ReceiveSocketNoWait(m_socket, transfer->buf, size, &received);
    if (error == kErrorWouldBlock) {  // nothing in yet: the wait watches for more
        *drained = true;
        return false;
    }
    if (error != 0) {
        DebugTrace("CSocketClient::OnRead() - WSARecv: " + GetErrorText(error), 0);
        if (IsBrokenConnection(error)) CloseConnection("receive failed: " + GetErrorText(error));
        return false;
    }
    buffer->Use(received);
    ReadCompleted(buffer);
    return received > 0;
}

void CSocketClient::Write(CIOBuffer* buffer) {
    if (!buffer || buffer->GetUsed() == 0) return;
    bool closeConnection = false;
    std::string closeCause;
    {
        std::lock_guard<std::mutex> sendLock(m_sendLock);
        const SocketHandle s = m_socket;
        // A socket whose key exchange failed has no keys: it is no connection.
        if (s == kInvalidSocket || !m_keysExchanged) return;

        buffer->SetupWrite();
        const STransferBuffer* transfer = buffer->GetWSABUF();
        const unsigned char* data = transfer->buf;
        uint32_t remaining = transfer->len;
        while (remaining > 0) {
            uint32_t sent = 0;
            const uint32_t error = SendSocket(s, data, remaining, &sent);
            sent = std::min(sent, remaining);
            data += sent;
            remaining -= sent;
            if (error == 0) continue;
            DebugTrace("CSocketClient::Write() - WSASend: " + GetErrorText(error), 0);
            closeConnection = IsBrokenConnection(error);
            closeCause = "send failed: " + GetErrorText(error);
            break;
        }
    }
    // Outside the send lock: the close's notification may lead to another send.
    if (closeConnection) CloseConnection(closeCause);
}

}  // namespace Win32
}  // namespace Wirekit
