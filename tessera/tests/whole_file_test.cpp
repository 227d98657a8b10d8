/*
 * Exercises loading, saving, copying and deleting whole files by root-relative name, in the
 * directory that the base fixture sets up. Inputs are written and results read directly through
 * the system, so a fault in the library cannot hide itself. Several tests end by checking that the
 * registry of file objects is empty, which shows that the call released the file it opened, on
 * failure as well as on success.
 */
#include <unistd.h>

#include <climits>
#include <cstring>
#include <string>

#include <gtest/gtest.h>
#include <tessera/io.h>

#include "io/object_registry.h"
#include "io/platform_files.h"
#include "temp_root.h"

namespace {

class WholeFileTest : public TempRootTest {
protected:
    // A sparse file of 2 GiB: its size does not fit an int.
    void MakeHugeFile(const std::string& name) {
        // truncate needs an existing file. Extending it to 2147483648 bytes, one more than
        // INT_MAX, writes no data.
        WriteRaw(name, "");
        ASSERT_EQ(truncate(OsPath(name).c_str(), 0x80000000LL), 0);
    }
};

TEST_F(WholeFileTest, LoadPlacesBytesAfterHeadRoomAndLeavesTailRoom) {
    // The explicit length keeps the zero byte; built from the bare literal, the string would end
    // after "ab".
    WriteRaw("data.bin", std::string("ab\0cd", 5));
    // Starts at neither 0 nor 1, so the check below proves that the call wrote it.
    int isEmpty = 7;
    IBuffer* buffer = g_LoadDataFromFile("data.bin", nullptr, 3, 4, &isEmpty, 0);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(isEmpty, 0);
    // The length counts the head room but not the tail room: 3 + 5 = 8, while the capacity must
    // reach 12.
    EXPECT_EQ(buffer->GetLength(), 3 + 5);
    EXPECT_GE(buffer->GetCapacity(), 3 + 5 + 4);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer->GetData()) + 3, 5),
              std::string("ab\0cd", 5));
    buffer->Release();
    EXPECT_EQ(IOFileRegistry().Count(), 0);  // the file object is gone
}

// An empty file is a success, told from a failed load by the non-null buffer. The caller may pass
// null for isEmpty.
TEST_F(WholeFileTest, EmptyFileGivesHeadRoomAndSetsIsEmpty) {
    WriteRaw("empty.txt", "");
    int isEmpty = 0;
    IBuffer* buffer = g_LoadDataFromFile("empty.txt", nullptr, 2, 1, &isEmpty, 0);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(isEmpty, 1);
    EXPECT_EQ(buffer->GetLength(), 2);
    buffer->Release();
    buffer = g_LoadDataFromFile("empty.txt", nullptr, 0, 0, nullptr, 0);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(buffer->GetLength(), 0);
    buffer->Release();
}

TEST_F(WholeFileTest, LoadsThatCannotSucceedGiveNull) {
    WriteRaw("small.txt", "abc");
    MakeHugeFile("huge.bin");
    // In the "sum past int" row the head room INT_MAX - 2 plus the 3 bytes of the file is one more
    // than INT_MAX.
    const struct {
        const char* name;
        const char* path;
        int head;
        int tail;
        int packOnly;
    } rows[] = {
        {"missing file", "missing.txt", 0, 0, 0},
        {"null path", nullptr, 0, 0, 0},
        {"pack only without packs", "small.txt", 0, 0, 1},
        {"negative head room", "small.txt", -1, 0, 0},
        {"negative tail room", "small.txt", 0, -1, 0},
        {"sum past int", "small.txt", INT_MAX - 2, 0, 0},
        {"file of 2 GiB", "huge.bin", 0, 0, 0},
    };
    for (const auto& row : rows) {
        int isEmpty = 5;
        EXPECT_EQ(g_LoadDataFromFile(row.path, nullptr, row.head, row.tail, &isEmpty, row.packOnly),
                  nullptr)
            << row.name;
        // The flag is cleared on failure too, so a caller has to test the buffer, not the flag, to
        // see whether the load worked.
        EXPECT_EQ(isEmpty, 0) << row.name;
        EXPECT_EQ(IOFileRegistry().Count(), 0) << row.name;
    }
    int isEmpty = 5;
    EXPECT_EQ(g_LoadDataFromFileInPackWithId(1, nullptr, 0, 0, &isEmpty), nullptr);
    EXPECT_EQ(isEmpty, 0);
}

// The last argument selects the form: 1 writes the bytes as given, 0 puts a CR before each line
// feed. The result is 1 in both forms, not a byte count.
TEST_F(WholeFileTest, SaveWritesRawBytesOrCrLfText) {
    const std::string text = "line1\nline2\n\nend";
    EXPECT_EQ(g_SaveToFile("raw.txt", text.data(), static_cast<int>(text.size()), 1), 1);
    EXPECT_EQ(ReadRaw("raw.txt"), text);
    EXPECT_EQ(g_SaveToFile("text.txt", text.data(), static_cast<int>(text.size()), 0), 1);
    EXPECT_EQ(ReadRaw("text.txt"), "line1\r\nline2\r\n\r\nend");
    // A second save replaces the content.
    EXPECT_EQ(g_SaveToFile("raw.txt", "x", 1, 1), 1);
    // One byte remains of the former sixteen, so the old file was cut off and not just overwritten
    // at its start.
    EXPECT_EQ(ReadRaw("raw.txt"), "x");
}

TEST_F(WholeFileTest, TextStreamsWriteCrLfAndAppendInTextMode) {
    FILE* text = platform::OpenStream(OsPath("log.txt").c_str(), "w");
    ASSERT_NE(text, nullptr);
    // fprintf counts the characters before translation, "a=1" and the line feed, which makes 4;
    // the file holds 5.
    EXPECT_EQ(std::fprintf(text, "a=%d\n", 1), 4);
    EXPECT_EQ(std::ftell(text), 5);  // the file's position, CR included
    std::fclose(text);
    text = platform::OpenStream(OsPath("log.txt").c_str(), "a");
    ASSERT_NE(text, nullptr);
    std::fputs("b\n\nc", text);
    std::fclose(text);
    EXPECT_EQ(ReadRaw("log.txt"), "a=1\r\nb\r\n\r\nc");
    FILE* read = platform::OpenStream(OsPath("log.txt").c_str(), "r");  // reads are untranslated
    ASSERT_NE(read, nullptr);
    char bytes[16] = {};
    // 5 bytes of "a=1" with CR LF, 3 of "b" with CR LF, 2 of the blank line and the final "c" make
    // 11.
    EXPECT_EQ(std::fread(bytes, 1, sizeof(bytes), read), 11u);
    std::fclose(read);
}

// A result of 0 does not mean that the target is unchanged: in these rows the old content is
// already gone.
TEST_F(WholeFileTest, SaveOfNothingLeavesAnEmptyFileAndReportsZero) {
    const struct {
        const char* name;
        const void* data;
        int length;
    } rows[] = {
        {"length 0", "abc", 0},
        {"null data", nullptr, 3},
        {"negative length", "abc", -2},
    };
    for (const auto& row : rows) {
        WriteRaw("out.txt", "old");
        EXPECT_EQ(g_SaveToFile("out.txt", row.data, row.length, 1), 0) << row.name;
        EXPECT_TRUE(Exists("out.txt")) << row.name;
        EXPECT_EQ(ReadRaw("out.txt"), "") << row.name;
    }
    EXPECT_EQ(g_SaveToFile(nullptr, "abc", 3, 1), 0);
    // A missing directory is not created on the way.
    EXPECT_EQ(g_SaveToFile("no_dir\\out.txt", "abc", 3, 1), 0);
}

TEST_F(WholeFileTest, CopyWritesTheSourceBytes) {
    const std::string bytes("a\nb\0c\r\n", 7);
    WriteRaw("from.bin", bytes);
    MakeDir("to");
    EXPECT_EQ(g_CopyFile("from.bin", "to\\copy.bin"), 1);
    EXPECT_EQ(ReadRaw("to/copy.bin"), bytes);  // raw: no line feed translated
    EXPECT_EQ(IOFileRegistry().Count(), 0);
}

// A missing or oversized source is refused before the target is created. An empty source also
// counts as failure, unlike in a load.
TEST_F(WholeFileTest, CopyFailures) {
    WriteRaw("empty.bin", "");
    WriteRaw("small.bin", "abc");
    MakeHugeFile("huge.bin");
    EXPECT_EQ(g_CopyFile("missing.bin", "a.bin"), 0);
    EXPECT_FALSE(Exists("a.bin"));
    EXPECT_EQ(g_CopyFile("empty.bin", "b.bin"), 0);
    EXPECT_EQ(g_CopyFile("huge.bin", "c.bin"), 0);
    EXPECT_FALSE(Exists("c.bin"));
    EXPECT_EQ(g_CopyFile(nullptr, "d.bin"), 0);
    EXPECT_EQ(g_CopyFile("small.bin", nullptr), 0);
    EXPECT_EQ(g_CopyFile("small.bin", "no_dir\\e.bin"), 0);
    EXPECT_EQ(IOFileRegistry().Count(), 0);
}

// The file still opens; only its size is reported as -1, so a caller must test for that before
// using the size as a length.
TEST_F(WholeFileTest, HugeFileHasNoIntSize) {
    MakeHugeFile("huge.bin");
    IFileData* file = g_OpenFile("huge.bin", 0);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->GetSize(), -1);
    EXPECT_EQ(file->Tell(), 0);
    file->Release();
}

// Deleting reports nothing back. A directory, a missing name and null are each passed over without
// effect.
TEST_F(WholeFileTest, DeleteRemovesFilesOnly) {
    WriteRaw("gone.txt", "x");
    MakeDir("kept");
    g_DeleteFile("gone.txt");
    g_DeleteFile("kept");
    g_DeleteFile("missing.txt");
    g_DeleteFile(nullptr);
    EXPECT_FALSE(Exists("gone.txt"));
    EXPECT_TRUE(IsDirectory("kept"));
}

}  // namespace
