#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "psds/psds_text_scan.h"
#include "tessera/psds.h"

// The nodes of a list lie packed one after another in runs, each run carved
// from one of its arena's node lanes (CPSDSArena::StartRun), so a node spends
// nothing on a link: a parsed document's nodes mostly fill one run, however
// the documents nested in it interleave with it in the text.
struct SPSDSNodeRun {
    // Most lists fill a single run, so only a run that follows an older one
    // has the link to it: a pointer just before its header.
    static constexpr uint32_t kHasOlder = 0x80000000u;
    static constexpr size_t kLargestRun = 0x40000000u;  // far below kHasOlder

    uint32_t bytes;  // of the nodes that follow this header, with kHasOlder
    uint32_t count;  // nodes in this run and every older one

    SPSDSNodeRun* Older() const {
        if ((bytes & kHasOlder) == 0) return nullptr;
        SPSDSNodeRun* older;
        std::memcpy(&older, reinterpret_cast<const char*>(this) - sizeof older, sizeof older);
        return older;
    }
    char* Begin() { return reinterpret_cast<char*>(this + 1); }
    char* End() { return Begin() + (bytes & ~kHasOlder); }
};

// The table CPSDSMemberList::Fill tells many keys apart with, kept by its
// caller from fill to fill: a slot holds the stamp of the fill that wrote it,
// so a new fill needs no clearing, only a new stamp.
struct SPSDSKeyTable {
    // The keys a fill of up to kShapeKeys keys last met, by their count,
    // when they were all different and under eight bytes, so their words
    // are the keys: objects of one kind come many times with the same keys,
    // and such a fill compares words instead of telling keys apart.
    static constexpr size_t kShapeKeys = 16;
    struct SShape {
        bool known = false;
        size_t room = 0;  // of the nodes in their run
        uint64_t words[kShapeKeys];
    };

    // A slot: the stamp in its top 16 bits, 16 bits of its key's hash below
    // them (keys whose words match but hashes do not are told apart without
    // reading their bytes), and the key's number in the low 32.
    static constexpr uint32_t kLastStamp = 0xFFFF;

    std::unique_ptr<uint64_t[]> slots;
    size_t room = 0;
    uint32_t stamp = 0;
    SShape shapes[kShapeKeys];

    // At least count slots, none of them holding the new stamp.
    uint64_t* Begin(size_t count) {
        if (count > room) {
            slots.reset(new uint64_t[count]());
            room = count;
            stamp = 0;
        }
        if (++stamp > kLastStamp) {
            std::memset(slots.get(), 0, room * sizeof(uint64_t));
            stamp = 1;
        }
        return slots.get();
    }
};

// A key's first seven bytes, zero after its end, with its length (255 for
// longer ones) in the top byte: two keys of up to seven bytes are the same
// exactly when their words are, and keys with different words differ.
// limit is where the bytes readable from key end.
__attribute__((always_inline)) inline uint64_t KeyWord(const char* key, size_t length,
                                                      const char* limit) {
    uint64_t word = 0;
    const size_t readable = static_cast<size_t>(limit - key);
    if (readable >= 8) {
        std::memcpy(&word, key, 8);
    } else {
        for (size_t i = 0; i < readable && i < length; ++i)
            word |= static_cast<uint64_t>(static_cast<unsigned char>(key[i])) << (8 * i);
    }
    const uint64_t kept = length >= 7 ? 0x00FFFFFFFFFFFFFFull : (uint64_t{1} << (8 * length)) - 1;
    const uint64_t tag = length < 255 ? length : 255;
    return (word & kept) | (tag << 56);
}

// A member of a document: after the item, a byte with the key's length
// (kLongKey for 255 bytes or more), then the key, NUL-terminated. Nodes are
// the bulk of a parsed document, so the node keeps no hash: the hash is wanted
// only where an index is, which computes it again. A key holds no NUL.
struct SPSDSMemberNode {
    static constexpr uint8_t kLongKey = 255;

    PSDSItem item;

    const char* Key() const { return reinterpret_cast<const char*>(this + 1) + 1; }
    uint8_t ShortLength() const { return *reinterpret_cast<const uint8_t*>(this + 1); }
    size_t Length() const {
        const uint8_t shortLength = ShortLength();
        return shortLength != kLongKey ? shortLength : std::strlen(Key());
    }
    bool HasKey(const char* key, size_t length) const {
        const uint8_t shortLength = ShortLength();
        if (shortLength != kLongKey) {
            // Keys are short: a loop beats a call, and most differ in their first byte.
            if (shortLength != length) return false;
            const char* own = Key();
            for (size_t i = 0; i < length; ++i) {
                if (own[i] != key[i]) return false;
            }
            return true;
        }
        // key holds no NUL: strncmp stops at the end of this node's key.
        return length >= kLongKey && std::strncmp(Key(), key, length) == 0 && Key()[length] == '\0';
    }
    // Writes the length byte and the key after the item.
    void SetKey(const char* key, size_t length) {
        auto* at = reinterpret_cast<uint8_t*>(this + 1);
        at[0] = length < kLongKey ? static_cast<uint8_t>(length) : kLongKey;
        psds_text_scan::CopyBytes(at + 1, key, length);
        at[1 + length] = '\0';
    }
    // The same from a parsed key: one that fits its word is written from it.
    void SetKey(const SPSDSKey& key) {
        if (key.length > 7) {
            SetKey(key.bytes, key.length);
            return;
        }
        // The length byte, the key and (but for seven bytes) its NUL, in one word.
        auto* at = reinterpret_cast<uint8_t*>(this + 1);
        const uint64_t word = ((key.word & 0x00FFFFFFFFFFFFFFull) << 8) | key.length;
        std::memcpy(at, &word, 8);
        at[1 + key.length] = '\0';
    }
    // The room of a node for a key of length bytes, 8-aligned.
    static size_t RoomFor(size_t length) {
        return (sizeof(SPSDSMemberNode) + length + 2 + 7) & ~size_t{7};
    }
    size_t Room() const { return RoomFor(Length()); }
};

struct SPSDSElementNode {
    PSDSItem item;
    int32_t index;

    size_t Room() const { return sizeof(SPSDSElementNode); }
};

// Calls visit(node) for every node of the runs that start at newest, the
// newest run first. visit may destroy the node's item, not the node.
template <class Node, class Visit>
void ForEachNode(SPSDSNodeRun* newest, Visit visit) {
    for (SPSDSNodeRun* run = newest; run != nullptr; run = run->Older()) {
        char* end = run->End();
        for (char* at = run->Begin(); at < end;) {
            Node* node = reinterpret_cast<Node*>(at);
            at += node->Room();
            visit(node);
        }
    }
}

// Calls visit(node) for every node in the order the nodes were added, the
// oldest run first, so that what walks a list this way (a copy, a
// description) does not depend on how the list happened to be split into
// runs. Most lists have one run; a longer chain is gathered first, which may
// throw std::bad_alloc.
template <class Node, class Visit>
void ForEachNodeInOrder(SPSDSNodeRun* newest, Visit visit) {
    auto walk = [&visit](SPSDSNodeRun* run) {
        char* end = run->End();
        for (char* at = run->Begin(); at < end;) {
            Node* node = reinterpret_cast<Node*>(at);
            at += node->Room();
            visit(node);
        }
    };
    if (newest == nullptr) return;
    if (newest->Older() == nullptr) {
        walk(newest);
        return;
    }
    std::vector<SPSDSNodeRun*> runs;
    for (SPSDSNodeRun* run = newest; run != nullptr; run = run->Older()) runs.push_back(run);
    for (auto run = runs.rbegin(); run != runs.rend(); ++run) walk(*run);
}
