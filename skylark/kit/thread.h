#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

namespace Wirekit {
namespace Win32 {

// A thread that runs Run of this object. Started at most once per object; the
// destructor lets a still running thread go on without waiting for it, so the
// owner must end and Wait for it before destroying what Run uses.
class CThread {
public:
    CThread();
    virtual ~CThread();

    CThread(const CThread&) = delete;
    CThread& operator=(const CThread&) = delete;

    // The thread's body; an exception escaping it ends the thread with 0.
    virtual uint32_t Run() = 0;

    // Raises CException("CThread::Start()", "Thread already running - you can
    // only call Start() once!") on a second call, also after the thread ended;
    // CWin32Exception("CThread::Start() - _beginthreadex", errno) when no
    // thread can be made.
    void Start();

    // True when the thread has ended or was never started, false on timeout.
    bool Wait(uint32_t timeoutMs);
    // Waits without limit; raises CException("CThread::Wait()", "Unexpected
    // timeout on infinite wait") if that wait ever times out.
    void Wait();

    // REQUIRES: the thread has ended (Wait returned true).
    uint32_t GetExitCode() const;

private:
    struct SState;
    static void Entry(CThread* self, std::shared_ptr<SState> state);

    mutable std::mutex m_handleLock;  // guards m_state and m_thread (join, detach)
    std::shared_ptr<SState> m_state;  // null while not started
    std::thread m_thread;
};

}  // namespace Win32
}  // namespace Wirekit
