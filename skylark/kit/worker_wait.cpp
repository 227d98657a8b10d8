#include "kit/worker_wait.h"

#include <chrono>
#include <memory>
#include <thread>

#include "kit/event.h"
#include "kit/event_select.h"
#include "kit/event_state.h"
#include "kit/readiness_source.h"

namespace Wirekit {
namespace Win32 {

namespace {

// A receiver that polls hard makes room within microseconds, far sooner than a
// sleeping thread wakes (an idle core takes tens of microseconds to come out of
// its sleep): a wait for room keeps looking, yielding the core, this long first.
constexpr std::chrono::microseconds kRoomSpin(200);

using EWake = CWorkerWait::EWake;

}  // namespace

CWorkerWait::CWorkerWait(CEvent& stop, CEvent& connected, CEvent& room, CEventSelect& select)
    : m_stop(stop), m_connected(connected), m_room(room), m_select(select) {}

bool CWorkerWait::Serving() const { return !m_stop.Wait(0) && m_connected.Wait(0); }

bool CWorkerWait::SocketReadable() const {
    const std::shared_ptr<detail::CReadinessSource> source = m_select.Current();
    return source && source->ReadableNow();
}

EWake CWorkerWait::Wait(bool forRoom, uint32_t timeoutMs) {
    using detail::CReadinessSource;
    if (m_stop.Wait(0)) return EWake::kStop;

    if (!m_connected.Wait(0)) {
        const std::shared_ptr<detail::SEventState> events[2] = {m_stop.SharedState(),
                                                                m_connected.SharedState()};
        switch (CReadinessSource::WaitAny(nullptr, false, events, 2, timeoutMs)) {
            case kWaitObject0 + 1:
                return EWake::kStop;
            case kWaitObject0 + 2:
                return EWake::kConnected;
            default:
                return EWake::kTimeout;
        }
    }

    // The source of the connection being served; none left means it ended.
    const std::shared_ptr<CReadinessSource> source = m_select.Current();
    if (!source) return EWake::kConnectionGone;

    if (forRoom) {
        const auto until = std::chrono::steady_clock::now() + kRoomSpin;
        do {
            if (m_room.Wait(0)) return EWake::kRoom;
            std::this_thread::yield();
        } while (std::chrono::steady_clock::now() < until);
    }
    const std::shared_ptr<detail::SEventState> events[2] = {m_stop.SharedState(),
                                                            m_room.SharedState()};
    switch (CReadinessSource::WaitAny(source.get(), !forRoom, events, forRoom ? 2 : 1, timeoutMs)) {
        case kWaitObject0:
            return EWake::kNetworkEvents;
        case kWaitObject0 + 1:
            return EWake::kStop;
        case kWaitObject0 + 2:
            return EWake::kRoom;
        case kWaitTimeout:
            return EWake::kTimeout;
        default:
            // The source was closed, or the socket under it: the connection ended.
            return m_stop.Wait(0) ? EWake::kStop : EWake::kConnectionGone;
    }
}

}  // namespace Win32
}  // namespace Wirekit
