#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

// A thread object: Start runs Run on a thread of its own, detached, and
// waits until it runs. One thread at a time runs a given object's body.
class CTessThread {
public:
    CTessThread() = default;
    virtual ~CTessThread() = default;
    CTessThread(const CTessThread&) = delete;
    CTessThread& operator=(const CTessThread&) = delete;

    // True once the body runs (at once when it already does); false when no
    // thread could be made or it did not come up within about 5 seconds.
    bool Start();

    bool IsRunning() const { return m_running.load(std::memory_order_acquire) != 0; }
    bool IsFinished() const { return m_finished.load(std::memory_order_acquire) != 0; }

protected:
    virtual void Run() = 0;
    // Called on the thread when Run has thrown, once the flags are cleared.
    virtual void OnException() {}

    // For a body that decides to end: clears the running flag now, under the
    // caller's own lock, so that a poster who finds it clear starts a new
    // thread rather than counting on this one. REQUIRES: called from Run.
    void MarkEnding();

private:
    static void ThreadRoutine(CTessThread* self, uint32_t epoch);
    void Finish(uint32_t epoch);

    std::atomic<int32_t> m_running{0};
    std::atomic<int32_t> m_finished{0};
    // Which start the flags belong to: a body that is still unwinding after
    // MarkEnding never clears the flags of the thread started after it.
    uint32_t m_epoch = 0;
    std::atomic<uint32_t> m_startedEpoch{0};  // the last start whose body came up
    std::mutex m_flagsLock;                   // guards m_epoch and flag changes against it
    std::mutex m_startLock;                   // one Start at a time
};
