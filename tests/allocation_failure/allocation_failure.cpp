#include "allocation_failure.h"

#include <cstddef>
#include <cstdlib>
#include <new>

#include "heapwell_seam.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TS_HAVE_LSAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define TS_HAVE_LSAN 1
#endif
#ifdef TS_HAVE_LSAN
#include <sanitizer/lsan_interface.h>
#endif

namespace {

// Trivial thread-locals: reached from operator new before anything else of
// the thread exists, so they must need no construction.
thread_local long t_countdown = 0;  // 0: not armed
thread_local long t_allocations = 0;
thread_local bool t_failed = false;
thread_local bool t_failEveryLater = false;
// Set when the memory service's hook counted an allocation it then makes
// with the C heap: that call is the same allocation, not another one.
thread_local bool t_countedByHook = false;

// Counts one allocation of this thread; true when it is the one to fail.
bool FailThisOne() {
    ++t_allocations;
    if (t_countdown == 0) return false;
    if (t_failed && t_failEveryLater) return true;
    if (--t_countdown != 0) return false;
    t_failed = true;
    if (t_failEveryLater) t_countdown = 1;  // stays armed
    return true;
}

// A C heap call: counted unless the memory service's hook already counted it.
bool FailThisCall() {
    if (!t_countedByHook) return FailThisOne();
    t_countedByHook = false;
    return false;
}

bool HookRefuses() {
    if (FailThisOne()) return true;
    t_countedByHook = true;
    return false;
}

}  // namespace

// The C heap as the library code linked into the test binary calls it: the
// binary is linked with --wrap for these three, so its own calls land here.
extern "C" {
void* __real_malloc(std::size_t size);
void* __real_calloc(std::size_t count, std::size_t size);
void* __real_realloc(void* block, std::size_t size);

__attribute__((visibility("default"))) void* __wrap_malloc(std::size_t size) {
    return FailThisCall() ? nullptr : __real_malloc(size);
}
__attribute__((visibility("default"))) void* __wrap_calloc(std::size_t count, std::size_t size) {
    return FailThisCall() ? nullptr : __real_calloc(count, size);
}
__attribute__((visibility("default"))) void* __wrap_realloc(void* block, std::size_t size) {
    return FailThisCall() ? nullptr : __real_realloc(block, size);
}
}  // extern "C"

namespace {

void* Allocate(std::size_t size, std::size_t alignment) {
    if (FailThisOne()) return nullptr;
    if (size == 0) size = 1;
    if (alignment <= alignof(std::max_align_t)) return __real_malloc(size);
    void* block = nullptr;
    return posix_memalign(&block, alignment, size) == 0 ? block : nullptr;
}

void* AllocateOrThrow(std::size_t size, std::size_t alignment) {
    void* block = Allocate(size, alignment);
    if (block == nullptr) throw std::bad_alloc();
    return block;
}

// The memory service asks before each of its allocations.
struct SHookInstaller {
    SHookInstaller() { HeapwellSetAllocationHook(HookRefuses); }
} g_hookInstaller;

}  // namespace

namespace allocfail {

CFailAt::CFailAt(long n, bool andEveryLater) {
    t_failed = false;
    t_failEveryLater = andEveryLater;
    t_countdown = n > 0 ? n : 0;
}

bool CFailAt::End() {
    if (m_armed) {
        m_armed = false;
        m_failed = t_failed;
        t_countdown = 0;
        t_failed = false;
        t_failEveryLater = false;
    }
    return m_failed;
}

long AllocationCount() { return t_allocations; }

long WalkEveryAllocation(const std::function<void(CFailAt& armed)>& step) {
    return WalkEveryAllocation([] {}, step);
}

namespace {

long Walk(const std::function<void()>& prepare, const std::function<void(CFailAt& armed)>& step,
          bool andEveryLater) {
    long failedRuns = 0;
    for (long n = 1;; ++n) {
        prepare();
        CFailAt armed(n, andEveryLater);
        step(armed);
        if (!armed.End()) return failedRuns;
        ++failedRuns;
    }
}

}  // namespace

long WalkEveryAllocation(const std::function<void()>& prepare,
                         const std::function<void(CFailAt& armed)>& step) {
    return Walk(prepare, step, false);
}

long WalkEveryAllocationFailingFrom(const std::function<void(CFailAt& armed)>& step) {
    return Walk([] {}, step, true);
}

long WalkEveryAllocationFailingFrom(const std::function<void()>& prepare,
                                    const std::function<void(CFailAt& armed)>& step) {
    return Walk(prepare, step, true);
}

bool CanCheckLeaks() {
#ifdef TS_HAVE_LSAN
    return true;
#else
    return false;
#endif
}

int LeakCheck() {
#ifdef TS_HAVE_LSAN
    return __lsan_do_recoverable_leak_check();
#else
    return 0;
#endif
}

}  // namespace allocfail

// The replaced global allocation functions (every form the language has).
void* operator new(std::size_t size) { return AllocateOrThrow(size, 0); }
void* operator new[](std::size_t size) { return AllocateOrThrow(size, 0); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size, 0); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size, 0); }
void* operator new(std::size_t size, std::align_val_t alignment) {
    return AllocateOrThrow(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    return AllocateOrThrow(size, static_cast<std::size_t>(alignment));
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return Allocate(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return Allocate(size, static_cast<std::size_t>(alignment));
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete(void* block, std::align_val_t) noexcept { std::free(block); }
void operator delete[](void* block, std::align_val_t) noexcept { std::free(block); }
void operator delete(void* block, std::size_t, std::align_val_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept { std::free(block); }
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept {
    std::free(block);
}
void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept {
    std::free(block);
}
