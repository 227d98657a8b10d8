#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

namespace Wirekit {
namespace Win32 {

// The region the next receive or send uses.
struct STransferBuffer {
    uint32_t len;
    unsigned char* buf;
};

// A fixed-size, reference-counted byte buffer from a pool. The bytes held are
// always at the start of the storage (used <= capacity). A buffer is handed
// out with one reference; the last Release gives it back to its pool. Its
// bytes are not locked: one thread works on a buffer at a time.
class CIOBuffer {
public:
    class Allocator;

    unsigned char* GetBuffer() const { return m_storage; }
    uint32_t GetUsed() const { return m_used; }
    uint32_t GetSize() const { return m_size; }

    // Appends count bytes: 1 when they fit, 0 (nothing copied) when
    // capacity - used < count or data is null with count > 0.
    int AddData(const unsigned char* data, uint32_t count);

    // used = 0; the transfer descriptor covers the whole storage.
    void Empty();

    // A new buffer of this buffer's pool holding the first n bytes, which are
    // removed here (the rest moves to the front). n above used takes all bytes.
    // The caller releases the result. Raises what Allocator::Allocate raises.
    CIOBuffer* SplitBuffer(uint32_t n);

    // Drops one reference; at zero the buffer goes back to its pool. Raises
    // CException("CIOBuffer::Release()", "m_ref is already zero") when no
    // reference is left.
    void Release();

    // Transfer descriptor set-up: before a receive it covers the free room
    // (storage + used, capacity - used); before a send the used bytes, and
    // used drops to 0.
    void SetupRead();
    void SetupWrite();
    STransferBuffer* GetWSABUF() { return &m_transfer; }
    // After a receive of n bytes into the free room: used += n (up to capacity).
    void Use(uint32_t n);

    int32_t RefCount() const { return m_ref.load(); }

private:
    friend class Allocator;

    CIOBuffer(Allocator& pool, unsigned char* storage, uint32_t size);
    ~CIOBuffer();
    CIOBuffer(const CIOBuffer&) = delete;
    CIOBuffer& operator=(const CIOBuffer&) = delete;

    // List link: the pool's active or free list holds the buffer.
    CIOBuffer* m_next = nullptr;
    CIOBuffer* m_prev = nullptr;
    void* m_list = nullptr;

    STransferBuffer m_transfer;
    Allocator& m_allocator;
    std::atomic<int32_t> m_ref;
    const uint32_t m_size;
    uint32_t m_used;
    unsigned char* const m_storage;
};

// The pool: makes buffers of one size, keeps released ones in a free list
// (most recently freed handed out first) up to maxFreeBuffers (0: no limit)
// and destroys the rest. Allocate, Release and teardown are thread-safe (the
// pool lock, recursive). Owners release their buffers before the pool dies:
// the destructor destroys every buffer, also those still referenced.
class CIOBuffer::Allocator {
public:
    Allocator(uint32_t bufferSize, uint32_t maxFreeBuffers);
    virtual ~Allocator();

    Allocator(const Allocator&) = delete;
    Allocator& operator=(const Allocator&) = delete;

    // A buffer with one reference and no bytes; its capacity is always the
    // pool's buffer size, whatever is asked for. Raises
    // CException("CIOBuffer::Allocator::Allocate()", "Out of memory").
    CIOBuffer* Allocate(uint32_t requestedSize);

    // Takes back a buffer whose count reached zero; called by
    // CIOBuffer::Release. Raises CException("CIOBuffer::Allocator::Release()",
    // "pBuffer is null") for a null buffer.
    void Release(CIOBuffer* buffer);

    uint32_t GetBufferSize() const { return m_bufferSize; }
    uint32_t FreeCount() const;
    uint32_t ActiveCount() const;

protected:
    // Destroys every buffer of both lists (the destructor runs it).
    void ReleaseBuffers();

    // Hooks, called with the pool lock held; empty here.
    virtual void OnBufferCreated() {}
    virtual void OnBufferAllocated() {}
    virtual void OnBufferReleased() {}

private:
    // Intrusive list: inserts and takes at the head, removes any member.
    struct SList {
        CIOBuffer* head = nullptr;
        uint32_t count = 0;
        void PushFront(CIOBuffer* b);
        CIOBuffer* PopFront();
        void Remove(CIOBuffer* b);
    };

    static void Destroy(CIOBuffer* b);

    const uint32_t m_bufferSize;
    SList m_freeList;
    SList m_activeList;
    const uint32_t m_maxFreeBuffers;
    mutable std::recursive_mutex m_lock;
};

}  // namespace Win32
}  // namespace Wirekit
