#pragma once

#include <cstdint>

// The background loader's sense of time: the millisecond tick and its idle
// sleep. The steady clock serves by default; tests install a clock they can
// advance, so they never wait through the loader's real intervals.
class ILoaderClock {
public:
    // Milliseconds, truncated to 32 bits; differences are taken unsigned.
    virtual uint32_t NowMs() = 0;
    virtual void SleepMs(uint32_t milliseconds) = 0;

protected:
    ~ILoaderClock() = default;
};

// The clock in use. Thread-safe.
ILoaderClock& LoaderClock();
// Installs clock (null: the steady clock again) and returns the one it replaces.
// The installed clock must outlive every use by the loader.
ILoaderClock* SetLoaderClock(ILoaderClock* clock);
