#include "kit/readiness_source.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "kit/event.h"
#include "kit/event_state.h"
#include "kit/socket_errors.h"

namespace Wirekit {
namespace Win32 {
namespace detail {

namespace {
constexpr short kReadable = POLLIN | POLLRDHUP;
constexpr short kAnyReadiness = POLLIN | POLLRDHUP | POLLHUP | POLLERR | POLLNVAL;
}  // namespace

uint32_t CReadinessSource::Select(SocketHandle s, uint32_t eventMask) {
    m_socket = LookupSocket(s);
    if (!m_socket) return kErrorNotSocket;
    m_mask = eventMask;
    std::lock_guard<std::mutex> guard(m_mutex);
    m_connectPending = (eventMask & kNetworkConnect) != 0;
    return 0;
}

void CReadinessSource::Close() {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_closed = true;
    m_waiters.WakeAll();
}

CReadinessSource::EState CReadinessSource::Check() {
    bool ended;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (m_closed) return EState::kClosed;
        if (m_connectPending) return EState::kReady;
        ended = m_streamEnded;
    }
    std::lock_guard<std::mutex> guard(m_socket->mutex);
    if (m_socket->closed) return EState::kClosed;
    return ended ? EState::kEnded : EState::kQuiet;
}

uint32_t CReadinessSource::WaitAny(CReadinessSource* source, bool watchSocket,
                                   const std::shared_ptr<SEventState>* wakeOn, uint32_t wakeCount,
                                   uint32_t timeoutMs) {
    if (wakeCount > kMaxWakeEvents || (source && !source->m_socket)) return kWaitFailed;
    CWaiter* waiter = CWaiter::ForThisThread(nullptr);
    if (!waiter) return kWaitFailed;

    // Register before the first check, so no close or Set between a check and
    // the poll goes unnoticed.
    CWaitRegistration onSource, onSocket, onEvents[kMaxWakeEvents];
    if (source) {
        {
            std::lock_guard<std::mutex> guard(source->m_mutex);
            onSource.Register(waiter, source->m_mutex, source->m_waiters);
        }
        std::lock_guard<std::mutex> guard(source->m_socket->mutex);
        onSocket.Register(waiter, source->m_socket->mutex, source->m_socket->waiters);
    }
    for (uint32_t i = 0; i < wakeCount; ++i) {
        std::lock_guard<std::mutex> guard(wakeOn[i]->mutex);
        onEvents[i].Register(waiter, wakeOn[i]->mutex, wakeOn[i]->waiters);
    }

    CDeadline deadline(timeoutMs);
    for (;;) {
        int fd = -1;
        if (source) {
            switch (source->Check()) {
                case EState::kReady:
                    return kWaitObject0;
                case EState::kClosed:
                    return kWaitFailed;
                case EState::kQuiet:
                    fd = watchSocket ? source->m_socket->fd : -1;
                    break;
                case EState::kEnded:
                    break;
            }
        }
        for (uint32_t i = 0; i < wakeCount; ++i) {
            std::lock_guard<std::mutex> guard(wakeOn[i]->mutex);
            if (wakeOn[i]->signalled) return kWaitObject0 + 1 + i;
        }
        // A negative descriptor is skipped by poll: once the close was
        // reported the socket's lasting readiness must not spin the wait, and
        // a wait for room leaves the socket's bytes where they are.
        pollfd fds[2] = {{fd, kReadable, 0}, {waiter->Descriptor(), POLLIN, 0}};
        int r = poll(fds, 2, deadline.RemainingMs());
        if (r < 0) {
            if (errno == EINTR) continue;
            return kWaitFailed;
        }
        if (fds[1].revents) {
            waiter->Drain();
            continue;  // re-check what woke us
        }
        if (fds[0].revents & kAnyReadiness) return kWaitObject0;
        if (deadline.Passed()) return kWaitTimeout;
    }
}

bool CReadinessSource::ReadableNow() {
    if (!m_socket) return false;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (m_closed || m_streamEnded) return false;
    }
    // poll reads the socket's state without the kernel's socket lock, which a
    // receive takes and a send on another thread holds while it transmits.
    // The descriptor stays open while this source holds its record.
    pollfd p{m_socket->fd, kReadable, 0};
    return poll(&p, 1, 0) > 0 && (p.revents & kAnyReadiness);
}

uint32_t CReadinessSource::Enum(SNetworkEvents* out) {
    std::memset(out, 0, sizeof *out);
    if (!m_socket) return kErrorNotSocket;
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_closed) return kErrorNotSocket;
    {
        std::lock_guard<std::mutex> socketGuard(m_socket->mutex);
        if (m_socket->closed) return kErrorNotSocket;
    }
    if (m_connectPending) {
        m_connectPending = false;
        out->events |= kNetworkConnect;
        out->errorCode[kNetworkConnectBit] = 0;
    }
    if (m_streamEnded) return 0;

    pollfd p{m_socket->fd, kReadable, 0};
    if (poll(&p, 1, 0) <= 0 || !(p.revents & kAnyReadiness)) return 0;
    int unread = 0;
    if (ioctl(m_socket->fd, FIONREAD, &unread) != 0) unread = 0;
    if (unread > 0) {
        // Bytes first: the close is reported only once every byte was read.
        if (m_mask & kNetworkRead) {
            out->events |= kNetworkRead;
            out->errorCode[kNetworkReadBit] = 0;
        }
        return 0;
    }
    // Readable with nothing to read: the peer ended the stream, or the
    // connection failed (the pending error says how).
    int soError = 0;
    socklen_t len = sizeof soError;
    if (getsockopt(m_socket->fd, SOL_SOCKET, SO_ERROR, &soError, &len) != 0) soError = errno;
    m_streamEnded = true;
    if (m_mask & kNetworkClose) {
        out->events |= kNetworkClose;
        out->errorCode[kNetworkCloseBit] = SocketErrorFromErrno(soError);
    }
    return 0;
}

}  // namespace detail
}  // namespace Win32
}  // namespace Wirekit
