/*
 * Checks how a root, an IO path and a game path are joined into a full disk path and into a pack
 * path, and how directories are made and files looked up under the root. Root and IO path are
 * settings of the whole process, so tests that depend on them set them first and the fixture puts
 * the starting values back. Small helpers turn the calls that fill a buffer into strings, which
 * lets tables of rows be compared directly. The directory and existence tests work on real files
 * under a temporary root instead.
 */
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>
#include <tessera/io.h>

#include "io/io_paths.h"
#include "temp_root.h"

namespace {

std::string Root() {
    char out[256];
    g_GetIORootPath(out);
    return out;
}

std::string IOPath() {
    char out[256];
    g_GetIOFilePath(out);
    return out;
}

std::string FullPath(const char* path) {
    char out[256];
    g_GetIOFullPath(out, path);
    return out;
}

std::string PackPath(const char* path) {
    // Starts with known text, so a call that returned the buffer without filling it would show up
    // as "unchanged". Any other result, such as null, becomes "<null>", which keeps a failure
    // apart from an empty path.
    char out[256] = "unchanged";
    const char* result = g_GetIOPath(out, path);
    return result == out ? std::string(out) : std::string("<null>");
}

// Puts back the settings a process starts with.
class PathResolutionTest : public ::testing::Test {
protected:
    void TearDown() override {
        g_SetIORootPath("C:");
        g_SetIOPathFile("");
    }
};

TEST_F(PathResolutionTest, GamePathsResolveToFullAndPackPaths) {
    // Full paths keep their case and inner steps, while pack paths are lowered and collapsed:
    // Maps\..\Img\A.BMP stays whole on disk but becomes data\img\a.bmp. A leading slash of either
    // kind leaves out the IO path. A drive letter leaves out the root, yet the pack path still
    // gets the IO path in front, so E:\y.txt turns into data\e:\y.txt.
    const struct {
        const char* root;
        const char* io;
        const char* path;
        const char* full;
        const char* pack;
    } rows[] = {
        {"C:", "", "data\\a.txt", "C:\\data\\a.txt", "data\\a.txt"},
        {"D:\\game\\", "data\\", "x.txt", "D:\\game\\data\\x.txt", "data\\x.txt"},
        {"D:\\game\\", "data\\", ".\\x.txt", "D:\\game\\data\\x.txt", "data\\x.txt"},
        {"D:\\game\\", "data\\", "./x.txt", "D:\\game\\data\\x.txt", "data\\./x.txt"},
        {"D:\\game\\", "data\\", "\\x.txt", "D:\\game\\x.txt", "x.txt"},
        {"D:\\game\\", "data\\", "E:\\y.txt", "E:\\y.txt", "data\\e:\\y.txt"},
        {"D:\\game", "E:\\d\\", "x.txt", "E:\\d\\x.txt", "e:\\d\\x.txt"},
        {"D:\\game", "E:\\d\\", ".\\x.txt", "E:\\d\\.\\x.txt", "e:\\d\\x.txt"},
        {"D:\\game", "data\\", "Maps\\..\\Img\\A.BMP", "D:\\game\\data\\Maps\\..\\Img\\A.BMP",
         "data\\img\\a.bmp"},
        {"D:\\game", "data\\", "\\Img\\A.BMP", "D:\\game\\Img\\A.BMP", "img\\a.bmp"},
        {"D:\\game", "data\\", "/Img/A.BMP", "D:\\game/Img/A.BMP", "img/a.bmp"},
        {"D:\\game", "data\\", "a/../b", "D:\\game\\data\\a/../b", "data\\a/../b"},
        {"/opt/game", "\\data", "x.txt", "/opt/game\\data\\x.txt", "data\\x.txt"},
        {"/opt/game/", "", "x.txt", "/opt/game\\x.txt", "x.txt"},
    };
    for (const auto& row : rows) {
        g_SetIORootPath(row.root);
        g_SetIOPathFile(row.io);
        const std::string name = std::string(row.root) + " | " + row.io + " | " + row.path;
        EXPECT_EQ(FullPath(row.path), row.full) << name;
        EXPECT_EQ(PackPath(row.path), row.pack) << name;
        char second[256];
        const char* same = g_GetIOPackPath(second, row.path);
        // Must stop the test on a mismatch: second has no starting text, so it may only be read
        // once the call has returned it.
        ASSERT_EQ(same, second) << name;
        EXPECT_EQ(std::string(same), row.pack) << name;
    }
}

TEST_F(PathResolutionTest, SettingsAreStoredNormalised) {
    // The root loses one trailing separator, no more, so two leave one behind. The IO path loses
    // its leading separator, is collapsed, and ends in a separator unless it is empty: /a\b\..\c
    // becomes a\c\. An ending slash already counts as one, so data/ stays as it is.
    const struct {
        const char* root;
        const char* storedRoot;
        const char* io;
        const char* storedIO;
    } rows[] = {
        {"D:\\game\\", "D:\\game", "\\data", "data\\"},
        {"D:\\game\\\\", "D:\\game\\", "data/", "data/"},
        {"/opt/game/", "/opt/game", "", ""},
        {"\\", "", "/a\\b\\..\\c", "a\\c\\"},
        {"x", "x", "a\\.\\b", "a\\b\\"},
    };
    for (const auto& row : rows) {
        g_SetIORootPath(row.root);
        g_SetIOPathFile(row.io);
        EXPECT_EQ(Root(), row.storedRoot) << row.root;
        EXPECT_EQ(IOPath(), row.storedIO) << row.io;
    }
}

TEST_F(PathResolutionTest, NullRootIsTheCurrentDirectory) {
    char current[4096];
    // The current directory has to be short enough to be kept as a root, since one that is too
    // long reads back as empty.
    ASSERT_NE(getcwd(current, sizeof(current)), nullptr);
    g_SetIORootPath(nullptr);
    EXPECT_EQ(Root(), current);
}

TEST_F(PathResolutionTest, CollapseRemovesParentAndCurrentSteps) {
    // A parent step takes the name before it back to the nearest slash of either kind, so a/b\..\c
    // becomes a\c, and with no slash before the name only \c is left. In a\.\..\b the parent step
    // removes the dot as if it were a name, which gives a\b and not \b. Steps written with forward
    // slashes are left alone.
    const struct {
        const char* in;
        const char* out;
    } rows[] = {
        {"a\\b\\..\\c", "a\\c"},
        {"a/b\\..\\c", "a\\c"},
        {"b\\..\\c", "\\c"},
        {"\\..\\c", "\\c"},
        {"a\\.\\b", "a\\b"},
        {"a\\.\\..\\b", "a\\b"},
        {"a\\b\\c\\..\\..\\d", "a\\d"},
        {"a/../b", "a/../b"},
        {"a\\.\\.\\b", "a\\b"},
    };
    for (const auto& row : rows) {
        std::string path = row.in;
        CollapseIOPath(&path);
        EXPECT_EQ(path, row.out) << row.in;
    }
}

TEST_F(PathResolutionTest, PathsThatDoNotFitGiveEmptyTextAndFail) {
    const std::string name255(255, 'n');
    g_SetIORootPath("C:");
    g_SetIOPathFile("");
    // "C:", the backslash and 252 letters make 255 characters, which with the closing zero fill a
    // buffer of 256. One letter more fails.
    EXPECT_EQ(FullPath(("\\" + std::string(252, 'n')).c_str()).size(), 255u);
    EXPECT_EQ(FullPath(("\\" + std::string(253, 'n')).c_str()), "");
    EXPECT_EQ(PackPath(name255.c_str()), name255);
    EXPECT_EQ(PackPath((name255 + "n").c_str()), "<null>");
    // The pack path is judged once collapsed.
    EXPECT_EQ(PackPath(("x\\..\\" + std::string(254, 'n')).c_str()), "\\" + std::string(254, 'n'));
    char out[256] = "unchanged";
    EXPECT_EQ(g_GetIOPath(out, (name255 + "n").c_str()), nullptr);
    // The old text must be gone, so a caller that ignores the null result finds an empty string
    // and not a stale path.
    EXPECT_STREQ(out, "");

    // A root or IO path too long to keep makes every path built on it fail.
    g_SetIORootPath(std::string(300, 'r').c_str());
    EXPECT_EQ(Root(), "");
    EXPECT_EQ(FullPath("x.txt"), "");
    EXPECT_EQ(FullPath("E:\\x.txt"), "E:\\x.txt");  // needs no root
    EXPECT_EQ(g_OpenFile("x.txt", 0), nullptr);
    EXPECT_EQ(g_IOFileExists("x.txt"), 0);
    g_SetIORootPath("C:");
    g_SetIOPathFile(std::string(300, 'i').c_str());
    // Reads back as empty but does not act like an IO path set to "": with that, x.txt would
    // resolve to C:\x.txt, while here it fails.
    EXPECT_EQ(IOPath(), "");
    EXPECT_EQ(FullPath("x.txt"), "");
    EXPECT_EQ(FullPath("\\x.txt"), "C:\\x.txt");  // needs no IO path
    EXPECT_EQ(PackPath("x.txt"), "<null>");
    EXPECT_EQ(PackPath("\\x.txt"), "x.txt");
}

class DirectoryChainTest : public TempRootTest {};

TEST_F(DirectoryChainTest, CreatesEachLevelUnderTheRoot) {
    g_SetIOPathFile("ignored\\");  // the IO path takes no part
    // With 1 the last part is taken as a file name and only its parents are made. The same path
    // with 0 below makes c.txt a directory too.
    g_CreateIOPath("a\\b\\c.txt", 1);
    EXPECT_TRUE(IsDirectory("a"));
    EXPECT_TRUE(IsDirectory("a/b"));
    EXPECT_FALSE(Exists("a/b/c.txt"));
    EXPECT_FALSE(Exists("ignored"));
    g_CreateIOPath("a\\b\\c.txt", 0);
    EXPECT_TRUE(IsDirectory("a/b/c.txt"));
    g_CreateIOPath("\\x\\y", 0);
    EXPECT_TRUE(IsDirectory("x/y"));
    g_CreateIOPath("p/q", 0);  // '/' does not split: p is missing, so q cannot be made
    EXPECT_FALSE(Exists("p"));
    // Null and empty paths must simply return; there is no result to compare.
    g_CreateIOPath(nullptr, 0);
    g_CreateIOPath("", 0);
    // A target longer than 299 characters makes nothing, not a shortened directory.
    const std::string first(290 - m_root.size(), 'd');
    // The whole target is over 310 characters, while its first directory alone would still fit. A
    // length check made level by level would leave that directory behind.
    g_CreateIOPath((first + "\\" + std::string(20, 'e')).c_str(), 0);
    EXPECT_FALSE(Exists(first));
}

TEST_F(DirectoryChainTest, ExistenceMeansAFileOnDisk) {
    WriteRaw("file.txt", "x");
    MakeDir("dir");
    // Only a file counts, so a directory that exists gives 0, as do an empty and a null path.
    const struct {
        const char* path;
        int expected;
    } rows[] = {
        {"file.txt", 1},    {"\\file.txt", 1}, {".\\file.txt", 1}, {"dir", 0},
        {"missing.txt", 0}, {"", 0},           {nullptr, 0},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(g_IOFileExists(row.path), row.expected) << (row.path ? row.path : "(null)");
    }
}

}  // namespace
