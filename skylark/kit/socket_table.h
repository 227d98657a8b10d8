#pragma once

// Internal to the kit: the table behind SocketHandle, and the waits that end
// when a socket is closed.

#include <cstdint>
#include <memory>
#include <mutex>

#include "kit/socket_calls.h"
#include "kit/waiter.h"

namespace Wirekit {
namespace Win32 {
namespace detail {

// One open socket. The descriptor is closed when the last holder lets go: the
// table until CloseSocket, and every call or readiness source using it.
struct SSocketRecord {
    explicit SSocketRecord(int descriptor) : fd(descriptor) {}
    ~SSocketRecord();
    SSocketRecord(const SSocketRecord&) = delete;
    SSocketRecord& operator=(const SSocketRecord&) = delete;

    const int fd;
    std::mutex mutex;     // guards closed and waiters
    bool closed = false;  // CloseSocket ran: every wait on it ends
    CWakeList waiters;
};

// The record of an open handle, or null (closed, or never made).
std::shared_ptr<SSocketRecord> LookupSocket(SocketHandle s);

}  // namespace detail
}  // namespace Win32
}  // namespace Wirekit
