// Section and table files read out of a real ZIP pack, as a game ships them.

#include <string>

#include <tessera/file_struct.h>
#include <tessera/file_table.h>

#include "io/object_registry.h"
#include "tests/pack_test_fixture.h"

namespace {

using namespace packtest;

class SectionTablePackTest : public PackTest {};

TEST_F(SectionTablePackTest, LoadsFromThePacks) {
    MakePack("game.zip",
             {{"data/settings.ini", "[Video]\r\nwidth=1024\r\n[Sound]\r\nvolume=0.5\r\n"},
              {"data/items.txt", "id\tname\r\n1\tsword\r\n2\tshield\r\n"},
              {"data/empty.txt", ""}});
    // The second section of the list text gives the folder and one pack, and the count of 1 must
    // hold before the loads below mean anything.
    ASSERT_EQ(LoadList("[Packs]\nPath=packs\n1=game.zip\n"), 1);

    // The flag 1 asks for the packs. The backslash path must find the entry stored as
    // data/settings.ini.
    IFileStruct* settings = g_LoadStructFromFile("data\\settings.ini", 1);
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(settings->GetInt("Video", "width", 0), 1024);
    EXPECT_EQ(settings->GetDouble("Sound", "volume", 0.0), 0.5);
    settings->Release();

    IFileTable* items = g_LoadTableFromFile("data\\items.txt", 1);
    ASSERT_NE(items, nullptr);
    // The heading line is row 1, and the final CR LF does not start a fourth row.
    EXPECT_EQ(items->GetRowCount(), 3);
    EXPECT_EQ(items->GetColumnCount(), 2);
    EXPECT_EQ(items->FindRow("shield", 2), 3);
    // FindRow gives row 2 for "sword", which goes straight in as the row to read; column 1 there
    // holds 1.
    EXPECT_EQ(items->GetInt(items->FindRow("sword", 2), 1, 0), 1);
    items->Release();

    IFileTable* empty = g_LoadTableFromFile("data\\empty.txt", 1);
    ASSERT_NE(empty, nullptr);
    // A file of zero bytes still loads, as a single empty cell.
    EXPECT_EQ(empty->GetRowCount(), 1);
    EXPECT_EQ(empty->GetColumnCount(), 1);
    empty->Release();

    EXPECT_EQ(g_LoadStructFromFile("data\\absent.ini", 1), nullptr);
    EXPECT_EQ(g_LoadTableFromFile("data\\absent.txt", 0), nullptr);
    // Every file object the loaders opened was released.
    EXPECT_EQ(IOFileRegistry().Count(), 0);
    EXPECT_EQ(SectionFileRegistry().Count(), 0);
    EXPECT_EQ(TableFileRegistry().Count(), 0);
}

}  // namespace
