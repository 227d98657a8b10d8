#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "tessera/psds.h"

namespace {

constexpr size_t kAlignment = 8;
// Blocks double from the first size up to the largest; a larger request gets a
// block of its own size.
constexpr size_t kFirstBlockSize = 1024;
constexpr size_t kLargestBlockSize = 64 * 1024;

}  // namespace

struct CPSDSArena::Block {
    Block* next;
    size_t size;
};

CPSDSArena::CPSDSArena()
    : m_blocks(nullptr), m_cursor(nullptr), m_limit(nullptr), m_nextSize(kFirstBlockSize) {}

CPSDSArena::~CPSDSArena() { Release(); }

void* CPSDSArena::Allocate(size_t size) {
    size = (size + kAlignment - 1) & ~(kAlignment - 1);
    if (static_cast<size_t>(m_limit - m_cursor) < size) {
        const size_t capacity = std::max(size, m_nextSize);
        void* memory = std::malloc(sizeof(Block) + capacity);
        if (memory == nullptr) throw std::bad_alloc();
        Block* block = static_cast<Block*>(memory);
        block->next = m_blocks;
        block->size = capacity;
        m_blocks = block;
        m_cursor = reinterpret_cast<unsigned char*>(block + 1);
        m_limit = m_cursor + capacity;
        m_nextSize = std::min(m_nextSize * 2, kLargestBlockSize);
    }
    void* result = m_cursor;
    m_cursor += size;
    return result;
}

char* CPSDSArena::CopyText(const char* text, size_t length) {
    char* copy = static_cast<char*>(Allocate(length + 1));
    if (length > 0) std::memcpy(copy, text, length);
    copy[length] = '\0';
    return copy;
}

void CPSDSArena::Release() {
    while (m_blocks != nullptr) {
        Block* next = m_blocks->next;
        std::free(m_blocks);
        m_blocks = next;
    }
    m_cursor = nullptr;
    m_limit = nullptr;
    m_nextSize = kFirstBlockSize;
}
