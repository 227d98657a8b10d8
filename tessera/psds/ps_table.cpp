#include "tessera/ps_table.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <new>

#include "base/byte_scan.h"
#include "io/exception_guard.h"
#include "io/log_sink.h"
#include "psds/psds_tree.h"
#include "tessera/io.h"

// A cell: until it is read as an item or set, the text it was parsed from
// (NUL-terminated in the table's copy); from then on its item.
struct SPSTableCell {
    int32_t col;
    uint32_t length;  // kItemCell once the cell holds an item
    union {
        const char* text;
        PSDSItem* item;
    };
};

struct SPSTableRow {
    int32_t row;
    uint32_t count;
    uint32_t capacity;  // 0 while the cells lie in the parsed cell array
    SPSTableCell* cells;
};

namespace {

constexpr unsigned char kCellEnd = '\t';
constexpr unsigned char kLineFeed = '\n';
constexpr unsigned char kCarriageReturn = '\r';
constexpr unsigned char kQuote = '"';
constexpr uint32_t kFirstRowCapacity = 4;
constexpr uint32_t kItemCell = 0xFFFFFFFFu;

bool IsRowEnd(unsigned char c) { return c == kLineFeed || c == kCarriageReturn; }

const char* AbsentText(int* length, const char* defaultText) {
    if (length) *length = defaultText ? static_cast<int>(std::strlen(defaultText)) : 0;
    return defaultText;
}

const wchar_t* AbsentText(int* length, const wchar_t* defaultText) {
    if (length) *length = defaultText ? static_cast<int>(std::wcslen(defaultText)) : 0;
    return defaultText;
}

// A cell's text for matching: its string, or the empty text for any other type.
const char* MatchText(const SPSTableCell& cell) {
    if (cell.length != kItemCell) return cell.text;
    return cell.item->GetType() == DS_STRING ? cell.item->GetString(nullptr, "") : "";
}

bool RowBefore(const SPSTableRow& row, int number) { return row.row < number; }
bool CellBefore(const SPSTableCell& cell, int col) { return cell.col < col; }

const SPSTableRow* FindRowEntry(const std::vector<SPSTableRow>& rows, int row) {
    const auto found = std::lower_bound(rows.begin(), rows.end(), row, RowBefore);
    return (found != rows.end() && found->row == row) ? &*found : nullptr;
}

SPSTableCell* FindCellIn(const SPSTableRow& row, int col) {
    SPSTableCell* end = row.cells + row.count;
    SPSTableCell* found = std::lower_bound(row.cells, end, col, CellBefore);
    return (found != end && found->col == col) ? found : nullptr;
}

}  // namespace

PSTable::PSTable() : m_rowNum(0), m_colNum(0) {}

// Out of memory, a copy or an assignment leaves the table empty.
PSTable::PSTable(const PSTable& other) : m_rowNum(0), m_colNum(0) {
    try {
        CPSDSTree::CopyTable(*this, other);
    } catch (...) {
        Clear();
    }
}

PSTable& PSTable::operator=(const PSTable& other) {
    if (&other != this) CPSDSTree::Assign(*this, other, CPSDSTree::CopyTable);
    return *this;
}

PSTable::~PSTable() { DestroyCells(); }

// Texts are copied into this table's arena; items are copied as items. A row
// counts only the cells copied whole, so a copy cut short by a failed
// allocation (which throws) is still a table that destroys cleanly.
void PSTable::CopyCellsFrom(const PSTable& other, CPSDSTree* tree) {
    m_rows.reserve(other.m_rows.size());
    for (const SPSTableRow& row : other.m_rows) {
        auto* cells =
            static_cast<SPSTableCell*>(m_arena.Allocate(row.count * sizeof(SPSTableCell)));
        m_rows.push_back(SPSTableRow{row.row, 0, row.count, cells});
        uint32_t& copied = m_rows.back().count;
        for (uint32_t i = 0; i < row.count; ++i) {
            const SPSTableCell& from = row.cells[i];
            SPSTableCell& to = cells[i];
            to.col = from.col;
            if (from.length == kItemCell) {
                // Counted once it is an item: its value may be copied only in part.
                to.item = new (m_arena.Allocate(sizeof(PSDSItem))) PSDSItem();
                to.length = kItemCell;
                ++copied;
                tree->Copy(*to.item, *from.item);
            } else {
                to.text = m_arena.CopyText(from.text, from.length);
                to.length = from.length;
                ++copied;
            }
        }
    }
    m_rowNum = other.m_rowNum;
    m_colNum = other.m_colNum;
}

void PSTable::DestroyCells() {
    for (SPSTableRow& row : m_rows) {
        for (uint32_t i = 0; i < row.count; ++i) {
            if (row.cells[i].length == kItemCell) row.cells[i].item->~PSDSItem();
        }
    }
    std::vector<SPSTableRow>().swap(m_rows);
}

PSDSItem* PSTable::ItemOf(SPSTableCell& cell) {
    if (cell.length == kItemCell) return cell.item;
    PSDSItem* item = new (m_arena.Allocate(sizeof(PSDSItem))) PSDSItem();
    item->m_type = static_cast<DSTYPE>(DS_STRING | PSDSItem::kInStorage);
    item->m_length = static_cast<int32_t>(cell.length);
    item->m_value.text = const_cast<char*>(cell.text);
    cell.length = kItemCell;
    cell.item = item;
    return item;
}

bool PSTable::Init(const char* path) {
    IBuffer* buffer = g_LoadDataFromFile(path, nullptr, 0, 0, nullptr, 0);
    if (buffer == nullptr) return false;
    unsigned char* cursor = buffer->GetData();
    const bool parsed = ParseData(cursor, cursor + buffer->GetLength());
    buffer->Release();
    return parsed;
}

bool PSTable::Init(unsigned char* data, unsigned int size) {
    unsigned char* cursor = data;
    return ParseData(cursor, data + size);
}

// The text is copied into the table's storage once; each cell is then a run
// of that copy, terminated in place where its tab or row end was.
bool PSTable::ParseData(unsigned char*& cursor, unsigned char* end) {
    Clear();
    if (cursor >= end) return true;
    try {
        ParseCells(cursor, end);
    } catch (...) {
        // What can fail (the copy of the text, the cell array, the row
        // reserve) comes before the first row: there is nothing to unwind.
        Clear();
        return false;
    }
    cursor = end;
    return true;
}

// Sized before the first cell is stored: the cells and rows of a text are at
// most one per cell end (and per row end) and one more (the bounds of
// byte_scan::CountCellEnds), so the parse touches each array once and never moves it, and a text that does not
// fit fails before any cell exists. The separators are then visited from a
// bit mask per 64 bytes rather than scanned for cell by cell, since most
// cells are a few bytes long.
void PSTable::ParseCells(unsigned char* cursor, unsigned char* end) {
    const size_t size = static_cast<size_t>(end - cursor);
    unsigned char* text = reinterpret_cast<unsigned char*>(
        m_arena.CopyText(reinterpret_cast<const char*>(cursor), size));
    unsigned char* const textEnd = text + size;
    size_t rowEnds = 0;
    const size_t maxCells = byte_scan::CountCellEnds(text, textEnd, &rowEnds) + 1;
    auto* const cells =
        static_cast<SPSTableCell*>(m_arena.Allocate(maxCells * sizeof(SPSTableCell)));
    m_rows.reserve(rowEnds + 1);

    SPSTableCell* out = cells;
    SPSTableRow* currentRow = nullptr;
    int row = 1;
    int col = 1;
    int maxCol = 0;
    // A cell that opens with a quote and holds another one keeps the bytes
    // between the opening quote and the last quote; anything else is kept as
    // it is. Its NUL goes in place, at or before the byte that ended it.
    auto store = [&](unsigned char* start, unsigned char* stop) {
        size_t length = static_cast<size_t>(stop - start);
        if (length >= 2 && start[0] == kQuote) {
            for (size_t last = length - 1; last >= 1; --last) {
                if (start[last] == kQuote) {
                    start += 1;
                    length = last - 1;
                    break;
                }
            }
        }
        start[length] = '\0';
        if (currentRow == nullptr) {
            m_rows.push_back(SPSTableRow{row, 0, 0, out});  // within the reserve: no throw
            currentRow = &m_rows.back();
        }
        ++currentRow->count;
        out->col = col;
        out->length = static_cast<uint32_t>(length);
        out->text = reinterpret_cast<const char*>(start);
        ++out;
        if (col > maxCol) maxCol = col;
    };

    unsigned char* cellStart = text;
    for (unsigned char* block = text; block < textEnd; block += 64) {
        const size_t blockLength = std::min<size_t>(64, static_cast<size_t>(textEnd - block));
        uint64_t mask =
            byte_scan::CellSeparatorMask(reinterpret_cast<const char*>(block), blockLength);
        for (; mask != 0; mask &= mask - 1) {
            unsigned char* const cellEnd = block + __builtin_ctzll(mask);
            if (cellEnd < cellStart) continue;  // the second byte of a row end
            const unsigned char separator = *cellEnd;
            store(cellStart, cellEnd);
            cellStart = cellEnd + 1;
            if (separator == kCellEnd) {
                ++col;
            } else {
                ++row;
                col = 1;
                currentRow = nullptr;
                // CR LF and the like end one row.
                if (cellStart < textEnd && IsRowEnd(*cellStart)) ++cellStart;
            }
        }
    }
    if (cellStart < textEnd) store(cellStart, textEnd);
    if (!m_rows.empty()) {
        UpdateInfo(m_rows.back().row, maxCol);
    }
}

void PSTable::Clear() {
    DestroyCells();
    m_arena.Release();
    m_rowNum = 0;
    m_colNum = 0;
}

int PSTable::GetRowNum() const { return m_rowNum; }

int PSTable::GetColumnNum() const { return m_colNum; }

SPSTableCell* PSTable::FindCell(int row, int col) const {
    const SPSTableRow* entry = FindRowEntry(m_rows, row);
    return entry ? FindCellIn(*entry, col) : nullptr;
}

PSDSItem* PSTable::GetItem(int row, int col) {
    SPSTableCell* cell = FindCell(row, col);
    if (cell == nullptr) return nullptr;
    try {
        return ItemOf(*cell);
    } catch (...) {
        return nullptr;  // the cell keeps its text
    }
}

// The view item points at the parsed text without owning it.
template <typename Read>
auto PSTable::ReadCell(const SPSTableCell& cell, Read read) {
    if (cell.length == kItemCell) return read(static_cast<const PSDSItem&>(*cell.item));
    PSDSItem view;
    view.m_type = static_cast<DSTYPE>(DS_STRING | PSDSItem::kInStorage);
    view.m_length = static_cast<int32_t>(cell.length);
    view.m_value.text = const_cast<char*>(cell.text);
    return read(static_cast<const PSDSItem&>(view));
}

bool PSTable::GetBool(int row, int col, bool defaultValue) const {
    const SPSTableCell* cell = FindCell(row, col);
    if (cell == nullptr) return defaultValue;
    return ReadCell(*cell, [&](const PSDSItem& item) { return item.GetBool(defaultValue); });
}

int PSTable::GetInt(int row, int col, int defaultValue) const {
    const SPSTableCell* cell = FindCell(row, col);
    if (cell == nullptr) return defaultValue;
    return ReadCell(*cell, [&](const PSDSItem& item) { return item.GetInt(defaultValue); });
}

unsigned int PSTable::GetUint(int row, int col, unsigned int defaultValue) const {
    const SPSTableCell* cell = FindCell(row, col);
    if (cell == nullptr) return defaultValue;
    return ReadCell(*cell, [&](const PSDSItem& item) { return item.GetUint(defaultValue); });
}

double PSTable::GetDouble(int row, int col, double defaultValue) const {
    const SPSTableCell* cell = FindCell(row, col);
    if (cell == nullptr) return defaultValue;
    return ReadCell(*cell, [&](const PSDSItem& item) { return item.GetDouble(defaultValue); });
}

const char* PSTable::GetString(int row, int col, int* length, const char* defaultText) const {
    const SPSTableCell* cell = FindCell(row, col);
    if (cell == nullptr) return AbsentText(length, defaultText);
    if (cell->length == kItemCell) return cell->item->GetString(length, defaultText);
    if (length) *length = static_cast<int>(cell->length);
    return cell->text;
}

const wchar_t* PSTable::GetWString(int row, int col, int* length,
                                   const wchar_t* defaultText) const {
    const SPSTableCell* cell = FindCell(row, col);
    if (cell == nullptr || cell->length != kItemCell) return AbsentText(length, defaultText);
    return cell->item->GetWString(length, defaultText);
}

int PSTable::FindRow(const char* text, int col) const {
    if (text == nullptr) return 0;
    for (const SPSTableRow& row : m_rows) {
        const SPSTableCell* cell = FindCellIn(row, col);
        if (cell != nullptr && std::strcmp(MatchText(*cell), text) == 0) return row.row;
    }
    return 0;
}

int PSTable::FindCol(const char* text, int row) const {
    if (text == nullptr) return 0;
    const SPSTableRow* entry = FindRowEntry(m_rows, row);
    if (entry == nullptr) return 0;
    for (uint32_t i = 0; i < entry->count; ++i) {
        if (std::strcmp(MatchText(entry->cells[i]), text) == 0) return entry->cells[i].col;
    }
    return 0;
}

PSDSItem* PSTable::CellFor(int row, int col) {
    if (row < 1 || col < 1) return nullptr;
    try {
        return AddCell(row, col);
    } catch (...) {
        return nullptr;  // at most an empty row record was added
    }
}

PSDSItem* PSTable::AddCell(int row, int col) {
    auto place = std::lower_bound(m_rows.begin(), m_rows.end(), row, RowBefore);
    if (place == m_rows.end() || place->row != row) {
        place = m_rows.insert(place, SPSTableRow{row, 0, 0, nullptr});
    }
    SPSTableRow& entry = *place;
    SPSTableCell* position =
        std::lower_bound(entry.cells, entry.cells + entry.count, col, CellBefore);
    if (position != entry.cells + entry.count && position->col == col) return ItemOf(*position);
    if (entry.count == entry.capacity || entry.capacity == 0) {
        // Cell records move to a larger array; the items they hold do not.
        const uint32_t capacity = std::max(entry.count * 2, kFirstRowCapacity);
        auto* cells = static_cast<SPSTableCell*>(m_arena.Allocate(capacity * sizeof(SPSTableCell)));
        const size_t offset = static_cast<size_t>(position - entry.cells);
        if (entry.count > 0) std::memcpy(cells, entry.cells, entry.count * sizeof(SPSTableCell));
        entry.cells = cells;
        entry.capacity = capacity;
        position = cells + offset;
    }
    PSDSItem* item = new (m_arena.Allocate(sizeof(PSDSItem))) PSDSItem();
    std::memmove(position + 1, position,
                 static_cast<size_t>(entry.cells + entry.count - position) * sizeof(SPSTableCell));
    ++entry.count;
    position->col = col;
    position->length = kItemCell;
    position->item = item;
    UpdateInfo(row, col);
    return item;
}

bool PSTable::SetInt(int row, int col, int value) {
    PSDSItem* cell = CellFor(row, col);
    if (cell) *cell = value;
    return cell != nullptr;
}

bool PSTable::SetUint(int row, int col, unsigned int value) {
    PSDSItem* cell = CellFor(row, col);
    if (cell) *cell = value;
    return cell != nullptr;
}

bool PSTable::SetDouble(int row, int col, double value) {
    PSDSItem* cell = CellFor(row, col);
    if (cell) *cell = value;
    return cell != nullptr;
}

bool PSTable::SetString(int row, int col, const char* text, int length) {
    PSDSItem* cell = CellFor(row, col);
    if (cell) cell->SetString(text, length);
    return cell != nullptr;
}

bool PSTable::SetString(int row, int col, const wchar_t* text, int length) {
    PSDSItem* cell = CellFor(row, col);
    if (cell) cell->SetString(text, length);
    return cell != nullptr;
}

void PSTable::UpdateInfo(int row, int col) {
    if (row > m_rowNum) m_rowNum = row;
    if (col > m_colNum) m_colNum = col;
}

// Out of memory, the listing stops where it was.
void PSTable::ShowDebug() {
    NoThrow([&] { CPSDSTree::List(*this); });
}

void PSTable::ForEachItem(void (*visit)(PSDSItem& item, void* context), void* context) {
    for (SPSTableRow& row : m_rows) {
        for (uint32_t i = 0; i < row.count; ++i) {
            if (row.cells[i].length == kItemCell) visit(*row.cells[i].item, context);
        }
    }
}

void PSTable::ForEachCell(const std::function<void(int row, int col, PSDSItem& item)>& visit) {
    for (SPSTableRow& row : m_rows) {
        for (uint32_t i = 0; i < row.count; ++i)
            visit(row.row, row.cells[i].col, *ItemOf(row.cells[i]));
    }
}
