#pragma once

// Internal to the kit: how a thread waits on several things at once. Each
// thread has one waiter, a non-blocking eventfd that the things it waits on
// poke; the wait polls that descriptor (and a socket's, when it waits on one)
// and then re-checks, under each thing's own mutex, what it waits for.

#include <cstdint>
#include <mutex>

namespace Wirekit {
namespace Win32 {
namespace detail {

class CWaiter {
public:
    // The calling thread's waiter; null (and *error an errno value) when its
    // descriptor cannot be made.
    static CWaiter* ForThisThread(uint32_t* error);

    int Descriptor() const { return m_fd; }
    void Notify() const;  // thread-safe
    void Drain() const;   // forgets notifications so far; a stale one only wakes a wait early

    CWaiter();
    ~CWaiter();
    CWaiter(const CWaiter&) = delete;
    CWaiter& operator=(const CWaiter&) = delete;

private:
    int m_fd;
};

struct SWaitNode {
    CWaiter* waiter = nullptr;
    SWaitNode* prev = nullptr;
    SWaitNode* next = nullptr;
};

// The waiters registered on one thing. Every member function REQUIRES the
// thing's mutex held.
class CWakeList {
public:
    void Add(SWaitNode* node);
    void Remove(SWaitNode* node);
    void WakeAll() const;

private:
    SWaitNode* m_head = nullptr;
};

// One registration of the calling thread's waiter on a thing; removed (under
// the thing's mutex) when it goes out of scope. The thing must outlive it.
class CWaitRegistration {
public:
    CWaitRegistration() = default;
    ~CWaitRegistration();
    CWaitRegistration(const CWaitRegistration&) = delete;
    CWaitRegistration& operator=(const CWaitRegistration&) = delete;

    // REQUIRES: mutex held by the caller; at most once per object.
    void Register(CWaiter* waiter, std::mutex& mutex, CWakeList& list);

private:
    SWaitNode m_node;
    std::mutex* m_mutex = nullptr;
    CWakeList* m_list = nullptr;
};

// A wait's end time in the steady clock; kInfinite (event.h) never ends.
class CDeadline {
public:
    explicit CDeadline(uint32_t timeoutMs);
    // Milliseconds left for poll: -1 without limit, 0 when passed.
    int RemainingMs() const;
    bool Passed() const { return RemainingMs() == 0; }

private:
    bool m_infinite;
    int64_t m_endNs;
};

}  // namespace detail
}  // namespace Win32
}  // namespace Wirekit
