/*
 * Builds blocking socket calls on non-blocking descriptors. A call looks its handle up in a
 * process-wide table, holds the shared record while it works, and sleeps in poll on both the
 * descriptor and its thread's waiter when it cannot go on. CloseSocket takes the record out of the
 * table, marks it closed and wakes those waiters, which ends the sleeping calls. The table mutex
 * and a record's mutex are not held together here.
 */
#include "kit/socket_calls.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <unordered_map>

#include "kit/event.h"
#include "kit/socket_errors.h"
#include "kit/socket_table.h"

namespace Wirekit {
namespace Win32 {

namespace detail {

namespace {

// The open sockets by handle. Handles count up and are never handed out twice
// while one is open; 0 and kInvalidSocket are never handed out.
struct SSocketTable {
    std::mutex mutex;
    std::unordered_map<SocketHandle, std::shared_ptr<SSocketRecord>> open;
    SocketHandle next = 1;
};

SSocketTable& Table() {
    static SSocketTable* table = new SSocketTable;  // never destroyed: sockets may outlive statics
    return *table;
}

}  // namespace

SSocketRecord::~SSocketRecord() {
    // The last holder is gone: nothing can use the descriptor number any more.
    if (fd >= 0) close(fd);
}

// The returned shared pointer keeps the record and its descriptor alive after the table lock is
// released, so a close meanwhile cannot free the descriptor number under the caller.
std::shared_ptr<SSocketRecord> LookupSocket(SocketHandle s) {
    SSocketTable& table = Table();
    std::lock_guard<std::mutex> guard(table.mutex);
    auto it = table.open.find(s);
    if (it == table.open.end()) return nullptr;
    return it->second;
}

}  // namespace detail

namespace {

using detail::SSocketRecord;

enum class EReady { kReady, kTimeout, kClosed, kFailed };

// Waits for events on the socket's descriptor, for the socket's close, or for
// the timeout. *error is set (a socket error number) when the wait failed.
EReady WaitDescriptor(SSocketRecord& socket, short events, uint32_t timeoutMs, uint32_t* error) {
    uint32_t err = 0;
    detail::CWaiter* waiter = detail::CWaiter::ForThisThread(&err);
    if (!waiter) {
        *error = SocketErrorFromErrno(static_cast<int>(err));
        return EReady::kFailed;
    }
    // Declared outside the locked block because its destructor takes socket.mutex again once
    // registered.
    detail::CWaitRegistration registration;
    {
        // Testing closed and registering under one lock leaves no gap: a close is either seen here
        // or finds this waiter in the list and wakes the poll.
        std::lock_guard<std::mutex> guard(socket.mutex);
        if (socket.closed) return EReady::kClosed;
        registration.Register(waiter, socket.mutex, socket.waiters);
    }
    detail::CDeadline deadline(timeoutMs);
    for (;;) {
        pollfd fds[2] = {{socket.fd, events, 0}, {waiter->Descriptor(), POLLIN, 0}};
        int r = poll(fds, 2, deadline.RemainingMs());
        if (r < 0) {
            // The next round recomputes the remaining time, so signals do not stretch the timeout.
            if (errno == EINTR) continue;
            *error = SocketErrorFromErrno(errno);
            return EReady::kFailed;
        }
        // The wake is drained before closed is read, so a close after that read leaves a fresh
        // wake for the next poll. A wake left from an earlier wait costs just one more round. When
        // both descriptors report, the close wins.
        if (fds[1].revents) {
            waiter->Drain();
            std::lock_guard<std::mutex> guard(socket.mutex);
            if (socket.closed) return EReady::kClosed;
        }
        if (fds[0].revents) return EReady::kReady;
        // Even a zero timeout has polled once by now, so readiness is not missed.
        if (deadline.Passed()) return EReady::kTimeout;
    }
}

// The wait of a blocking call until its descriptor is ready again: 0 to go
// on, or the error that ends the call (kErrorInterrupted: the socket closed).
uint32_t WaitToRetry(SSocketRecord& socket, short events) {
    uint32_t err = 0;
    switch (WaitDescriptor(socket, events, kInfinite, &err)) {
        case EReady::kReady:
            return 0;
        case EReady::kClosed:
            return kErrorInterrupted;
        case EReady::kTimeout:
            return kErrorTimedOut;  // not reached: the wait has no limit
        case EReady::kFailed:
            break;
    }
    return err;
}

// A timeout is no error here: it returns 0 with *ready false, so a caller that passes null cannot
// tell it from readiness.
uint32_t WaitSocket(SocketHandle s, short events, uint32_t timeoutMs, bool* ready) {
    if (ready) *ready = false;
    std::shared_ptr<SSocketRecord> socket = detail::LookupSocket(s);
    if (!socket) return kErrorNotSocket;
    uint32_t err = 0;
    switch (WaitDescriptor(*socket, events, timeoutMs, &err)) {
        case EReady::kReady:
            if (ready) *ready = true;
            return 0;
        case EReady::kTimeout:
            return 0;
        case EReady::kClosed:
            return kErrorInterrupted;
        case EReady::kFailed:
            break;
    }
    return err;
}

}  // namespace

uint32_t InetAddr(const char* text) {
    if (!text) return kAddressNone;
    return inet_addr(text);
}

uint16_t HostToNetwork16(uint16_t value) { return htons(value); }

uint32_t CreateStreamSocket(SocketHandle* out) {
    if (!out) return kErrorInvalidArgument;
    *out = kInvalidSocket;
    // Non-blocking underneath: every blocking call of the kit waits in poll,
    // where a close from another thread can end it.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return SocketErrorFromErrno(errno);
    std::shared_ptr<SSocketRecord> record;
    try {
        record = std::make_shared<SSocketRecord>(fd);
    } catch (const std::bad_alloc&) {
        // No record owns the descriptor yet, so it is closed by hand.
        close(fd);
        return SocketErrorFromErrno(ENOBUFS);
    }
    detail::SSocketTable& table = detail::Table();
    std::lock_guard<std::mutex> guard(table.mutex);
    // If next is 0xFFFFFFFF, that is kInvalidSocket, so the search wraps to 0, skips that too and
    // tries 1, going on while the number is in use.
    SocketHandle id = table.next;
    while (id == 0 || id == kInvalidSocket || table.open.count(id)) ++id;
    table.next = id + 1;
    table.open.emplace(id, std::move(record));
    *out = id;
    return 0;
}

uint32_t ConnectSocket(SocketHandle s, const SSocketAddressV4& address) {
    std::shared_ptr<SSocketRecord> socket = detail::LookupSocket(s);
    if (!socket) return kErrorNotSocket;
    sockaddr_in sa{};
    sa.sin_family = address.family;
    sa.sin_port = address.port;
    sa.sin_addr.s_addr = address.address;
    if (connect(socket->fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0) return 0;
    // After EINPROGRESS or EINTR the connection attempt goes on in the background, so both wait
    // for writability instead of calling connect again.
    if (errno != EINPROGRESS && errno != EINTR) return SocketErrorFromErrno(errno);
    if (uint32_t err = WaitToRetry(*socket, POLLOUT)) return err;
    // Writability only says the attempt is over; SO_ERROR holds its outcome, and 0 maps to
    // success.
    int soError = 0;
    socklen_t len = sizeof soError;
    if (getsockopt(socket->fd, SOL_SOCKET, SO_ERROR, &soError, &len) != 0) {
        return SocketErrorFromErrno(errno);
    }
    return SocketErrorFromErrno(soError);
}

uint32_t SetLinger(SocketHandle s, uint16_t onOff, uint16_t seconds) {
    std::shared_ptr<SSocketRecord> socket = detail::LookupSocket(s);
    if (!socket) return kErrorNotSocket;
    linger value{onOff, seconds};
    if (setsockopt(socket->fd, SOL_SOCKET, SO_LINGER, &value, sizeof value) != 0) {
        return SocketErrorFromErrno(errno);
    }
    return 0;
}

uint32_t CloseSocket(SocketHandle s) {
    std::shared_ptr<SSocketRecord> socket;
    {
        // Finding and erasing under one lock means that of two threads closing the same handle,
        // one gets the record and the other kErrorNotSocket.
        detail::SSocketTable& table = detail::Table();
        std::lock_guard<std::mutex> guard(table.mutex);
        auto it = table.open.find(s);
        if (it == table.open.end()) return kErrorNotSocket;
        socket = std::move(it->second);
        table.open.erase(it);
    }
    // Declared after socket, so the mutex is unlocked before that reference is dropped, which may
    // destroy the record.
    std::lock_guard<std::mutex> guard(socket->mutex);
    socket->closed = true;
    socket->waiters.WakeAll();
    // Leaving here drops the table's hold; the descriptor closes now, or when
    // the last call or readiness source using it lets go.
    return 0;
}

namespace {

uint32_t Receive(SocketHandle s, unsigned char* data, uint32_t size, uint32_t* received,
                 bool block) {
    uint32_t ignored = 0;
    if (!received) received = &ignored;
    *received = 0;
    std::shared_ptr<SSocketRecord> socket = detail::LookupSocket(s);
    if (!socket) return kErrorNotSocket;
    for (;;) {
        // After a wait the loop comes back here, because readiness is only a hint: another thread
        // may have taken the bytes first.
        ssize_t r = recv(socket->fd, data, size, MSG_DONTWAIT);
        if (r >= 0) {
            *received = static_cast<uint32_t>(r);
            return 0;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return SocketErrorFromErrno(errno);
        if (!block) return kErrorWouldBlock;
        if (uint32_t err = WaitToRetry(*socket, POLLIN)) return err;
    }
}

}  // namespace

uint32_t ReceiveSocket(SocketHandle s, unsigned char* data, uint32_t size, uint32_t* received) {
    return Receive(s, data, size, received, true);
}

uint32_t ReceiveSocketNoWait(SocketHandle s, unsigned char* data, uint32_t size,
                             uint32_t* received) {
    return Receive(s, data, size, received, false);
}

uint32_t SendSocket(SocketHandle s, const unsigned char* data, uint32_t size, uint32_t* sent) {
    uint32_t ignored = 0;
    if (!sent) sent = &ignored;
    *sent = 0;
    std::shared_ptr<SSocketRecord> socket = detail::LookupSocket(s);
    if (!socket) return kErrorNotSocket;
    // A send may take only part of the data. With size 10 and 4 bytes taken, *sent is 4 and the
    // next send offers 6 bytes from data + 4. A size of 0 returns success without sending.
    while (*sent < size) {
        ssize_t r = send(socket->fd, data + *sent, size - *sent, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (r >= 0) {
            *sent += static_cast<uint32_t>(r);
            continue;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return SocketErrorFromErrno(errno);
        if (uint32_t err = WaitToRetry(*socket, POLLOUT)) return err;
    }
    return 0;
}

uint32_t WaitSocketReadable(SocketHandle s, uint32_t timeoutMs, bool* ready) {
    return WaitSocket(s, POLLIN, timeoutMs, ready);
}

uint32_t WaitSocketWritable(SocketHandle s, uint32_t timeoutMs, bool* ready) {
    return WaitSocket(s, POLLOUT, timeoutMs, ready);
}

}  // namespace Win32
}  // namespace Wirekit
