/*
 * Loads text files from a temporary directory into documents and tables and checks what each load
 * leaves behind. A later document load merges into what is there, while a later table load
 * replaces every cell. Files are written with forward slashes and opened with backslashes, so Init
 * must accept both forms.
 */
#include <string>

#include <gtest/gtest.h>
#include <tessera/ps_table.h>
#include <tessera/psds.h>

#include "psds_test_support.h"
#include "temp_root.h"

namespace {

class PsdsFileLoading : public TempRootTest {};

TEST_F(PsdsFileLoading, DocumentsLoadAndMergeGameFiles) {
    MakeDir("data");
    WriteRaw("data/first.psds", "a=1 b={c=\"x\"} list");
    WriteRaw("data/second.psds", "a=2 d=$b.c");
    WriteRaw("data/bad.psds", "z=9 #");
    PSDS document;
    ASSERT_TRUE(document.Init("data\\first.psds"));
    ASSERT_TRUE(document.Init("data\\second.psds"));
    EXPECT_EQ(document.GetInt("a", 0), 2);
    // The reference $b.c comes from the second file but finds b from the first, so it resolves
    // against the merged document.
    EXPECT_STREQ(document.GetString("d", nullptr, nullptr), "x");
    EXPECT_STREQ(document.GetString(1, nullptr, nullptr), "list");

    std::string printed = CaptureOutput([&] { EXPECT_FALSE(document.Init("data\\bad.psds")); });
    // 35 is the byte value of '#', and z=9 before it is kept although Init fails.
    EXPECT_EQ(printed, "[PSDS::ParseData]char 35 error");
    EXPECT_EQ(document.GetInt("z", 0), 9);

    // A file that cannot be read leaves the document as it was.
    const int members = document.GetMemberSize();
    EXPECT_FALSE(document.Init("data\\missing.psds"));
    EXPECT_FALSE(document.Init("data"));
    EXPECT_EQ(document.GetMemberSize(), members);

    WriteRaw("empty.psds", "");
    EXPECT_TRUE(document.Init("empty.psds"));
}

TEST_F(PsdsFileLoading, TablesLoadAndReplaceTheirCells) {
    WriteRaw("items.txt", "id\tname\r\n1\tsword\r\n");
    WriteRaw("other.txt", "x\n");
    PSTable table;
    ASSERT_TRUE(table.Init("items.txt"));
    EXPECT_EQ(DumpTable(table), "1,1=id|1,2=name|2,1=1|2,2=sword|");
    ASSERT_TRUE(table.Init("other.txt"));
    EXPECT_EQ(DumpTable(table), "1,1=x|");
    EXPECT_FALSE(table.Init("missing.txt"));
    EXPECT_EQ(DumpTable(table), "1,1=x|");
}

}  // namespace
