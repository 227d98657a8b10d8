// Loose-file game paths find their files whatever their ASCII letter case:
// the exact path first, else component by component ignoring case (the exact
// name wins, else the first in byte order); creation reuses what exists.

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <tessera/tessera.h>

#include "base/utf8.h"
#include "io/directory_name_cache.h"
#include "temp_root.h"
#include "tests/pack_test_fixture.h"

namespace {

std::string Load(const char* path) {
    IBuffer* buffer = g_LoadDataFromFile(path, nullptr, 0, 0, nullptr, 0);
    if (buffer == nullptr) return "<none>";
    std::string bytes(buffer->GetData(), buffer->GetData() + buffer->GetLength());
    buffer->Release();
    return bytes;
}

std::string ReadOpen(const char* path) {
    IFileData* file = g_OpenFile(path, 0);
    if (file == nullptr) return "<none>";
    std::string bytes(static_cast<size_t>(std::max(file->GetSize(), 0)), '\0');
    if (!bytes.empty()) file->Read(&bytes[0], static_cast<int>(bytes.size()));
    file->Release();
    return bytes;
}

// Runs a shell command as another process would change the tree.
void Outside(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

class LetterCasePaths : public TempRootTest {
protected:
    void SetUp() override {
        TempRootTest::SetUp();
        MakeDir("data");
        WriteRaw("data/items.txt", "items");
        MakeDir("Maps");
        MakeDir("Maps/Town");
        WriteRaw("Maps/Town/A.bmp", "bmp");
        MakeDir("dup");
        WriteRaw("dup/Same.txt", "Same");
        WriteRaw("dup/same.txt", "same");
        WriteRaw("dup/SAME.txt", "SAME");
    }

    // The names in a directory of the tree, sorted, joined by spaces.
    std::string Names(const std::string& directory) const {
        std::vector<std::string> names;
        if (DIR* listing = opendir(OsPath(directory).c_str())) {
            while (dirent* entry = readdir(listing)) {
                const std::string name = entry->d_name;
                if (name != "." && name != "..") names.push_back(name);
            }
            closedir(listing);
        }
        std::sort(names.begin(), names.end());
        std::string joined;
        for (const std::string& name : names) joined += (joined.empty() ? "" : " ") + name;
        return joined;
    }

    // Sets a directory's modification time, as a tree installed long ago has it.
    void SetTime(const std::string& directory, const struct timespec& time) const {
        const struct timespec times[2] = {time, time};
        ASSERT_EQ(utimensat(AT_FDCWD, OsPath(directory).c_str(), times, 0), 0);
    }
};

TEST_F(LetterCasePaths, OpensTestsAndLoadsFindFilesInAnyCase) {
    const struct {
        const char* path;
        const char* content;  // "<none>" when nothing matches
    } rows[] = {
        {"data\\items.txt", "items"},
        {"DATA\\Items.TXT", "items"},
        {"Data/ITEMS.txt", "items"},
        {"\\data\\ITEMS.TXT", "items"},
        {".\\DaTa\\items.txt", "items"},
        {"maps\\town\\a.BMP", "bmp"},
        {"MAPS\\TOWN\\..\\Town\\A.bmp", "bmp"},
        {"dup\\same.txt", "same"},  // the exact name wins
        {"dup\\Same.txt", "Same"},
        {"dup\\SAME.txt", "SAME"},
        {"dup\\sAmE.txt", "SAME"},  // else the first in byte order: SAME < Same < same
        {"DUP\\SAME.TXT", "SAME"},
        {"data\\items.txt\\x", "<none>"},
        {"data\\item.txt", "<none>"},
        {"nodir\\items.txt", "<none>"},
        {"data", "<none>"},  // a directory is never a file
    };
    for (const auto& row : rows) {
        const bool found = std::string(row.content) != "<none>";
        EXPECT_EQ(ReadOpen(row.path), row.content) << row.path;
        EXPECT_EQ(Load(row.path), row.content) << row.path;
        EXPECT_EQ(g_IOFileExists(row.path), found ? 1 : 0) << row.path;
    }
}

TEST_F(LetterCasePaths, EachLoaderReadsThroughAnotherCase) {
    WriteRaw("data/list.ini", "[Main]\nname=value\n");
    WriteRaw("data/table.txt", "id\tname\n1\tsword\n");
    WriteRaw("data/doc.psds", "a=7");
    WriteRaw("data/spells.xml",
             "<?xml version=\"1.0\" ?>\n<spells>\n"
             "  <spell id=\"fireball\" value=\"10\"/>\n</spells>\n");

    IFileStruct* sections = g_LoadStructFromFile("DATA\\LIST.INI", 0);
    ASSERT_NE(sections, nullptr);
    EXPECT_STREQ(sections->GetString("Main", "name", nullptr, ""), "value");
    sections->Release();

    IFileTable* table = g_LoadTableFromFile("Data\\Table.TXT", 0);
    ASSERT_NE(table, nullptr);
    int length = 0;
    const char* cell = table->GetString(2, 2, &length, "");
    EXPECT_EQ(std::string(cell, static_cast<size_t>(length)), "sword");
    table->Release();

    PSFileIni ini;
    ASSERT_TRUE(ini.Init("data\\LIST.ini"));
    EXPECT_STREQ(ini.GetString("Main", "name", "", nullptr), "value");

    PSDS document;
    ASSERT_TRUE(document.Init("DATA\\Doc.Psds"));
    EXPECT_EQ(document.GetInt("a", 0), 7);

    PSTable cells;
    ASSERT_TRUE(cells.Init("DATA\\TABLE.TXT"));
    EXPECT_EQ(cells.GetInt(2, 1, 0), 1);

    // The XML reader names files by system path: what follows the existing part folds too.
    XMLReader reader;
    ASSERT_EQ(reader.Load(Utf8ToWide(m_root + "/DATA/SPELLS.xml").c_str(), "id"), 1);
    EXPECT_EQ(reader.GetInt(L"fireball"), 10);
}

TEST_F(LetterCasePaths, SavesReplaceTheFileInTheCaseItHas) {
    EXPECT_EQ(g_SaveToFile("DATA\\ITEMS.txt", "saved", 5, 1), 1);
    EXPECT_EQ(Names("data"), "items.txt");
    EXPECT_EQ(ReadRaw("data/items.txt"), "saved");

    IFileData* created = g_CreateFile("Data\\Items.TXT");
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(created->Write("created", 7), 7);
    created->Release();
    IFileData* appended = g_AppendFile("data\\ITEMS.TXT");
    ASSERT_NE(appended, nullptr);
    EXPECT_EQ(appended->Write("+", 1), 1);
    appended->Release();
    EXPECT_EQ(Names("data"), "items.txt");
    EXPECT_EQ(ReadRaw("data/items.txt"), "created+");

    // Every save of the loaders goes the same way.
    WriteRaw("data/list.ini", "[Main]\nname=old\n");
    WriteRaw("data/table.txt", "old\n");
    IFileStruct* sections = g_LoadStructFromMemory("[Main]\nname=new\n");
    ASSERT_NE(sections, nullptr);
    EXPECT_NE(sections->Save("DATA\\List.INI"), 0);
    sections->Release();
    PSFileIni ini;
    ASSERT_TRUE(ini.Init("data\\list.ini"));
    EXPECT_STREQ(ini.GetString("Main", "name", "", nullptr), "new");
    EXPECT_TRUE(ini.Save("Data\\LIST.ini"));
    IFileTable* table = g_LoadTableFromMemory("new\n", 4);
    ASSERT_NE(table, nullptr);
    EXPECT_NE(table->Save("DATA\\TABLE.txt"), 0);
    table->Release();
    XMLReader reader;
    EXPECT_EQ(reader.Add(L"1", L"level fireball"), 1);
    WriteRaw("data/spells.xml", "old");
    EXPECT_EQ(reader.Save(Utf8ToWide(m_root + "/DATA/SPELLS.xml").c_str(), "id"), 1);
    EXPECT_EQ(Names("data"), "items.txt list.ini spells.xml table.txt");
    EXPECT_EQ(ReadRaw("data/table.txt"), "new\r\n");
    EXPECT_NE(ReadRaw("data/spells.xml").find("fireball"), std::string::npos);

    // A new file keeps the case given; a second save in another case finds it.
    EXPECT_EQ(g_SaveToFile("Data\\New.Txt", "n", 1, 1), 1);
    EXPECT_EQ(g_SaveToFile("DATA\\NEW.TXT", "N", 1, 1), 1);
    EXPECT_EQ(Names("data"), "New.Txt items.txt list.ini spells.xml table.txt");
    EXPECT_EQ(ReadRaw("data/New.Txt"), "N");
}

TEST_F(LetterCasePaths, CreationReusesDirectoriesOfAnotherCase) {
    g_CreateIOPath("DATA\\Saves\\Slot1\\game.sav", 1);
    EXPECT_EQ(Names(""), "Maps data dup");
    EXPECT_TRUE(IsDirectory("data/Saves/Slot1"));
    g_CreateIOPath("maps\\TOWN\\Inn", 0);
    EXPECT_EQ(Names("Maps/Town"), "A.bmp Inn");
    EXPECT_EQ(g_SaveToFile("data\\SAVES\\slot1\\Game.sav", "g", 1, 1), 1);
    EXPECT_EQ(Names("data/Saves/Slot1"), "Game.sav");

    // Copies: the source in any case, the destination reused or made in the case given.
    EXPECT_EQ(g_CopyFile("DATA\\ITEMS.TXT", "maps\\town\\inn\\Copy.txt"), 1);
    EXPECT_EQ(ReadRaw("Maps/Town/Inn/Copy.txt"), "items");
    EXPECT_EQ(g_CopyFile("MAPS\\Town\\a.bmp", "data\\Items.txt"), 1);
    EXPECT_EQ(Names("data"), "Saves items.txt");
    EXPECT_EQ(ReadRaw("data/items.txt"), "bmp");

    // Deletes find the file in any case; only that one goes.
    g_DeleteFile("Maps\\TOWN\\INN\\COPY.TXT");
    EXPECT_EQ(Names("Maps/Town/Inn"), "");
    g_DeleteFile("dup\\Same.txt");
    EXPECT_EQ(Names("dup"), "SAME.txt same.txt");  // the exact name goes
    g_DeleteFile("DUP\\same.TXT");
    EXPECT_EQ(Names("dup"), "same.txt");  // else the first in byte order
}

TEST_F(LetterCasePaths, TheWalkStartsFromAnyCaseAndReportsNamesAsOnDisk) {
    std::vector<std::string> seen;
    auto collect = [](int, void* item, void* user) {
        static_cast<std::vector<std::string>*>(user)->push_back(static_cast<const char*>(item));
        return 1;
    };
    g_AttackDirectoryWorking("MAPS", collect, &seen, IO_WALK_REPORT_DIRS | IO_WALK_KEEP_CASE);
    EXPECT_EQ(seen, (std::vector<std::string>{"\\Maps\\Town", "\\Maps\\Town\\A.bmp"}));
}

TEST_F(LetterCasePaths, ChangesMadeByAnotherProcessAreSeenAtTheNextLookup) {
    // A listing made long after the directory last changed is trusted until its time changes.
    SetTime("data", {1000000000, 123456789});
    EXPECT_EQ(g_IOFileExists("DATA\\LATER.TXT"), 0);
    Outside("echo later > '" + OsPath("data/Later.txt") + "'");
    EXPECT_EQ(Load("DATA\\LATER.TXT"), "later\n");
    Outside("rm '" + OsPath("data/Later.txt") + "'");
    EXPECT_EQ(g_IOFileExists("data\\later.txt"), 0);

    // A change in the same timestamp tick keeps the directory's time: a listing
    // made while the time was that recent is made again, so it is still seen.
    // (Its time is put a little ahead, so that however slowly this runs the
    // listing below is made while the change is still recent.)
    MakeDir("fresh");
    struct timespec recent;
    clock_gettime(CLOCK_REALTIME, &recent);
    recent.tv_sec += 10;
    SetTime("fresh", recent);
    EXPECT_EQ(g_IOFileExists("FRESH\\NEW.TXT"), 0);
    Outside("echo new > '" + OsPath("fresh/new.txt") + "'");
    SetTime("fresh", recent);
    EXPECT_EQ(g_IOFileExists("FRESH\\NEW.TXT"), 1);

    // Names that were exact in a listing and are gone are looked for again in full.
    SetTime("data", {1000000000, 7});
    EXPECT_EQ(Load("DATA\\items.txt"), "items");
    Outside("rm '" + OsPath("data/items.txt") + "' && echo moved > '" + OsPath("data/ITEMS.txt") +
            "'");
    EXPECT_EQ(Load("DATA\\items.txt"), "moved\n");
    SetTime("", {1000000000, 9});
    EXPECT_EQ(Load("Maps\\Town\\a.bmp"), "bmp");
    Outside("cd '" + m_root +
            "' && mv Maps Old && mkdir -p MAPS/Town && echo new > MAPS/Town/A.bmp");
    EXPECT_EQ(Load("Maps\\Town\\a.bmp"), "new\n");

    // A directory another process replaced is listed anew.
    SetTime("dup", {1000000000, 5});
    EXPECT_EQ(ReadOpen("DUP\\SAME.TXT"), "SAME");
    const std::string dup = OsPath("dup");
    Outside("mv '" + dup + "' '" + dup + ".old' && mkdir '" + dup + "' && echo other > '" + dup +
            "/Same.txt'");
    SetTime("dup", {1000000000, 5});
    EXPECT_EQ(ReadOpen("DUP\\SAME.TXT"), "other\n");
}

TEST_F(LetterCasePaths, ThreadsResolveWhileTheLibraryCreatesAndDeletes) {
    MakeDir("shared");
    constexpr int kStable = 8;
    for (int i = 0; i < kStable; ++i) {
        WriteRaw("shared/stable" + std::to_string(i) + ".txt", std::to_string(i));
    }
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t) {
        readers.emplace_back([&, t] {
            const char* spellings[] = {"SHARED\\STABLE%d.TXT", "Shared\\Stable%d.txt",
                                       "shared\\stable%d.txt"};
            for (int n = 0; !stop.load(); ++n) {
                char path[64];
                const int i = n % kStable;
                std::snprintf(path, sizeof(path), spellings[(n + t) % 3], i);
                if (ReadOpen(path) != std::to_string(i)) wrong.fetch_add(1);
            }
        });
    }
    for (int n = 0; n < 100; ++n) {
        char made[64], other[64];
        std::snprintf(made, sizeof(made), "Shared\\Made%d.txt", n % 5);
        std::snprintf(other, sizeof(other), "SHARED\\MADE%d.TXT", n % 5);
        EXPECT_EQ(g_SaveToFile(made, "m", 1, 1), 1);
        EXPECT_EQ(g_IOFileExists(other), 1) << other;
        g_DeleteFile(other);
        EXPECT_EQ(g_IOFileExists(made), 0) << made;
    }
    stop.store(true);
    for (std::thread& reader : readers) reader.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(Names("shared").find("Made"), std::string::npos);
}

TEST_F(LetterCasePaths, TheCacheStaysWithinItsBudgetAndAnswersRightBeyondIt) {
    char name[32];
    for (const char* directory : {"a", "b", "c"}) {
        MakeDir(directory);
        for (int i = 0; i < 200; ++i) {
            std::snprintf(name, sizeof(name), "/Name%03d.txt", i);
            WriteRaw(directory + std::string(name), "");
        }
    }
    std::string real;
    auto find = [&](CDirectoryNameCache& cache, const char* directory, int i) {
        std::snprintf(name, sizeof(name), "NAME%03d.TXT", i);
        const std::string path = OsPath(directory);
        const auto result =
            cache.Find(path, CDirectoryNameCache::KeyHash(path), name, std::strlen(name), &real);
        std::snprintf(name, sizeof(name), "Name%03d.txt", i);
        return result == CDirectoryNameCache::EResult::kFound && real == name;
    };
    const size_t empty = CDirectoryNameCache().MemoryBytes();
    CDirectoryNameCache measure;
    ASSERT_TRUE(find(measure, "a", 0));
    const size_t one = measure.MemoryBytes() - empty;

    // Room for one listing and a half: each new directory pushes the others out.
    CDirectoryNameCache cache(one * 3 / 2);
    for (int round = 0; round < 3; ++round) {
        for (const char* directory : {"a", "b", "c"}) {
            EXPECT_TRUE(find(cache, directory, round * 99)) << directory;
            EXPECT_LE(cache.MemoryBytes(), empty + one * 3 / 2 + 256) << directory;
        }
    }
    // A listing larger than the whole budget is made for each lookup and never kept.
    CDirectoryNameCache tiny(one / 2);
    EXPECT_TRUE(find(tiny, "b", 7));
    EXPECT_EQ(tiny.MemoryBytes(), empty);
}

// The pack list file and the packs it names are found in any case too.
class LetterCasePacks : public packtest::PackTest {};

TEST_F(LetterCasePacks, ListFilesAndPacksAreFoundInAnyCase) {
    MakePack("Game.zip", {{"data/packed.txt", "packed"}});
    MakePack("patch.zip", {{"data/patched.txt", "patched"}});
    ziptest::WriteFile(m_dir / "Packs.ini",
                       "[Packs]\nPath=PACKS\n1=game.ZIP\n2=PATCH.zip\n[Packs_Load]\n2=1\n");
    EXPECT_EQ(g_LoadPackList("PACKS.INI", "Packs", g_GetZipPackReader(), 4), 2);
    EXPECT_EQ(ReadThrough("Data\\Packed.txt", 1), "packed");
    EXPECT_EQ(ReadThrough("DATA\\PATCHED.TXT", 1), "patched");

    // A packed file extracted to a game path lands in the directory that exists.
    ziptest::WriteFile(m_dir / "Data/.keep", "");
    IFileData* packed = g_OpenFile("data\\packed.txt", 1);
    ASSERT_NE(packed, nullptr);
    EXPECT_EQ(packed->ExtractTo("DATA\\Out.txt"), 1);
    packed->Release();
    EXPECT_EQ(ziptest::ReadFile(m_dir / "Data/Out.txt"), "packed");

    // A loose file in another case still comes before the packed one, as a patch relies on.
    ziptest::WriteFile(m_dir / "Data/PACKED.txt", "loose");
    EXPECT_EQ(ReadThrough("data\\packed.txt"), "loose");
    EXPECT_EQ(ReadThrough("data\\packed.txt", 1), "packed");
}

}  // namespace
