/*
 * Moves buffers between a pool's free and active lists and keeps each buffer's byte count and
 * transfer descriptor in step. Allocate reuses a free buffer or builds one and makes it active;
 * the last CIOBuffer::Release passes it to Allocator::Release, which parks or deletes it. A
 * receive goes through SetupRead, the transfer and then Use, while a send needs only SetupWrite.
 * The lists change under the pool lock; the reference count is atomic because CIOBuffer::Release
 * drops it without that lock.
 */
#include "engine/io_buffer.h"

#include <cstring>
#include <new>

#include "kit/exception.h"

namespace Wirekit {
namespace Win32 {

CIOBuffer::CIOBuffer(Allocator& pool, unsigned char* storage, uint32_t size)
    : m_transfer{size, storage},
      m_allocator(pool),
      m_ref(1),
      m_size(size),
      m_used(0),
      m_storage(storage) {}

CIOBuffer::~CIOBuffer() { delete[] m_storage; }

int CIOBuffer::AddData(const unsigned char* data, uint32_t count) {
    // Used never exceeds the size, so this subtraction cannot wrap as m_used + count could: with
    // 4000 of 4096 used, 96 bytes fit and 97 are refused.
    if (count > m_size - m_used) return 0;
    if (count == 0) return 1;
    if (!data) return 0;
    std::memcpy(m_storage + m_used, data, count);
    m_used += count;
    return 1;
}

void CIOBuffer::Empty() {
    m_used = 0;
    m_transfer.buf = m_storage;
    m_transfer.len = m_size;
}

CIOBuffer* CIOBuffer::SplitBuffer(uint32_t n) {
    if (n > m_used) n = m_used;
    // Allocating before anything changes here means a raise leaves this buffer's bytes intact.
    CIOBuffer* head = m_allocator.Allocate(m_size);
    head->AddData(m_storage, n);
    m_used -= n;
    // The ranges may overlap, hence memmove: with 10 bytes used and n = 4, bytes 4 to 9 move to 0
    // to 5.
    std::memmove(m_storage, m_storage + n, m_used);
    return head;
}

void CIOBuffer::Release() {
    // Check and drop in one step, so two racing releases of the last
    // reference cannot both hand the buffer back.
    int32_t count = m_ref.load();
    do {
        // A failed exchange reloads count, so this test runs again on the fresh value.
        if (count <= 0) throw CException("CIOBuffer::Release()", "m_ref is already zero");
    } while (!m_ref.compare_exchange_weak(count, count - 1));
    if (count - 1 != 0) return;
    m_used = 0;
    m_allocator.Release(this);
}

void CIOBuffer::SetupRead() {
    m_transfer.buf = m_storage + m_used;
    m_transfer.len = m_size - m_used;
}

void CIOBuffer::SetupWrite() {
    m_transfer.buf = m_storage;
    m_transfer.len = m_used;
    // The descriptor keeps the length to send, and the bytes stay in place until something
    // overwrites them.
    m_used = 0;
}

void CIOBuffer::Use(uint32_t n) { m_used = (n > m_size - m_used) ? m_size : m_used + n; }

// --- the pool's lists

void CIOBuffer::Allocator::SList::PushFront(CIOBuffer* b) {
    b->m_prev = nullptr;
    b->m_next = head;
    b->m_list = this;
    if (head) head->m_prev = b;
    head = b;
    ++count;
}

CIOBuffer* CIOBuffer::Allocator::SList::PopFront() {
    CIOBuffer* b = head;
    if (b) Remove(b);
    return b;
}

void CIOBuffer::Allocator::SList::Remove(CIOBuffer* b) {
    // A buffer that is not on this list is left alone, which keeps the links and count right.
    if (b->m_list != this) return;
    if (b->m_prev) b->m_prev->m_next = b->m_next;
    else head = b->m_next;
    if (b->m_next) b->m_next->m_prev = b->m_prev;
    b->m_next = b->m_prev = nullptr;
    b->m_list = nullptr;
    --count;
}

// --- the pool

CIOBuffer::Allocator::Allocator(uint32_t bufferSize, uint32_t maxFreeBuffers)
    : m_bufferSize(bufferSize), m_maxFreeBuffers(maxFreeBuffers) {}

CIOBuffer::Allocator::~Allocator() { ReleaseBuffers(); }

CIOBuffer* CIOBuffer::Allocator::Allocate(uint32_t requestedSize) {
    (void)requestedSize;  // every buffer of a pool has the pool's size
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    CIOBuffer* buffer = m_freeList.PopFront();
    if (buffer) {
        // A parked buffer's count is zero, so this makes it one.
        buffer->m_ref.fetch_add(1);
    } else {
        unsigned char* storage =
            new (std::nothrow) unsigned char[m_bufferSize == 0 ? 1 : m_bufferSize];
        buffer = storage ? new (std::nothrow) CIOBuffer(*this, storage, m_bufferSize) : nullptr;
        if (!buffer) {
            delete[] storage;
            throw CException("CIOBuffer::Allocator::Allocate()", "Out of memory");
        }
        OnBufferCreated();
    }
    m_activeList.PushFront(buffer);
    OnBufferAllocated();
    return buffer;
}

void CIOBuffer::Allocator::Release(CIOBuffer* buffer) {
    if (!buffer) throw CException("CIOBuffer::Allocator::Release()", "pBuffer is null");
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    OnBufferReleased();
    m_activeList.Remove(buffer);
    // With a limit of 2 and two buffers already free, a third is deleted.
    if (m_maxFreeBuffers != 0 && m_freeList.count >= m_maxFreeBuffers) {
        Destroy(buffer);
        return;
    }
    buffer->Empty();
    m_freeList.PushFront(buffer);
}

void CIOBuffer::Allocator::ReleaseBuffers() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // Deletes active buffers whatever their reference count; a raising hook must not keep the rest
    // from being destroyed.
    while (CIOBuffer* buffer = m_activeList.head) {
        try {
            OnBufferReleased();
        } catch (...) {
        }
        m_activeList.Remove(buffer);
        Destroy(buffer);
    }
    while (CIOBuffer* buffer = m_freeList.PopFront()) Destroy(buffer);
}

void CIOBuffer::Allocator::Destroy(CIOBuffer* b) { delete b; }

uint32_t CIOBuffer::Allocator::FreeCount() const {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_freeList.count;
}

uint32_t CIOBuffer::Allocator::ActiveCount() const {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_activeList.count;
}

}  // namespace Win32
}  // namespace Wirekit
