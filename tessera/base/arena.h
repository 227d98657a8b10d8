#pragma once

#include <cstddef>
#include <cstdint>

// One block of an arena: its links, the count of its records still in use,
// then the records carved from it.
struct SArenaChunk {
    SArenaChunk* prev;
    SArenaChunk* next;
    size_t live;  // records carved from it and not yet given back
};

// The storage of the parsers' records: records are carved one after another
// from blocks of Memory (base/memory_source.h), so a load of many records
// makes few requests and lays them out in the order of the text. Blocks
// double from kFirstRoom bytes up to kLargestRoom; a record larger than a
// quarter of that gets a block of its own, and the block being filled stays
// current.
//
// A record is either kept until Reset frees every block, or given back alone
// (Release of the chunk that Allocate named): a block whose records have all
// been given back is freed at once, or, while it is the one being filled,
// filled again from its start. An owner that gives back some records must
// give back every record it carves. Not thread-safe; moves are not offered.
template <class Memory, size_t kFirstRoom, size_t kLargestRoom>
class TArena {
public:
    static constexpr size_t kAlignment = 8;

    TArena() = default;
    TArena(const TArena&) = delete;
    TArena& operator=(const TArena&) = delete;
    ~TArena() { Reset(); }

    // size bytes, 8-aligned, or null when memory runs out; *chunk receives the
    // block to give the record back to.
    void* Allocate(size_t size, SArenaChunk** chunk) {
        if (size == 0) size = kAlignment;  // a distinct address, also in an empty arena
        size = (size + kAlignment - 1) & ~(kAlignment - 1);
        if (size <= static_cast<size_t>(m_limit - m_cursor)) {
            void* at = m_cursor;
            m_cursor += size;
            ++m_chunks->live;
            *chunk = m_chunks;
            return at;
        }
        return AllocateInNewChunk(size, chunk);
    }

    // A record that stays until Reset.
    void* Allocate(size_t size) {
        SArenaChunk* chunk;
        return Allocate(size, &chunk);
    }

    // Bytes left in the block being filled: a record this size or smaller
    // takes no new block.
    size_t Spare() const { return static_cast<size_t>(m_limit - m_cursor); }

    // Gives back one record of chunk.
    void Release(SArenaChunk* chunk) {
        if (--chunk->live != 0) return;
        if (chunk == m_chunks) {
            m_cursor = Room(chunk);  // empty again: refill it
            return;
        }
        Unlink(chunk);
        Memory::Free(chunk);
    }

    // Frees every block.
    void Reset() {
        while (m_chunks != nullptr) {
            SArenaChunk* next = m_chunks->next;
            Memory::Free(m_chunks);
            m_chunks = next;
        }
        m_cursor = nullptr;
        m_limit = nullptr;
        m_nextRoom = kFirstRoom;
    }

private:
    static_assert(kFirstRoom % kAlignment == 0 && kFirstRoom <= kLargestRoom, "chunk sizes");
    static_assert(sizeof(SArenaChunk) % kAlignment == 0, "records after the header stay aligned");

    static char* Room(SArenaChunk* chunk) { return reinterpret_cast<char*>(chunk + 1); }

    static SArenaChunk* NewChunk(size_t room) {
        if (room > SIZE_MAX - sizeof(SArenaChunk)) return nullptr;
        auto* chunk = static_cast<SArenaChunk*>(Memory::Allocate(sizeof(SArenaChunk) + room));
        if (chunk == nullptr) return nullptr;
        chunk->prev = nullptr;
        chunk->next = nullptr;
        chunk->live = 1;  // the record it is made for
        return chunk;
    }

    void Unlink(SArenaChunk* chunk) {
        if (chunk->prev != nullptr) chunk->prev->next = chunk->next;
        if (chunk->next != nullptr) chunk->next->prev = chunk->prev;
    }

    // The first block of the list is the one being filled.
    void PushFront(SArenaChunk* chunk) {
        chunk->next = m_chunks;
        if (m_chunks != nullptr) m_chunks->prev = chunk;
        m_chunks = chunk;
    }

    void* AllocateInNewChunk(size_t size, SArenaChunk** owner) {
        if (size > kLargestRoom / 4) {
            SArenaChunk* own = NewChunk(size);
            if (own == nullptr) return nullptr;
            if (m_chunks == nullptr) {
                // The first block of all: current, and already full.
                PushFront(own);
                m_cursor = m_limit = Room(own) + size;
            } else {
                own->prev = m_chunks;
                own->next = m_chunks->next;
                if (own->next != nullptr) own->next->prev = own;
                m_chunks->next = own;
            }
            *owner = own;
            return Room(own);
        }
        size_t room = m_nextRoom;
        while (room < size) room *= 2;
        SArenaChunk* fresh = NewChunk(room);
        if (fresh == nullptr) return nullptr;
        if (m_nextRoom < kLargestRoom) m_nextRoom *= 2;
        SArenaChunk* previous = m_chunks;
        PushFront(fresh);
        if (previous != nullptr && previous->live == 0) {
            Unlink(previous);
            Memory::Free(previous);
        }
        m_cursor = Room(fresh) + size;
        m_limit = Room(fresh) + room;
        *owner = fresh;
        return Room(fresh);
    }

    SArenaChunk* m_chunks = nullptr;  // the block being filled first
    char* m_cursor = nullptr;
    char* m_limit = nullptr;
    size_t m_nextRoom = kFirstRoom;
};
