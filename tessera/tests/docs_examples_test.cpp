// The example files of the format documents, read by the library's own readers:
// every value the documents promise for them is checked here, so the documents
// and the readers cannot drift apart.

#include <gtest/gtest.h>

#include <dirent.h>

#include <cstring>
#include <list>
#include <set>
#include <string>

#include <tessera/tessera.h>

#include "pack/pack_list.h"
#include "tests/pack_test_fixture.h"

namespace {

using namespace packtest;

// Points at the original example; the index test at the end lists the same directory.
std::string ExamplePath(const char* name) { return std::string(TS_DOCS_EXAMPLES) + "/" + name; }

// Values that are not terminated where they end come with their length.
std::string Value(IFileStruct* s, const char* section, const char* key) {
    int length = 0;
    const char* text = s->GetString(section, key, &length, nullptr);
    return text ? std::string(text, static_cast<size_t>(length)) : "<none>";
}

// Same as Value for a table cell; rows and columns count from 1, so (2, 3) is the third cell of
// the second line.
std::string Cell(IFileTable* t, int row, int column) {
    int length = 0;
    const char* text = t->GetString(row, column, &length, nullptr);
    return text ? std::string(text, static_cast<size_t>(length)) : "<none>";
}

// The game directory of each test holds a copy of the example under its own name.
class DocsExamples : public PackTest {
protected:
    // The loaders are then given the bare name, which resolves inside m_dir.
    void CopyExample(const char* name) {
        ziptest::WriteFile(m_dir / name, ziptest::ReadFile(ExamplePath(name)));
    }
};

TEST_F(DocsExamples, SectionFile) {
    CopyExample("settings.ini");
    IFileStruct* s = g_LoadStructFromFile("settings.ini", 0);
    ASSERT_NE(nullptr, s);
    // Three, although the file has two [Display] headers and an empty one: the repeat merges and
    // the malformed header opens no section.
    ASSERT_EQ(3, s->GetSectionCount());
    // NextSectionName takes no argument and continues from the previous call, so these three calls
    // depend on their order.
    EXPECT_STREQ("MAIN", s->FirstSectionName());
    EXPECT_STREQ("Display", s->NextSectionName());
    EXPECT_STREQ("Network", s->NextSectionName());

    EXPECT_EQ(80, s->GetInt("MAIN", "volume", 0));
    EXPECT_STREQ("yes", s->GetString("MAIN", "orphan", nullptr, ""))
        << "after the malformed [] header";
    EXPECT_EQ(720, s->GetInt("Display", "Height", 0)) << "the second [Display] merges";
    // FirstKey and NextKey fill name and value for the key they return, and null ends the loop.
    // Height is set again by the second [Display], yet it stays second in the order while its
    // value becomes 720.
    HStructSection display = s->FindSection("Display");
    const char* name = nullptr;
    const char* value = nullptr;
    std::string order;
    for (HStructKey k = s->FirstKey(display, &name, &value, 0); k != nullptr;
         k = s->NextKey(display, &name, &value, 0))
        order += std::string(name) + " ";
    EXPECT_EQ("Width Height Title Scale ", order) << "a replaced key keeps its place";
    // Read through Value, since this text is not terminated where it ends; a plain C string
    // comparison would run on into the comment.
    EXPECT_EQ("Realm of Tiles   ", Value(s, "Display", "Title"))
        << "the value ends before //, its trailing blanks kept";
    EXPECT_FLOAT_EQ(1.25f, s->GetFloat("Display", "Scale", 0.0f));
    EXPECT_STREQ("127.0.0.1", s->GetString("Network", "Server", nullptr, ""));
    EXPECT_EQ(7000, s->GetInt("Network", "Port", 0));
    EXPECT_STREQ("hello ; world", s->GetString("Network", "Greeting", nullptr, ""))
        << "';' inside a value is a byte";
    EXPECT_EQ(nullptr, s->FindSection("display")) << "names are case-sensitive";
    s->Release();
}

TEST_F(DocsExamples, TableFile) {
    CopyExample("items.txt");
    IFileTable* t = g_LoadTableFromFile("items.txt", 0);
    ASSERT_NE(nullptr, t);
    // Three tabs in the first line give 1 + 3 = 4 columns, and this width holds for the lines
    // below, shorter or longer.
    EXPECT_EQ(4, t->GetColumnCount()) << "1 + the tabs of the first line";
    EXPECT_EQ(6, t->GetRowCount())
        << "every line a row, the empty one included; the final line end adds none";
    EXPECT_EQ("Sword", Cell(t, 2, 2));
    EXPECT_EQ(120, t->GetInt(2, 3, 0));
    EXPECT_FLOAT_EQ(3.5f, t->GetFloat(2, 4, 0.0f));
    // The default comes back for an empty cell, so -1 here means nothing was stored.
    EXPECT_EQ(-1, t->GetInt(3, 4, -1)) << "a short line leaves its last cells empty";
    EXPECT_EQ("0.2", Cell(t, 4, 4)) << "the surplus field is dropped";
    EXPECT_EQ(-1, t->GetInt(5, 1, -1)) << "the empty line is a row of empty cells";
    // FindRow searches down the given column and returns a row; FindColumn searches along the
    // given row and returns a column.
    EXPECT_EQ(4, t->FindRow("Potion", 2));
    EXPECT_EQ(3, t->FindColumn("Price", 1));
    // The 0 is a parse result, not the default: the cell has content, but number parsing stops at
    // its leading blank, whereas an empty cell would have given -1.
    EXPECT_EQ(0, t->GetInt(6, 3, -1)) << "an integer does not skip a leading blank";
    EXPECT_FLOAT_EQ(7.0f, t->GetFloat(6, 3, 0.0f)) << "a float does";
    t->Release();
}

TEST_F(DocsExamples, IniDocument) {
    CopyExample("client.ini");
    PSFileIni ini;
    ASSERT_TRUE(ini.Init("client.ini"));
    EXPECT_EQ(nullptr, ini.FindSection("Main", -1)) << "no member before the first header";
    EXPECT_EQ(1024, ini.GetInt("Window", "width", 0));
    EXPECT_EQ(768, ini.GetInt("Window", "height", 0));
    EXPECT_EQ(1, ini.GetInt("Window", "fullscreen", 0)) << "the '=' is optional";
    int length = 0;
    EXPECT_STREQ("Realm of Tiles: the return",
                 ini.GetString("Window", "window title", "", &length));
    EXPECT_STREQ("data", ini.GetString("Window", "path", "", &length))
        << "'/' ends an unquoted value";
    EXPECT_NE(nullptr, ini.GetValue("Window", "maps")) << "and what follows it is a key of its own";
    EXPECT_STREQ("", ini.GetString("Window", "maps", "<none>", &length));
    EXPECT_STREQ("data/maps", ini.GetString("Window", "quoted_path", "", &length));
    double volume = 0;
    // Success and value travel separately: the return tells whether the key was read, the pointer
    // receives the number. Both the initial value and the default are 0, so 0.75 can only come
    // from the file.
    EXPECT_TRUE(ini.GetDouble("Audio", "volume", &volume, 0.0));
    EXPECT_DOUBLE_EQ(0.75, volume);
}

TEST_F(DocsExamples, PsdsDocument) {
    CopyExample("hero.psds");
    PSDS hero;
    ASSERT_TRUE(hero.Init("hero.psds"));
    int length = 0;
    EXPECT_STREQ("Aldric the Bold", hero.GetString("name", &length, ""));
    EXPECT_STREQ("knight", hero.GetString("class", &length, "")) << "a name as a value is text";
    // The type is checked apart from the value, since a getter alone would not reveal how the
    // number is stored.
    EXPECT_EQ(DS_INT, hero.GetType("level"));
    EXPECT_EQ(12, hero.GetInt("level", 0));
    EXPECT_EQ(DS_DOUBLE, hero.GetType("speed"));
    EXPECT_DOUBLE_EQ(1.5, hero.GetDouble("speed", 0));
    EXPECT_EQ(DS_UINT, hero.GetType("flags"));
    EXPECT_EQ(31u, hero.GetUint("flags", 0));
    EXPECT_EQ(0x00FF8000u, hero.GetUint("color", 0));
    EXPECT_EQ(11, hero.GetInt("mask", 0));
    EXPECT_EQ(65, hero.GetInt("grade", 0));
    // A leading $ makes the name a path, and each dot steps into a nested object:
    // $stats.resist.fire passes through stats and resist.
    EXPECT_EQ(-20, hero.GetInt("$stats.mp", 0));
    EXPECT_DOUBLE_EQ(0.25, hero.GetDouble("$stats.resist.fire", 0));
    EXPECT_EQ(100, hero.GetInt("hp", 0)) << "a reference, resolved on first read";
    PSDS* inventory = hero.GetObjectW("inventory");
    ASSERT_NE(nullptr, inventory);
    // Elements without a name are numbered from 1 in the order they stand.
    EXPECT_STREQ("sword", inventory->GetString(1, &length, ""));
    EXPECT_STREQ("shield", inventory->GetString(2, &length, ""));
    EXPECT_STREQ("healing potion", inventory->GetString(3, &length, ""));
    // The explicit index 10 is stored first and counts as one element. The next unnamed one gets 1
    // + 1 = 2, the one after it 2 + 1 = 3, so numbering follows the count and not the highest
    // index.
    EXPECT_STREQ("quest_token", hero.GetString(10, &length, ""));
    EXPECT_STREQ("first", hero.GetString(2, &length, ""))
        << "element count + 1, with one element stored";
    EXPECT_STREQ("second", hero.GetString(3, &length, ""));
    // Counts the stored elements 10, 2 and 3; the gap up to 10 adds nothing.
    EXPECT_EQ(3, hero.GetArraySize());
    PSTable* loot = hero.GetTable("loot");
    ASSERT_NE(nullptr, loot);
    EXPECT_EQ(2, loot->GetRowNum());
    EXPECT_EQ(3, loot->GetColumnNum());
    EXPECT_STREQ("Gold", loot->GetString(1, 1, &length, ""));
    EXPECT_STREQ("a b", loot->GetString(1, 3, &length, "")) << "the outer quotes are taken off";
    EXPECT_EQ(2, loot->GetInt(2, 2, 0));
}

TEST_F(DocsExamples, PsTable) {
    PSTable cells;
    CopyExample("cells.txt");
    ASSERT_TRUE(cells.Init("cells.txt"));
    EXPECT_EQ(3, cells.GetRowNum());
    // Three columns although the last row has only two cells.
    EXPECT_EQ(3, cells.GetColumnNum());
    int length = 0;
    // The comma belongs to the cell's text and does not split it.
    EXPECT_STREQ("green, slow", cells.GetString(2, 3, &length, ""));
    // The cell is stored as text, and GetInt converts it when asked, so type and readable value
    // may differ.
    EXPECT_EQ(DS_STRING, cells.GetItem(3, 2)->GetType());
    EXPECT_EQ(7, cells.GetInt(3, 2, 0));
    EXPECT_EQ(nullptr, cells.GetItem(3, 3)) << "a row of two cells has no third";
    EXPECT_EQ(3, cells.FindRow("Bat", 1));
}

TEST_F(DocsExamples, XmlSettings) {
    // Loaded in place from the documents' directory, so no copy is made. Widening char by char
    // keeps an ASCII path intact.
    const std::string path = ExamplePath("skills.xml");
    const std::wstring wide(path.begin(), path.end());
    XMLReader settings;
    std::list<std::wstring> ids;
    ASSERT_EQ(1, settings.Load(wide.c_str(), "id", &ids));
    // The id list follows document order and keeps the repeated fireball, although the settings of
    // both elements merge under one id.
    EXPECT_EQ((std::list<std::wstring>{L"fireball", L"heal", L"fireball"}), ids);
    EXPECT_EQ(10, settings.GetInt(L"fireball"))
        << "the value attribute under the bare id; the first element wins";
    // With two names the first is the attribute and the second the id of its element; with one
    // name it is the id itself.
    EXPECT_EQ(3, settings.GetInt(L"level", L"fireball"));
    EXPECT_STREQ(L"Fire Ball", settings.GetString(L"name", L"fireball"));
    EXPECT_EQ(12, settings.GetInt(L"cost", L"fireball")) << "the second element adds what is new";
    EXPECT_EQ(4, settings.GetInt(L"heal"));
    EXPECT_EQ(11u, settings.GetVarNum()) << "the element without an id adds nothing";
}

TEST_F(DocsExamples, PackList) {
    CopyExample("packs.ini");
    // The packs must exist before the list is loaded. items.txt is in both data.zip and patch.zip
    // so that the search order shows, while town.txt is only in the first.
    MakePack("data.zip", {{"maps/town.txt", "town from data"}, {"items.txt", "items from data"}});
    MakePack("patch.zip", {{"items.txt", "items from patch"}});
    MakePack("music.zip", {{"music/theme.txt", "theme"}});
    ASSERT_EQ(3, g_LoadPackList("packs.ini", "Packs", g_GetZipPackReader(), 16));
    EXPECT_STREQ("packs\\data.zip", g_GetPackName(1));
    EXPECT_STREQ("packs\\patch.zip", g_GetPackName(2));
    EXPECT_STREQ("packs\\music.zip", g_GetPackName(3)) << "10 sorts after 2: packs go by number";
    {
        // The pin gives access to the slots and ends with this block, before the reads below.
        // Slots count from 0 but g_GetPackName counts from 1, so Slot(1) is pack 2, patch.zip.
        CPackListPin list;
        ASSERT_TRUE(list);
        EXPECT_EQ(nullptr, list->Slot(0)->memoryCopy);
        EXPECT_NE(nullptr, list->Slot(1)->memoryCopy)
            << "[Packs_Load] 2=1 reads patch.zip into memory";
    }
    EXPECT_EQ("items from patch", ReadThrough("items.txt")) << "the pack added last wins";
    EXPECT_EQ("town from data", ReadThrough("MAPS\\Town.txt"))
        << "names match in any case, with \\ or /";
    EXPECT_EQ("theme", ReadThrough("music/theme.txt"));
}

// A new example file needs a test above (or, for the protocol, in the network tests).
TEST(DocsExamplesIndex, EveryExampleFileIsRead) {
    // Kept by hand and compared for equality, so both a new file without a test and a listed file
    // that has gone make this fail.
    const std::set<std::string> read = {"settings.ini", "items.txt",           "client.ini",
                                        "hero.psds",    "cells.txt",           "skills.xml",
                                        "packs.ini",    "protocol_session.txt"};
    std::set<std::string> present;
    DIR* directory = opendir(TS_DOCS_EXAMPLES);
    ASSERT_NE(nullptr, directory);
    for (dirent* entry = readdir(directory); entry != nullptr; entry = readdir(directory)) {
        // Skips "." and "..", and with them any hidden file.
        if (entry->d_name[0] != '.') present.insert(entry->d_name);
    }
    closedir(directory);
    EXPECT_EQ(read, present);
}

}  // namespace
