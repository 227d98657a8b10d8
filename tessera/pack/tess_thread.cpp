#include "pack/tess_thread.h"

#include <chrono>
#include <thread>

namespace {

// The start waits for the body in steps of 5 ms: one wait and up to 1,000 more.
constexpr int kStartWaitMs = 5;
constexpr int kStartExtraWaits = 1000;

}  // namespace

bool CTessThread::Start() {
    std::lock_guard<std::mutex> start(m_startLock);
    if (IsRunning()) return true;
    uint32_t epoch = 0;
    {
        std::lock_guard<std::mutex> flags(m_flagsLock);
        epoch = ++m_epoch;
    }
    try {
        std::thread(&CTessThread::ThreadRoutine, this, epoch).detach();
    } catch (...) {
        return false;
    }
    for (int wait = 0; wait <= kStartExtraWaits; ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kStartWaitMs));
        // A body that already ran and ended (a short queue) counts as started.
        if (m_startedEpoch.load(std::memory_order_acquire) == epoch) return true;
    }
    return false;
}

void CTessThread::ThreadRoutine(CTessThread* self, uint32_t epoch) {
    {
        std::lock_guard<std::mutex> flags(self->m_flagsLock);
        if (epoch != self->m_epoch) return;  // a later start owns the object now
        self->m_finished.store(0, std::memory_order_release);
        self->m_running.store(1, std::memory_order_release);
        self->m_startedEpoch.store(epoch, std::memory_order_release);
    }
    bool threw = false;
    try {
        self->Run();
    } catch (...) {
        threw = true;
    }
    // A body that throws must not leave the object marked as running, or no
    // later start would ever serve what is queued. The hook runs after the
    // flags are cleared, so it may start the next body itself.
    self->Finish(epoch);
    if (threw) self->OnException();
}

void CTessThread::MarkEnding() { m_running.store(0, std::memory_order_release); }

void CTessThread::Finish(uint32_t epoch) {
    std::lock_guard<std::mutex> flags(m_flagsLock);
    if (epoch != m_epoch) return;
    m_finished.store(1, std::memory_order_release);
    m_running.store(0, std::memory_order_release);
}
