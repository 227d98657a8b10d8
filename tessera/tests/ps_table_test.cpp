/*
 * Checks how a PSTable splits text into rows and tab-separated cells, and how those cells are then
 * read, searched, set, copied and listed. Parse feeds a text through ParseData, and the table of
 * rules compares the outcome with a dump in which an empty cell has an entry but a missing one has
 * none. Rows and columns count from 1, which leaves 0 free to mean "not found". Two bulk tests
 * build long texts and work out the expected layout themselves, to reach runs of row ends and
 * block borders that short texts would miss.
 */
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <tessera/ps_table.h>

#include "psds_test_support.h"

namespace {

// Takes the text by value because ParseData wants writable bytes and moves the cursor, which must
// stop exactly at the end. The copy dies on return, so the table has to own its cells by the time
// they are checked. A failed ASSERT here leaves only this helper, not the calling test.
void Parse(PSTable& table, std::string text) {
    // For an empty text this is the address of the closing zero, so cursor and end are equal and
    // still valid.
    unsigned char* cursor = reinterpret_cast<unsigned char*>(&text[0]);
    unsigned char* end = cursor + text.size();
    ASSERT_TRUE(table.ParseData(cursor, end));
    EXPECT_EQ(cursor, end);
}

TEST(PsTable, RowEndAndQuoteRules) {
    // A row end is one CR or LF plus one more of either if it follows, so three LFs are two row
    // ends with an empty row between them. A row end that closes the text adds no row. Tabs cut
    // before quotes are looked at: a cell that starts with a quote runs to its last quote and
    // drops the rest, but needs a second quote to count as quoted.
    const struct {
        const char* name;
        std::string text;
        const char* cells;
        int rows;
        int cols;
    } rows[] = {
        {"empty", "", "", 0, 0},
        {"two cells", "a\tb", "1,1=a|1,2=b|", 1, 2},
        {"line break after", "a\tb\n", "1,1=a|1,2=b|", 1, 2},
        {"final tab", "a\tb\t\n", "1,1=a|1,2=b|1,3=|", 1, 3},
        {"LF LF is one row end", "a\n\nb", "1,1=a|2,1=b|", 2, 1},
        {"LF LF LF", "a\n\n\nb", "1,1=a|2,1=|3,1=b|", 3, 1},
        {"CR LF", "a\r\nb\r\n", "1,1=a|2,1=b|", 2, 1},
        {"LF CR and CR CR", "a\n\rb\r\rc", "1,1=a|2,1=b|3,1=c|", 3, 1},
        {"ragged rows", "a\tb\tc\nd", "1,1=a|1,2=b|1,3=c|2,1=d|", 2, 3},
        {"quoted", "\"x\"y\"", "1,1=x\"y|", 1, 1},
        {"after the last quote dropped", "\"ab\"cd\tz", "1,1=ab|1,2=z|", 1, 2},
        {"lone quote kept", "\"abc", "1,1=\"abc|", 1, 1},
        {"two quotes", "\"\"", "1,1=|", 1, 1},
        {"one quote", "\"", "1,1=\"|", 1, 1},
        {"quote not first", "a\"b\"", "1,1=a\"b\"|", 1, 1},
        {"quotes do not protect tabs", "\"a\tb\"", "1,1=\"a|1,2=b\"|", 1, 2},
        {"blanks kept", " a \t b", "1,1= a |1,2= b|", 1, 2},
    };
    for (const auto& row : rows) {
        PSTable table;
        Parse(table, row.text);
        EXPECT_EQ(DumpTable(table), row.cells) << row.name;
        EXPECT_EQ(table.GetRowNum(), row.rows) << row.name;
        EXPECT_EQ(table.GetColumnNum(), row.cols) << row.name;
    }
}

// Every run of CRs and LFs up to six long, between cells and at the ends, in
// a text large enough that its cells get a block of their own (so a parse
// that outgrew the room it sized would be caught under AddressSanitizer).
TEST(PsTable, EveryRunOfRowEndsKeepsItsRows) {
    std::string text;
    int rows = 1;  // rows as the rule counts them: a row end takes one more of CR or LF
    // Each pass counts one row end and skips its partner: a run of 5 is counted at i = 0, 2 and 4,
    // which adds 3 rows.
    auto addRun = [&](const std::string& run) {
        for (size_t i = 0; i < run.size(); ++i, ++rows) {
            if (i + 1 < run.size()) ++i;
        }
        text += run;
    };
    for (int repeat = 0; repeat < 30; ++repeat) {
        for (int length = 1; length <= 6; ++length) {
            // Each bit picks CR or LF for one place, so the loop covers all 2^length mixes.
            for (int bits = 0; bits < (1 << length); ++bits) {
                std::string run;
                for (int i = 0; i < length; ++i) run += (bits >> i) & 1 ? '\r' : '\n';
                // The run goes before the cells, so the text starts with a row end and finishes
                // with x, tab, y. A run at the very end would upset the count, because a closing
                // row end adds no row.
                addRun(run);
                text += "x\ty";
            }
        }
    }
    PSTable table;
    Parse(table, text);
    ASSERT_EQ(table.GetRowNum(), rows);
    EXPECT_EQ(table.GetColumnNum(), 2);
    int cells = 0;
    for (int row = 1; row <= rows; ++row) {
        // The null default tells a missing cell from an empty one: an empty row must still have
        // its first cell.
        const char* first = table.GetString(row, 1, nullptr, nullptr);
        ASSERT_NE(first, nullptr) << row;
        cells += 1 + (table.GetString(row, 2, nullptr, nullptr) != nullptr);
    }
    // An empty first row, then each run's rows: one that ends "x\ty", empty ones.
    const int filledRows = 30 * (2 + 4 + 8 + 16 + 32 + 64);
    // The lengths 1 to 6 give 2 + 4 + ... + 64 = 126 runs per repeat, 3780 in all. Each is
    // followed by one row with a second cell, on top of the one first cell per row.
    EXPECT_EQ(cells, rows + filledRows);
    EXPECT_STREQ(table.GetString(rows, 1, nullptr, nullptr), "x");
    EXPECT_STREQ(table.GetString(rows, 2, nullptr, nullptr), "y");
}

// Long rows of cells of every length cross the scanner's 16-byte blocks.
TEST(PsTable, LongTextsKeepEveryCell) {
    std::string text;
    std::vector<std::vector<std::string>> expected;
    uint32_t state = 12345;
    // A fixed seed and unsigned arithmetic, which wraps by definition, give the same text on every
    // run. The comma stores the new state first and then returns 15 of its bits.
    auto next = [&state] { return state = state * 1103515245u + 12345u, (state >> 16) & 0x7FFF; };
    for (int row = 0; row < 200; ++row) {
        expected.emplace_back();
        const int cells = 1 + next() % 12;
        for (int col = 0; col < cells; ++col) {
            std::string cell;
            // Lengths run from 1 to 40, so a short cell can sit inside one block while the longest
            // touches at least three. Letters alone keep the quote rules out of it.
            const int length = 1 + next() % 40;
            for (int i = 0; i < length; ++i) cell += static_cast<char>('a' + next() % 26);
            expected.back().push_back(cell);
            text += cell;
            if (col + 1 < cells) text += '\t';
        }
        text += (next() % 2) ? "\r\n" : "\n";
    }
    PSTable table;
    Parse(table, text);
    ASSERT_EQ(table.GetRowNum(), 200);
    for (size_t row = 0; row < expected.size(); ++row) {
        for (size_t col = 0; col < expected[row].size(); ++col) {
            EXPECT_EQ(
                table.GetString(static_cast<int>(row + 1), static_cast<int>(col + 1), nullptr, ""),
                expected[row][col])
                << row << "," << col;
        }
        // Looks one column past the row's last cell, where a missed row end would have put a cell
        // of the next row.
        EXPECT_EQ(
            table.GetItem(static_cast<int>(row + 1), static_cast<int>(expected[row].size() + 1)),
            nullptr);
    }
}

TEST(PsTable, CellsReadFindAndSet) {
    PSTable table;
    // The two LFs after sword are one row end, so 7 is row 3 and the shield row is row 4.
    Parse(table, "id\tname\n12\tsword\n\n7\n3\tshield\tx\n");
    EXPECT_EQ(table.GetItem(3, 2), nullptr);
    EXPECT_EQ(table.GetItem(2, 1)->GetType(), DS_STRING);
    EXPECT_EQ(table.GetInt(2, 1, 0), 12);
    EXPECT_EQ(table.GetDouble(2, 1, 0), 12.0);
    EXPECT_EQ(table.GetUint(9, 9, 5u), 5u);
    EXPECT_TRUE(table.GetBool(2, 1, false));
    int length = -1;
    EXPECT_STREQ(table.GetString(9, 1, &length, "none"), "none");
    EXPECT_EQ(length, 4);
    // The cell exists, but its narrow text is not widened, so the default comes back.
    EXPECT_EQ(table.GetWString(2, 1, &length, L"w"), std::wstring(L"w"));

    EXPECT_EQ(table.FindRow("shield", 2), 4);  // row 3 has no column 2 and is skipped
    EXPECT_EQ(table.FindRow("7", 1), 3);
    EXPECT_EQ(table.FindRow("absent", 1), 0);
    EXPECT_EQ(table.FindCol("x", 4), 3);
    EXPECT_EQ(table.FindCol("x", 9), 0);

    // A cell pointer stays valid while other cells are added around it.
    PSDSItem* kept = table.GetItem(4, 1);
    // Counting down puts each new cell in front of those just added, the order most likely to move
    // cells that are already there.
    for (int col = 20; col > 3; --col) EXPECT_TRUE(table.SetInt(4, col, col));
    for (int row = 30; row > 4; --row) EXPECT_TRUE(table.SetInt(row, 1, row));
    EXPECT_EQ(kept, table.GetItem(4, 1));
    EXPECT_STREQ(kept->GetString(nullptr, nullptr), "3");
    EXPECT_EQ(table.FindCol("x", 4), 3);
    EXPECT_EQ(table.GetInt(4, 20, 0), 20);

    EXPECT_FALSE(table.SetInt(0, 1, 5));
    EXPECT_FALSE(table.SetString(1, -1, "t", -1));
    EXPECT_TRUE(table.SetInt(1, 1, 5));
    EXPECT_EQ(table.FindRow("", 1), 1);  // a number cell matches as empty text
    EXPECT_TRUE(table.SetDouble(2, 2, 0.5));
    // 0.5 is cut to 0; the default of 9 is for a cell that gives no number.
    EXPECT_EQ(table.GetInt(2, 2, 9), 0);
    EXPECT_TRUE(table.SetUint(2, 3, 4000000000u));
    EXPECT_TRUE(table.SetString(2, 4, L"wide", 2));
    EXPECT_EQ(std::wstring(table.GetWString(2, 4, &length, nullptr)), L"wi");
    EXPECT_TRUE(table.SetString(2, 5, "text", 3));
    EXPECT_STREQ(table.GetString(2, 5, &length, nullptr), "tex");

    PSTable sparse;
    EXPECT_TRUE(sparse.SetInt(10, 2, 5));
    // The counts follow the highest row and column set, not the number of cells, which is one.
    EXPECT_EQ(sparse.GetRowNum(), 10);
    EXPECT_EQ(sparse.GetColumnNum(), 2);
    EXPECT_EQ(sparse.GetItem(9, 2), nullptr);

    // A parse replaces the cells; the counts restart from the new text.
    Parse(sparse, "a");
    EXPECT_EQ(DumpTable(sparse), "1,1=a|");
    EXPECT_EQ(sparse.GetRowNum(), 1);
    EXPECT_EQ(sparse.GetColumnNum(), 1);
    sparse.Clear();
    EXPECT_EQ(sparse.GetRowNum(), 0);
    EXPECT_EQ(sparse.GetItem(1, 1), nullptr);
}

TEST(PsTable, CopiesAndListing) {
    // Lives on the heap so that it can be deleted before the copies are read; a copy that shared
    // its cells would then point at freed memory.
    PSTable* source = new PSTable;
    Parse(*source, "a long cell text that is copied\tb\nc\n");
    source->SetInt(3, 3, 7);
    PSTable copy(*source);
    PSTable assigned;
    // Gives the target a cell outside the source's 3 by 3, which the assignment must remove along
    // with the counts it caused.
    assigned.SetInt(9, 9, 1);
    assigned = *source;
    delete source;
    for (PSTable* table : {&copy, &assigned}) {
        EXPECT_EQ(table->GetRowNum(), 3);
        EXPECT_EQ(table->GetColumnNum(), 3);
        EXPECT_STREQ(table->GetString(1, 1, nullptr, nullptr), "a long cell text that is copied");
        EXPECT_EQ(table->GetInt(3, 3, 0), 7);
        EXPECT_EQ(table->GetItem(9, 9), nullptr);
    }
    // The listing goes by row, then column, and skips missing cells. Text shows its length, 31 for
    // the first cell, while a number shows only its type.
    EXPECT_EQ(CaptureOutput([&] { copy.ShowDebug(); }),
              "[1|1]=a long cell text that is copied(31)(String)\n"
              "[1|2]=b(1)(String)\n"
              "[2|1]=c(1)(String)\n"
              "[3|3]=7(INT)\n");
}

}  // namespace
