// Threads and events: start once, waits with and without limit, manual and
// auto reset, and the wait for the first of several events.

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include "kit/error_text.h"
#include "kit/event.h"
#include "kit/exception.h"
#include "kit/manual_reset_event.h"
#include "kit/thread.h"
#include "kit/win32_exception.h"

using namespace Wirekit::Win32;

namespace {

// Runs until its gate is set, then returns 7 (or throws, if asked to).
class GatedThread : public CThread {
public:
    explicit GatedThread(bool throws = false) : m_throws(throws) {}
    // Run uses the gate and the flag, so the thread has to end before they are destroyed. Opening
    // the gate first keeps the wait from hanging when a test left it closed, and a thread that was
    // never started counts as ended.
    ~GatedThread() override {
        m_gate.Set();
        Wait();
    }
    uint32_t Run() override {
        m_gate.Wait(kInfinite);
        if (m_throws) throw CException("GatedThread::Run()", "asked to throw");
        return 7;
    }
    // Starts clear and resets only by hand, so once a test has set it the gate stays open, and the
    // destructor may set it again.
    CManualResetEvent m_gate{false};

private:
    bool m_throws;
};

const char* kStartTwice = "Thread already running - you can only call Start() once!";

TEST(Thread, NeverStartedCountsAsEnded) {
    GatedThread t;
    EXPECT_TRUE(t.Wait(0));
    // A wait without limit has to return at once here, or destroying a thread that was never
    // started would hang.
    EXPECT_TRUE(t.Wait(kInfinite));
    t.Wait();
}

TEST(Thread, WaitTimesOutWhileRunningAndSucceedsOnceEnded) {
    GatedThread t;
    t.Start();
    // The gate is still closed, so both timeouts are certain however fast the thread starts.
    EXPECT_FALSE(t.Wait(0));
    EXPECT_FALSE(t.Wait(10));
    t.m_gate.Set();
    t.Wait();
    EXPECT_TRUE(t.Wait(0));
    EXPECT_EQ(t.GetExitCode(), 7u);
}

TEST(Thread, SecondStartFailsAlsoAfterTheThreadEnded) {
    GatedThread t;
    t.Start();
    // The first pass finds the thread parked at its gate, the second finds it ended; a finished
    // thread cannot be started again either. ADD_FAILURE() does not leave the test, so both passes
    // run.
    for (bool ended : {false, true}) {
        if (ended) {
            t.m_gate.Set();
            t.Wait();
        }
        try {
            t.Start();
            ADD_FAILURE() << "second start accepted, ended=" << ended;
        } catch (const CException& e) {
            EXPECT_EQ(e.GetWhere(), "CThread::Start()") << "ended=" << ended;
            EXPECT_EQ(e.GetMessage(), kStartTwice) << "ended=" << ended;
        }
    }
}

TEST(Thread, AnExceptionEscapingRunEndsTheThreadWithZero) {
    GatedThread t(true);
    t.Start();
    t.m_gate.Set();
    t.Wait();
    // The exception must not bring down the process. The code 0 replaces the 7 that Run would have
    // returned, and looks the same as a Run that returned 0.
    EXPECT_EQ(t.GetExitCode(), 0u);
}

// Waits for itself without limit from inside Run.
class SelfWaitingThread : public CThread {
public:
    // The exception is caught here because one that leaves Run ends the thread without a trace of
    // its text. The strings may be read only after another thread has waited for this one.
    uint32_t Run() override {
        try {
            Wait();
        } catch (const CWin32Exception& e) {
            where = e.GetWhere();
            message = e.GetMessage();
        }
        return 0;
    }
    std::string where, message;
};

TEST(Thread, WaitingForItselfWithoutLimitFailsInsteadOfHanging) {
    SelfWaitingThread t;
    t.Start();
    // This wait comes from a different thread, so it is allowed. It is also needed before t goes
    // away, as this class has no destructor that waits.
    t.Wait();
    EXPECT_EQ(t.where, "CThread::Wait() - WaitForSingleObject");
    EXPECT_EQ(t.message, GetErrorText(EDEADLK));
}

TEST(Event, StatesAndResetModes) {
    struct Case {
        const char* name;
        bool manual, initial;
        bool first, second;  // Wait(0) twice
    } cases[] = {
        {"manual, clear", true, false, false, false},
        {"manual, set", true, true, true, true},
        {"auto, clear", false, false, false, false},
        {"auto, set", false, true, true, false},
    };
    for (const Case& c : cases) {
        CEvent e(nullptr, c.manual, c.initial, nullptr);
        EXPECT_EQ(e.Wait(0), c.first) << c.name;
        // The second wait tells the modes apart: a successful wait clears an auto-reset event,
        // while a manual one stays set.
        EXPECT_EQ(e.Wait(0), c.second) << c.name;
        e.Set();
        EXPECT_TRUE(e.Wait(10)) << c.name;
        // Matters for the manual events, which are still set after the wait above; the auto-reset
        // ones were cleared by it.
        e.Reset();
        EXPECT_FALSE(e.Wait(0)) << c.name << " after reset";
    }
}

TEST(Event, SetFromAnotherThreadEndsAnUnlimitedWait) {
    CManualResetEvent e(false);
    std::thread setter([&] { e.Set(); });
    // Either order of the two threads works, because an event set before the wait stays set until
    // someone waits.
    EXPECT_TRUE(e.Wait(kInfinite));
    setter.join();
}

TEST(Event, SameNameIsOneEvent) {
    CEvent a(nullptr, true, false, "kit-test-shared");
    // Asks for auto reset, but the name exists already, so it joins the first event with its
    // manual reset. With auto reset the second wait below would fail.
    CEvent b(nullptr, false, false, "kit-test-shared");
    CEvent other(nullptr, true, false, "kit-test-other");
    a.Set();
    EXPECT_TRUE(b.Wait(0));
    EXPECT_TRUE(b.Wait(0)) << "the first event's reset mode holds";
    EXPECT_FALSE(other.Wait(0));
}

TEST(WaitForMultipleEvents, ReportsTheLowestSetIndex) {
    CManualResetEvent stop(false), connected(false);
    // The position in the array is the priority. With both events set the result is index 0,
    // although connected was set first.
    CEvent* handles[2] = {&stop, &connected};
    EXPECT_EQ(WaitForMultipleEvents(handles, 2, 0), kWaitTimeout);
    EXPECT_EQ(WaitForMultipleEvents(handles, 2, 5), kWaitTimeout);
    connected.Set();
    EXPECT_EQ(WaitForMultipleEvents(handles, 2, kInfinite), kWaitObject0 + 1);
    stop.Set();
    EXPECT_EQ(WaitForMultipleEvents(handles, 2, kInfinite), kWaitObject0);
    uint32_t error = 0;
    // Waiting for no events is an error and not a timeout, and the reason comes back through the
    // last argument.
    EXPECT_EQ(WaitForMultipleEvents(handles, 0, 0, &error), kWaitFailed);
    EXPECT_EQ(error, static_cast<uint32_t>(EINVAL));
}

TEST(WaitForMultipleEvents, ASetFromAnotherThreadEndsTheWaitAndAutoResetIsConsumed) {
    CManualResetEvent stop(false);
    CEvent work(nullptr, false, false, nullptr);
    CEvent* handles[2] = {&stop, &work};
    std::thread setter([&] { work.Set(); });
    EXPECT_EQ(WaitForMultipleEvents(handles, 2, kInfinite), kWaitObject0 + 1);
    setter.join();
    EXPECT_FALSE(work.Wait(0)) << "the wait consumed the auto-reset event";
}

}  // namespace
