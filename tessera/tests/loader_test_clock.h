#pragma once

// A loader clock the tests move by hand. Its idle sleep lasts a real
// millisecond, so an idle loader polls quickly but never spins.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>

#include "pack/loader_clock.h"

namespace loadertest {

class CTestClock final : public ILoaderClock {
public:
    uint32_t NowMs() override { return m_now.load(); }
    void SleepMs(uint32_t) override { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }
    void Set(uint32_t now) { m_now.store(now); }

private:
    std::atomic<uint32_t> m_now{1000};
};

// Static, so a loader still sleeping on it at the end of a test never touches a dead object.
inline CTestClock& TestClock() {
    static CTestClock clock;
    return clock;
}

// Installs the test clock for the life of the object.
class CTestClockScope {
public:
    CTestClockScope() {
        TestClock().Set(1000);
        SetLoaderClock(&TestClock());
    }
    ~CTestClockScope() { SetLoaderClock(nullptr); }
};

// Polls done until it holds or about 10 seconds have passed.
inline bool WaitFor(const std::function<bool()>& done) {
    for (int i = 0; i < 10000; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
}

}  // namespace loadertest
