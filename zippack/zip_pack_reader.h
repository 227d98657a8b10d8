#pragma once

#include <tessera/pack.h>

// The IPackReader of ZIP archives. It keeps no state between calls, so one
// object serves every pack and every thread.
class CZipPackReader final : public IPackReader {
public:
    int ReadIndex(int handle, const char* path, uintptr_t sizeOrCopy,
                  PackEntryCallback callback) override;
    // destinationSize is the decoded size: the entry must fill it exactly.
    int Unpack(int method, const void* stored, unsigned storedCount, void* destination,
               unsigned destinationSize) override;

private:
    int ReadIndexThrowing(int handle, const char* path, uintptr_t sizeOrCopy,
                          PackEntryCallback callback);
};
