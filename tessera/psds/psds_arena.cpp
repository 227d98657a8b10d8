#include <cstring>
#include <new>

#include "base/arena.h"
#include "base/memory_source.h"
#include "tessera/psds.h"

namespace {

// Blocks double from 1 KB up to 64 KB: most documents are small, and a
// nested document carves from the outermost one's arena.
using Arena = TArena<SystemMemory, 1024, 64 * 1024>;

Arena& ArenaIn(unsigned char* state) { return *std::launder(reinterpret_cast<Arena*>(state)); }

}  // namespace

CPSDSArena::CPSDSArena() {
    static_assert(sizeof(Arena) <= sizeof(m_state) && alignof(Arena) <= alignof(void*),
                  "the arena fits the room the header keeps for it");
    new (m_state) Arena();
}

CPSDSArena::~CPSDSArena() { ArenaIn(m_state).~Arena(); }

void* CPSDSArena::Allocate(size_t size) {
    void* block = ArenaIn(m_state).Allocate(size);
    if (block == nullptr) throw std::bad_alloc();
    return block;
}

char* CPSDSArena::CopyText(const char* text, size_t length) {
    char* copy = static_cast<char*>(Allocate(length + 1));
    if (length > 0) std::memcpy(copy, text, length);
    copy[length] = '\0';
    return copy;
}

void CPSDSArena::Release() { ArenaIn(m_state).Reset(); }
