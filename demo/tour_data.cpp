// Stop 2: the game's text formats, each loaded, read, changed and saved the way
// game code does it: a section file, a table, an INI document, a PSDS document
// with an embedded table, and an XML settings file.

#include <cstdio>
#include <cstring>
#include <string>

#include <tessera/tessera.h>

#include "tour.h"

namespace tour {

namespace {

// SectionFile reads these values back by name, and its check on Video.height expects the 720 here,
// so text and checks have to change together. The gamma line also carries a trailing comment after
// its number.
const char kSettings[] =
    "// client settings\n"
    "[Video]\n"
    "width=1280\n"
    "height=720\n"
    "gamma=1.25 // a little brighter\n"
    "[Audio]\n"
    "volume=80\n";

const char kItems[] =
    "id\tname\tprice\n"
    "101\tSword\t250\n"
    "102\tShield\t120\n"
    "103\tPotion\t15\n";

const char kIni[] =
    "[Server]\n"
    "host = \"127.0.0.1\"   ; the test realm\n"
    "port = 7000\n"
    "/* a block comment */\n"
    "[Player]\n"
    "name = Ayla\n";

// The values mix several notations, and PsdsDocument reads them through different getters. first
// holds a reference to stats.hp, so it should read as 100, and the cells inside the table are
// split by tabs.
const char kHero[] =
    "name=hero level=12 speed=1.5 flags=0x1F color=(255,128,0) mask=@b1011\n"
    "stats={hp=100 mp=-20 tags={fast brave}} first=$stats.hp\n"
    "loot=@table{\n"
    "Gold\t30\n"
    "Gem\t2\n"
    "}\n";

void SectionFile() {
    Heading("data: section file (IFileStruct)");
    IFileStruct* settings = g_LoadStructFromMemory(kSettings);
    if (!Check(settings != nullptr, "g_LoadStructFromMemory")) return;
    Say("%d sections; Video.width=%d, Video.gamma=%.2f, Audio.volume=%d",
        settings->GetSectionCount(), settings->GetInt("Video", "width", 0),
        settings->GetFloat("Video", "gamma", 0.0f), settings->GetInt("Audio", "volume", 0));
    Check(settings->GetInt("Video", "height", 0) == 720, "Video.height");
    // Read from the inside out: AddSection yields the section, SetKey stores music as 0 there and
    // yields the key, and SetKeyInt then overwrites it with 65. Audio is already in the text, and
    // the lookup by name after the reload must still find the new key.
    settings->SetKeyInt(settings->SetKey(settings->AddSection("Audio"), "music", "0"), 65);
    Check(settings->Save("settings.ini") == 1, "IFileStruct::Save");
    settings->Release();
    IFileStruct* again = g_LoadStructFromFile("settings.ini", 0);
    if (!Check(again != nullptr, "g_LoadStructFromFile")) return;
    // The default of -1 differs from both the 0 first stored and the final 65, so a missing key
    // can't pass for either.
    Say("saved and loaded again: Audio.music=%d", again->GetInt("Audio", "music", -1));
    Check(again->GetInt("Audio", "music", -1) == 65, "the added key survives a save");
    again->Release();
}

void TableFile() {
    Heading("data: tab-separated table (IFileTable)");
    IFileTable* items = g_LoadTableFromMemory(kItems, static_cast<int>(std::strlen(kItems)));
    if (!Check(items != nullptr, "g_LoadTableFromMemory")) return;
    const int priceColumn = items->FindColumn("price", 1);
    const int shieldRow = items->FindRow("Shield", items->FindColumn("name", 1));
    Say("%d rows x %d columns; Shield is row %d and costs %d", items->GetRowCount(),
        items->GetColumnCount(), shieldRow, items->GetInt(shieldRow, priceColumn, 0));
    Check(items->GetInt(shieldRow, priceColumn, 0) == 120, "the Shield's price");
    // Only this cell changes, from 120 to 99. The row and column numbers found earlier are used
    // again on the reloaded table, which relies on Save keeping rows and columns in their places.
    items->SetInt(shieldRow, priceColumn, 99);
    Check(items->Save("items.txt") == 1, "IFileTable::Save");
    items->Release();
    IFileTable* saved = g_LoadTableFromFile("items.txt", 0);
    if (!Check(saved != nullptr, "g_LoadTableFromFile")) return;
    Say("after the sale and a save: Shield costs %d", saved->GetInt(shieldRow, priceColumn, 0));
    saved->Release();
}

void IniDocument() {
    Heading("data: INI document (PSFileIni)");
    PSFileIni ini;
    const bool parsed = ini.Init(reinterpret_cast<const unsigned char*>(kIni),
                                 static_cast<unsigned>(std::strlen(kIni)));
    if (!Check(parsed, "PSFileIni::Init")) return;
    int length = 0;
    // The length comes back through the last argument and bounds the %.*s below; the player's name
    // is asked for without one and printed up to its terminator.
    const char* host = ini.GetString("Server", "host", "", &length);
    Say("Server.host=%.*s Server.port=%d Player.name=%s", length, host,
        ini.GetInt("Server", "port", 0), ini.GetString("Player", "name", "?", nullptr));
    ini.SetMember(ini.SetSection("Player", -1), "level", -1, 7);
    PSFileIni copy = ini;  // deep copy: the original does not change with it
    copy.SetMember(copy.SetSection("Player", -1), "level", -1, 8);
    Say("copy changed to level %d, the original keeps level %d", copy.GetInt("Player", "level", 0),
        ini.GetInt("Player", "level", 0));
    // Saving after the copy was set to 8 makes the check below test the copy too: a write that
    // reached the original would put 8 in the file instead of 7.
    Check(ini.Save("client.ini"), "PSFileIni::Save");
    PSFileIni reread;
    Check(reread.Init("client.ini") && reread.GetInt("Player", "level", 0) == 7,
          "the INI document reads back");
}

void PsdsDocument() {
    Heading("data: PSDS document with nested objects, a reference and a table");
    PSDS hero;
    // Init takes a pointer to writable bytes, so it gets a copy of the constant text.
    std::string text = kHero;
    if (!Check(hero.Init(reinterpret_cast<unsigned char*>(&text[0]),
                         static_cast<unsigned>(text.size())),
               "PSDS::Init"))
        return;
    Say("name=%s level=%d speed=%.1f flags=%u color=0x%08X mask=%d",
        hero.GetString("name", nullptr, ""), hero.GetInt("level", 0), hero.GetDouble("speed", 0.0),
        hero.GetUint("flags", 0), hero.GetUint("color", 0), hero.GetInt("mask", 0));
    Say("stats.hp through $stats.hp: %d; stats.tags has %d elements", hero.GetInt("first", 0),
        hero.GetObjectW("stats")->GetObjectW("tags")->GetArraySize());
    PSTable* loot = hero.GetTable("loot");
    if (!Check(loot != nullptr, "the embedded table")) return;
    Say("loot table: %d rows; %s x %d", loot->GetRowNum(), loot->GetString(1, 1, nullptr, ""),
        loot->GetInt(1, 2, 0));
    Check(hero.GetInt("first", 0) == 100, "the reference resolves");
    std::fputs("   the parser on a broken text prints: ", stdout);
    // The quote is opened but not closed, so here a failing Init is the right outcome and the
    // check is inverted.
    std::string broken = "title=\"never closed";
    PSDS bad;
    const bool ok = bad.Init(reinterpret_cast<unsigned char*>(&broken[0]),
                             static_cast<unsigned>(broken.size()));
    std::fputc('\n', stdout);
    Check(!ok, "a broken text fails");
}

void XmlSettings(const std::string& root) {
    Heading("data: XML settings (XMLReader)");
    XMLReader settings;
    // The value comes first; the second string holds the attribute and the id, parted by a space,
    // which the getters below take as two arguments.
    settings.Set(L"Fireball", L"name 1001");
    settings.Set(12, L"damage 1001");
    settings.Set(2.5f, L"cooldown 1001");
    settings.Set(L"Ice Lance", L"name 1002");
    const std::string path = root + "/data/skills.xml";
    // Widens char by char, which holds for ASCII paths only.
    const std::wstring widePath(path.begin(), path.end());
    Check(settings.Save(widePath.c_str(), "id") == 1, "XMLReader::Save");
    XMLReader loaded;
    std::list<std::wstring> ids;
    Check(loaded.Load(widePath.c_str(), "id", &ids) == 1, "XMLReader::Load");
    Say("saved two skills and loaded %zu ids; skill 1001 does %d damage every %.1f s", ids.size(),
        loaded.GetInt(L"damage", L"1001"), loaded.GetFloat(L"cooldown", L"1001"));
    Check(loaded.GetInt(L"damage", L"1001") == 12, "damage 1001");
}

}  // namespace

// A part that can't load its input returns early without stopping the next one. The result is true
// either way; failures reach the exit status through the count that Check keeps.
bool Data(const std::string& root) {
    SectionFile();
    TableFile();
    IniDocument();
    PsdsDocument();
    XmlSettings(root);
    return true;
}

}  // namespace tour
