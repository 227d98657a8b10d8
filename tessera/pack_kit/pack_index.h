#pragma once

#include <cstdint>
#include <vector>

#include <tessera/pack.h>

// One entry of a pack's index, with the words IPackReader::ReadIndex reports.
struct SPackIndexEntry {
    uint32_t id;          // NameHash of the pack key (pack_key.h)
    uint32_t offset;      // first stored byte in the pack
    uint32_t size;        // size once unpacked
    int32_t method;       // the reader's method number, handed back to Unpack
    uint32_t storedSize;  // stored bytes from offset on
    uint32_t extra;       // the reader's own word
};

// Puts entries given in the archive's own order into the order ReadIndex
// reports: ascending id, one entry per id; of entries sharing an id, the later
// in the archive's order wins.
void ArrangePackIndex(std::vector<SPackIndexEntry>* entries);

// Reports every entry to callback, with their number as the total. False,
// reporting nothing, when there are more than the total can count.
bool ReportPackIndex(const std::vector<SPackIndexEntry>& entries, PackEntryCallback callback);

// The method numbers of one reader that serves several formats (the rule
// beside IPackReader): format 0 keeps its own numbers, each further format's
// are offset by kPackMethodFormatStep times its position; 0 is stored in all.
// A format's own numbers lie in [0, kPackMethodFormatStep).
constexpr int32_t kPackMethodFormatStep = 0x10000;
constexpr int32_t CombinedPackMethod(int32_t format, int32_t method) {
    return method == 0 ? 0 : format * kPackMethodFormatStep + method;
}
constexpr int32_t FormatOfPackMethod(int32_t combined) { return combined / kPackMethodFormatStep; }
constexpr int32_t OwnPackMethod(int32_t combined) { return combined % kPackMethodFormatStep; }
