// Any bytes offered to the ZIP reader as a pack held in memory: the index is
// read or refused whole, and every reported entry unpacks within its bounds.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include <heapwell/heapwell.h>
#include <tessera_zip/zip_pack_reader.h>

namespace {

struct Entry {
    uint32_t offset, size, storedSize;
    int32_t method;
};
std::vector<Entry>* g_entries;

void Collect(uint32_t, uint32_t offset, uint32_t size, int32_t method, uint32_t storedSize, int32_t,
             uint32_t) {
    g_entries->push_back({offset, size, storedSize, method});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    IBuffer* pack = _CreateBuffer(static_cast<int>(size), 1);
    if (pack == nullptr) return 0;
    if (size > 0) std::memcpy(pack->GetData(), data, size);
    pack->SetLength(static_cast<int>(size));
    std::vector<Entry> entries;
    g_entries = &entries;
    IPackReader* reader = g_GetZipPackReader();
    if (reader->ReadIndex(-1, "fuzz.pak", reinterpret_cast<uintptr_t>(pack), Collect)) {
        for (const Entry& entry : entries) {
            if (static_cast<uint64_t>(entry.offset) + entry.storedSize > size) continue;
            if (entry.size > (1u << 20)) continue;
            std::vector<unsigned char> out(entry.size);
            reader->Unpack(entry.method, data + entry.offset, entry.storedSize, out.data(),
                           static_cast<unsigned>(out.size()));
        }
    }
    pack->Release();
    return 0;
}
