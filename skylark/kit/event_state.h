#pragma once

// Internal to the kit: the shared state behind a CEvent, so that waits made
// elsewhere in the kit (the readiness source) can wait on an event too.

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "kit/waiter.h"

namespace Wirekit {
namespace Win32 {
namespace detail {

struct SEventState {
    std::mutex mutex;
    std::condition_variable cond;  // single-event waits
    CWakeList waiters;             // multi-object waits
    bool signalled = false;
    bool manualReset = true;
    std::string name;  // empty when unnamed

    // REQUIRES: mutex held. True when set; clears an auto-reset event.
    bool ConsumeLocked() {
        if (!signalled) return false;
        if (!manualReset) signalled = false;
        return true;
    }
};

}  // namespace detail
}  // namespace Win32
}  // namespace Wirekit
