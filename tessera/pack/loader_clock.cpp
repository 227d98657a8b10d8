/*
 * Serves the loader's tick and sleep from the steady clock until another clock is swapped in
 * through one atomic pointer, so a caller on any thread gets either the old clock or the new one.
 */
#include "pack/loader_clock.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace {

class CSteadyClock final : public ILoaderClock {
public:
    uint32_t NowMs() override {
        const auto now = std::chrono::steady_clock::now().time_since_epoch();
        return static_cast<uint32_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
    }
    void SleepMs(uint32_t milliseconds) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    }
};

CSteadyClock g_steadyClock;
std::atomic<ILoaderClock*> g_clock{&g_steadyClock};

}  // namespace

ILoaderClock& LoaderClock() { return *g_clock.load(std::memory_order_acquire); }

ILoaderClock* SetLoaderClock(ILoaderClock* clock) {
    // Null is replaced here, so LoaderClock can dereference the pointer unchecked.
    return g_clock.exchange(clock != nullptr ? clock : &g_steadyClock, std::memory_order_acq_rel);
}
