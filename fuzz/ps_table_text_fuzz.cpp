// Any bytes read as PS table text.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include <tessera/ps_table.h>

// Runs the lookups and the listing on whatever Init left in the table, without looking at any
// result it may give.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A static initialiser runs once, so stdout is redirected on the first input only.
    static FILE* silence = std::freopen("/dev/null", "w", stdout);
    (void)silence;
    std::vector<unsigned char> text(data, data + size);
    PSTable table;
    table.Init(text.data(), static_cast<unsigned>(text.size()));
    table.FindRow("a", 1);
    table.GetString(table.GetRowNum(), table.GetColumnNum(), nullptr, "");
    table.ShowDebug();
    return 0;
}
