#pragma once

#include <vector>

#include "pack_kit/pack_index.h"
#include "pack_kit/pack_source.h"

// The archive's central directory read whole: every file entry (directories
// skipped) in the order ReadIndex reports them (pack_index.h), its extra word
// the entry's CRC-32 and its method the ZIP method (0 stored, 8 deflate).
// False, with entries empty, for anything that is not a complete, readable,
// unencrypted archive of stored and deflated entries below 4 GiB.
bool ReadZipDirectory(const CPackSource& source, std::vector<SPackIndexEntry>* entries);
