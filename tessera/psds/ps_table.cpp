#include "tessera/ps_table.h"

#include <cstdio>
#include <cstring>
#include <cwchar>

#include "tessera/io.h"

namespace {

constexpr unsigned char kCellEnd = '\t';
constexpr unsigned char kLineFeed = '\n';
constexpr unsigned char kCarriageReturn = '\r';
constexpr unsigned char kQuote = '"';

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
const char* MatchText(const PSDSItem& cell) {
    return cell.GetType() == DS_STRING ? cell.GetString(nullptr, "") : "";
}

}  // namespace

PSTable::PSTable() : m_rowNum(0), m_colNum(0) {}

PSTable::PSTable(const PSTable& other)
    : m_rowNum(other.m_rowNum), m_colNum(other.m_colNum), m_cells(other.m_cells) {}

// Built before the old cells go: other may live inside one of them.
PSTable& PSTable::operator=(const PSTable& other) {
    if (&other == this) return *this;
    PSTable copy(other);
    m_cells.swap(copy.m_cells);
    m_rowNum = copy.m_rowNum;
    m_colNum = copy.m_colNum;
    return *this;
}

PSTable::~PSTable() = default;

bool PSTable::Init(const char* path) {
    IFileData* file = g_OpenFile(path, 0);
    if (file == nullptr) return false;
    const int size = file->GetSize();
    IBuffer* buffer = size >= 0 ? _CreateBuffer(size, 1) : nullptr;
    if (buffer == nullptr) {
        file->Release();
        return false;
    }
    if (size > 0 && file->Read(buffer->GetData(), size) < size) {
        buffer->Release();
        file->Release();
        return false;
    }
    file->Release();
    buffer->SetLength(size);
    unsigned char* cursor = buffer->GetData();
    const bool parsed = ParseData(cursor, cursor + buffer->GetLength());
    buffer->Release();
    return parsed;
}

bool PSTable::Init(unsigned char* data, unsigned int size) {
    unsigned char* cursor = data;
    return ParseData(cursor, data + size);
}

bool PSTable::ParseData(unsigned char*& cursor, unsigned char* end) {
    Clear();
    int row = 1;
    int col = 1;
    unsigned char* cellStart = cursor;
    while (cursor < end) {
        const unsigned char c = *cursor;
        if (c == kCellEnd) {
            AddValue(row, col, cellStart, static_cast<int>(cursor - cellStart));
            ++col;
            ++cursor;
            cellStart = cursor;
        } else if (IsRowEnd(c)) {
            AddValue(row, col, cellStart, static_cast<int>(cursor - cellStart));
            ++row;
            ++cursor;
            if (cursor < end && IsRowEnd(*cursor)) ++cursor;  // CR LF and the like end one row
            col = 1;
            cellStart = cursor;
        } else {
            ++cursor;
        }
    }
    if (cellStart < cursor) AddValue(row, col, cellStart, static_cast<int>(cursor - cellStart));
    return true;
}

void PSTable::Clear() {
    m_cells.clear();
    m_rowNum = 0;
    m_colNum = 0;
}

int PSTable::GetRowNum() const { return m_rowNum; }

int PSTable::GetColumnNum() const { return m_colNum; }

const PSDSItem* PSTable::FindCell(int row, int col) const {
    const auto line = m_cells.find(row);
    if (line == m_cells.end()) return nullptr;
    const auto cell = line->second.find(col);
    return cell == line->second.end() ? nullptr : &cell->second;
}

PSDSItem* PSTable::GetItem(int row, int col) { return const_cast<PSDSItem*>(FindCell(row, col)); }

bool PSTable::GetBool(int row, int col, bool defaultValue) const {
    const PSDSItem* cell = FindCell(row, col);
    return cell ? cell->GetBool(defaultValue) : defaultValue;
}

int PSTable::GetInt(int row, int col, int defaultValue) const {
    const PSDSItem* cell = FindCell(row, col);
    return cell ? cell->GetInt(defaultValue) : defaultValue;
}

unsigned int PSTable::GetUint(int row, int col, unsigned int defaultValue) const {
    const PSDSItem* cell = FindCell(row, col);
    return cell ? cell->GetUint(defaultValue) : defaultValue;
}

double PSTable::GetDouble(int row, int col, double defaultValue) const {
    const PSDSItem* cell = FindCell(row, col);
    return cell ? cell->GetDouble(defaultValue) : defaultValue;
}

const char* PSTable::GetString(int row, int col, int* length, const char* defaultText) const {
    const PSDSItem* cell = FindCell(row, col);
    return cell ? cell->GetString(length, defaultText) : AbsentText(length, defaultText);
}

const wchar_t* PSTable::GetWString(int row, int col, int* length,
                                   const wchar_t* defaultText) const {
    const PSDSItem* cell = FindCell(row, col);
    return cell ? cell->GetWString(length, defaultText) : AbsentText(length, defaultText);
}

int PSTable::FindRow(const char* text, int col) const {
    if (text == nullptr) return 0;
    for (const auto& line : m_cells) {
        const auto cell = line.second.find(col);
        if (cell != line.second.end() && std::strcmp(MatchText(cell->second), text) == 0) {
            return line.first;
        }
    }
    return 0;
}

int PSTable::FindCol(const char* text, int row) const {
    if (text == nullptr) return 0;
    const auto line = m_cells.find(row);
    if (line == m_cells.end()) return 0;
    for (const auto& cell : line->second) {
        if (std::strcmp(MatchText(cell.second), text) == 0) return cell.first;
    }
    return 0;
}

PSDSItem* PSTable::CellFor(int row, int col) {
    if (row < 1 || col < 1) return nullptr;
    UpdateInfo(row, col);
    return &m_cells[row][col];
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

// A cell that opens with a quote and holds another one keeps the bytes between
// the opening quote and the last quote; anything else is kept as it is.
void PSTable::AddValue(int row, int col, unsigned char* text, int length) {
    if (length >= 2 && text[0] == kQuote) {
        for (int last = length - 1; last >= 1; --last) {
            if (text[last] == kQuote) {
                text += 1;
                length = last - 1;
                break;
            }
        }
    }
    UpdateInfo(row, col);
    m_cells[row][col].SetString(reinterpret_cast<const char*>(text), length);
}

void PSTable::UpdateInfo(int row, int col) {
    if (row > m_rowNum) m_rowNum = row;
    if (col > m_colNum) m_colNum = col;
}

void PSTable::ShowDebug() {
    for (auto& line : m_cells) {
        for (auto& cell : line.second) {
            std::printf("[%d|%d]=", line.first, cell.first);
            cell.second.ShowDebug();
        }
    }
}
