#include <cstring>
#include <new>

#include "base/arena.h"
#include "base/memory_source.h"
#include "tessera/psds.h"

namespace {

// Blocks double from 1 KB up to 64 KB: most documents are small, and a
// nested document carves from the outermost one's arena.
using Arena = TArena<SystemMemory, 1024, 64 * 1024>;

// Texts need no alignment, so they are packed into runs of their own, carved
// from the blocks like any record; a text too long for a run gets a record of
// its own. Rounding every short text up to 8 bytes would cost a parsed
// document about a tenth of its texts' room.
constexpr size_t kTextRun = 1024;
constexpr size_t kLongText = 128;

struct SArenaState {
    Arena records;
    char* textCursor = nullptr;
    char* textLimit = nullptr;
};

SArenaState& StateIn(unsigned char* state) {
    return *std::launder(reinterpret_cast<SArenaState*>(state));
}

}  // namespace

CPSDSArena::CPSDSArena() {
    static_assert(sizeof(SArenaState) <= sizeof(m_state) && alignof(SArenaState) <= alignof(void*),
                  "the arena fits the room the header keeps for it");
    new (m_state) SArenaState();
}

CPSDSArena::~CPSDSArena() { StateIn(m_state).~SArenaState(); }

void* CPSDSArena::Allocate(size_t size) {
    void* block = StateIn(m_state).records.Allocate(size);
    if (block == nullptr) throw std::bad_alloc();
    return block;
}

char* CPSDSArena::CopyText(const char* text, size_t length) {
    SArenaState& state = StateIn(m_state);
    char* copy;
    if (length < static_cast<size_t>(state.textLimit - state.textCursor)) {
        copy = state.textCursor;
        state.textCursor += length + 1;
    } else if (length >= kLongText) {
        copy = static_cast<char*>(Allocate(length + 1));
    } else {
        copy = static_cast<char*>(Allocate(kTextRun));
        state.textCursor = copy + length + 1;
        state.textLimit = copy + kTextRun;
    }
    if (length > 0) std::memcpy(copy, text, length);
    copy[length] = '\0';
    return copy;
}

void CPSDSArena::Release() {
    SArenaState& state = StateIn(m_state);
    state.records.Reset();
    state.textCursor = nullptr;
    state.textLimit = nullptr;
}
