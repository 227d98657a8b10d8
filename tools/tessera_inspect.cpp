// tessera_inspect: shows what the game's data files hold, as the libraries read them.
//
//   tessera_inspect section FILE      sections and keys of a section file
//   tessera_inspect table FILE        rows and cells of a tab-separated table
//   tessera_inspect ini FILE          sections and members of an INI document
//   tessera_inspect psds FILE         the items of a PSDS document
//   tessera_inspect pack FILE         the entries of a ZIP pack, by id
//   tessera_inspect key [-io DIR] PATH...  the pack key and entry id of game paths

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <tessera/tessera.h>
#include <tessera_zip/zip_pack_reader.h>

namespace {

int Usage() {
    std::fprintf(stderr,
                 "usage: tessera_inspect section|table|ini|psds|pack FILE\n"
                 "       tessera_inspect key [-io DIR] GAMEPATH...\n");
    return 2;
}

// Files named on the command line are opened as they are: an absolute name through an
// empty root, a relative one under the current directory.
void RootFor(const char* file) {
    g_SetIORootPath(file[0] == '/' ? "" : nullptr);
    g_SetIOPathFile("");
}

int ShowSections(const char* file) {
    IFileStruct* sections = g_LoadStructFromFile(file, 0);
    if (sections == nullptr) {
        std::fprintf(stderr, "tessera_inspect: cannot read %s\n", file);
        return 1;
    }
    std::printf("%d section(s)\n", sections->GetSectionCount());
    for (HStructSection section = sections->FirstSection(); section != nullptr;
         section = sections->NextSection()) {
        std::printf("[%s] %d key(s)\n", sections->GetSectionName(section),
                    sections->GetKeyCount(section));
        const char* name = nullptr;
        const char* value = nullptr;
        for (HStructKey key = sections->FirstKey(section, &name, &value, 0); key != nullptr;
             key = sections->NextKey(section, &name, &value, 0)) {
            std::printf("  %s = %s\n", name, value != nullptr ? value : "(none)");
        }
    }
    sections->Release();
    return 0;
}

int ShowTable(const char* file) {
    IFileTable* table = g_LoadTableFromFile(file, 0);
    if (table == nullptr) {
        std::fprintf(stderr, "tessera_inspect: cannot read %s\n", file);
        return 1;
    }
    const int rows = table->GetRowCount();
    const int columns = table->GetColumnCount();
    std::printf("%d row(s) x %d column(s)\n", rows, columns);
    for (int row = 1; row <= rows; ++row) {
        std::printf("%5d:", row);
        for (int column = 1; column <= columns; ++column) {
            int length = 0;
            const char* cell = table->GetString(row, column, &length, "");
            std::printf("%s%.*s", column == 1 ? " " : " | ", length, cell);
        }
        std::printf("\n");
    }
    table->Release();
    return 0;
}

int ShowIni(const char* file) {
    PSFileIni ini;
    if (!ini.Init(file)) {
        std::fprintf(stderr, "tessera_inspect: cannot read or parse %s\n", file);
        return 1;
    }
    const char* name = nullptr;
    int nameLength = 0;
    for (void* section = ini.NextSection(nullptr, &name, &nameLength); section != nullptr;
         section = ini.NextSection(section, &name, &nameLength)) {
        std::printf("[%.*s]\n", nameLength, name);
        const char* key = nullptr;
        const char* value = nullptr;
        for (void* member = ini.NextMember(section, nullptr, &key, &value); member != nullptr;
             member = ini.NextMember(section, member, &key, &value)) {
            std::printf("  %s = %s\n", key, value);
        }
    }
    return 0;
}

int ShowPsds(const char* file) {
    PSDS document;
    if (!document.Init(file)) {
        std::printf("\n");
        std::fprintf(stderr, "tessera_inspect: cannot read or parse %s\n", file);
        return 1;
    }
    std::printf("%d element(s), %d member(s)\n", document.GetArraySize(), document.GetMemberSize());
    document.ShowDebug();
    return 0;
}

struct PackEntryLine {
    uint32_t id, offset, size, storedSize, extra;
    int32_t method;
};
std::vector<PackEntryLine>* g_packEntries = nullptr;

void CollectEntry(uint32_t id, uint32_t offset, uint32_t size, int32_t method,
                  uint32_t storedSize, int32_t /*entryCount*/, uint32_t extra) {
    g_packEntries->push_back({id, offset, size, storedSize, extra, method});
}

int ShowPack(const char* file) {
    std::vector<PackEntryLine> entries;
    g_packEntries = &entries;
    // The pack is handed to the reader as a memory copy, the way a pack list's "_Load" packs are.
    IPackReader* reader = g_GetZipPackReader();
    IBuffer* copy = g_LoadDataFromFile(file, nullptr, 0, 0, nullptr, 0);
    const int understood =
        copy != nullptr &&
        reader->ReadIndex(-1, file, reinterpret_cast<uintptr_t>(copy), CollectEntry);
    if (copy != nullptr) copy->Release();
    if (!understood) {
        std::fprintf(stderr, "tessera_inspect: %s is not a readable ZIP pack\n", file);
        return 1;
    }
    std::printf("%zu entr%s\n%10s %10s %10s %10s %6s %8s\n", entries.size(),
                entries.size() == 1 ? "y" : "ies", "id", "offset", "stored", "size", "method",
                "crc32");
    for (const PackEntryLine& entry : entries) {
        std::printf("%10" PRIu32 " %10" PRIu32 " %10" PRIu32 " %10" PRIu32 " %6d %08" PRIX32 "\n",
                    entry.id, entry.offset, entry.storedSize, entry.size, entry.method,
                    entry.extra);
    }
    return 0;
}

int ShowKeys(int count, char** paths) {
    int first = 0;
    g_SetIORootPath("");
    g_SetIOPathFile("");
    if (count >= 2 && std::strcmp(paths[0], "-io") == 0) {
        g_SetIOPathFile(paths[1]);
        first = 2;
    }
    if (first >= count) return Usage();
    for (int i = first; i < count; ++i) {
        char packPath[256];
        if (g_GetIOPath(packPath, paths[i]) == nullptr) {
            std::printf("%s: too long for a pack key\n", paths[i]);
            continue;
        }
        std::string key = "\\";
        key += packPath;
        for (char& c : key) {
            if (c == '/') c = '\\';
        }
        std::printf("%s -> key %s id %" PRIu32 "\n", paths[i], key.c_str(), NameHash(key.c_str()));
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return Usage();
    const std::string command = argv[1];
    if (command == "key") return ShowKeys(argc - 2, argv + 2);
    if (argc != 3) return Usage();
    RootFor(argv[2]);
    int result;
    if (command == "section") result = ShowSections(argv[2]);
    else if (command == "table") result = ShowTable(argv[2]);
    else if (command == "ini") result = ShowIni(argv[2]);
    else if (command == "psds") result = ShowPsds(argv[2]);
    else if (command == "pack") result = ShowPack(argv[2]);
    else return Usage();
    g_ClearIO();
    return result;
}
