#pragma once

#include <cstdint>
#include <memory>

namespace Wirekit {
namespace Win32 {

// Wait results, as the engine compares them.
constexpr uint32_t kWaitObject0 = 0;  // + index of the object that ended the wait
constexpr uint32_t kWaitTimeout = 258;
constexpr uint32_t kWaitFailed = 0xFFFFFFFFu;
constexpr uint32_t kInfinite = 0xFFFFFFFFu;  // timeout: no limit

namespace detail {
struct SEventState;
}

// An event: a flag with a mutex and a condition variable. A manual-reset event
// stays set until Reset; an auto-reset one is cleared by the wait it ends.
// Set, Reset and the waits are thread-safe and may be called from any thread.
class CEvent {
public:
    // securityAttributes is accepted and ignored. A non-null name shares one
    // event between every CEvent of the process made with that name (the
    // later ones keep the first one's reset mode and state). Raises
    // CWin32Exception("CEvent::Create()", errno) when the event cannot be made.
    CEvent(const void* securityAttributes, bool manualReset, bool initialState, const char* name);
    virtual ~CEvent();

    CEvent(const CEvent&) = delete;
    CEvent& operator=(const CEvent&) = delete;

    void Set();    // raises CWin32Exception("CEvent::Set()", errno) on failure
    void Reset();  // raises CWin32Exception("CEvent::Reset()", errno) on failure

    // True when set (consuming it if auto-reset), false after timeoutMs.
    // 0 tests the state without blocking; kInfinite waits without limit.
    // Raises CWin32Exception("CEvent::Wait() - WaitForSingleObject", errno).
    bool Wait(uint32_t timeoutMs);

    // The kit's own waits hold the state while they wait on it.
    const std::shared_ptr<detail::SEventState>& SharedState() const { return m_state; }

private:
    void Create(bool manualReset, bool initialState, const char* name);
    std::shared_ptr<detail::SEventState> m_state;
};

// Waits until any of count events is set or timeoutMs passes. Returns
// kWaitObject0 + the lowest index of a set event (consuming it if auto-reset),
// kWaitTimeout, or kWaitFailed with *error (when given) set to an errno value.
uint32_t WaitForMultipleEvents(CEvent* const* events, uint32_t count, uint32_t timeoutMs,
                               uint32_t* error = nullptr);

}  // namespace Win32
}  // namespace Wirekit
