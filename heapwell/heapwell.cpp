// The memory service: blocks from the C heap and growable reference-counted buffers.

#include <heapwell/heapwell.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#ifdef HEAPWELL_ALLOCATION_SEAM
#include "heapwell_seam.h"
#endif

namespace {

#ifdef HEAPWELL_ALLOCATION_SEAM
std::atomic<HeapwellAllocationHook> g_allocationHook{nullptr};

// The acquire load pairs with the release store in HeapwellSetAllocationHook, so what the
// installing thread wrote before the store is visible when the hook runs. Loading once keeps the
// null check and the call on the same pointer.
bool AllocationRefused() {
    const HeapwellAllocationHook hook = g_allocationHook.load(std::memory_order_acquire);
    return hook != nullptr && hook();
}
#else
constexpr bool AllocationRefused() { return false; }
#endif

// One buffer: fixed capacity asked for at creation, storage that Append may grow.
class HeapBuffer final : public IBuffer {
public:
    explicit HeapBuffer(int capacity) : m_capacity(capacity), m_room(capacity) {}

    bool Allocate() {
        // malloc(0) may return null; keep one byte so GetData is never null.
        if (AllocationRefused()) return false;
        m_data =
            static_cast<unsigned char*>(std::malloc(m_room > 0 ? static_cast<size_t>(m_room) : 1));
        return m_data != nullptr;
    }

    void Release() override {
        // The thread that takes the count from 1 to 0 frees; acq_rel makes the other holders'
        // earlier writes visible to it first. The object was placed in malloc memory, so it is
        // destroyed by hand and freed, not deleted.
        if (m_refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            std::free(m_data);
            this->~HeapBuffer();
            std::free(this);
        }
    }
    void AddRef() override { m_refs.fetch_add(1, std::memory_order_relaxed); }

    // The empty operations fill slots 2 to 11 of the virtual table, which keeps Write at slot 12.
    void Reserved2() override {}
    void Reserved3() override {}
    void Reserved4() override {}
    void Reserved5() override {}
    void Reserved6() override {}
    void Reserved7() override {}
    void Reserved8() override {}
    void Reserved9() override {}
    void Reserved10() override {}
    void Reserved11() override {}

    int Write(const void* data, int count) override {
        if (count < 0 || (count > 0 && data == nullptr)) return 0;
        // The limit is the capacity asked for, not m_room: once Append has taken a buffer of 4 to
        // length 10, even an empty Write returns 0. The sum is widened so that it cannot overflow
        // an int.
        if (static_cast<long long>(m_length) + count > m_capacity) return 0;
        CopyIn(data, count);
        return 1;
    }

    int Append(const void* data, int count) override {
        if (count < 0 || (count > 0 && data == nullptr)) return 0;
        const long long needed = static_cast<long long>(m_length) + count;
        if (needed > 0x7FFFFFFF) return 0;
        if (needed > m_room && !Grow(needed)) return 0;
        CopyIn(data, count);
        return 1;
    }

    int GetLength() override { return m_length; }
    int GetCapacity() override { return m_capacity; }
    unsigned char* GetData() override { return m_data; }

    void SetLength(int length) override {
        if (length < 0) length = 0;
        // Bounded by the storage, so after growth the length may pass the capacity. Bytes newly
        // covered are not cleared.
        if (length > m_room) length = m_room;
        m_length = length;
    }

private:
    ~HeapBuffer() = default;

    void CopyIn(const void* data, int count) {
        if (count > 0) std::memcpy(m_data + m_length, data, static_cast<size_t>(count));
        m_length += count;
    }

    // Doubles from the present room, or from 16 when that is 0: room 4 with 10 bytes needed goes
    // to 8, then 16. Failure leaves storage and room as they were; success may move the storage,
    // so pointers taken earlier from GetData must be fetched again.
    bool Grow(long long needed) {
        long long room = m_room > 0 ? m_room : 16;
        while (room < needed) room *= 2;
        // Append has already refused totals above 0x7FFFFFFF, so the clamped room still covers
        // needed and fits an int.
        if (room > 0x7FFFFFFF) room = 0x7FFFFFFF;
        if (AllocationRefused()) return false;
        void* grown = std::realloc(m_data, static_cast<size_t>(room));
        if (grown == nullptr) return false;
        m_data = static_cast<unsigned char*>(grown);
        m_room = static_cast<int>(room);
        return true;
    }

    std::atomic<int> m_refs{1};
    int m_capacity;  // as asked for at creation
    int m_room;      // allocated bytes; grows past the capacity through Append
    int m_length = 0;
    unsigned char* m_data = nullptr;
};

}  // namespace

#ifdef HEAPWELL_ALLOCATION_SEAM
void HeapwellSetAllocationHook(HeapwellAllocationHook hook) {
    g_allocationHook.store(hook, std::memory_order_release);
}
#endif

extern "C" {

HEAPWELL_API void* _Malloc(unsigned int size) {
    if (AllocationRefused()) return nullptr;
    return std::malloc(size > 0 ? size : 1);
}

HEAPWELL_API void _Free(void* block) { std::free(block); }

HEAPWELL_API IBuffer* _CreateBuffer(int capacity, int /*mode*/) {
    if (capacity < 0 || AllocationRefused()) return nullptr;
    void* memory = std::malloc(sizeof(HeapBuffer));
    if (memory == nullptr) return nullptr;
    HeapBuffer* buffer = new (memory) HeapBuffer(capacity);
    if (!buffer->Allocate()) {
        // m_data is still null here; free ignores null, so the ordinary Release path cleans up.
        buffer->Release();
        return nullptr;
    }
    return buffer;
}

}  // extern "C"
