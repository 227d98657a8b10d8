#pragma once

// Test builds only (HEAPWELL_ALLOCATION_SEAM): a hook that every allocation of
// the memory service consults first; when it returns true, that allocation
// fails as if the system had no memory left. The library that games link is
// built without it.
using HeapwellAllocationHook = bool (*)();

void HeapwellSetAllocationHook(HeapwellAllocationHook hook);
