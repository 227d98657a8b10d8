/*
 * Drives IFileData objects through creating, opening, appending, seeking, reading, writing and
 * releasing, both for loose files on disk and for a packed object. Most tests get an object from a
 * g_ function, work on it and check the bytes on disk after Release, because buffered writes need
 * not have arrived earlier. IOFileRegistry().Count() is shared state that shows whether objects
 * are still alive, so a test that leaves a reference behind would upset the counts of later ones.
 */
#include <cstdint>
#include <climits>
#include <cstring>
#include <string>

#include <gtest/gtest.h>
#include <tessera/io.h>

#include "io/file_data.h"
#include "io/object_registry.h"
#include "object_probes.h"
#include "temp_root.h"

namespace {

class FileDataTest : public TempRootTest {};

TEST_F(FileDataTest, CreatedFileTakesWritesAndPrintsByteForByte) {
    IFileData* file = g_CreateFile("out.bin");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(IOFileRegistry().Count(), 1);
    EXPECT_EQ(file->Write("ab\ncd", 5), 5);
    // Returns the bytes written: "42-x" and the line feed make 5.
    EXPECT_EQ(file->Printf("%d-%s\n", 42, "x"), 5);
    // A negative size or a null buffer writes nothing and leaves the position alone, so Tell below
    // gives 5 + 5 = 10.
    EXPECT_EQ(file->Write("ignored", -3), 0);
    EXPECT_EQ(file->Write(nullptr, 4), 0);
    EXPECT_EQ(file->Tell(), 10);
    // A loose file has no pack to extract from: the call gives 0 and creates no copy.
    EXPECT_EQ(file->ExtractTo("copy.bin"), 0);
    EXPECT_EQ(file->GetPackIndex(), 0);
    EXPECT_EQ(file->Release(), 0);
    EXPECT_EQ(IOFileRegistry().Count(), 0);
    EXPECT_EQ(ReadRaw("out.bin"), "ab\ncd42-x\n");  // binary: no CR added
    EXPECT_FALSE(Exists("copy.bin"));
}

TEST_F(FileDataTest, OpenedFileReadsSeeksAndKeepsPositionAcrossGetSize) {
    WriteRaw("in.txt", "0123456789");
    IFileData* file = g_OpenFile("in.txt", 0);
    ASSERT_NE(file, nullptr);
    char bytes[16] = {};
    EXPECT_EQ(file->Read(bytes, 4), 4);
    EXPECT_EQ(std::string(bytes, 4), "0123");
    EXPECT_EQ(file->GetSize(), 10);
    EXPECT_EQ(file->Tell(), 4);       // measuring does not move the stream
    // Origin 2 counts from the end: 10 - 3 = 7.
    EXPECT_EQ(file->Seek(-3, 2), 0);  // a loose seek reports success as 0
    EXPECT_EQ(file->Tell(), 7);
    // A read past the end is shortened to the 3 bytes left; the next one gives 0.
    EXPECT_EQ(file->Read(bytes, 16), 3);
    EXPECT_EQ(std::string(bytes, 3), "789");
    EXPECT_EQ(file->Read(bytes, 16), 0);
    // Origin 0 sets the position to 2, and origin 1 then adds 1 to it, giving 3.
    EXPECT_EQ(file->Seek(2, 0), 0);
    EXPECT_EQ(file->Seek(1, 1), 0);
    EXPECT_EQ(file->Tell(), 3);
    EXPECT_NE(file->Seek(-1, 0), 0);  // before the start
    EXPECT_NE(file->Seek(0, 7), 0);   // no such origin
    EXPECT_EQ(file->Read(bytes, -1), 0);
    EXPECT_EQ(file->Write("x", 1), 0);  // opened for reading
    EXPECT_EQ(file->Release(), 0);
    EXPECT_EQ(ReadRaw("in.txt"), "0123456789");
}

TEST_F(FileDataTest, GetSizeIsCachedAndAWriteAfterItAppends) {
    IFileData* file = g_CreateFile("grow.txt");
    ASSERT_NE(file, nullptr);
    file->Write("hello", 5);
    EXPECT_EQ(file->GetSize(), 5);
    file->Write(" world", 6);       // continues where it was, not at the start
    // The first measurement is kept, so the object still says 5 while the file has grown to 11
    // bytes; code that needs the new size must open the file again.
    EXPECT_EQ(file->GetSize(), 5);  // measured once
    file->Release();
    EXPECT_EQ(ReadRaw("grow.txt"), "hello world");
}

TEST_F(FileDataTest, AppendKeepsContentAndCreateTruncates) {
    WriteRaw("log.txt", "one\n");
    IFileData* file = g_AppendFile("log.txt");
    ASSERT_NE(file, nullptr);
    file->Printf("%s\n", "two");
    file->Release();
    EXPECT_EQ(ReadRaw("log.txt"), "one\ntwo\n");

    IFileData* fresh = g_AppendFile("new.txt");  // append creates
    ASSERT_NE(fresh, nullptr);
    fresh->Release();
    EXPECT_TRUE(Exists("new.txt"));

    IFileData* again = g_CreateFile("log.txt");
    ASSERT_NE(again, nullptr);
    again->Release();
    EXPECT_EQ(ReadRaw("log.txt"), "");
}

TEST_F(FileDataTest, ReferenceCountEndsAtLastRelease) {
    WriteRaw("in.txt", "abc");
    IFileData* file = g_OpenFile("in.txt", 0);
    ASSERT_NE(file, nullptr);
    // Two references now exist. Release returns how many remain, so the first gives 1 and the
    // object must stay registered and readable; the second destroys it.
    file->AddRef();
    EXPECT_EQ(file->Release(), 1);
    EXPECT_EQ(IOFileRegistry().Count(), 1);
    char bytes[3];
    EXPECT_EQ(file->Read(bytes, 3), 3);
    EXPECT_EQ(file->Release(), 0);
    EXPECT_EQ(IOFileRegistry().Count(), 0);
}

TEST_F(FileDataTest, OpensThatCannotSucceedGiveNull) {
    MakeDir("folder");
    EXPECT_EQ(g_OpenFile(nullptr, 0), nullptr);
    EXPECT_EQ(g_OpenFile("missing.txt", 0), nullptr);
    EXPECT_EQ(g_OpenFile("folder", 0), nullptr);  // a directory is not a file
    EXPECT_EQ(g_CreateFile(nullptr), nullptr);
    EXPECT_EQ(g_AppendFile(nullptr), nullptr);
    EXPECT_EQ(g_CreateFile("no_such_dir\\x.txt"), nullptr);
    WriteRaw("loose.txt", "x");
    // The file exists on disk, so null shows that the second argument 1 rules out the loose file.
    EXPECT_EQ(g_OpenFile("loose.txt", 1), nullptr);  // pack only, and no pack list
    EXPECT_EQ(g_OpenFileInPackWithId(0), nullptr);
    // A failed open must not leave a half-made object registered.
    EXPECT_EQ(IOFileRegistry().Count(), 0);
}

TEST_F(FileDataTest, BackslashPathsReachSubdirectories) {
    MakeDir("sub");
    IFileData* file = g_CreateFile("sub\\deep.txt");
    ASSERT_NE(file, nullptr);
    file->Write("z", 1);
    file->Release();
    EXPECT_EQ(ReadRaw("sub/deep.txt"), "z");
    // Either separator works, even mixed in one path, and a leading one still means the root
    // directory set for the test.
    IFileData* again = g_OpenFile("\\sub/deep.txt", 0);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->GetSize(), 1);
    again->Release();
}

TEST_F(FileDataTest, CheckedReleaseReportsAFailedFinalFlush) {
    IFileData* file = g_CreateFile("ok.txt");
    ASSERT_NE(file, nullptr);
    file->Write("abc", 3);
    // Gives up the reference like Release but answers whether the data got out; file must not be
    // used afterwards.
    EXPECT_TRUE(ReleaseFileChecked(file));
    EXPECT_EQ(ReadRaw("ok.txt"), "abc");

    IFileData* kept = g_OpenFile("ok.txt", 0);
    ASSERT_NE(kept, nullptr);
    kept->AddRef();
    // Nothing is closed while a reference remains, so there is no failure to report; the plain
    // Release after it does the closing.
    EXPECT_TRUE(ReleaseFileChecked(kept));  // not the last reference
    EXPECT_EQ(kept->Release(), 0);
    EXPECT_FALSE(ReleaseFileChecked(nullptr));

    // A device that takes no byte: the writes fit the buffer, the flush at close fails.
    g_SetIORootPath("/dev");
    // On Linux /dev/full accepts an open but refuses each write for lack of space, so the error
    // appears only when the buffer is flushed.
    IFileData* full = g_CreateFile("\\full");
    ASSERT_NE(full, nullptr);
    EXPECT_EQ(full->Write("abc", 3), 3);
    // The result is false, yet the object is gone, as the registry count at the end confirms.
    EXPECT_FALSE(ReleaseFileChecked(full));
    EXPECT_EQ(g_SaveToFile("\\full", "abc", 3, 1), 0);
    EXPECT_EQ(IOFileRegistry().Count(), 0);
}

// A packed object whose pack list is gone (generation 0 is never a live
// list): it keeps its size and position but reads, extracts and writes nothing.
TEST_F(FileDataTest, PackedObjectWithoutItsPackListReadsNothing) {
    SPackFileInfo info = {};
    info.found = 1;
    info.id = 1234;
    info.size = 10;
    CFileData* file = CFileData::CreatePacked(info);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(IOFileRegistry().Count(), 1);
    EXPECT_EQ(file->GetSize(), 10);
    // A packed seek returns the new position, not 0 as a loose one does, and clamps it to 0..10.
    // The rows build on each other: 5, then 10 - 3 = 7, then 7 + 100 cut to 10, then -5 raised to
    // 0, then 0 + 2 = 2. The last two would leave the int range if added in 32 bits, so they check
    // that the sum is clamped without wrapping.
    const struct {
        int offset;
        int origin;
        int position;
    } seeks[] = {
        {5, 0, 5}, {-3, 2, 7},         {100, 1, 10},      {-5, 0, 0},
        {2, 1, 2}, {INT32_MAX, 1, 10}, {INT32_MIN, 2, 0},
    };
    for (const auto& row : seeks) {
        EXPECT_EQ(file->Seek(row.offset, row.origin), row.position)
            << row.offset << " from " << row.origin;
        EXPECT_EQ(file->Tell(), row.position);
    }
    char bytes[4];
    // The last seek left the position at 0 of 10, so the empty read comes from the absent pack
    // list and not from the end of the data.
    EXPECT_EQ(file->Read(bytes, 4), 0);
    EXPECT_EQ(file->ExtractTo("out.bin"), 0);
    EXPECT_FALSE(Exists("out.bin"));
    EXPECT_EQ(file->GetPackIndex(), 0);
    EXPECT_EQ(file->Write("x", 1), 0);
    EXPECT_EQ(file->Printf("%d", 1), 0);
    EXPECT_EQ(file->Release(), 0);
    EXPECT_EQ(IOFileRegistry().Count(), 0);
}

// Callers built against IFileData reach its virtual functions by slot number, so reordering the
// declarations or inserting one between them would send such calls to the wrong function. This
// pins the order from 0 to 10.
TEST(FileDataSlots, OperationsSitInTheirSlots) {
    EXPECT_EQ(SlotOf(&IFileData::Release), 0u);
    EXPECT_EQ(SlotOf(&IFileData::AddRef), 1u);
    EXPECT_EQ(SlotOf(&IFileData::Read), 2u);
    EXPECT_EQ(SlotOf(&IFileData::Seek), 3u);
    EXPECT_EQ(SlotOf(&IFileData::GetSize), 4u);
    EXPECT_EQ(SlotOf(&IFileData::Tell), 5u);
    EXPECT_EQ(SlotOf(&IFileData::ExtractTo), 6u);
    EXPECT_EQ(SlotOf(&IFileData::GetPackIndex), 7u);
    EXPECT_EQ(SlotOf(&IFileData::Write), 8u);
    EXPECT_EQ(SlotOf(&IFileData::Printf), 9u);
    EXPECT_EQ(SlotOf(&IFileData::VPrintf), 10u);
}

}  // namespace
