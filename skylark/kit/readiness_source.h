#pragma once

// Internal to the kit: the socket event object behind CEventSelect, the
// event-select model over poll.

#include <cstdint>
#include <memory>
#include <mutex>

#include "kit/event_select.h"
#include "kit/socket_table.h"
#include "kit/waiter.h"

namespace Wirekit {
namespace Win32 {
namespace detail {

struct SEventState;

class CReadinessSource {
public:
    CReadinessSource() = default;
    CReadinessSource(const CReadinessSource&) = delete;
    CReadinessSource& operator=(const CReadinessSource&) = delete;

    // Ties the source to an open socket; the connect event is then pending.
    // REQUIRES: called once, before the source is shared with another thread.
    // Returns 0, or kErrorNotSocket when s is not open.
    uint32_t Select(SocketHandle s, uint32_t eventMask);

    // Ends every wait on the source at once; later waits fail. Thread-safe.
    void Close();

    // The kit's wait over a socket and events, in one poll. Ends with
    // kWaitObject0 when source has events to fetch (a pending connect always
    // counts; the socket itself only when watchSocket), kWaitObject0 + 1 + i
    // when wakeOn[i] is set (not consumed), kWaitFailed when source is closed
    // or its socket is, or kWaitTimeout after timeoutMs (kInfinite: no limit).
    // source may be null: then only the events are waited on.
    static uint32_t WaitAny(CReadinessSource* source, bool watchSocket,
                            const std::shared_ptr<SEventState>* wakeOn, uint32_t wakeCount,
                            uint32_t timeoutMs);
    // The most events one wait takes.
    static constexpr uint32_t kMaxWakeEvents = 4;
    // See CEventSelect::EnumNetworkEvents.
    uint32_t Enum(SNetworkEvents* out);
    // True when a receive would not find the socket empty now (bytes, the end
    // of the stream or an error wait), while the source is open and its close
    // was not reported. Never waits; a pending connect event is not counted.
    bool ReadableNow();

private:
    enum class EState { kReady, kClosed, kQuiet, kEnded };
    // What the source says before the poll: events ready, closed, or nothing
    // yet with the socket to poll (kQuiet) or not (kEnded, the close reported).
    EState Check();

    std::shared_ptr<SSocketRecord> m_socket;  // set once by Select
    uint32_t m_mask = 0;

    std::mutex m_mutex;  // guards the members below
    bool m_closed = false;
    bool m_connectPending = false;
    bool m_streamEnded = false;  // the close was reported; the socket is no more polled
    CWakeList m_waiters;
};

}  // namespace detail
}  // namespace Win32
}  // namespace Wirekit
