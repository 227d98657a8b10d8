#pragma once

#include <cstddef>
#include <cstdlib>

#include <heapwell/heapwell.h>

// Where the shared containers take their blocks from. The section file object
// counts against the memory service, as the rest of its storage does; the
// INI, PSDS and XML settings storage uses the C heap. Allocate gives null
// when memory runs out; Free takes null.
struct HeapwellMemory {
    static void* Allocate(size_t bytes) {
        // The memory service counts in 32 bits.
        return bytes > 0xFFFFFFFFu ? nullptr : _Malloc(static_cast<unsigned int>(bytes));
    }
    static void Free(void* block) { _Free(block); }
};

struct SystemMemory {
    static void* Allocate(size_t bytes) { return std::malloc(bytes); }
    static void Free(void* block) { std::free(block); }
};
