// Any bytes indexed as a tab-separated table, read, resized and saved.
#include <cstddef>
#include <cstdint>

#include <tessera/file_table.h>

// Reads at the table's far edge, using the reported counts as indices, then changes its shape and
// writes a cell before saving.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    IFileTable* table = g_LoadTableFromMemory(data, static_cast<int>(size));
    if (table == nullptr) return 0;
    const int rows = table->GetRowCount();
    const int columns = table->GetColumnCount();
    char cell[4];
    table->CopyString(rows, columns, cell, sizeof cell, "");
    table->FindRow("a", 1);
    table->GetDouble(1, columns, 0.0);
    // One column more and one row fewer, but at least one row: 5 rows become 4, and 0 or 1 gives
    // 1.
    table->Resize(columns + 1, rows > 1 ? rows - 1 : 1);
    table->SetString(1, 1, "x", -1);
    IBuffer* saved = nullptr;
    if (table->SaveToBuffer(&saved) && saved != nullptr) saved->Release();
    table->Release();
    return 0;
}
