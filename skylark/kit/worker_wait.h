#pragma once

#include <cstdint>

namespace Wirekit {
namespace Win32 {

class CEvent;
class CEventSelect;

// The one wait of a connection's worker thread: its stop event, the event set
// while a connection is served, the event set when the receiver has made room,
// and the socket's events of the event select, watched in a single poll. The
// events and the event select must outlive the wait object.
//
// Only the worker waits on it; the events are set, and the event select's
// source replaced or closed, from any thread, and each of those ends a wait at
// once.
class CWorkerWait {
public:
    // What ended a wait.
    enum class EWake {
        kStop,            // the stop event is set
        kConnected,       // a connection is served now (the wait was for one)
        kNetworkEvents,   // the socket has events to fetch (EnumNetworkEvents)
        kRoom,            // the room event is set (the wait was for room)
        kConnectionGone,  // the served connection's source was closed
        kTimeout,
    };

    CWorkerWait(CEvent& stop, CEvent& connected, CEvent& room, CEventSelect& select);
    CWorkerWait(const CWorkerWait&) = delete;
    CWorkerWait& operator=(const CWorkerWait&) = delete;

    // Waits up to timeoutMs. With no connection served, for the stop or the
    // connected event. With one, for the stop event, the connection's end,
    // and: when forRoom, the room event (the socket's bytes are left where
    // they are); otherwise the socket's events. A pending connect event ends
    // either wait. The stop event wins over everything else.
    EWake Wait(bool forRoom, uint32_t timeoutMs);

    // True while no stop is asked for and a connection is served; no wait.
    bool Serving() const;
    // True when a receive on the current connection's socket would not find
    // it empty (bytes, the end of the stream or an error wait); false without
    // a connection. No wait, and unlike a receive it never contends with a
    // send on the socket.
    bool SocketReadable() const;

private:
    CEvent& m_stop;
    CEvent& m_connected;
    CEvent& m_room;
    CEventSelect& m_select;
};

}  // namespace Win32
}  // namespace Wirekit
