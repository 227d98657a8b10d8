#pragma once

#include <cstdint>

#include "tessera/psds.h"

// A member of a document; its key follows the node in the arena, NUL-terminated.
struct SPSDSMemberNode {
    PSDSItem item;
    SPSDSMemberNode* next;  // the node added before it
    uint32_t length;
    uint32_t hash;

    const char* Key() const { return reinterpret_cast<const char*>(this + 1); }
};

struct SPSDSElementNode {
    PSDSItem item;
    SPSDSElementNode* next;  // the node added before it
    int32_t index;
};
