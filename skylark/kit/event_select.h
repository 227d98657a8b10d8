#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "kit/socket_calls.h"

namespace Wirekit {
namespace Win32 {

class CEvent;

// Network events of the event-select model, as masks and as bit positions of
// the error codes in SNetworkEvents.
constexpr uint32_t kNetworkRead = 0x01;
constexpr uint32_t kNetworkConnect = 0x10;
constexpr uint32_t kNetworkClose = 0x20;
constexpr uint32_t kNetworkReadBit = 0;
constexpr uint32_t kNetworkConnectBit = 4;
constexpr uint32_t kNetworkCloseBit = 5;
constexpr uint32_t kNetworkEventKinds = 10;

// The events fetched by CEventSelect::EnumNetworkEvents: which occurred, and
// one error code (0 or a socket error number) per event kind.
struct SNetworkEvents {
    uint32_t events;
    uint32_t errorCode[kNetworkEventKinds];
};

namespace detail {
class CReadinessSource;
}

// Associates a socket with a readiness source, the socket event object of the
// event-select model, and holds the last fetched events and a flags word for
// its user. The source reports, for the events in the mask:
//   connect - once, at the first wait after AssociateEvent, error 0;
//   read    - while unread bytes wait in the socket, error 0;
//   close   - once, when the peer has ended the stream (error 0) or the
//             connection failed (error 10054 for a reset, or the mapped
//             error), and only once no unread byte is left.
// The associated socket stays open (its descriptor) until the source is
// closed, also when the handle is closed first.
//
// AssociateEvent and CloseEvent are serialised by the user (the engine's
// connection lock); WaitForNetworkEvents and EnumNetworkEvents run on one
// thread (the worker) and may overlap either of them: CloseEvent wakes a wait
// at once.
class CEventSelect {
public:
    CEventSelect();
    ~CEventSelect();  // CloseEvent

    CEventSelect(const CEventSelect&) = delete;
    CEventSelect& operator=(const CEventSelect&) = delete;

    // Makes a new source for s and the mask, replacing (closing) an earlier one.
    // Raises CWin32Exception("CEventSelect::AssociateEvent() - WSACreateEvent",
    // error) when no source can be made (none is stored then), and
    // CWin32Exception("CEventSelect::AssociateEvent() - WSAEventSelect", error)
    // when s is no open socket (the source stays stored).
    void AssociateEvent(SocketHandle s, uint32_t eventMask);

    // Closes the stored source, if any, and stores none; a wait in progress on
    // it ends at once with kWaitFailed.
    void CloseEvent();

    bool HasEvent() const;

    // Waits up to timeoutMs (kInfinite: no limit) until the source has an event
    // to fetch or, when wakeOn is given, until that event is set. Returns
    // kWaitObject0 for network events, kWaitObject0 + 1 for wakeOn (wakeOn is
    // not consumed), kWaitTimeout, or kWaitFailed (no source, or it was closed
    // or its socket closed). Cheap: one poll per wake-up, no allocation.
    uint32_t WaitForNetworkEvents(uint32_t timeoutMs, CEvent* wakeOn = nullptr);

    // Fetches and resets the source's events into m_networkEvents. Returns 0,
    // or kErrorNotSocket when there is no source or its socket is closed
    // (m_networkEvents is then all zero).
    uint32_t EnumNetworkEvents();

    // Clears m_networkEvents and m_flags (before each wait).
    void ClearNetworkEvents();

    SNetworkEvents m_networkEvents;
    uint32_t m_flags;  // for the user; the engine's bit 1 asks the worker to stop

private:
    friend class CWorkerWait;  // waits on the current source beside its events
    std::shared_ptr<detail::CReadinessSource> Current() const;

    mutable std::mutex m_lock;  // guards m_source (the pointer, not the source)
    std::shared_ptr<detail::CReadinessSource> m_source;
};

}  // namespace Win32
}  // namespace Wirekit
