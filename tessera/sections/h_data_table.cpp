/*
 * Keeps tab-separated text as a table whose cells are offsets and lengths into one retained text
 * buffer. Loading goes through Attach to Index, which splits the text in a single pass; a cell
 * that is set later gets a memory block of its own, and its offset then holds the mark
 * kReplacedCell. The readers, finders and savers reach a cell through CellText, which checks the
 * position and picks the right source. Rows and columns count from 1 for callers and are row-major
 * from 0 inside. A cell of length 0 reads as absent, so callers get their default for it.
 */
#include "sections/h_data_table.h"

#include <cstdarg>
#include <cstring>
#include <new>

#include <tessera/name_hash.h>

#include "base/byte_scan.h"
#include "base/c_locale.h"
#include "io/exception_guard.h"
#include "sections/text_blocks.h"
#include "sections/text_file.h"

namespace {

// Capacity of the buffer a save starts with (it grows as needed).
constexpr int kSaveBufferCapacity = 65536;

// A memory service block of count elements of T, or null (also when the size
// does not fit the service's 32-bit request).
template <class T>
T* AllocateArray(uint64_t count) {
    // The product may wrap for a huge count, but it is used only after the division below has
    // shown that it fits. With 8-byte elements the limit is 0xFFFFFFFF / 8 = 536870911 elements.
    const uint64_t bytes = count * sizeof(T);
    if (count == 0 || count > 0xFFFFFFFFu / sizeof(T)) return nullptr;
    return static_cast<T*>(_Malloc(static_cast<unsigned int>(bytes)));
}

// Zero is a meaningful start for both element types used here: a cell of length 0 reads as absent,
// and a null replacement means the cell was never set.
template <class T>
T* AllocateZeroed(uint64_t count) {
    T* array = AllocateArray<T>(count);
    if (array != nullptr) std::memset(array, 0, static_cast<size_t>(count) * sizeof(T));
    return array;
}

}  // namespace

// The object is built inside a memory service block, so it must not be deleted: Release runs the
// destructor by hand and returns the block with _Free.
CHDataTable* CHDataTable::Create() {
    void* block = _Malloc(sizeof(CHDataTable));
    return block == nullptr ? nullptr : new (block) CHDataTable();
}

// ---- lifetime and content ---------------------------------------------------

int CHDataTable::Release() {
    // The result is 1 only for the call that destroys the table. Unregister is reached also for a
    // table that never got into the registry, as after a failed load, and nothing may touch the
    // members once the destructor has run.
    if (--m_ref > 0) return 0;
    Clear();
    TableFileRegistry().Unregister(this);
    this->~CHDataTable();
    _Free(this);
    return 1;
}

void CHDataTable::AddRef() { ++m_ref; }

// Frees the content but not the object. Clear leaves null pointers and zero counts, so a later
// Release finds nothing to free twice.
void CHDataTable::DisposeLeaked() { Clear(); }

void CHDataTable::Clear() {
    // The text pointer goes with the reference, so nothing releases it twice.
    if (m_text != nullptr) m_text->Release();
    m_text = nullptr;
    m_base = nullptr;
    // Must run before the counts are zeroed: FreeCells multiplies them to learn how many
    // replacement slots to walk.
    FreeCells();
    m_columns = 0;
    m_rows = 0;
}

void CHDataTable::FreeCells() {
    if (m_replacements != nullptr) {
        const uint64_t count = static_cast<uint64_t>(m_rows) * static_cast<uint64_t>(m_columns);
        // Slots of cells that were never set are null, so this relies on _Free accepting null.
        for (uint64_t i = 0; i < count; ++i) _Free(m_replacements[i]);
        _Free(m_replacements);
        m_replacements = nullptr;
    }
    _Free(m_cells);
    m_cells = nullptr;
}

int CHDataTable::LoadFromMemory(const void* data, int size) {
    // The largest int is refused because size + 1, the room for the terminator, would overflow.
    if (data == nullptr || size < 1 || size == 0x7FFFFFFF) return 0;
    // The present content stays when the new text cannot be held.
    IBuffer* text = _CreateBuffer(size + 1, 1);
    if (text == nullptr) return 0;
    if (!text->Write(data, size)) {
        text->Release();
        return 0;
    }
    // The extra byte ends the last cell: a number at the very end of the text has no tab or line
    // end after it to stop the parse.
    text->GetData()[size] = 0;
    const bool indexed = Attach(text, size);
    text->Release();  // the table keeps its own reference
    return indexed ? 1 : 0;
}

// Takes a reference of its own before Clear, so passing the buffer the table already holds does
// not destroy it. The caller keeps its reference whatever the result. When Index fails the table
// is left empty; the earlier content is already gone by then.
bool CHDataTable::Attach(IBuffer* text, int size) {
    text->AddRef();
    Clear();
    m_text = text;
    m_base = reinterpret_cast<const char*>(text->GetData());
    if (Index(size)) return true;
    Clear();
    return false;
}

// A guess of the row count from the lengths of up to 16 lines after the
// first (whose column names are often longer than the data), with room to spare.
static uint64_t GuessRows(const char* secondLine, const char* end) {
    constexpr int kSampleLines = 16;
    constexpr ptrdiff_t kSampleBytes = 65536;
    const char* p = secondLine;
    int lines = 0;
    // The byte limit is tested between lines only, so one very long line is still measured to its
    // end.
    while (lines < kSampleLines && p < end && p - secondLine < kSampleBytes) {
        p = byte_scan::FindLineEnd(p, end);
        if (p < end) p += (*p == '\r' && p + 1 < end && p[1] == '\n') ? 2 : 1;
        ++lines;
    }
    // Nothing follows the first line, so that line is the only row.
    if (lines == 0) return 1;
    const uint64_t average = static_cast<uint64_t>(p - secondLine) / static_cast<uint64_t>(lines);
    const uint64_t guess =
        1 + static_cast<uint64_t>(end - secondLine) / (average > 0 ? average : 1);
    // For example, 16 sampled lines of 20 bytes with 2000 bytes after the first line give an
    // average of 20, a guess of 1 + 100 = 101, and a result of 101 + 12 + 16 = 129 rows.
    return guess + guess / 8 + 16;
}

bool CHDataTable::Index(int size) {
    // Everything is built in locals and the members are set only at the end, so a failure has just
    // the local array to free. A size of 0 gives one row with one empty cell.
    const char* const text = m_base;
    const uint64_t length = static_cast<uint64_t>(size);
    const char* const end = text + length;

    // The first line fixes the column count.
    const char* firstEnd = byte_scan::FindLineEnd(text, end);
    uint64_t columns = 1;
    for (const char* p = text; p < firstEnd; ++p) columns += (*p == '\t');
    const char* secondLine = firstEnd;
    if (secondLine < end) {
        secondLine +=
            (*secondLine == '\r' && secondLine + 1 < end && secondLine[1] == '\n') ? 2 : 1;
    }

    // The cell array grows with the rows if the guess was short.
    uint64_t capacity = GuessRows(secondLine, end);
    STableCell* cells = AllocateArray<STableCell>(capacity * columns);
    if (cells == nullptr) return false;

    // One pass over the separators (tab, CR, LF), found 64 bytes at a time.
    uint64_t rows = 1;
    // With "a", tab, "bc", CR, LF, "d" there are two columns. The tab at 1 closes cell (0, 1); the
    // CR at 4 closes (2, 2) and moves cellStart to 6, so the LF at 5 is skipped. The end of the
    // text then closes (6, 1), and the second cell of that row is zeroed.
    STableCell* row = cells;
    uint64_t column = 0;
    uint64_t cellStart = 0;
    bool rowOpen = true;
    for (uint64_t block = 0; block < length; block += 64) {
        const uint64_t blockLength = length - block < 64 ? length - block : 64;
        // Each round takes the lowest set bit and mask &= mask - 1 clears it, so separators come
        // in text order. Bit 5 of the block at 64 is the byte at 69.
        for (uint64_t mask = byte_scan::CellSeparatorMask(text + block, blockLength); mask != 0;
             mask &= mask - 1) {
            const uint64_t at = block + static_cast<uint64_t>(__builtin_ctzll(mask));
            if (at < cellStart) continue;  // the LF of a CR LF
            // Fields beyond the column count are dropped: rows stay aligned with lines.
            if (column < columns) {
                row[column].offset = static_cast<int32_t>(cellStart);
                row[column].length = static_cast<int32_t>(at - cellStart);
                ++column;
            }
            const char separator = text[at];
            cellStart = at + 1;
            if (separator == '\t') continue;
            // The LF may lie in the next 64-byte block, so its bit cannot simply be cleared from
            // this mask. Moving cellStart past it is enough: the position test above then skips it
            // in whichever block it turns up.
            if (separator == '\r' && cellStart < length && text[cellStart] == '\n') ++cellStart;
            // The array comes uninitialised, so the cells a short line does not fill must be
            // zeroed here to read as absent.
            std::memset(row + column, 0,
                        static_cast<size_t>(columns - column) * sizeof(STableCell));
            // Here row still points at the finished row; rowOpen keeps the code after the loop
            // from writing to it again.
            if (cellStart >= length) {  // a final line end adds no row
                rowOpen = false;
                continue;
            }
            if (rows == capacity) {
                STableCell* grown = AllocateArray<STableCell>(capacity * 2 * columns);
                if (grown == nullptr) {
                    _Free(cells);
                    return false;
                }
                // The row just finished is the last one in the full array, so all rows * columns
                // cells are in use and get copied.
                std::memcpy(grown, cells, static_cast<size_t>(rows * columns) * sizeof(STableCell));
                _Free(cells);
                cells = grown;
                capacity *= 2;
            }
            // Computed from cells anew because growing may have moved the array. Before the
            // increment, rows is the zero-based index of the new row.
            row = cells + rows * columns;
            ++rows;
            column = 0;
        }
    }
    if (rowOpen) {  // the text ends inside the last row
        // When the text ends in a tab, cellStart equals length and the last cell gets length 0.
        if (column < columns) {
            row[column].offset = static_cast<int32_t>(cellStart);
            row[column].length = static_cast<int32_t>(length - cellStart);
            ++column;
        }
        std::memset(row + column, 0, static_cast<size_t>(columns - column) * sizeof(STableCell));
    }

    // Give back a guess that was far too large.
    if (capacity - rows > rows / 4 + 64) {
        STableCell* exact = AllocateArray<STableCell>(rows * columns);
        if (exact != nullptr) {
            std::memcpy(exact, cells, static_cast<size_t>(rows * columns) * sizeof(STableCell));
            _Free(cells);
            cells = exact;
        }
    }
    m_cells = cells;
    m_columns = static_cast<int32_t>(columns);
    m_rows = static_cast<int32_t>(rows);
    return true;
}

int CHDataTable::GetColumnCount() { return m_columns; }

int CHDataTable::GetRowCount() { return m_rows; }

// ---- lookups ----------------------------------------------------------------

int64_t CHDataTable::IndexOf(int row, int column) const {
    // Gives the zero-based row-major index, or -1 outside the table. With 3 columns, row 2 and
    // column 3 give 1 * 3 + 2 = 5. A cleared table has zero counts, so every position is outside,
    // and m_cells is not touched.
    if (row < 1 || row > m_rows || column < 1 || column > m_columns) return -1;
    return static_cast<int64_t>(row - 1) * m_columns + (column - 1);
}

// Null means outside the table or empty, and *length is then left unset, which is why callers
// start it at 0. A cell set to an empty text counts as empty too.
const char* CHDataTable::CellText(int row, int column, int32_t* length) const {
    const int64_t index = IndexOf(row, column);
    if (index < 0) return nullptr;
    const STableCell& cell = m_cells[index];
    if (cell.length == 0) return nullptr;
    *length = cell.length;
    // m_replacements runs parallel to m_cells, so one index serves both. Replace creates it before
    // it marks any cell, so it is never null for a marked one.
    return cell.offset == kReplacedCell ? m_replacements[index] : m_base + cell.offset;
}

// Compares whole cells byte by byte, case included. An empty text matches nothing, because empty
// cells come back as null.
bool CHDataTable::CellEquals(int row, int column, const char* text, size_t length) const {
    int32_t cellLength = 0;
    const char* cell = CellText(row, column, &cellLength);
    return cell != nullptr && static_cast<size_t>(cellLength) == length &&
           std::memcmp(cell, text, length) == 0;
}

// Returns the leftmost match counted from 1, which leaves 0 free to mean not found.
int CHDataTable::FindColumn(const char* text, int row) {
    if (text == nullptr || row < 1 || row > m_rows) return 0;
    const size_t length = std::strlen(text);
    for (int column = 1; column <= m_columns; ++column) {
        if (CellEquals(row, column, text, length)) return column;
    }
    return 0;
}

int CHDataTable::FindRow(const char* text, int column) {
    if (text == nullptr || column < 1 || column > m_columns) return 0;
    const size_t length = std::strlen(text);
    for (int row = 1; row <= m_rows; ++row) {
        if (CellEquals(row, column, text, length)) return row;
    }
    return 0;
}

// Numbers are read where the cell lies: every cell is followed by a tab, a
// line end or a zero byte, none of which continues a number.
int CHDataTable::ReadInt(int row, int column, int def, int* out) {
    // The result tells whether the cell has text, not whether that text is a number; out receives
    // the default when it has none.
    int32_t length = 0;
    const char* cell = CellText(row, column, &length);
    const int value = cell != nullptr ? ParseDecimal(cell) : def;
    if (out != nullptr) *out = value;
    return cell != nullptr ? 1 : 0;
}

int CHDataTable::GetInt(int row, int column, int def) {
    int value = def;
    ReadInt(row, column, def, &value);
    return value;
}

// atof of the cell. Its leading blanks are skipped inside the cell only, so a
// cell of blanks reads 0 rather than the number in the next cell.
static double CellNumber(const char* cell, int32_t length) {
    // strtod skips tabs and line ends as white space, so a cell of one blank followed by a tab and
    // "5" would otherwise read 5.
    int32_t i = 0;
    while (i < length && byte_scan::IsSpace(cell[i])) ++i;
    return i == length ? 0.0 : CLocaleStrtod(cell + i, nullptr);
}

int CHDataTable::ReadFloat(int row, int column, float def, float* out) {
    int32_t length = 0;
    const char* cell = CellText(row, column, &length);
    const float value = cell != nullptr ? static_cast<float>(CellNumber(cell, length)) : def;
    if (out != nullptr) *out = value;
    return cell != nullptr ? 1 : 0;
}

float CHDataTable::GetFloat(int row, int column, float def) {
    float value = def;
    ReadFloat(row, column, def, &value);
    return value;
}

// Does not go through ReadFloat, which would round the number to float precision.
double CHDataTable::GetDouble(int row, int column, double def) {
    int32_t length = 0;
    const char* cell = CellText(row, column, &length);
    return cell != nullptr ? CellNumber(cell, length) : def;
}

// Returns 1 when the cell has text, even if it was cut or there was no room for any of it, and 0
// when the default was used.
int CHDataTable::CopyString(int row, int column, char* destination, int size, const char* def) {
    int32_t length = 0;
    const char* cell = CellText(row, column, &length);
    if (cell == nullptr) {
        CopyCutTerminated(destination, size, def);
        return 0;
    }
    if (destination == nullptr || size < 1) return 1;
    // One byte is kept for the terminator: "hello" into a size of 4 copies 3 bytes and gives
    // "hel".
    const size_t count = static_cast<size_t>(length < size - 1 ? length : size - 1);
    std::memcpy(destination, cell, count);
    destination[count] = '\0';
    return 1;
}

// A cell still in the loaded text is followed by its separator, not by a zero byte, so the caller
// needs the length to know where it ends. With the default returned, the length is 0 and not that
// of the default. The pointer to a replaced cell dies when that cell is set again.
const char* CHDataTable::GetString(int row, int column, int* length, const char* def) {
    int32_t cellLength = 0;
    const char* cell = CellText(row, column, &cellLength);
    if (length != nullptr) *length = cell != nullptr ? cellLength : 0;
    return cell != nullptr ? cell : def;
}

// ---- saving -----------------------------------------------------------------

int CHDataTable::SaveToBuffer(IBuffer** out) {
    if (out == nullptr) return 0;
    *out = nullptr;
    IBuffer* buffer = _CreateBuffer(kSaveBufferCapacity, 1);
    if (buffer == nullptr) return 0;
    bool written = true;
    // Rows are written with a bare LF whatever line ends were loaded, and the last row gets one
    // too. The first failed append stops both loops through written.
    for (int row = 1; written && row <= m_rows; ++row) {
        for (int column = 1; written && column <= m_columns; ++column) {
            int32_t length = 0;
            const char* cell = CellText(row, column, &length);
            if (cell != nullptr) written = buffer->Append(cell, length) != 0;
            const char separator = column == m_columns ? '\n' : '\t';
            written = written && buffer->Append(&separator, 1) != 0;
        }
    }
    if (!written) {
        buffer->Release();
        return 0;
    }
    *out = buffer;
    return 1;
}

int CHDataTable::Save(const char* path) {
    IBuffer* text = nullptr;
    if (!SaveToBuffer(&text)) return 0;
    return SaveTextFile(path, text);
}

// ---- setters ----------------------------------------------------------------

bool CHDataTable::Replace(int row, int column, const char* text, size_t length) {
    const int64_t index = IndexOf(row, column);
    // The limit keeps length + 1 within the allocation request and the length within the cell's
    // 32-bit field.
    if (index < 0 || length > 0x7FFFFFFE) return false;
    if (m_replacements == nullptr) {
        // Made for the whole table on the first set, so a table that is only read never pays for
        // it.
        m_replacements = AllocateZeroed<char*>(static_cast<uint64_t>(m_rows) * m_columns);
        if (m_replacements == nullptr) return false;
    }
    char* copy = static_cast<char*>(_Malloc(static_cast<unsigned int>(length + 1)));
    if (copy == nullptr) return false;
    if (length != 0) std::memcpy(copy, text, length);
    copy[length] = '\0';
    // The old text is freed only after the copy is made. A failed allocation thus keeps the old
    // value, and text may itself point into this cell's old replacement.
    _Free(m_replacements[index]);
    m_replacements[index] = copy;
    m_cells[index].offset = kReplacedCell;
    m_cells[index].length = static_cast<int32_t>(length);
    return true;
}

int CHDataTable::SetFormatted(int row, int column, const char* format, ...) {
    if (IndexOf(row, column) < 0) return 0;
    // Enough for ordinary numbers, but "%f" writes out every integer digit: the largest double
    // takes 309 digits, a point and 6 decimals.
    char local[64];
    char* allocated = nullptr;
    size_t length = 0;
    va_list args;
    va_start(args, format);
    const char* text = FormatText(local, sizeof local, &allocated, &length, format, args);
    va_end(args);
    const bool stored = text != nullptr && Replace(row, column, text, length);
    // Replace has stored its own copy, so the formatting block can go; allocated is still null
    // when FormatText did not set it.
    _Free(allocated);
    return stored ? 1 : 0;
}

int CHDataTable::SetInt(int row, int column, int value) {
    return SetFormatted(row, column, "%d", value);
}

// "%f" keeps six decimals, so 0.0000001 is stored as "0.000000" and reads back as 0.
int CHDataTable::SetFloat(int row, int column, float value) {
    return SetFormatted(row, column, "%f", static_cast<double>(value));
}

int CHDataTable::SetDouble(int row, int column, double value) {
    return SetFormatted(row, column, "%f", value);
}

int CHDataTable::SetString(int row, int column, const char* text, int length) {
    // A length of -1 means up to the terminating zero. A length of 0 is refused, so a cell is
    // emptied by passing "" with -1.
    if (text == nullptr || length == 0 || length < -1) return 0;
    // Never past the text's terminating zero.
    const size_t count =
        length == -1 ? std::strlen(text) : strnlen(text, static_cast<size_t>(length));
    return Replace(row, column, text, count) ? 1 : 0;
}

int CHDataTable::Resize(int columns, int rows) {
    if (columns < 1 || rows < 1) return 0;
    if (columns == m_columns && rows == m_rows) return 1;
    // Both new arrays are allocated before anything is moved, so running out of memory leaves the
    // table as it was. Cells that are new in the larger shape are zero and read as absent. This
    // also gives a shape to a table that was never loaded.
    const uint64_t count = static_cast<uint64_t>(rows) * static_cast<uint64_t>(columns);
    STableCell* cells = AllocateZeroed<STableCell>(count);
    if (cells == nullptr) return 0;
    char** replacements = nullptr;
    if (m_replacements != nullptr) {
        replacements = AllocateZeroed<char*>(count);
        if (replacements == nullptr) {
            _Free(cells);
            return 0;
        }
    }
    for (int row = 0; row < m_rows; ++row) {
        for (int column = 0; column < m_columns; ++column) {
            const int64_t from = static_cast<int64_t>(row) * m_columns + column;
            if (row < rows && column < columns) {
                // A cell keeps its row and column, but its index changes with the width: going
                // from 3 to 5 columns, zero-based row 1, column 2 moves from 5 to 7. Offsets stay
                // valid because the text buffer is untouched.
                const int64_t to = static_cast<int64_t>(row) * columns + column;
                cells[to] = m_cells[from];
                // The pointer itself moves, and ownership with it, so below only the old array is
                // freed and not its entries.
                if (replacements != nullptr) replacements[to] = m_replacements[from];
            } else if (m_replacements != nullptr) {
                _Free(m_replacements[from]);  // dropped with its cell
            }
        }
    }
    _Free(m_replacements);
    _Free(m_cells);
    m_cells = cells;
    m_replacements = replacements;
    m_columns = columns;
    m_rows = rows;
    return 1;
}

// ---- loaders ----------------------------------------------------------------

extern "C" TESSERA_API IFileTable* g_LoadTableFromMemory(const void* data, int size) {
    return NoThrow(static_cast<IFileTable*>(nullptr), [&]() -> IFileTable* {
        if (data == nullptr) return nullptr;
        CHDataTable* table = CHDataTable::Create();
        if (table == nullptr) return nullptr;
        // This path copies the caller's bytes, so data may be freed after the call. The table is
        // registered only once its load has succeeded.
        if (!table->LoadFromMemory(data, size)) {
            table->Release();
            return nullptr;
        }
        TableFileRegistry().Register(table);
        return table;
    });
}

extern "C" TESSERA_API IFileTable* g_LoadTableFromFile(const char* path, int packOnly) {
    return NoThrow(static_cast<IFileTable*>(nullptr), [&]() -> IFileTable* {
        IBuffer* text = LoadTextFile(path, packOnly);
        if (text == nullptr) return nullptr;
        CHDataTable* table = CHDataTable::Create();
        // Attaches the file's buffer directly, with no second copy of the text. Attach adds a
        // reference of its own, so the release below is right whether creation or indexing failed
        // or both succeeded.
        if (table != nullptr && !table->Attach(text, text->GetLength())) {
            table->Release();
            table = nullptr;
        }
        if (table != nullptr) TableFileRegistry().Register(table);
        text->Release();  // the table holds its own reference
        return table;
    });
}
