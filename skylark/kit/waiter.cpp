/*
 * Lets one thread end another's sleep in poll, and keeps the time for such sleeps. Each thread has
 * one eventfd waiter; a registration links it into a list for the length of a wait, and WakeAll
 * writes to the eventfd of each waiter listed. The list does no locking itself, so its users must
 * hold the mutex that guards it.
 */
#include "kit/waiter.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <limits>

#include "kit/event.h"

namespace Wirekit {
namespace Win32 {
namespace detail {

namespace {
thread_local CWaiter t_waiter;
}

CWaiter::CWaiter() : m_fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

CWaiter::~CWaiter() {
    if (m_fd >= 0) close(m_fd);
}

CWaiter* CWaiter::ForThisThread(uint32_t* error) {
    // Tries again when the constructor got no eventfd, so a passing shortage of descriptors does
    // not end the thread's waits for good.
    if (t_waiter.m_fd < 0) t_waiter.m_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (t_waiter.m_fd < 0) {
        if (error) *error = static_cast<uint32_t>(errno);
        return nullptr;
    }
    return &t_waiter;
}

void CWaiter::Notify() const {
    uint64_t one = 1;
    // A full counter already means "notified"; nothing else can fail here.
    ssize_t r = write(m_fd, &one, sizeof one);
    (void)r;
}

void CWaiter::Drain() const {
    uint64_t count;
    ssize_t r = read(m_fd, &count, sizeof count);
    (void)r;
}

void CWakeList::Add(SWaitNode* node) {
    node->prev = nullptr;
    node->next = m_head;
    if (m_head) m_head->prev = node;
    m_head = node;
}

void CWakeList::Remove(SWaitNode* node) {
    if (node->prev) node->prev->next = node->next;
    else if (m_head == node) m_head = node->next;
    if (node->next) node->next->prev = node->prev;
    node->prev = node->next = nullptr;
}

void CWakeList::WakeAll() const {
    for (SWaitNode* n = m_head; n; n = n->next) n->waiter->Notify();
}

CWaitRegistration::~CWaitRegistration() {
    if (!m_list) return;
    // Locks the mutex itself, so the thread must have released it by now; Register, in contrast,
    // relies on the caller holding it.
    std::lock_guard<std::mutex> guard(*m_mutex);
    m_list->Remove(&m_node);
}

void CWaitRegistration::Register(CWaiter* waiter, std::mutex& mutex, CWakeList& list) {
    m_node.waiter = waiter;
    m_mutex = &mutex;
    m_list = &list;
    list.Add(&m_node);
}

namespace {
int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
}  // namespace

CDeadline::CDeadline(uint32_t timeoutMs)
    : m_infinite(timeoutMs == kInfinite),
      m_endNs(NowNs() + static_cast<int64_t>(timeoutMs) * 1000000) {}

int CDeadline::RemainingMs() const {
    if (m_infinite) return -1;
    int64_t left = m_endNs - NowNs();
    if (left <= 0) return 0;
    // Round up so a poll never ends just before the deadline and spins.
    int64_t ms = (left + 999999) / 1000000;
    // With 1200000 ns left, ms is 2. Very long timeouts exceed an int and are cut, so a poll may
    // end before the deadline and callers must check it.
    if (ms > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
    return static_cast<int>(ms);
}

}  // namespace detail
}  // namespace Win32
}  // namespace Wirekit
