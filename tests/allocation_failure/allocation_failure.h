#pragma once

// Allocation failure injection for the test binaries. Linking this in
// replaces the global operator new and delete family and hooks the memory
// service, so that one chosen allocation of the calling thread fails: new
// throws std::bad_alloc (nothrow new gives null) and _Malloc, _CreateBuffer
// and buffer growth give null. The binary's own calls of malloc, calloc and
// realloc (the library code compiled into it) count too, through the
// linker's --wrap. Other threads are never touched, so a background worker
// cannot shift the count.

#include <functional>

namespace allocfail {

// While it lives, the n-th allocation of this thread (1 = the next) fails;
// with andEveryLater, every allocation after it fails too, as when memory
// stays short.
class CFailAt {
public:
    explicit CFailAt(long n, bool andEveryLater = false);
    ~CFailAt() { End(); }
    CFailAt(const CFailAt&) = delete;
    CFailAt& operator=(const CFailAt&) = delete;

    // Stops counting; true when the chosen allocation was reached and failed.
    bool End();

private:
    bool m_armed = true;
    bool m_failed = false;
};

// Allocations made by this thread so far (both heaps).
long AllocationCount();

// Runs step(n) for n = 1, 2, ... , each time with a CFailAt(n) armed inside
// it, until a run no longer reaches its n-th allocation. step receives the
// armed seam and ends it itself before checking what it got. Returns the
// number of runs in which an allocation failed (0 means the seam is not
// linked in or step allocates nothing).
long WalkEveryAllocation(const std::function<void(CFailAt& armed)>& step);
// The same, calling prepare() before each run is armed (to make the object
// the run works on, say).
long WalkEveryAllocation(const std::function<void()>& prepare,
                         const std::function<void(CFailAt& armed)>& step);
// The same with memory that stays short: from the n-th allocation of a run on,
// every allocation of that run fails.
long WalkEveryAllocationFailingFrom(const std::function<void(CFailAt& armed)>& step);
long WalkEveryAllocationFailingFrom(const std::function<void()>& prepare,
                                    const std::function<void(CFailAt& armed)>& step);

// True when this build can report leaks on demand (AddressSanitizer).
bool CanCheckLeaks();
// Number of blocks leaked so far by the whole process, as LeakSanitizer sees
// them; 0 where it cannot tell.
int LeakCheck();

}  // namespace allocfail
