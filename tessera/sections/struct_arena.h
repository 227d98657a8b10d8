#pragma once

#include <cstddef>
#include <cstdint>

#include <heapwell/heapwell.h>

// One block of the arena: a header and the records carved from it.
struct SStructChunk {
    uint32_t live;  // records carved from it and not yet given back
    uint32_t used;  // bytes of room carved so far
    uint32_t room;  // bytes of room after the header
    uint32_t reserved;
};

// The memory of a section file's keys: records are carved one after another
// from memory service blocks, so a load of many keys makes few requests and
// lays its keys out in the order of the text. A block is returned once the
// last of its records is given back; the block being filled is kept for
// reuse until Reset. Large records get a block of their own.
class CStructArena {
public:
    CStructArena() = default;
    CStructArena(const CStructArena&) = delete;
    CStructArena& operator=(const CStructArena&) = delete;

    // size bytes, 8-aligned, or null; *chunk receives the block to give them back to.
    void* Allocate(size_t size, SStructChunk** chunk) {
        size = (size + 7) & ~size_t{7};
        if (m_current != nullptr && m_current->room - m_current->used >= size) {
            return Carve(m_current, size, chunk);
        }
        if (size > kMaxChunkRoom / 4) {
            SStructChunk* own = NewChunk(size);  // never made current
            return own == nullptr ? nullptr : Carve(own, size, chunk);
        }
        size_t room = m_nextRoom;
        while (room < size) room *= 2;
        SStructChunk* fresh = NewChunk(room);
        if (fresh == nullptr) return nullptr;
        if (m_nextRoom < kMaxChunkRoom) m_nextRoom *= 2;
        if (m_current != nullptr && m_current->live == 0) _Free(m_current);
        m_current = fresh;
        return Carve(m_current, size, chunk);
    }

    // Gives back one record of chunk.
    void Release(SStructChunk* chunk) {
        if (--chunk->live != 0) return;
        if (chunk == m_current) {
            chunk->used = 0;  // empty again: refill it
        } else {
            _Free(chunk);
        }
    }

    // Frees the block being filled; every record must have been given back.
    void Reset() {
        _Free(m_current);
        m_current = nullptr;
        m_nextRoom = kFirstChunkRoom;
    }

private:
    static constexpr size_t kFirstChunkRoom = 4096;
    static constexpr size_t kMaxChunkRoom = 1u << 20;

    static SStructChunk* NewChunk(size_t room) {
        if (room > 0xFFFFFFFFu - sizeof(SStructChunk)) return nullptr;
        SStructChunk* chunk = static_cast<SStructChunk*>(
            _Malloc(static_cast<unsigned int>(sizeof(SStructChunk) + room)));
        if (chunk == nullptr) return nullptr;
        chunk->live = 0;
        chunk->used = 0;
        chunk->room = static_cast<uint32_t>(room);
        chunk->reserved = 0;
        return chunk;
    }

    static void* Carve(SStructChunk* chunk, size_t size, SStructChunk** owner) {
        void* at = reinterpret_cast<char*>(chunk + 1) + chunk->used;
        chunk->used += static_cast<uint32_t>(size);
        ++chunk->live;
        *owner = chunk;
        return at;
    }

    SStructChunk* m_current = nullptr;
    size_t m_nextRoom = kFirstChunkRoom;
};
