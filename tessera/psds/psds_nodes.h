#pragma once

#include <cstdint>
#include <cstring>

#include "tessera/psds.h"

// A member of a document; its key follows the node in the arena,
// NUL-terminated. Nodes are the bulk of a parsed document, so the node keeps
// neither the key's length nor its hash: a key holds no NUL, and the hash is
// wanted only where an index is, which computes it again.
struct SPSDSMemberNode {
    PSDSItem item;
    SPSDSMemberNode* next;  // the node added before it

    const char* Key() const { return reinterpret_cast<const char*>(this + 1); }
    size_t Length() const { return std::strlen(Key()); }
    // key holds no NUL: strncmp stops at the end of this node's key.
    bool HasKey(const char* key, size_t length) const {
        return std::strncmp(Key(), key, length) == 0 && Key()[length] == '\0';
    }
};

struct SPSDSElementNode {
    PSDSItem item;
    SPSDSElementNode* next;  // the node added before it
    int32_t index;
};
