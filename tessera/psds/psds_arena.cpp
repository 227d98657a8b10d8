#include <cstring>
#include <new>

#include "base/arena.h"
#include "base/memory_source.h"
#include "psds/psds_text_scan.h"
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

// Node lanes: a document being parsed fills its run in one lane while the
// documents nested in it take the others, so it seldom has to start a second
// run. A new run goes to the lane used least recently: the documents still
// open are the ones that used theirs last. Lane chunks double from 256 bytes
// up to 4 KB, so a small document stays small.
constexpr int kLanes = 4;
constexpr size_t kFirstLaneChunk = 256;
constexpr size_t kLargestLaneChunk = 4096;
constexpr size_t kOwnRun = 1024;  // a run this long is carved on its own

struct SLane {
    char* cursor = nullptr;
    char* limit = nullptr;
    uint32_t lastUse = 0;  // wrapping only spoils the choice of a lane
    uint32_t nextChunk = kFirstLaneChunk;
};

struct SArenaState {
    Arena records;
    SLane lanes[kLanes];
    uint32_t uses = 0;
    int recent = 0;  // the lane used last: most nodes continue its run
};

// The room for a new run of at least wanted bytes, room if it may: the rest of
// the block being filled when that is shorter but still holds a few records,
// so runs do not leave the ends of blocks unused.
size_t TailOrWhole(const Arena& records, size_t wanted, size_t room) {
    const size_t spare = records.Spare() & ~(Arena::kAlignment - 1);
    return spare < room && spare >= wanted && spare >= kFirstLaneChunk ? spare : room;
}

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
    if (length < static_cast<size_t>(m_textLimit - m_textCursor)) {
        copy = m_textCursor;
        m_textCursor += length + 1;
    } else if (length >= kLongText) {
        copy = static_cast<char*>(Allocate(length + 1));
    } else {
        const size_t room = TailOrWhole(state.records, length + 1, kTextRun);
        copy = static_cast<char*>(Allocate(room));
        m_textCursor = copy + length + 1;
        m_textLimit = copy + room;
    }
    psds_text_scan::CopyBytes(copy, text, length);
    copy[length] = '\0';
    return copy;
}

void* CPSDSArena::ExtendRun(char* end, size_t size) {
    SArenaState& state = StateIn(m_state);
    SLane* lane = &state.lanes[state.recent];
    if (lane->cursor != end) {
        lane = nullptr;
        for (SLane& each : state.lanes) {
            if (each.cursor == end) lane = &each;
        }
        if (lane == nullptr) return nullptr;
    }
    if (size > static_cast<size_t>(lane->limit - lane->cursor)) return nullptr;
    lane->cursor += size;
    lane->lastUse = ++state.uses;
    state.recent = static_cast<int>(lane - state.lanes);
    return end;
}

void* CPSDSArena::StartRun(size_t size) {
    if (size >= kOwnRun) return Allocate(size);
    SArenaState& state = StateIn(m_state);
    SLane* lane = &state.lanes[0];
    for (SLane& each : state.lanes) {
        if (each.lastUse < lane->lastUse) lane = &each;
    }
    if (size > static_cast<size_t>(lane->limit - lane->cursor)) {
        size_t room = lane->nextChunk;
        while (room < size) room *= 2;
        room = TailOrWhole(state.records, size, room);
        char* chunk = static_cast<char*>(Allocate(room));
        lane->cursor = chunk;
        lane->limit = chunk + room;
        if (lane->nextChunk < kLargestLaneChunk) lane->nextChunk *= 2;
    }
    char* at = lane->cursor;
    lane->cursor += size;
    lane->lastUse = ++state.uses;
    state.recent = static_cast<int>(lane - state.lanes);
    return at;
}

void CPSDSArena::Release() {
    SArenaState& state = StateIn(m_state);
    state.records.Reset();
    m_textCursor = nullptr;
    m_textLimit = nullptr;
    for (SLane& lane : state.lanes) lane = SLane();
    state.uses = 0;
    state.recent = 0;
}
