/*
 * Parses one file with the library reader for its format and prints it as one JSON object, or as
 * the library's own listing. DumpFile returns 2 for a request it cannot serve and 1 for a file it
 * cannot read or parse; otherwise it loads the file, and a function for that format copies the
 * content into ordered JSON, printed at the end. PSDS documents are walked with keys found by
 * scanning the text. There DumpDocument, DumpItem and DumpPsTable call one another down the tree,
 * and a path of keys records the place reached.
 */
#include "dumps.h"

#include <iostream>
#include <map>

#include <nlohmann/json.hpp>
#include <tessera/tessera.h>

#include "base/utf8.h"
#include "game_file.h"
#include "psds_scan.h"
#include "section_scan.h"

namespace {

using Json = nlohmann::ordered_json;

Json DumpStruct(IFileStruct& sections) {
    Json all = Json::object();
    // NextSection takes no argument, so the place in the walk is kept inside sections; starting
    // another section walk within this loop would disturb it.
    for (HStructSection section = sections.FirstSection(); section != nullptr;
         section = sections.NextSection()) {
        Json keys = Json::object();
        const char* name = nullptr;
        const char* value = nullptr;
        for (HStructKey key = sections.FirstKey(section, &name, &value, 0); key != nullptr;
             key = sections.NextKey(section, &name, &value, 0)) {
            // A key without a value becomes null, which keeps it apart from an empty string. If a
            // name comes up twice, the later value replaces the earlier.
            keys[name] = value != nullptr ? Json(value) : Json();
        }
        all[sections.GetSectionName(section)] = std::move(keys);
    }
    return Json{{"format", "struct"}, {"sections", std::move(all)}};
}

Json DumpTable(IFileTable& table) {
    Json rows = Json::array();
    // Rows and columns count from 1, so both loops include the count itself.
    for (int row = 1; row <= table.GetRowCount(); ++row) {
        Json cells = Json::array();
        for (int column = 1; column <= table.GetColumnCount(); ++column) {
            int length = 0;
            const char* cell = table.GetString(row, column, &length, "");
            // Copied by the length the reader reports, not up to the first zero byte.
            cells.push_back(std::string(cell, static_cast<size_t>(length)));
        }
        rows.push_back(std::move(cells));
    }
    return Json{{"format", "table"},
                {"rows", table.GetRowCount()},
                {"columns", table.GetColumnCount()},
                {"cells", std::move(rows)}};
}

Json DumpIni(const PSFileIni& ini) {
    Json all = Json::object();
    const char* name = nullptr;
    int nameLength = 0;
    // A null section asks for the first one, and each call gets the previous handle back; members
    // are walked the same way. The name comes with a length, so it is copied by that length once
    // its members are done.
    for (void* section = ini.NextSection(nullptr, &name, &nameLength); section != nullptr;
         section = ini.NextSection(section, &name, &nameLength)) {
        Json members = Json::object();
        const char* key = nullptr;
        const char* value = nullptr;
        for (void* member = ini.NextMember(section, nullptr, &key, &value); member != nullptr;
             member = ini.NextMember(section, member, &key, &value)) {
            members[key] = value;
        }
        all[std::string(name, static_cast<size_t>(nameLength))] = std::move(members);
    }
    return Json{{"format", "ini"}, {"sections", std::move(all)}};
}

// Declared ahead because the functions are mutually recursive: an item may hold a table or
// document whose contents are items again.
Json DumpItem(PSDSItem& item, const CPsdsScan* scan, const CPsdsScan::Path& path);

// Cells by row, absent cells as null.
Json DumpPsTable(PSTable& table, const CPsdsScan* scan) {
    Json rows = Json::array();
    for (int row = 1; row <= table.GetRowNum(); ++row) {
        Json cells = Json::array();
        for (int column = 1; column <= table.GetColumnNum(); ++column) {
            PSDSItem* cell = table.GetItem(row, column);
            cells.push_back(cell != nullptr ? DumpItem(*cell, scan, {}) : Json());
        }
        rows.push_back(std::move(cells));
    }
    return Json{
        {"rows", table.GetRowNum()}, {"columns", table.GetColumnNum()}, {"cells", std::move(rows)}};
}

Json DumpDocument(PSDS& document, const CPsdsScan& scan, const CPsdsScan::Path& path) {
    Json elements = Json::object();
    Json members = Json::object();
    // The keys written at this path in the text are the ones to ask the document for. A key the
    // document does not know is skipped rather than shown as null.
    const CPsdsScan::SKeys& keys = scan.KeysAt(path);
    for (const int index : keys.indices) {
        PSDSItem* item = document.GetItemInfo(index);
        if (item == nullptr) continue;
        // Each child gets its own copy of the path, so siblings start from the same parent.
        // Element 2 of member "a" has the path {false, "a", 0}, {true, "", 2}.
        CPsdsScan::Path inner = path;
        inner.push_back({true, std::string(), index});
        elements[std::to_string(index)] = DumpItem(*item, &scan, inner);
    }
    for (const std::string& name : keys.names) {
        PSDSItem* item = document.GetItemInfo(name.c_str());
        if (item == nullptr) continue;
        CPsdsScan::Path inner = path;
        inner.push_back({false, name, 0});
        members[name] = DumpItem(*item, &scan, inner);
    }
    Json result{{"elements", std::move(elements)}, {"members", std::move(members)}};
    // Compares what was found with the document's own counts. If it reports 3 elements and the
    // keys led to only 2, the output is marked, so that nobody takes it for the whole content.
    if (result["elements"].size() != static_cast<size_t>(document.GetArraySize()) ||
        result["members"].size() != static_cast<size_t>(document.GetMemberSize())) {
        result["incomplete"] = true;  // built by other means than the text shows
    }
    return result;
}

// Without a scan a nested document's keys are unknown: it shows as incomplete.
Json DumpItem(PSDSItem& item, const CPsdsScan* scan, const CPsdsScan::Path& path) {
    item.Commit();  // a reference becomes what it names
    int length = 0;
    // The type must be read after Commit, which can turn a reference into an item of another type.
    switch (item.GetType()) {
        case DS_INT:
            return item.GetInt(0);
        case DS_UINT:
            return item.GetUint(0);
        case DS_DOUBLE:
            return item.GetDouble(0);
        case DS_STRING: {
            const char* text = item.GetString(&length, "");
            return std::string(text, static_cast<size_t>(length));
        }
        case DS_WSTRING: {
            const wchar_t* text = item.GetWString(&length, L"");
            return WideToUtf8(text, static_cast<size_t>(length));
        }
        case DS_OBJECT:
            // A missing object prints as null, while one whose keys cannot be known prints as
            // {"incomplete": true}.
            if (item.GetObjectW() == nullptr) return Json();
            if (scan == nullptr) return Json{{"incomplete", true}};
            return DumpDocument(*item.GetObjectW(), *scan, path);
        case DS_TABLE:
            return item.GetTable() != nullptr ? Json{{"table", DumpPsTable(*item.GetTable(), scan)}}
                                              : Json();
        default:
            return Json();
    }
}

// Returns the exit code 1, so that DumpFile can report and leave in one statement.
int Refused(const std::string& name, const std::string& what) {
    std::cerr << name << ": error: " << what << '\n';
    return 1;
}

Json DumpXml(XMLReader& reader) {
    Json entries = Json::object();
    // The reader works in wide strings, while JSON text is UTF-8, so both key and value are
    // converted. A null value is tested before std::wcslen, which must not be given one.
    for (const std::wstring& key : reader.GetVarName()) {
        const wchar_t* value = reader.GetString(key.c_str());
        entries[WideToUtf8(key)] =
            value != nullptr ? Json(WideToUtf8(value, std::wcslen(value))) : Json();
    }
    return Json{{"format", "xml"}, {"entries", std::move(entries)}};
}

Json DumpPackList(IFileStruct& list, const std::string& text, const std::string& section) {
    int length = 0;
    const std::string directory = list.GetString(section.c_str(), "Path", &length, "");
    // Follows the rule of CheckPackList: keys starting with a digit are packs, and a later key
    // with the same number replaces the earlier. The map sorts by number, so pack 2 is listed
    // before pack 10 whatever their order in the text.
    std::map<int, std::string> packs;
    for (const SSectionScan::SKey& key : ScanSectionText(text).keys) {
        if (key.section == section && !key.name.empty() && key.name[0] >= '0' && key.name[0] <= '9')
            packs[ParseDecimal(key.name.c_str())] = key.value;
    }
    Json listed = Json::array();
    const std::string loadSection = section + "_Load";
    for (const auto& pack : packs) {
        listed.push_back({{"number", pack.first},
                          {"name", pack.second},
                          {"path", directory + "\\" + pack.second},
                          {"inMemory", list.GetInt(loadSection.c_str(),
                                                   std::to_string(pack.first).c_str(), 0) != 0}});
    }
    return Json{{"format", "packlist"},
                {"section", section},
                {"path", directory},
                {"packs", std::move(listed)}};
}

}  // namespace

int DumpFile(const CGameSetup& setup, const std::string& name, const SCheckOptions& options,
             bool listing) {
    const EFormat format = FormatFor(name, options.format);
    if (format == EFormat::kUnknown) {
        std::cerr << name << ": error: no reader for this file name's extension (give --format)\n";
        return 2;
    }
    // Tested before the file is read, so an unsuitable request ends with 2 whether or not the file
    // exists.
    if (listing && format != EFormat::kPsds && format != EFormat::kPsTable) {
        std::cerr << "tessera: --listing: the " << FormatName(format)
                  << " reader has no ShowDebug listing (psds and pstable have one)\n";
        return 2;
    }
    std::string text;
    std::string reason;
    if (!ReadGameFile(setup, name, &text, &reason)) return Refused(name, reason);
    const std::string path = setup.Prepare(name);
    Json result;
    switch (format) {
        case EFormat::kStruct:
        case EFormat::kPackList: {
            IFileStruct* sections = g_LoadStructFromFile(path.c_str(), 0);
            if (sections == nullptr) return Refused(name, "the section file reader refused it");
            // Both formats go through the section reader; a pack list also needs the text, where
            // its numbered keys are found.
            result = format == EFormat::kStruct
                         ? DumpStruct(*sections)
                         : DumpPackList(*sections, text, options.packSection);
            // Released only after the dump, which reads through the pointer. The JSON holds its
            // own copies of the strings, so result stays valid.
            sections->Release();
            break;
        }
        case EFormat::kTable: {
            IFileTable* table = g_LoadTableFromFile(path.c_str(), 0);
            if (table == nullptr) return Refused(name, "the table reader refused it");
            result = DumpTable(*table);
            table->Release();
            break;
        }
        case EFormat::kIni: {
            PSFileIni ini;
            if (!ini.Init(path.c_str())) {
                return Refused(name, "the INI reader refused it (tessera check says where)");
            }
            result = DumpIni(ini);
            break;
        }
        case EFormat::kPsds: {
            PSDS document;
            // The parser gets a writable copy; text must stay as read, because the scan below
            // finds the keys in it.
            std::string bytes = text;
            unsigned char* cursor = reinterpret_cast<unsigned char*>(&bytes[0]);
            if (!document.ParseData(cursor, cursor + bytes.size(), nullptr)) {
                std::cout << '\n';  // the parser's message has no line end of its own
                return Refused(name, "the PSDS parser refused it (tessera check says where)");
            }
            // The listing is the whole output, so it returns before any JSON is built.
            if (listing) {
                document.ShowDebug();
                return 0;
            }
            const CPsdsScan scan(text);
            // Set first so that "format" leads the ordered output; update then adds the document's
            // parts behind it.
            result = Json{{"format", "psds"}};
            result.update(DumpDocument(document, scan, {}));
            break;
        }
        case EFormat::kPsTable: {
            PSTable table;
            if (!table.Init(path.c_str())) return Refused(name, "the PS table reader refused it");
            if (listing) {
                table.ShowDebug();
                return 0;
            }
            result = Json{{"format", "pstable"}};
            result.update(DumpPsTable(table, nullptr));
            break;
        }
        case EFormat::kXml: {
            // This reader opens the file on disk by its own path, so the path from Prepare is not
            // used here.
            const std::string disk = setup.UsesGamePaths() ? setup.DiskPath(name) : name;
            XMLReader reader;
            if (!reader.Load(WidePath(disk).c_str(), options.idAttribute.c_str(), nullptr)) {
                return Refused(name, "the XML reader refused it (tessera check says where)");
            }
            result = DumpXml(reader);
            break;
        }
        case EFormat::kUnknown:
            break;
    }
    // Strings from the file may not be valid UTF-8, and by default dump would throw on them;
    // replace puts U+FFFD in place of the bad bytes. The false leaves characters beyond ASCII
    // unescaped.
    std::cout << result.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
    return 0;
}
