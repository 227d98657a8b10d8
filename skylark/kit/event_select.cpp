/*
 * Waits and fetches copy the current source pointer under m_lock and then work without that lock,
 * so a source replaced or closed meanwhile stays alive until they return. A new source is set up
 * before it is stored, and an old one is closed after it is taken out, which ends a wait still
 * holding it.
 */
#include "kit/event_select.h"

#include <cerrno>
#include <cstring>
#include <new>

#include "kit/event.h"
#include "kit/readiness_source.h"
#include "kit/socket_errors.h"
#include "kit/win32_exception.h"

namespace Wirekit {
namespace Win32 {

CEventSelect::CEventSelect() : m_networkEvents{}, m_flags(0) {}

CEventSelect::~CEventSelect() { CloseEvent(); }

void CEventSelect::AssociateEvent(SocketHandle s, uint32_t eventMask) {
    std::shared_ptr<detail::CReadinessSource> source;
    try {
        source = std::make_shared<detail::CReadinessSource>();
    } catch (const std::bad_alloc&) {
        CloseEvent();
        throw CWin32Exception("CEventSelect::AssociateEvent() - WSACreateEvent",
                              SocketErrorFromErrno(ENOBUFS));
    }
    // Runs before the source is stored, so the worker never meets one without its socket and mask.
    // An error is thrown only after the swap, so the earlier source is closed even then.
    uint32_t err = source->Select(s, eventMask);
    std::shared_ptr<detail::CReadinessSource> previous;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        previous = std::move(m_source);
        m_source = std::move(source);
    }
    // Close takes the source's own mutex, so it is called with m_lock already released.
    if (previous) previous->Close();
    if (err) throw CWin32Exception("CEventSelect::AssociateEvent() - WSAEventSelect", err);
}

void CEventSelect::CloseEvent() {
    std::shared_ptr<detail::CReadinessSource> previous;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        previous = std::move(m_source);
    }
    if (previous) previous->Close();
}

bool CEventSelect::HasEvent() const { return Current() != nullptr; }

std::shared_ptr<detail::CReadinessSource> CEventSelect::Current() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_source;
}

uint32_t CEventSelect::WaitForNetworkEvents(uint32_t timeoutMs, CEvent* wakeOn) {
    std::shared_ptr<detail::CReadinessSource> source = Current();
    if (!source) return kWaitFailed;
    if (!wakeOn)
        return detail::CReadinessSource::WaitAny(source.get(), true, nullptr, 0, timeoutMs);
    // Passes the address of wakeOn's own shared pointer, so the CEvent must outlive the wait.
    return detail::CReadinessSource::WaitAny(source.get(), true, &wakeOn->SharedState(), 1,
                                             timeoutMs);
}

uint32_t CEventSelect::EnumNetworkEvents() {
    std::shared_ptr<detail::CReadinessSource> source = Current();
    if (!source) {
        // Enum does this clearing when there is a source; without one, old events would remain.
        std::memset(&m_networkEvents, 0, sizeof m_networkEvents);
        return kErrorNotSocket;
    }
    return source->Enum(&m_networkEvents);
}

void CEventSelect::ClearNetworkEvents() {
    std::memset(&m_networkEvents, 0, sizeof m_networkEvents);
    m_flags = 0;
}

}  // namespace Win32
}  // namespace Wirekit
