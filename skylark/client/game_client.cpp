#include "client/game_client.h"

#include <algorithm>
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
      m_receivePool(ReceiveCapacity(bufferSize), kReceivePoolFreeBuffers),
      // Every chunk the backlog can hold, and the worker's, stays pooled:
      // steady traffic allocates nothing.
      m_backlogPool(kBacklogChunkSize, kBacklogChunks + 1) {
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
        if (m_filling) m_filling->Release();
        const uint32_t tail = m_backlogTail.load();
        for (uint32_t head = m_backlogHead.load(); head != tail; ++head)
            m_backlog[head % kBacklogChunks]->Release();
        const uint32_t spareTail = m_spareTail.load();
        for (uint32_t head = m_spareHead.load(); head != spareTail; ++head)
            m_spare[head % kSpareChunks]->Release();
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
    if (m_backlogTail.load(std::memory_order_acquire) ==
        m_idleAtTail.load(std::memory_order_acquire)) {
        // The delivery buffer is already empty: the last poll handed nothing out.
        if (size) *size = 0;
        return m_delivery->GetBuffer();
    }

    std::lock_guard<std::recursive_mutex> lock(m_receiveLock);
    m_delivery->Empty();
    // One look at the tail per poll: a chunk published later waits for the next.
    const uint32_t tail = m_backlogTail.load(std::memory_order_acquire);
    const bool progressed = TakeOneFrame(tail);
    m_idleAtTail.store(progressed ? kNeverIdle : tail, std::memory_order_release);
    if (size) *size = m_delivery->GetUsed();
    return m_delivery->GetBuffer();
}

bool CGameClient::TakeOneFrame(uint32_t tail) {
    if (m_streamBroken.load(std::memory_order_relaxed)) {
        // Chunks the worker published as the stream was given up: dropped.
        while (Front(tail)) PopFront(tail);
        return false;
    }
    if (m_accumulation->GetUsed() == 0) {
        CIOBuffer* front = Front(tail);
        if (!front) return false;
        const uint32_t available = front->GetUsed() - m_frontOffset;
        const unsigned char* frame = front->GetBuffer() + m_frontOffset;
        if (available >= Wire::kFrameHeaderSize) {
            const uint32_t length = Wire::ReadFrameLength(frame);
            if (!LengthFits(length)) {
                BreakStream(length, tail);
                return true;
            }
            if (length <= available) {
                // The common case: a whole frame inside one chunk, taken in place.
                const bool last = length == available &&
                                  m_backlogHead.load(std::memory_order_relaxed) + 1 == tail;
                DebugTrace(last ? "Got a complete message and begin to process it"
                                : "Got message plus extra data",
                           0);
                Deliver(frame, length);
                m_frontOffset += length;
                if (m_frontOffset == front->GetUsed()) PopFront(tail);
                return true;
            }
        }
    }

    // The frame runs past its chunk: it is gathered in the accumulation buffer.
    switch (Gather(tail)) {
        case EGather::kIncomplete:
            return false;  // all there is waits in the accumulation buffer
        case EGather::kBroken:
            return true;
        case EGather::kComplete:
            break;
    }
    DebugTrace(Front(tail) ? "Got message plus extra data"
                           : "Got a complete message and begin to process it",
               0);
    Deliver(m_accumulation->GetBuffer(), m_accumulation->GetUsed());
    m_accumulation->Empty();
    return true;
}

CGameClient::EGather CGameClient::Gather(uint32_t tail) {
    const uint32_t capacity = m_accumulation->GetSize();
    for (;;) {
        const uint32_t used = m_accumulation->GetUsed();
        uint32_t wanted;
        if (used < Wire::kFrameHeaderSize) {
            // A buffer too small for a header is full before any header is in:
            // whatever the header says, that frame can never fit.
            if (used > 0 && used == capacity) {
                CloseBrokenStream("the receive buffer cannot hold a frame header", tail);
                return EGather::kBroken;
            }
            wanted = Wire::kFrameHeaderSize - used;
        } else {
            const uint32_t length = Wire::ReadFrameLength(m_accumulation->GetBuffer());
            if (!LengthFits(length)) {
                BreakStream(length, tail);
                return EGather::kBroken;
            }
            if (used == length) return EGather::kComplete;
            wanted = length - used;
        }
        CIOBuffer* front = Front(tail);
        if (!front) return EGather::kIncomplete;
        const uint32_t take = std::min({wanted, front->GetUsed() - m_frontOffset, capacity - used});
        m_accumulation->AddData(front->GetBuffer() + m_frontOffset, take);
        m_frontOffset += take;
        if (m_frontOffset == front->GetUsed()) PopFront(tail);
    }
}

void CGameClient::PopFront(uint32_t tail) {
    const uint32_t head = m_backlogHead.load(std::memory_order_relaxed);
    m_frontOffset = 0;
    GiveBack(m_backlog[head % kBacklogChunks]);
    // Sequentially consistent with the worker's wish for room: either it sees
    // this slot free, or this sees its wish.
    m_backlogHead.store(head + 1);
    // Half the backlog free before the worker is woken: it then refills in
    // one go while the game still has the other half to work on.
    if (tail - (head + 1) <= kBacklogChunks / 2 && m_roomWanted.load() &&
        m_roomWanted.exchange(false))
        ReceiveRoomAvailable();
}

void CGameClient::GiveBack(CIOBuffer* chunk) {
    const uint32_t tail = m_spareTail.load(std::memory_order_relaxed);
    if (tail - m_spareHead.load(std::memory_order_acquire) >= kSpareChunks) {
        chunk->Release();
        return;
    }
    m_spare[tail % kSpareChunks] = chunk;
    // Release: the game's reads of the chunk come before the worker's receive into it.
    m_spareTail.store(tail + 1, std::memory_order_release);
}

CIOBuffer* CGameClient::TakeSpare() {
    const uint32_t head = m_spareHead.load(std::memory_order_relaxed);
    if (head == m_spareTail.load(std::memory_order_acquire)) return nullptr;
    CIOBuffer* chunk = m_spare[head % kSpareChunks];
    m_spareHead.store(head + 1, std::memory_order_release);
    chunk->Empty();
    return chunk;
}

void CGameClient::Deliver(const unsigned char* frame, uint32_t length) {
    if (length < Wire::kMinDeliveredFrame) return;  // an empty body: consumed, nothing handed out
    const uint32_t bodyLength = length - Wire::kFrameHeaderSize;
    if (bodyLength > m_delivery->GetSize()) return;
    Wirekit::ScrambleCopy(bodyLength, frame + Wire::kFrameHeaderSize, m_delivery->GetBuffer(),
                          GetReceiveKey());
    m_delivery->Use(bodyLength);
}

void CGameClient::BreakStream(uint32_t length, uint32_t tail) {
    std::string cause;
    try {
        cause = "frame length " + std::to_string(length) + " out of range (" +
                std::to_string(Wire::kFrameHeaderSize) + " to " +
                std::to_string(m_accumulation->GetSize()) + ")";
    } catch (...) {
    }
    CloseBrokenStream(cause.empty() ? "frame length out of range" : cause.c_str(), tail);
}

void CGameClient::CloseBrokenStream(const char* cause, uint32_t tail) {
    DebugTrace("Too much data!", 0);
    DebugTrace("found error and close this connection!", 0);
    m_streamBroken = true;
    try {
        CloseConnection(cause);
    } catch (const CException& e) {
        TraceException("Shutdown - Exception - ", e);
    } catch (...) {
        DebugTrace("Shutdown - Unexpected exception", 0);
    }
    m_accumulation->Empty();
    while (Front(tail)) PopFront(tail);
}

HRESULT CGameClient::Shutdown() {
    try {
        CloseConnection();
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

// The worker's side takes no lock: it asks before every receive, and the game
// holds the receive lock for every frame it takes.
uint32_t CGameClient::ReceiveRoom() {
    if (!m_streamBroken.load()) {
        const auto full = [this] {
            return m_backlogTail.load(std::memory_order_relaxed) - m_backlogHead.load() >=
                   kBacklogChunks;
        };
        if (full()) {
            // Say that the worker waits before looking again: a poll that makes
            // room in between either sees the wish (and sets the room event)
            // or is seen here.
            m_roomWanted.store(true);
            if (full()) return 0;
        }
    }
    // What is received after the stream was given up is read on, to be dropped.
    CIOBuffer* chunk = ReceiveBuffer();
    return chunk ? chunk->GetSize() - chunk->GetUsed() : 0;
}

CIOBuffer* CGameClient::ReceiveBuffer() {
    if (!m_backlogMade) {
        // The whole backlog is made at the first receive, so that no burst
        // later allocates; out of memory it grows as it is used instead.
        m_backlogMade = true;
        CIOBuffer* made[kBacklogChunks + 1] = {};
        try {
            for (CIOBuffer*& chunk : made) chunk = m_backlogPool.Allocate(kBacklogChunkSize);
        } catch (...) {
        }
        for (CIOBuffer* chunk : made)
            if (chunk) chunk->Release();
    }
    if (!m_filling) m_filling = TakeSpare();
    if (!m_filling) {
        try {
            m_filling = m_backlogPool.Allocate(kBacklogChunkSize);
        } catch (...) {
            return nullptr;  // out of memory: no room, the bytes wait in the socket
        }
    }
    return m_filling;
}

void CGameClient::Publish(CIOBuffer* chunk) {
    const uint32_t tail = m_backlogTail.load(std::memory_order_relaxed);
    m_backlog[tail % kBacklogChunks] = chunk;
    m_backlogTail.store(tail + 1, std::memory_order_release);
}

void CGameClient::ReadCompleted(CIOBuffer* buffer) {
    try {
        if (buffer->GetUsed() == 0) return;
        if (m_streamBroken.load()) {
            buffer->Empty();
            return;
        }
        if (buffer == m_filling) {
            // ReceiveRoom found a free slot before this receive, and only the
            // worker adds chunks.
            m_filling = nullptr;
            Publish(buffer);
            return;
        }
        // Bytes received elsewhere (out of memory for a chunk of our own):
        // kept in a chunk all the same, or the connection closes.
        CIOBuffer* chunk = ReceiveBuffer();
        if (!chunk || m_backlogTail.load() - m_backlogHead.load() >= kBacklogChunks ||
            !chunk->AddData(buffer->GetBuffer(), buffer->GetUsed())) {
            buffer->Empty();
            CloseConnection("a received chunk does not fit the backlog");
            return;
        }
        buffer->Empty();
        m_filling = nullptr;
        Publish(chunk);
    } catch (const CException& e) {
        TraceException("ReadCompleted - Exception - ", e);
        CloseConnection();
    } catch (...) {
        DebugTrace("ReadCompleted - Unexpected exception", 0);
        CloseConnection();
    }
}
