#include "kit/thread.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <system_error>

#include "kit/event.h"
#include "kit/exception.h"
#include "kit/win32_exception.h"

namespace Wirekit {
namespace Win32 {

// What the thread shares with its owner. The thread holds it too, so marking
// the end never touches the object, which its owner may destroy at once.
struct CThread::SState {
    std::mutex mutex;
    std::condition_variable ended;
    bool hasEnded = false;
    uint32_t exitCode = 0;
    std::thread::id id;
};

void CThread::Entry(CThread* self, std::shared_ptr<SState> state) {
    uint32_t code = 0;
    if (self) {
        try {
            code = self->Run();
        } catch (...) {
            code = 0;  // an escaping exception ends the thread quietly
        }
    }
    {
        std::lock_guard<std::mutex> guard(state->mutex);
        state->exitCode = code;
        state->hasEnded = true;
    }
    state->ended.notify_all();
}

CThread::CThread() = default;

CThread::~CThread() {
    std::lock_guard<std::mutex> guard(m_handleLock);
    // Closing the handle does not wait for the thread.
    if (m_thread.joinable()) m_thread.detach();
}

void CThread::Start() {
    std::lock_guard<std::mutex> guard(m_handleLock);
    if (m_state) {
        throw CException("CThread::Start()",
                         "Thread already running - you can only call Start() once!");
    }
    std::shared_ptr<SState> state;
    try {
        state = std::make_shared<SState>();
        m_thread = std::thread(Entry, this, state);
        state->id = m_thread.get_id();
    } catch (const std::system_error& e) {
        throw CWin32Exception("CThread::Start() - _beginthreadex",
                              static_cast<uint32_t>(e.code().value()));
    } catch (const std::bad_alloc&) {
        throw CWin32Exception("CThread::Start() - _beginthreadex", ENOMEM);
    }
    m_state = std::move(state);
}

bool CThread::Wait(uint32_t timeoutMs) {
    std::shared_ptr<SState> state;
    {
        std::lock_guard<std::mutex> guard(m_handleLock);
        state = m_state;
    }
    if (!state) return true;
    {
        std::unique_lock<std::mutex> lock(state->mutex);
        auto hasEnded = [&state] { return state->hasEnded; };
        if (timeoutMs == 0) {
            if (!state->hasEnded) return false;  // a zero wait only tests, it never sleeps
        } else if (timeoutMs == kInfinite) {
            // The thread waiting for its own end would never return.
            if (std::this_thread::get_id() == state->id && !state->hasEnded) {
                throw CWin32Exception("CThread::Wait() - WaitForSingleObject", EDEADLK);
            }
            state->ended.wait(lock, hasEnded);
        } else if (!state->ended.wait_for(lock, std::chrono::milliseconds(timeoutMs), hasEnded)) {
            return false;
        }
    }
    // Ended: reap the thread, so nothing of it is left running on return.
    std::lock_guard<std::mutex> guard(m_handleLock);
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id()) m_thread.join();
    return true;
}

void CThread::Wait() {
    if (!Wait(kInfinite))
        throw CException("CThread::Wait()", "Unexpected timeout on infinite wait");
}

uint32_t CThread::GetExitCode() const {
    std::lock_guard<std::mutex> guard(m_handleLock);
    if (!m_state) return 0;
    std::lock_guard<std::mutex> stateGuard(m_state->mutex);
    return m_state->exitCode;
}

}  // namespace Win32
}  // namespace Wirekit
