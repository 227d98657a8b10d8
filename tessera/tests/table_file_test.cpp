/*
 * Checks tab-separated tables from loading to saving: how lines and tabs become rows and cells,
 * how cells are read as numbers or text, and how edits, resizing and clearing change the result.
 * Most tests build a table with Load, call IFileTable on it, and compare the outcome through
 * Cells, which lists the filled cells, or Saved, which gives the whole text. Rows and columns
 * count from 1, and a search that finds nothing gives 0. A table belongs to its test until
 * Release, and the registry counts show whether one was left behind. The closing tests cover the
 * leak report, the order of the interface's operations, and files on disk.
 */
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <tessera/file_table.h>
#include <tessera/io.h>

#include "io/object_registry.h"
#include "object_probes.h"
#include "temp_root.h"

namespace {

// The example table: 3 columns (from the first line), 2 rows.
const char kExample[] = "a\tb\tc\r\n1\t2\r\n";

// Passes the byte count, so a zero byte inside the text does not end it. The string is often a
// temporary that dies once the call is done, so the table must keep its own copy of the bytes. An
// empty string means length 0, which gives a null table.
IFileTable* Load(const std::string& text) {
    return g_LoadTableFromMemory(text.data(), static_cast<int>(text.size()));
}

std::string Saved(IFileTable* table) {
    IBuffer* buffer = nullptr;
    // A failed save becomes a marker text, so the caller's comparison fails with a readable
    // message and no null buffer is touched.
    if (table->SaveToBuffer(&buffer) != 1 || buffer == nullptr) return "<failed>";
    const std::string text(reinterpret_cast<const char*>(buffer->GetData()),
                           static_cast<size_t>(buffer->GetLength()));
    // The string above already holds a copy, so the buffer can go before the text is returned.
    buffer->Release();
    return text;
}

// Every cell as "row,column=<text>" for the non-empty ones, row by row.
std::string Cells(IFileTable* table) {
    std::string dump;
    for (int r = 1; r <= table->GetRowCount(); ++r) {
        for (int c = 1; c <= table->GetColumnCount(); ++c) {
            int length = -1;
            const char* text = table->GetString(r, c, &length, nullptr);
            // With a null default, null marks an empty cell, which keeps the dump down to filled
            // ones.
            if (text == nullptr) continue;
            dump += std::to_string(r) + "," + std::to_string(c) + "=<" +
                    std::string(text, static_cast<size_t>(length)) + "> ";
        }
    }
    return dump;
}

TEST(TableFile, ExampleEndToEnd) {
    IFileTable* table = Load(kExample);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->GetColumnCount(), 3);
    EXPECT_EQ(table->GetRowCount(), 2);
    EXPECT_EQ(table->GetInt(2, 2, 0), 2);
    EXPECT_EQ(table->GetInt(2, 3, 7), 7);  // empty cell
    int length = 0;
    const char* a = table->GetString(1, 1, &length, nullptr);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(length, 1);
    EXPECT_EQ(a[0], 'a');
    EXPECT_EQ(a[1], '\t');  // a span of the text, not a copy
    // FindColumn takes a row to search and gives a column; FindRow takes a column and gives a row.
    // The match is case-sensitive, so "B" gives 0.
    EXPECT_EQ(table->FindColumn("b", 1), 2);
    EXPECT_EQ(table->FindColumn("B", 1), 0);
    EXPECT_EQ(table->FindRow("2", 2), 2);
    // Cell (2,3) is empty, yet an empty text does not match it.
    EXPECT_EQ(table->FindRow("", 3), 0);

    EXPECT_EQ(table->SetInt(2, 3, 42), 1);
    EXPECT_EQ(table->GetInt(2, 3, 0), 42);
    // The buffer gets bare line feeds although the loaded text had CR LF, and the last row ends
    // with one too.
    EXPECT_EQ(Saved(table), "a\tb\tc\n1\t2\t42\n");
    EXPECT_EQ(TableFileRegistry().Count(), 1);
    EXPECT_EQ(table->Release(), 1);
    EXPECT_EQ(TableFileRegistry().Count(), 0);
}

// One text with the shape and cells it must give. A null cells field marks the row whose cell
// holds a zero byte, which the test compares byte by byte.
struct ShapeCase {
    const char* name;
    std::string text;
    int columns;
    int rows;
    const char* cells;
};

// The first line fixes the column count, and later lines are padded or cut to it. CR LF is one
// line end, but a CR followed by another CR is two: "a\r\rb" gives a, an empty row 2, and b in row
// 3.
TEST(TableFile, LinesBecomeRows) {
    const ShapeCase rows[] = {
        {"final CR LF", "a\tb\r\nc\td\r\n", 2, 2, "1,1=<a> 1,2=<b> 2,1=<c> 2,2=<d> "},
        {"no final line end", "a\tb\r\nc\td", 2, 2, "1,1=<a> 1,2=<b> 2,1=<c> 2,2=<d> "},
        {"lone LF and CR", "a\tb\nc\td\re\tf\n", 2, 3,
         "1,1=<a> 1,2=<b> 2,1=<c> 2,2=<d> 3,1=<e> 3,2=<f> "},
        {"empty line inside", "a\tb\n\nc\td\n", 2, 3, "1,1=<a> 1,2=<b> 3,1=<c> 3,2=<d> "},
        {"CR CR is two line ends", "a\r\rb", 1, 3, "1,1=<a> 3,1=<b> "},
        {"short line", "a\tb\tc\nx\n", 3, 2, "1,1=<a> 1,2=<b> 1,3=<c> 2,1=<x> "},
        {"empty fields", "\t\tc\n\tq\t\n", 3, 2, "1,3=<c> 2,2=<q> "},
        {"one line end", "\n", 1, 1, ""},
        {"one byte", "x", 1, 1, "1,1=<x> "},
        // Surplus fields of a line are dropped; the rows stay aligned with the lines.
        {"surplus fields", "a\tb\n1\t2\t3\t4\nc\td\n", 2, 3,
         "1,1=<a> 1,2=<b> 2,1=<1> 2,2=<2> 3,1=<c> 3,2=<d> "},
        {"trailing tab", "a\tb\n1\t2\t\nc\td", 2, 3,
         "1,1=<a> 1,2=<b> 2,1=<1> 2,2=<2> 3,1=<c> 3,2=<d> "},
        {"zero byte inside a cell", std::string("a\0b\tc\n", 6), 2, 1, nullptr},
    };
    for (const ShapeCase& row : rows) {
        IFileTable* table = Load(row.text);
        ASSERT_NE(table, nullptr) << row.name;
        EXPECT_EQ(table->GetColumnCount(), row.columns) << row.name;
        EXPECT_EQ(table->GetRowCount(), row.rows) << row.name;
        if (row.cells != nullptr) {
            EXPECT_EQ(Cells(table), row.cells) << row.name;
        } else {
            int length = 0;
            // The length 3 is given explicitly, since a string built from the pointer alone would
            // stop at the zero byte after "a".
            EXPECT_EQ(std::string(table->GetString(1, 1, &length, nullptr), 3),
                      std::string("a\0b", 3));
            EXPECT_EQ(length, 3);
        }
        table->Release();
    }
}

TEST(TableFile, TypedReadsConvertTheCellOnly) {
    // Whole-number reads accept a minus sign but no leading blank or plus, and stop at the first
    // byte that does not fit: " 5" gives 0 and "2e3" gives 2. The floating-point reads are more
    // lenient and give 5.0 and 2000.0 for the same cells.
    struct {
        const char* cell;
        int asInt;
        double asDouble;
    } const rows[] =
        {
            {"5", 5, 5.0},   {" 5", 0, 5.0},     {"-12", -12, -12.0}, {"+5", 0, 5.0},
            {"1.5", 1, 1.5}, {"2e3", 2, 2000.0}, {"abc", 0, 0.0},     {"12abc", 12, 12.0},
            {" ", 0, 0.0},  // blanks only: not the number of the next cell
        };
    std::string text;
    // The 9 in the next column is a trap: a conversion that ran past the cell's end would skip the
    // blank and the tab and return 9 for the " " row.
    for (const auto& row : rows) text += std::string(row.cell) + "\t9\n";
    IFileTable* table = Load(text);
    ASSERT_NE(table, nullptr);
    for (int r = 1; r <= static_cast<int>(sizeof rows / sizeof rows[0]); ++r) {
        const auto& row = rows[r - 1];
        // The default 77 stands in for an empty cell only. A filled cell that is not a number,
        // such as "abc", gives 0.
        EXPECT_EQ(table->GetInt(r, 1, 77), row.asInt) << "cell <" << row.cell << ">";
        EXPECT_EQ(table->GetDouble(r, 1, 77.0), row.asDouble) << "cell <" << row.cell << ">";
        EXPECT_EQ(table->GetFloat(r, 1, 77.0f), static_cast<float>(row.asDouble))
            << "cell <" << row.cell << ">";
        int i = 0;
        // The result says that the cell holds something, not that it is a number, so "abc" gives 1
        // as well.
        EXPECT_EQ(table->ReadInt(r, 1, 77, &i), 1);
        EXPECT_EQ(i, row.asInt);
    }
    table->Release();
}

TEST(TableFile, NumbersIgnoreTheGamesLocale) {
    // With a decimal comma in force, the C library's own conversions would read "2.5" as 2 and
    // write -0.75 as "-0,750000". Without that locale the test would prove nothing, so it is
    // skipped.
    CommaLocaleScope comma;
    if (!comma.Active()) GTEST_SKIP() << "de_DE.UTF-8 not installed";
    IFileTable* table = Load("2.5\tx\n");
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->GetDouble(1, 1, 0.0), 2.5);
    ASSERT_EQ(table->SetDouble(1, 2, -0.75), 1);
    EXPECT_EQ(Saved(table), "2.5\t-0.750000\n");
    table->Release();
}

TEST(TableFile, OutOfRangeReadsGiveTheDefault) {
    IFileTable* table = Load(kExample);
    ASSERT_NE(table, nullptr);
    // The example has 2 rows and 3 columns, so (3,1) and (1,4) lie just past the edges. The last
    // pair, (2,3), is inside but empty and must behave the same way.
    const int cells[][2] = {{0, 1}, {1, 0}, {3, 1}, {1, 4}, {-1, -1}, {2, 3}};
    for (const auto& cell : cells) {
        const int r = cell[0];
        const int c = cell[1];
        EXPECT_EQ(table->GetInt(r, c, 7), 7) << r << "," << c;
        EXPECT_EQ(table->GetDouble(r, c, 7.5), 7.5) << r << "," << c;
        float f = 0;
        // The Read forms return 0 here but still store the default, so the output is set either
        // way.
        EXPECT_EQ(table->ReadFloat(r, c, 2.5f, &f), 0);
        EXPECT_EQ(f, 2.5f);
        int i = 0;
        EXPECT_EQ(table->ReadInt(r, c, 3, &i), 0);
        EXPECT_EQ(i, 3);
        int length = -1;
        EXPECT_STREQ(table->GetString(r, c, &length, "def"), "def");
        // The length describes cell text only: it is 0 even though the returned default has three
        // characters.
        EXPECT_EQ(length, 0);
        char out[4] = "###";
        // The default is cut like a cell would be: size 3 leaves room for "de" and the closing
        // zero.
        EXPECT_EQ(table->CopyString(r, c, out, 3, "default"), 0);
        EXPECT_STREQ(out, "de");
    }
    EXPECT_EQ(table->FindColumn("a", 0), 0);
    EXPECT_EQ(table->FindColumn("a", 3), 0);
    EXPECT_EQ(table->FindRow("a", 4), 0);
    EXPECT_EQ(table->FindRow(nullptr, 1), 0);
    // Setters do not grow the table; a cell outside it is refused, and Resize has to come first.
    EXPECT_EQ(table->SetInt(3, 1, 1), 0);
    EXPECT_EQ(table->SetInt(1, 0, 1), 0);
    table->Release();
}

TEST(TableFile, CopyStringStaysInsideTheSize) {
    IFileTable* table = Load("abcdef\tx\n");
    ASSERT_NE(table, nullptr);
    char out[8];
    // The size includes the closing zero, so 4 leaves three characters. The result 1 means the
    // cell had text, even when the copy was cut short.
    EXPECT_EQ(table->CopyString(1, 1, out, 4, nullptr), 1);
    EXPECT_STREQ(out, "abc");
    EXPECT_EQ(table->CopyString(1, 1, out, 8, nullptr), 1);
    EXPECT_STREQ(out, "abcdef");
    // The fill makes a stray write visible: sizes 0 and -1 must leave even the first byte alone,
    // while the result still tells a filled cell from a missing one.
    std::memset(out, '#', sizeof out);
    EXPECT_EQ(table->CopyString(1, 1, out, 0, nullptr), 1);
    EXPECT_EQ(table->CopyString(1, 9, out, -1, "default"), 0);
    EXPECT_EQ(out[0], '#');
    table->Release();
}

TEST(TableFile, SettersAndSavedText) {
    IFileTable* table = Load(kExample);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->SetFloat(1, 1, 0.5f), 1);
    EXPECT_EQ(table->SetDouble(1, 2, -2.25), 1);
    // Length -1 takes the text up to its zero byte; a positive length is an upper limit, so 3
    // keeps "cut" from "cut here".
    EXPECT_EQ(table->SetString(2, 1, "whole", -1), 1);
    EXPECT_EQ(table->SetString(2, 2, "cut here", 3), 1);
    EXPECT_EQ(table->SetString(1, 3, "ab", 10), 1);  // stops at the text's zero byte
    // Length 0, a null text and lengths below -1 are refused and change nothing, which is why the
    // last cell is still empty in the saved text.
    EXPECT_EQ(table->SetString(2, 3, "x", 0), 0);
    EXPECT_EQ(table->SetString(2, 3, nullptr, -1), 0);
    EXPECT_EQ(table->SetString(2, 3, "x", -2), 0);
    // Floating-point values are stored as text with six decimals, so 0.5 is saved as 0.500000.
    EXPECT_EQ(Saved(table), "0.500000\t-2.250000\tab\nwhole\tcut\t\n");
    int length = 0;
    // A cell that was set ends in a zero byte and can be compared as a C string, unlike a loaded
    // cell, where the next byte is the tab or line end.
    EXPECT_STREQ(table->GetString(1, 3, &length, nullptr), "ab");
    EXPECT_EQ(length, 2);
    EXPECT_EQ(table->FindRow("whole", 1), 2);
    ASSERT_EQ(table->SetDouble(2, 3, -1e300), 1);  // longer than any small buffer
    char expected[400];
    // The text has a minus sign, 301 digits, the point and six decimals, 309 characters in all, so
    // 400 bytes are enough.
    const int expectedLength = std::snprintf(expected, sizeof expected, "%f", -1e300);
    const char* number = table->GetString(2, 3, &length, nullptr);
    EXPECT_EQ(std::string(number, static_cast<size_t>(length)),
              std::string(expected, static_cast<size_t>(expectedLength)));
    EXPECT_EQ(table->GetDouble(2, 3, 0.0), -1e300);
    EXPECT_EQ(table->SetInt(1, 1, 7), 1);  // replaces a replacement
    EXPECT_EQ(table->GetInt(1, 1, 0), 7);
    EXPECT_EQ(table->SetString(1, 1, "", -1), 1);  // an empty text empties the cell
    // The emptied cell must read as empty and give the default, not fall back to the "a" it was
    // loaded with.
    EXPECT_EQ(table->GetInt(1, 1, 5), 5);
    table->Release();
}

TEST(TableFile, ResizeKeepsTheOverlap) {
    IFileTable* table = Load(kExample);
    ASSERT_NE(table, nullptr);
    ASSERT_EQ(table->SetInt(2, 1, 10), 1);
    // Columns come first, then rows, and neither may be 0.
    EXPECT_EQ(table->Resize(0, 1), 0);
    EXPECT_EQ(table->Resize(1, 0), 0);
    EXPECT_EQ(table->Resize(3, 2), 1);
    // Shrinking to 2 columns and 1 row drops "c" and the whole second row, including the 10 set
    // above.
    EXPECT_EQ(table->Resize(2, 1), 1);
    EXPECT_EQ(table->GetColumnCount(), 2);
    EXPECT_EQ(table->GetRowCount(), 1);
    EXPECT_EQ(Saved(table), "a\tb\n");
    // Growing again brings back empty cells, not the old contents: neither "c" nor the 10 may
    // reappear.
    EXPECT_EQ(table->Resize(10, 2), 1);
    EXPECT_EQ(Cells(table), "1,1=<a> 1,2=<b> ");
    EXPECT_EQ(table->SetInt(1, 10, 5), 1);
    EXPECT_EQ(table->SetInt(3, 1, 5), 0);
    // Ten columns need nine tabs, and an empty row is written with all of its tabs.
    EXPECT_EQ(Saved(table), "a\tb\t\t\t\t\t\t\t\t5\n\t\t\t\t\t\t\t\t\t\n");

    // A cleared table takes a new shape with empty cells.
    table->Clear();
    EXPECT_EQ(table->GetRowCount(), 0);
    EXPECT_EQ(table->GetColumnCount(), 0);
    // Saving a cleared table succeeds with an empty text; a failure would show as "<failed>".
    EXPECT_EQ(Saved(table), "");
    EXPECT_EQ(table->Resize(2, 2), 1);
    EXPECT_EQ(table->SetString(2, 2, "z", -1), 1);
    EXPECT_EQ(Saved(table), "\t\n\tz\n");
    table->Release();
}

TEST(TableFile, LoadFromMemoryReplacesOrRefuses) {
    IFileTable* table = Load(kExample);
    ASSERT_NE(table, nullptr);
    // A refused load leaves the old contents in place, so a null text or length 0 must be caught
    // before anything is dropped.
    EXPECT_EQ(table->LoadFromMemory(nullptr, 4), 0);
    EXPECT_EQ(table->LoadFromMemory("x", 0), 0);
    EXPECT_EQ(table->GetRowCount(), 2);  // unchanged
    // Seven bytes are four letters and three tabs. The new text sets its own shape, going from 3
    // columns to 4.
    EXPECT_EQ(table->LoadFromMemory("p\tq\tr\ts", 7), 1);
    EXPECT_EQ(table->GetColumnCount(), 4);
    EXPECT_EQ(table->GetRowCount(), 1);
    EXPECT_EQ(Cells(table), "1,1=<p> 1,2=<q> 1,3=<r> 1,4=<s> ");
    table->Release();
    EXPECT_EQ(g_LoadTableFromMemory(nullptr, 3), nullptr);
    EXPECT_EQ(g_LoadTableFromMemory("x", 0), nullptr);
    // A refused load must not leave a half-made table in the registry.
    EXPECT_EQ(TableFileRegistry().Count(), 0);
}

TEST(TableFile, LargeTableIndexesEveryLine) {
    std::string text;
    constexpr int kRows = 5000;
    constexpr int kColumns = 20;
    for (int r = 0; r < kRows; ++r) {
        for (int c = 0; c < kColumns; ++c) {
            // Each cell holds its own position counted from 0, so a row or column that slipped by
            // one reads a wrong number. Row 500, column 1 must give 499 * 20 = 9980.
            text += std::to_string(r * kColumns + c);
            text += c + 1 == kColumns ? "\r\n" : "\t";
        }
    }
    IFileTable* table = Load(text);
    ASSERT_NE(table, nullptr);
    ASSERT_EQ(table->GetRowCount(), kRows);
    ASSERT_EQ(table->GetColumnCount(), kColumns);
    // The step of 499 samples eleven rows from 1 to 4991, spread over the whole table, and checks
    // all their columns.
    for (int r = 1; r <= kRows; r += 499) {
        for (int c = 1; c <= kColumns; ++c) {
            ASSERT_EQ(table->GetInt(r, c, -1), (r - 1) * kColumns + (c - 1)) << r << "," << c;
        }
    }
    table->Release();
}

// ---- lifetime ---------------------------------------------------------------------


TEST(TableFileLifetime, LeakReportReleasesTheTextOnce) {
    IFileTable* first = Load(kExample);
    IFileTable* second = Load("x\ty\n");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    ASSERT_EQ(first->SetInt(1, 1, 3), 1);
    // This gives the first table two references, but the report counts objects: it says 2, not 3.
    first->AddRef();
    EXPECT_EQ(ClearIOOutput(), "Leak 2 Table file\n");
    EXPECT_EQ(TableFileRegistry().Count(), 0);
    // The report empties the table without freeing the object, so a holder can still call it and
    // sees no rows and only defaults.
    EXPECT_EQ(first->GetRowCount(), 0);
    EXPECT_EQ(first->GetInt(1, 1, 9), 9);
    // The tables left the registry with the first report, so a second one has nothing to say.
    EXPECT_EQ(ClearIOOutput(), "");
    // The late releases free the objects; the text was released once already.
    EXPECT_EQ(first->Release(), 0);
    // Release gives 0 while references remain and 1 when the last one goes.
    EXPECT_EQ(first->Release(), 1);
    EXPECT_EQ(second->Release(), 1);
}

// ---- slot order -------------------------------------------------------------------


TEST(TableFileSlots, OperationsSitInTheirSlots) {
    // An operation's place in this list is the slot it must have, from LoadFromMemory at 0 to
    // Resize at 21. Inserting or moving one inside IFileTable shifts those after it, and code
    // built against the old order would then call the wrong operation.
    const size_t slots[] = {
        SlotOf(&IFileTable::LoadFromMemory), SlotOf(&IFileTable::Release),
        SlotOf(&IFileTable::AddRef),         SlotOf(&IFileTable::Clear),
        SlotOf(&IFileTable::GetColumnCount), SlotOf(&IFileTable::GetRowCount),
        SlotOf(&IFileTable::FindColumn),     SlotOf(&IFileTable::FindRow),
        SlotOf(&IFileTable::ReadInt),        SlotOf(&IFileTable::GetInt),
        SlotOf(&IFileTable::ReadFloat),      SlotOf(&IFileTable::GetFloat),
        SlotOf(&IFileTable::GetDouble),      SlotOf(&IFileTable::CopyString),
        SlotOf(&IFileTable::GetString),      SlotOf(&IFileTable::Save),
        SlotOf(&IFileTable::SaveToBuffer),   SlotOf(&IFileTable::SetInt),
        SlotOf(&IFileTable::SetFloat),       SlotOf(&IFileTable::SetDouble),
        SlotOf(&IFileTable::SetString),      SlotOf(&IFileTable::Resize),
    };
    ASSERT_EQ(sizeof slots / sizeof slots[0], 22u);
    for (size_t i = 0; i < 22; ++i) EXPECT_EQ(slots[i], i) << "operation " << i;
}

// ---- files ------------------------------------------------------------------------

class TableFileOnDisk : public TempRootTest {};

TEST_F(TableFileOnDisk, LoadsAndSavesGameFiles) {
    WriteRaw("items.txt", kExample);
    // The flag 0 reads from disk, while 1 asks for the packs.
    IFileTable* table = g_LoadTableFromFile("items.txt", 0);
    ASSERT_NE(table, nullptr);
    // The loader has let go of its file by now; only the table stays registered.
    EXPECT_EQ(IOFileRegistry().Count(), 0);
    EXPECT_EQ(TableFileRegistry().Count(), 1);
    EXPECT_EQ(table->GetColumnCount(), 3);
    EXPECT_EQ(table->GetRowCount(), 2);
    EXPECT_EQ(table->SetInt(2, 3, 42), 1);
    EXPECT_EQ(table->Save("saved.txt"), 1);
    // On disk the lines end in CR LF, where SaveToBuffer writes a bare line feed.
    EXPECT_EQ(ReadRaw("saved.txt"), "a\tb\tc\r\n1\t2\t42\r\n");
    EXPECT_EQ(table->Save(nullptr), 0);
    // Save does not create missing directories; it reports 0.
    EXPECT_EQ(table->Save("no_such_directory\\saved.txt"), 0);
    table->Release();

    WriteRaw("empty.txt", "");
    table = g_LoadTableFromFile("empty.txt", 0);
    // An empty file gives one empty cell, although loading zero bytes from memory is refused.
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->GetColumnCount(), 1);
    EXPECT_EQ(table->GetRowCount(), 1);
    EXPECT_EQ(table->GetString(1, 1, nullptr, "def"), std::string("def"));
    table->Release();

    EXPECT_EQ(g_LoadTableFromFile("missing.txt", 0), nullptr);
    EXPECT_EQ(g_LoadTableFromFile("items.txt", 1), nullptr);  // no packs loaded
    EXPECT_EQ(IOFileRegistry().Count(), 0);
    EXPECT_EQ(TableFileRegistry().Count(), 0);
}

}  // namespace
