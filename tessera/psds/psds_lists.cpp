#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "base/index_hash.h"
#include "base/memory_source.h"
#include "base/name_index.h"
#include "psds/psds_nodes.h"
#include "psds/psds_statement_buffer.h"
#include "tessera/psds.h"

namespace {

// Up to this many entries a list is searched linearly; beyond it, it is indexed.
constexpr uint32_t kLinearSearchLimit = 16;

struct SMemberKeys {
    using Record = SPSDSMemberNode;
    static uint64_t Hash(const Record& node) { return IndexHash(node.Key(), node.Length()); }
    static bool Matches(const Record& node, uint64_t, const char* key, size_t length) {
        return node.HasKey(key, length);
    }
};

struct SElementKeys {
    using Record = SPSDSElementNode;
    static uint64_t Hash(const Record& node) { return static_cast<uint32_t>(node.index); }
    static bool Matches(const Record& node, uint64_t, int32_t index) { return node.index == index; }
};

// A list's first word: its newest run, or once the list outgrew a linear
// search (tagged with kIndexed), its index, which keeps the newest run.
constexpr uintptr_t kIndexed = 1;

template <class Index>
Index* IndexIn(uintptr_t first) {
    return (first & kIndexed) != 0 ? reinterpret_cast<Index*>(first & ~kIndexed) : nullptr;
}

template <class Index>
SPSDSNodeRun* RunsIn(uintptr_t first) {
    if (Index* index = IndexIn<Index>(first)) return index->runs;
    return reinterpret_cast<SPSDSNodeRun*>(first);
}

template <class Index>
void SetRuns(uintptr_t& first, SPSDSNodeRun* runs) {
    if (Index* index = IndexIn<Index>(first)) {
        index->runs = runs;
    } else {
        first = reinterpret_cast<uintptr_t>(runs);
    }
}

// Entries of a list: its newest run counts them.
template <class Index>
uint32_t CountIn(uintptr_t first) {
    const SPSDSNodeRun* newest = RunsIn<Index>(first);
    return newest != nullptr ? newest->count : 0;
}

// Room for a node of size bytes at the end of the list: in its newest run if
// that run can grow, else at the start of a new one.
template <class Index>
void* PlaceNode(CPSDSArena& arena, uintptr_t& first, size_t size) {
    // A node that large is no key anyone reads; refusing it keeps the
    // counts of a run in 32 bits.
    if (size > SPSDSNodeRun::kLargestRun) throw std::bad_alloc();
    SPSDSNodeRun* newest = RunsIn<Index>(first);
    if (newest != nullptr) {
        if (void* at = arena.ExtendRun(newest->End(), size)) {
            newest->bytes += static_cast<uint32_t>(size);
            ++newest->count;
            return at;
        }
    }
    const size_t link = newest != nullptr ? sizeof(SPSDSNodeRun*) : 0;
    char* at = static_cast<char*>(arena.StartRun(link + sizeof(SPSDSNodeRun) + size));
    auto* run = reinterpret_cast<SPSDSNodeRun*>(at + link);
    run->bytes = static_cast<uint32_t>(size);
    run->count = 1;
    if (newest != nullptr) {
        std::memcpy(at, &newest, sizeof newest);
        run->bytes |= SPSDSNodeRun::kHasOlder;
        run->count += newest->count;
    }
    SetRuns<Index>(first, run);
    return run->Begin();
}

// A first run with room for bytes of nodes, outside the lanes: a list
// filled at once knows its size, so its run is carved to fit.
SPSDSNodeRun* StartFilledRun(CPSDSArena& arena, size_t bytes) {
    auto* run = static_cast<SPSDSNodeRun*>(arena.Allocate(sizeof(SPSDSNodeRun) + bytes));
    run->bytes = 0;
    run->count = 0;
    return run;
}

// Enters a node just placed into the list's index once the list is past a
// linear search, making the index at first need. If memory runs out the index
// goes (the list is searched linearly again, so it stays whole) and
// std::bad_alloc is thrown, as by any container.
template <class Node, class Index>
void IndexNode(uintptr_t& first, Node* node) {
    Index* index = IndexIn<Index>(first);
    if (index == nullptr) {
        if (CountIn<Index>(first) <= kLinearSearchLimit) return;
        index = new Index();
        index->runs = reinterpret_cast<SPSDSNodeRun*>(first);
        first = reinterpret_cast<uintptr_t>(index) | kIndexed;
    }
    const bool entered = index->Insert(node, [index](auto enter) {
        ForEachNode<Node>(index->runs, [&](Node* each) { enter(each); });
    });
    if (entered) return;
    first = reinterpret_cast<uintptr_t>(index->runs);
    delete index;
    throw std::bad_alloc();
}

// Empties the list and destroys its items; the nodes stay in the arena.
template <class Node, class Index>
void DestroyNodes(uintptr_t& first) {
    SPSDSNodeRun* runs = RunsIn<Index>(first);
    delete IndexIn<Index>(first);
    first = 0;
    ForEachNode<Node>(runs, [](Node* node) { node->item.~PSDSItem(); });
}

}  // namespace

struct SPSDSMemberIndex : TNameIndex<SMemberKeys, SystemMemory> {
    SPSDSNodeRun* runs = nullptr;
};
struct SPSDSElementIndex : TNameIndex<SElementKeys, SystemMemory> {
    SPSDSNodeRun* runs = nullptr;
};

CPSDSMemberList::CPSDSMemberList() : m_first(0) {}

CPSDSMemberList::~CPSDSMemberList() { DestroyAll(); }

uint32_t CPSDSMemberList::Size() const { return CountIn<SPSDSMemberIndex>(m_first); }

SPSDSNodeRun* CPSDSMemberList::Runs() const { return RunsIn<SPSDSMemberIndex>(m_first); }

SPSDSMemberNode* CPSDSMemberList::Find(const char* key, size_t length) const {
    SPSDSMemberIndex* index = IndexIn<SPSDSMemberIndex>(m_first);
    if (index == nullptr && CountIn<SPSDSMemberIndex>(m_first) > kLinearSearchLimit)
        index = MakeIndex();
    if (index != nullptr) return index->Find(IndexHash(key, length), key, length);
    for (SPSDSNodeRun* run = Runs(); run != nullptr; run = run->Older()) {
        char* end = run->End();
        for (char* at = run->Begin(); at < end;) {
            SPSDSMemberNode* node = reinterpret_cast<SPSDSMemberNode*>(at);
            if (node->HasKey(key, length)) return node;
            at += node->Room();
        }
    }
    return nullptr;
}

// A list filled at once has no index until it is searched: then it gets one,
// or when memory runs out it is searched linearly, as a list whose index
// could not grow.
SPSDSMemberIndex* CPSDSMemberList::MakeIndex() const {
    auto* index = new (std::nothrow) SPSDSMemberIndex();
    if (index == nullptr) return nullptr;
    SPSDSNodeRun* runs = Runs();
    index->runs = runs;
    const bool made = index->Reserve(CountIn<SPSDSMemberIndex>(m_first), [runs](auto enter) {
        ForEachNode<SPSDSMemberNode>(runs, [&](SPSDSMemberNode* each) { enter(each); });
    });
    if (!made) {
        delete index;
        return nullptr;
    }
    // The list is the same list with an index: finding leaves it as it was.
    const_cast<CPSDSMemberList*>(this)->m_first = reinterpret_cast<uintptr_t>(index) | kIndexed;
    return index;
}

SPSDSMemberNode* CPSDSMemberList::Add(CPSDSArena& arena, const char* key, size_t length) {
    void* memory = PlaceNode<SPSDSMemberIndex>(arena, m_first, SPSDSMemberNode::RoomFor(length));
    SPSDSMemberNode* node = static_cast<SPSDSMemberNode*>(memory);
    node->SetKey(key, length);
    new (&node->item) PSDSItem(PSDSItem::kEmpty);
    IndexNode<SPSDSMemberNode, SPSDSMemberIndex>(m_first, node);
    return node;
}

namespace {

bool SameKey(const SPSDSKey& a, const SPSDSKey& b) {
    if (a.length != b.length) return false;
    for (size_t i = 0; i < a.length; ++i) {
        if (a.bytes[i] != b.bytes[i]) return false;
    }
    return true;
}

}  // namespace

// Fill for keys known to be all different, whose nodes take room bytes.
size_t CPSDSMemberList::FillShaped(CPSDSArena& arena, const SPSDSKey* keys,
                                   const SPSDSStoredValue* values, size_t count,
                                   SPSDSMemberNode** nodes, size_t room, PSDS& owner) {
    SPSDSNodeRun* run = StartFilledRun(arena, room);
    char* cursor = run->Begin();
    for (size_t i = 0; i < count; ++i) {
        auto* node = reinterpret_cast<SPSDSMemberNode*>(cursor);
        const SPSDSKey key = keys[i];
        node->SetKey(key);
        PSDSItem* item = new (&node->item) PSDSItem(PSDSItem::kEmpty);
        if (values != nullptr) CPSDSStatementBuffer::PutFresh(*item, values[i], owner);
        nodes[i] = node;
        cursor += SPSDSMemberNode::RoomFor(key.length);
    }
    run->bytes = static_cast<uint32_t>(room);
    run->count = static_cast<uint32_t>(count);
    m_first = reinterpret_cast<uintptr_t>(run);
    return values != nullptr ? count : 0;
}

size_t CPSDSMemberList::Fill(CPSDSArena& arena, const SPSDSKey* keys,
                             const SPSDSStoredValue* values, size_t count, size_t keyRoom,
                             SPSDSMemberNode** nodes, SPSDSKeyTable& scratch, PSDS& owner) {
    if (count == 0) return 0;
    static_assert(SPSDSKeyTable::kShapeKeys == kLinearSearchLimit, "a shape per small count");
    SPSDSKeyTable::SShape* shape =
        count <= kLinearSearchLimit ? &scratch.shapes[count - 1] : nullptr;
    if (shape != nullptr && shape->known) {
        uint64_t differ = 0;
        for (size_t i = 0; i < count; ++i) differ |= keys[i].word ^ shape->words[i];
        if (differ == 0) return FillShaped(arena, keys, values, count, nodes, shape->room, owner);
    }
    const size_t room = keyRoom;
    if (room > SPSDSNodeRun::kLargestRun || count >= UINT32_MAX) {
        // Beyond one run: node by node, as any list grows.
        for (size_t i = 0; i < count; ++i) {
            SPSDSMemberNode* node = Find(keys[i].bytes, keys[i].length);
            nodes[i] = node != nullptr ? node : Add(arena, keys[i].bytes, keys[i].length);
        }
        return 0;
    }
    SPSDSNodeRun* run = StartFilledRun(arena, room);
    char* cursor = run->Begin();
    // Values are written until the first key met before: from there on the
    // order of the statements matters, and their caller applies them in it.
    size_t applied = values != nullptr ? count : 0;
    auto place = [&cursor, &applied, values, &owner](const SPSDSKey& key, size_t i) {
        auto* node = reinterpret_cast<SPSDSMemberNode*>(cursor);
        node->SetKey(key);
        PSDSItem* item = new (&node->item) PSDSItem(PSDSItem::kEmpty);
        if (i < applied) CPSDSStatementBuffer::PutFresh(*item, values[i], owner);
        return node;
    };
    // The run's header is written once the nodes are: counted here, the
    // counts stay in registers rather than in memory the nodes are written beside.
    const char* first = cursor;
    uint32_t placed = 0;
    auto enter = [&cursor, &placed](size_t length) {
        cursor += SPSDSMemberNode::RoomFor(length);
        ++placed;
    };
    auto close = [&] {
        run->bytes = static_cast<uint32_t>(cursor - first);
        run->count = placed;
    };
    if (count <= kLinearSearchLimit) {
        // A few keys: each against the distinct ones before it, by their
        // words, and only when a 64-bit filter of the words seen says it
        // might be one of them.
        m_first = reinterpret_cast<uintptr_t>(run);
        uint32_t distinct[kLinearSearchLimit];
        uint32_t distinctCount = 0;
        uint64_t seen = 0;
        bool repeated = false;
        bool allShort = true;
        for (size_t i = 0; i < count; ++i) {
            const SPSDSKey& key = keys[i];
            const uint64_t bit = uint64_t{1} << ((key.word * 0x9E3779B97F4A7C15ull) >> 58);
            SPSDSMemberNode* same = nullptr;
            if ((seen & bit) != 0) {
                for (uint32_t d = 0; d < distinctCount; ++d) {
                    const SPSDSKey& other = keys[distinct[d]];
                    if (other.word == key.word && (key.length < 8 || SameKey(other, key))) {
                        same = nodes[distinct[d]];
                        if (applied > i) applied = i;
                        repeated = true;
                        break;
                    }
                }
            }
            if (same == nullptr) {
                same = place(key, i);
                enter(key.length);
                distinct[distinctCount++] = static_cast<uint32_t>(i);
                seen |= bit;
            }
            allShort = allShort && key.length < 8;
            nodes[i] = same;
        }
        close();
        if (!repeated && allShort) {
            shape->known = true;
            shape->room = room;
            for (size_t i = 0; i < count; ++i) shape->words[i] = keys[i].word;
        }
        return applied;
    }
    // Many keys: each looked up in a table of the keys before it (a key of
    // up to seven bytes by its word, a longer one by its hash). The index
    // waits for the first lookup or add: many documents are read and never
    // searched by name.
    m_first = reinterpret_cast<uintptr_t>(run);
    size_t slots = 32;
    while (slots < count * 2) slots *= 2;
    int shift = 64;
    for (size_t n = slots; n > 1; n >>= 1) --shift;
    uint64_t* table = scratch.Begin(slots);
    const uint64_t stamp = static_cast<uint64_t>(scratch.stamp) << 48;
    const size_t mask = slots - 1;
    // Keys lie all over the text and slots all over a large table: a key's
    // bytes are fetched a few keys ahead of its hash, and its slot a few keys
    // ahead of its turn. A table of a few thousand slots stays in the cache.
    constexpr size_t kAhead = 8;
    const bool fetchAhead = slots > 8192;
    size_t homes[kAhead];
    uint64_t marks[kAhead];  // the stamp and the hash bits of the key's slot
    auto homeOf = [&](size_t i) {
        const SPSDSKey& key = keys[i];
        const uint64_t hash = key.length < 8 ? key.word : IndexHash(key.bytes, key.length);
        const uint64_t mixed = hash * 0x9E3779B97F4A7C15ull;
        const size_t home = static_cast<size_t>(mixed >> shift);
        if (fetchAhead) __builtin_prefetch(&table[home]);
        homes[i % kAhead] = home;
        marks[i % kAhead] = stamp | (((mixed >> 16) & 0xFFFF) << 32);
    };
    for (size_t i = 0; i < kAhead && i < count; ++i) homeOf(i);
    for (size_t i = 0; i < count; ++i) {
        size_t at = homes[i % kAhead];
        const uint64_t mark = marks[i % kAhead];
        if (fetchAhead && i + 2 * kAhead < count) __builtin_prefetch(keys[i + 2 * kAhead].bytes);
        if (i + kAhead < count) homeOf(i + kAhead);
        const SPSDSKey& key = keys[i];
        SPSDSMemberNode* same = nullptr;
        for (; (table[at] >> 48) == (stamp >> 48); at = (at + 1) & mask) {
            if ((table[at] & ~uint64_t{0xFFFFFFFF}) != mark) continue;
            const uint32_t other = static_cast<uint32_t>(table[at]);
            if (keys[other].word == key.word && (key.length < 8 || SameKey(keys[other], key))) {
                same = nodes[other];
                if (applied > i) applied = i;
                break;
            }
        }
        if (same == nullptr) {
            table[at] = mark | static_cast<uint32_t>(i);
            same = place(key, i);
            enter(key.length);
        }
        nodes[i] = same;
    }
    close();
    return applied;
}

void CPSDSMemberList::DestroyAll() { DestroyNodes<SPSDSMemberNode, SPSDSMemberIndex>(m_first); }

// Unsigned bytes, a prefix before its longer names.
void CPSDSMemberList::Sorted(std::vector<SPSDSMemberNode*>& nodes) const {
    nodes.clear();
    nodes.reserve(Size());
    ForEachNode<SPSDSMemberNode>(Runs(),
                                 [&nodes](SPSDSMemberNode* node) { nodes.push_back(node); });
    // strcmp orders by unsigned bytes, and a key's NUL sorts it before its
    // longer names.
    std::sort(nodes.begin(), nodes.end(), [](const SPSDSMemberNode* a, const SPSDSMemberNode* b) {
        return std::strcmp(a->Key(), b->Key()) < 0;
    });
}

CPSDSElementList::CPSDSElementList() : m_first(0) {}

CPSDSElementList::~CPSDSElementList() { DestroyAll(); }

uint32_t CPSDSElementList::Size() const { return CountIn<SPSDSElementIndex>(m_first); }

SPSDSNodeRun* CPSDSElementList::Runs() const { return RunsIn<SPSDSElementIndex>(m_first); }

SPSDSElementNode* CPSDSElementList::Find(int32_t index) const {
    if (SPSDSElementIndex* found = IndexIn<SPSDSElementIndex>(m_first))
        return found->Find(static_cast<uint32_t>(index), index);
    for (SPSDSNodeRun* run = Runs(); run != nullptr; run = run->Older()) {
        auto* node = reinterpret_cast<SPSDSElementNode*>(run->Begin());
        auto* end = reinterpret_cast<SPSDSElementNode*>(run->End());
        for (; node < end; ++node) {
            if (node->index == index) return node;
        }
    }
    return nullptr;
}

SPSDSElementNode* CPSDSElementList::Add(CPSDSArena& arena, int32_t index) {
    SPSDSElementNode* node = static_cast<SPSDSElementNode*>(
        PlaceNode<SPSDSElementIndex>(arena, m_first, sizeof(SPSDSElementNode)));
    new (&node->item) PSDSItem(PSDSItem::kEmpty);
    node->index = index;
    IndexNode<SPSDSElementNode, SPSDSElementIndex>(m_first, node);
    return node;
}

void CPSDSElementList::FillNumbered(CPSDSArena& arena, size_t count, SPSDSElementNode** nodes,
                                    const SPSDSStoredValue* values, PSDS& owner) {
    if (count == 0) return;
    auto put = [values, &owner](PSDSItem& item, size_t i) {
        if (values != nullptr) CPSDSStatementBuffer::PutFresh(item, values[i], owner);
    };
    if (count > SPSDSNodeRun::kLargestRun / sizeof(SPSDSElementNode)) {
        // Every node first: Add throws before a value is written.
        for (size_t i = 0; i < count; ++i) nodes[i] = Add(arena, static_cast<int32_t>(i + 1));
        for (size_t i = 0; i < count; ++i) put(nodes[i]->item, i);
        return;
    }
    SPSDSNodeRun* run = StartFilledRun(arena, count * sizeof(SPSDSElementNode));
    auto* node = reinterpret_cast<SPSDSElementNode*>(run->Begin());
    // A few elements get their values as they are made; many, once their
    // index is, since making it can throw.
    const bool few = count <= kLinearSearchLimit;
    for (size_t i = 0; i < count; ++i, ++node) {
        new (&node->item) PSDSItem(PSDSItem::kEmpty);
        if (few) put(node->item, i);
        node->index = static_cast<int32_t>(i + 1);
        nodes[i] = node;
    }
    run->bytes = static_cast<uint32_t>(count * sizeof(SPSDSElementNode));
    run->count = static_cast<uint32_t>(count);
    if (few) {
        m_first = reinterpret_cast<uintptr_t>(run);
        return;
    }
    auto* index = new SPSDSElementIndex();
    index->runs = run;
    const bool indexed = index->Reserve(count, [&](auto enter) {
        ForEachNode<SPSDSElementNode>(run, [&](SPSDSElementNode* each) { enter(each); });
    });
    if (!indexed) {
        // The elements stay, searched linearly.
        delete index;
        m_first = reinterpret_cast<uintptr_t>(run);
        throw std::bad_alloc();
    }
    m_first = reinterpret_cast<uintptr_t>(index) | kIndexed;
    for (size_t i = 0; i < count; ++i) put(nodes[i]->item, i);
}

void CPSDSElementList::DestroyAll() { DestroyNodes<SPSDSElementNode, SPSDSElementIndex>(m_first); }

void CPSDSElementList::Sorted(std::vector<SPSDSElementNode*>& nodes) const {
    nodes.clear();
    nodes.reserve(Size());
    ForEachNode<SPSDSElementNode>(Runs(),
                                  [&nodes](SPSDSElementNode* node) { nodes.push_back(node); });
    std::sort(nodes.begin(), nodes.end(), [](const SPSDSElementNode* a, const SPSDSElementNode* b) {
        return a->index < b->index;
    });
}
