#pragma once

#include <cstddef>
#include <cstdint>

#include <tessera/file_table.h>

#include "io/g_list.h"
#include "io/object_registry.h"

// One cell: a span of the table text, or (offset kReplacedCell) the
// replacement text a setter gave it, kept in the table's replacement array at
// the cell's index. length is the current text's length in both cases; 0 is
// an empty cell.
struct STableCell {
    int32_t offset;
    int32_t length;
};

// The table file object: the whole text in one buffer, cells as spans of it,
// indexed in one pass.
class CHDataTable final : public IFileTable, public CRegisteredObject, public CMMS {
public:
    static constexpr int32_t kReplacedCell = -1;

    // A new empty table with one reference, not registered; null when memory runs out.
    static CHDataTable* Create();

    int LoadFromMemory(const void* data, int size) override;
    int Release() override;
    void AddRef() override;
    void Clear() override;
    int GetColumnCount() override;
    int GetRowCount() override;

    int FindColumn(const char* text, int row) override;
    int FindRow(const char* text, int column) override;

    int ReadInt(int row, int column, int def, int* out) override;
    int GetInt(int row, int column, int def) override;
    int ReadFloat(int row, int column, float def, float* out) override;
    float GetFloat(int row, int column, float def) override;
    double GetDouble(int row, int column, double def) override;
    int CopyString(int row, int column, char* destination, int size, const char* def) override;
    const char* GetString(int row, int column, int* length, const char* def) override;

    int Save(const char* path) override;
    int SaveToBuffer(IBuffer** out) override;

    int SetInt(int row, int column, int value) override;
    int SetFloat(int row, int column, float value) override;
    int SetDouble(int row, int column, double value) override;
    int SetString(int row, int column, const char* text, int length) override;
    int Resize(int columns, int rows) override;

    // Takes its own reference to text, whose first size bytes are the table
    // (a zero byte follows them), and indexes it; a failed index leaves the
    // table empty and gives false.
    bool Attach(IBuffer* text, int size);

    // The leak report: the object is unlinked from the registry; its text and
    // cells are released, the object itself stays for a late Release.
    void DisposeLeaked() override;

private:
    CHDataTable() = default;
    ~CHDataTable() = default;
    CHDataTable(const CHDataTable&) = delete;
    CHDataTable& operator=(const CHDataTable&) = delete;

    // The cell's index, or -1 outside the table.
    int64_t IndexOf(int row, int column) const;
    // The current text of a non-empty cell inside the table; null otherwise.
    const char* CellText(int row, int column, int32_t* length) const;
    // The cell is non-empty and its current text is the length bytes of text.
    bool CellEquals(int row, int column, const char* text, size_t length) const;
    // Gives the cell its own copy of length bytes of text; false when memory runs out.
    bool Replace(int row, int column, const char* text, size_t length);
    int SetFormatted(int row, int column, const char* format, ...)
        __attribute__((format(printf, 4, 5)));
    // Indexes the first size bytes of the text; false when memory runs out.
    bool Index(int size);
    void FreeCells();

    int32_t m_ref = 1;
    IBuffer* m_text = nullptr;
    const char* m_base = nullptr;  // m_text's data
    int32_t m_columns = 0;
    int32_t m_rows = 0;
    STableCell* m_cells = nullptr;    // m_rows x m_columns, row by row
    char** m_replacements = nullptr;  // parallel to m_cells; made by the first setter
};
