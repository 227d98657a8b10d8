#include <cstdio>
#include <string>

#include <gtest/gtest.h>
#include <tessera/file_struct.h>
#include <tessera/file_table.h>
#include <tessera/io.h>

#include "io/g_list.h"
#include "io/object_registry.h"
#include "object_probes.h"
#include "temp_root.h"

namespace {

class LeakReportTest : public TempRootTest {};

TEST_F(LeakReportTest, NothingLeakedPrintsNothing) {
    IFileData* file = g_CreateFile("a.txt");
    ASSERT_NE(file, nullptr);
    file->Release();
    EXPECT_EQ(ClearIOOutput(), "");
}

TEST_F(LeakReportTest, LeakedFilesAreCountedAndReleased) {
    IFileData* first = g_CreateFile("first.txt");
    IFileData* second = g_CreateFile("second.txt");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    first->Write("buffered", 8);  // still in the stream's buffer
    EXPECT_EQ(IOFileRegistry().Count(), 2);
    EXPECT_EQ(ClearIOOutput(), "Leak 2 IO File\n");
    EXPECT_EQ(IOFileRegistry().Count(), 0);
    // The release closed the stream: the buffered bytes reached the file.
    EXPECT_EQ(ReadRaw("first.txt"), "buffered");
    // The registry is usable and empty afterwards.
    EXPECT_EQ(ClearIOOutput(), "");
    IFileData* later = g_CreateFile("later.txt");
    ASSERT_NE(later, nullptr);
    EXPECT_EQ(IOFileRegistry().Count(), 1);
    later->Release();
    EXPECT_EQ(IOFileRegistry().Count(), 0);
}

TEST_F(LeakReportTest, FileWithTwoReferencesSurvivesUnregistered) {
    WriteRaw("kept.txt", "abcdef");
    IFileData* file = g_OpenFile("kept.txt", 0);
    ASSERT_NE(file, nullptr);
    file->AddRef();
    EXPECT_EQ(ClearIOOutput(), "Leak 1 IO File\n");
    EXPECT_EQ(IOFileRegistry().Count(), 0);
    char bytes[6];
    EXPECT_EQ(file->Read(bytes, 6), 6);  // still open and usable
    EXPECT_EQ(std::string(bytes, 6), "abcdef");
    // A new object registers normally; the survivor's last release leaves it alone.
    IFileData* other = g_CreateFile("other.txt");
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(file->Release(), 0);
    EXPECT_EQ(IOFileRegistry().Count(), 1);
    other->Release();
    EXPECT_EQ(ClearIOOutput(), "");
}

TEST_F(LeakReportTest, SectionTableAndIOFilesAreReportedInThatOrder) {
    IFileData* file = g_CreateFile("leaked.txt");
    IFileTable* table = g_LoadTableFromMemory("a\tb\n", 4);
    IFileStruct* sections = g_NewStructFromFile();
    ASSERT_NE(file, nullptr);
    ASSERT_NE(table, nullptr);
    ASSERT_NE(sections, nullptr);
    EXPECT_EQ(ClearIOOutput(), "Leak 1 Ini file\nLeak 1 Table file\nLeak 1 IO File\n");
    // The section and table records stay allocated for a late release.
    EXPECT_EQ(table->Release(), 1);
    EXPECT_EQ(sections->Release(), 1);
}

TEST(ObjectList, AddTailAndUnlinkKeepLinksAndCount) {
    GList list;
    GNode a, b;
    list.AddTail(&a);
    list.AddTail(&b);
    list.AddTail(nullptr);
    EXPECT_EQ(list.count, 2);
    EXPECT_EQ(list.First(), &a);
    EXPECT_EQ(a.next, &b);
    EXPECT_EQ(b.prev, &a);
    EXPECT_EQ(b.list, &list);
    a.Unlink();
    EXPECT_EQ(list.count, 1);
    EXPECT_EQ(list.First(), &b);
    EXPECT_EQ(b.prev, &list.head);
    EXPECT_TRUE(a.next == nullptr && a.prev == nullptr && a.list == nullptr);
    a.Unlink();  // an unlinked node changes nothing
    EXPECT_EQ(list.count, 1);

    // A list whose tail sentinel was never linked takes nothing.
    GList unlinked;
    unlinked.tail.prev = nullptr;
    GNode c;
    unlinked.AddTail(&c);
    EXPECT_EQ(unlinked.count, 0);
    EXPECT_TRUE(c.next == nullptr && c.prev == nullptr && c.list == nullptr);
}

}  // namespace
