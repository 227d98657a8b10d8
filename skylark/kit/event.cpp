#include "kit/event.h"

#include <poll.h>

#include <cerrno>
#include <chrono>
#include <map>
#include <new>
#include <system_error>

#include "kit/event_state.h"
#include "kit/win32_exception.h"

namespace Wirekit {
namespace Win32 {

using detail::SEventState;

namespace {

// Named events of this process, so that two CEvents of one name are one event.
struct SNamedEvents {
    std::mutex mutex;
    std::map<std::string, std::weak_ptr<SEventState>> byName;
};

SNamedEvents& NamedEvents() {
    static SNamedEvents* events = new SNamedEvents;  // never destroyed: events may outlive statics
    return *events;
}

constexpr uint32_t kMaxWaitObjects = 64;

}  // namespace

CEvent::CEvent(const void* securityAttributes, bool manualReset, bool initialState,
               const char* name) {
    (void)securityAttributes;
    Create(manualReset, initialState, name);
}

void CEvent::Create(bool manualReset, bool initialState, const char* name) {
    try {
        if (name && *name) {
            SNamedEvents& named = NamedEvents();
            std::lock_guard<std::mutex> guard(named.mutex);
            std::weak_ptr<SEventState>& slot = named.byName[name];
            m_state = slot.lock();
            if (m_state) return;
            m_state = std::make_shared<SEventState>();
            m_state->name = name;
            slot = m_state;
        } else {
            m_state = std::make_shared<SEventState>();
        }
        m_state->manualReset = manualReset;
        m_state->signalled = initialState;
    } catch (const std::bad_alloc&) {
        throw CWin32Exception("CEvent::Create()", ENOMEM);
    } catch (const std::system_error& e) {
        throw CWin32Exception("CEvent::Create()", static_cast<uint32_t>(e.code().value()));
    }
}

CEvent::~CEvent() {
    if (!m_state || m_state->name.empty()) return;
    std::string name = m_state->name;
    SNamedEvents& named = NamedEvents();
    std::lock_guard<std::mutex> guard(named.mutex);
    m_state.reset();
    // Drop the name once no event of it is left.
    auto it = named.byName.find(name);
    if (it != named.byName.end() && it->second.expired()) named.byName.erase(it);
}

void CEvent::Set() {
    try {
        std::lock_guard<std::mutex> guard(m_state->mutex);
        m_state->signalled = true;
        m_state->cond.notify_all();
        m_state->waiters.WakeAll();
    } catch (const std::system_error& e) {
        throw CWin32Exception("CEvent::Set()", static_cast<uint32_t>(e.code().value()));
    }
}

void CEvent::Reset() {
    try {
        std::lock_guard<std::mutex> guard(m_state->mutex);
        m_state->signalled = false;
    } catch (const std::system_error& e) {
        throw CWin32Exception("CEvent::Reset()", static_cast<uint32_t>(e.code().value()));
    }
}

bool CEvent::Wait(uint32_t timeoutMs) {
    try {
        SEventState& s = *m_state;
        std::unique_lock<std::mutex> lock(s.mutex);
        // A zero wait only tests: a condition wait with no time left still
        // sleeps in the kernel for the timer slack.
        if (timeoutMs == 0) return s.ConsumeLocked();
        auto isSet = [&s] { return s.signalled; };
        if (timeoutMs == kInfinite) {
            s.cond.wait(lock, isSet);
        } else if (!s.cond.wait_for(lock, std::chrono::milliseconds(timeoutMs), isSet)) {
            return false;
        }
        return s.ConsumeLocked();
    } catch (const std::system_error& e) {
        throw CWin32Exception("CEvent::Wait() - WaitForSingleObject",
                              static_cast<uint32_t>(e.code().value()));
    }
}

uint32_t WaitForMultipleEvents(CEvent* const* events, uint32_t count, uint32_t timeoutMs,
                               uint32_t* error) {
    if (!events || count == 0 || count > kMaxWaitObjects) {
        if (error) *error = EINVAL;
        return kWaitFailed;
    }
    for (uint32_t i = 0; i < count; ++i) {
        if (!events[i]) {
            if (error) *error = EINVAL;
            return kWaitFailed;
        }
    }
    // Most waits find an event already set: answer those without a waiter.
    for (uint32_t i = 0; i < count; ++i) {
        SEventState& s = *events[i]->SharedState();
        std::lock_guard<std::mutex> guard(s.mutex);
        if (s.ConsumeLocked()) return kWaitObject0 + i;
    }
    if (timeoutMs == 0) return kWaitTimeout;

    // A notification left over from an earlier wait only costs one extra
    // round of checks, so the waiter is not drained first.
    detail::CWaiter* waiter = detail::CWaiter::ForThisThread(error);
    if (!waiter) return kWaitFailed;

    // Hold the states, so a wait never outlives what it is registered on.
    std::shared_ptr<SEventState> states[kMaxWaitObjects];
    detail::CWaitRegistration registrations[kMaxWaitObjects];
    for (uint32_t i = 0; i < count; ++i) {
        states[i] = events[i]->SharedState();
        std::lock_guard<std::mutex> guard(states[i]->mutex);
        if (states[i]->ConsumeLocked()) return kWaitObject0 + i;
        registrations[i].Register(waiter, states[i]->mutex, states[i]->waiters);
    }

    detail::CDeadline deadline(timeoutMs);
    for (;;) {
        pollfd wake{waiter->Descriptor(), POLLIN, 0};
        int r = poll(&wake, 1, deadline.RemainingMs());
        if (r < 0 && errno != EINTR) {
            if (error) *error = static_cast<uint32_t>(errno);
            return kWaitFailed;
        }
        waiter->Drain();
        for (uint32_t i = 0; i < count; ++i) {
            std::lock_guard<std::mutex> guard(states[i]->mutex);
            if (states[i]->ConsumeLocked()) return kWaitObject0 + i;
        }
        if (deadline.Passed()) return kWaitTimeout;
    }
}

}  // namespace Win32
}  // namespace Wirekit
