#include "client/game_client.h"

#include <cstring>
#include <string>

#include "client/wire_format.h"
#include "engine/buffer_reference.h"
#include "kit/debug_trace.h"
#include "kit/exception.h"

using Wirekit::Win32::CBufferReference;
using Wirekit::Win32::CException;
using Wirekit::Win32::CIOBuffer;
using Wirekit::Win32::DebugTrace;
namespace Wire = Wirekit::Wire;

namespace {

constexpr uint32_t kEnginePoolFreeBuffers = Wire::kPoolMaxFreeBuffers;
constexpr uint32_t kReceivePoolFreeBuffers = Wire::kPoolMaxFreeBuffers;

uint32_t ReceiveCapacity(uint32_t bufferSize) {
    return bufferSize != 0 ? bufferSize : Wire::kDefaultReceiveBufferSize;
}

// Runs inside catch handlers: out of memory, the prefix alone is traced, and
// nothing is thrown from the handler out of the member.
void TraceException(const char* prefix, const CException& e) noexcept {
    try {
        DebugTrace(prefix + e.GetWhere() + " - " + e.GetMessage(), 0);
    } catch (...) {
        DebugTrace(prefix, 0);
    }
}

}  // namespace

CGameClient::CGameClient(uint32_t bufferSize, uint32_t handshakeTimeoutMs)
    : CSocketClient(kEnginePoolFreeBuffers, Wire::kSendBufferSize, handshakeTimeoutMs),
      m_receivePool(ReceiveCapacity(bufferSize), kReceivePoolFreeBuffers) {
    const uint32_t capacity = ReceiveCapacity(bufferSize);
    m_accumulation = m_receivePool.Allocate(capacity);
    m_delivery = m_receivePool.Allocate(capacity);
}

CGameClient::~CGameClient() {
    m_destroying = true;
    // A destructor has no one to report to; the worker must be gone before the
    // buffers it appends to.
    try {
        ShutdownAndWait();
    } catch (...) {
    }
    try {
        m_accumulation->Release();
        m_delivery->Release();
    } catch (...) {
    }
}

HRESULT CGameClient::Startup() { return S_OK; }

HRESULT CGameClient::Cleanup() {
    try {
        CloseConnection();
        ShutdownAndWait();
        return S_OK;
    } catch (const CException& e) {
        TraceException("CConnectManager::Cleanup Exception: ", e);
    } catch (...) {
        DebugTrace("CConnectManager::Cleanup Unexpected exception", 0);
    }
    return E_FAIL;
}

HRESULT CGameClient::ConnectTo(const char** host, uint16_t port, uint32_t /*unused*/) {
    try {
        SetServer(host ? *host : nullptr, port);
        return Connect() ? S_OK : E_FAIL;
    } catch (const CException& e) {
        TraceException("Exception: ", e);
    } catch (...) {
        DebugTrace("Unexpected exception", 0);
    }
    return E_FAIL;
}

HRESULT CGameClient::SetNotifyCallback(void* param, ClientNotifyCallback callback) {
    m_notifyParam.store(param, std::memory_order_release);
    m_notify.store(callback, std::memory_order_release);
    return S_OK;
}

HRESULT CGameClient::SendPackage(const unsigned char* body, const uint32_t* size) {
    if (!body || !size || *size == 0) return E_FAIL;
    const uint32_t length = *size;
    if (length > Wire::kMaxSendBody) return E_FAIL;
    try {
        CIOBuffer* buffer = Allocate(length + Wire::kFrameHeaderSize);
        CBufferReference reference(buffer);
        unsigned char header[Wire::kFrameHeaderSize];
        Wire::WriteFrameHeader(header, length);
        buffer->AddData(header, Wire::kFrameHeaderSize);
        buffer->AddData(body, length);
        Wirekit::ScrambleData(length, buffer->GetBuffer() + Wire::kFrameHeaderSize, GetSendKey());
        Write(buffer);
        return S_OK;
    } catch (const CException& e) {
        TraceException("SendPackage - Exception - ", e);
    } catch (...) {
        DebugTrace("SendPackage - Unexpected exception", 0);
    }
    return E_FAIL;
}

unsigned char* CGameClient::GetPackage(uint32_t* size) {
    if (m_chunksAppended.load(std::memory_order_acquire) ==
        m_idleAtChunk.load(std::memory_order_acquire)) {
        // The delivery buffer is already empty: the last poll handed nothing out.
        if (size) *size = 0;
        return m_delivery->GetBuffer();
    }

    std::lock_guard<std::recursive_mutex> lock(m_receiveLock);
    m_delivery->Empty();
    const bool progressed = TakeOneFrame();
    m_idleAtChunk.store(progressed ? kNeverIdle : m_chunksAppended.load(std::memory_order_relaxed),
                        std::memory_order_release);
    if (m_roomWanted.load() && WorkerShouldRefill() && m_roomWanted.exchange(false))
        ReceiveRoomAvailable();
    if (size) *size = m_delivery->GetUsed();
    return m_delivery->GetBuffer();
}

bool CGameClient::TakeOneFrame() {
    const uint32_t pending = PendingBytes();
    if (pending < Wire::kFrameHeaderSize) {
        // A buffer too small for a header is full before any header is in:
        // whatever the header says, that frame can never fit.
        if (pending > 0 && pending == m_accumulation->GetSize()) {
            CloseBrokenStream("a receive buffer of " + std::to_string(m_accumulation->GetSize()) +
                              " byte cannot hold a frame header");
            return true;
        }
        return false;
    }
    const unsigned char* front = m_accumulation->GetBuffer() + m_consumed;
    const uint32_t length = Wire::ReadFrameLength(front);

    // A length shorter than its own header, or one that can never fit, would
    // leave the stream out of step for good.
    if (length < Wire::kFrameHeaderSize || length > m_accumulation->GetSize()) {
        CloseBrokenStream("frame length " + std::to_string(length) + " out of range (" +
                          std::to_string(Wire::kFrameHeaderSize) + " to " +
                          std::to_string(m_accumulation->GetSize()) + ")");
        return true;
    }
    if (length > pending) return false;  // not complete yet

    DebugTrace(length == pending ? "Got a complete message and begin to process it"
                                 : "Got message plus extra data",
               0);
    Deliver(front, length);
    m_consumed += length;
    if (m_consumed == m_accumulation->GetUsed()) {
        m_accumulation->Empty();
        m_consumed = 0;
    }
    PublishPending();
    return true;
}

void CGameClient::Deliver(const unsigned char* frame, uint32_t length) {
    if (length < Wire::kMinDeliveredFrame) return;  // an empty body: consumed, nothing handed out
    const uint32_t bodyLength = length - Wire::kFrameHeaderSize;
    if (!m_delivery->AddData(frame + Wire::kFrameHeaderSize, bodyLength)) return;
    Wirekit::ScrambleData(bodyLength, m_delivery->GetBuffer(), GetReceiveKey());
}

void CGameClient::CloseBrokenStream(const std::string& cause) {
    DebugTrace("Too much data!", 0);
    DebugTrace("found error and close this connection!", 0);
    m_streamBroken = true;
    Close(&cause);
    m_accumulation->Empty();
    m_consumed = 0;
    PublishPending();
}

void CGameClient::CompactAccumulation() {
    if (m_consumed == 0) return;
    const uint32_t pending = PendingBytes();
    unsigned char* storage = m_accumulation->GetBuffer();
    std::memmove(storage, storage + m_consumed, pending);
    m_accumulation->Empty();
    m_accumulation->Use(pending);
    m_consumed = 0;
}

bool CGameClient::WorkerShouldRefill() const {
    const uint32_t pending = PendingBytes();
    const uint32_t capacity = m_accumulation->GetSize();
    if (capacity - pending >= capacity / 2) return true;
    // Less than half is free: refill early only when no whole frame is left,
    // or the game would wait for bytes that the worker is not reading.
    if (pending < Wire::kFrameHeaderSize) return true;
    return Wire::ReadFrameLength(m_accumulation->GetBuffer() + m_consumed) > pending;
}

HRESULT CGameClient::Shutdown() { return Close(nullptr); }

HRESULT CGameClient::Close(const std::string* cause) {
    try {
        if (cause) CloseConnection(*cause);
        else CloseConnection();
        return S_OK;
    } catch (const CException& e) {
        TraceException("Shutdown - Exception - ", e);
    } catch (...) {
        DebugTrace("Shutdown - Unexpected exception", 0);
    }
    return E_FAIL;
}

HRESULT CGameClient::GetInterface(IClientLib** out) {
    if (!out) return E_FAIL;
    AddRef();
    *out = this;
    return S_OK;
}

int32_t CGameClient::AddRef() { return m_ref.fetch_add(1) + 1; }

int32_t CGameClient::Release() {
    const int32_t left = m_ref.fetch_sub(1) - 1;
    if (left > 0) return left;
    delete this;
    return 0;
}

void CGameClient::OnConnectionEstablished() { Notify(CLIENT_NOTIFY_CONNECTED); }

void CGameClient::OnConnectionClosed() {
    if (!m_destroying.load()) Notify(CLIENT_NOTIFY_CLOSED);
}

void CGameClient::Notify(uint32_t code) {
    const ClientNotifyCallback callback = m_notify.load(std::memory_order_acquire);
    if (!callback) return;
    callback(m_notifyParam.load(std::memory_order_acquire), &code);
}

// Without the receive lock: the worker asks before every receive, and the game
// holds the lock for every frame it takes.
uint32_t CGameClient::ReceiveRoom() {
    if (m_streamBroken.load()) return Wire::kSendBufferSize;  // read on, to drop what is left
    const uint32_t capacity = m_accumulation->GetSize();
    const uint32_t room = capacity - m_pendingBytes.load();
    if (room > 0) return room;
    // Say that the worker waits before looking again: a poll that makes room in
    // between either sees the wish (and sets the room event) or is seen here.
    m_roomWanted.store(true);
    return capacity - m_pendingBytes.load();
}

void CGameClient::ReadCompleted(CIOBuffer* buffer) {
    try {
        const uint32_t count = buffer->GetUsed();
        if (count > 0) {
            std::lock_guard<std::recursive_mutex> lock(m_receiveLock);
            if (!m_streamBroken) {
                if (m_accumulation->GetSize() - m_accumulation->GetUsed() < count)
                    CompactAccumulation();
                // ReceiveRoom bounded the receive, so the chunk always fits.
                if (m_accumulation->AddData(buffer->GetBuffer(), count)) {
                    PublishPending();
                    m_chunksAppended.fetch_add(1, std::memory_order_release);
                } else {
                    CloseBrokenStream("a received chunk does not fit the receive buffer");
                }
            }
        }
        buffer->Empty();
    } catch (const CException& e) {
        TraceException("ReadCompleted - Exception - ", e);
        CloseConnection();
    } catch (...) {
        DebugTrace("ReadCompleted - Unexpected exception", 0);
        CloseConnection();
    }
}
