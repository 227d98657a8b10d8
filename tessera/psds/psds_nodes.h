#pragma once

#include <cstdint>

#include "tessera/psds.h"

// A member of a document; the key lives in the document's arena, NUL-terminated.
struct SPSDSMemberNode {
    PSDSItem item;
    SPSDSMemberNode* next;  // insertion order
    const char* key;
    uint32_t length;
    uint32_t hash;
};

struct SPSDSElementNode {
    PSDSItem item;
    SPSDSElementNode* next;  // insertion order
    int32_t index;
};
