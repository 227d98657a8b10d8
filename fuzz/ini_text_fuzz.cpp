// Any bytes parsed as an INI document, walked and copied.
#include <cstddef>
#include <cstdint>

#include <tessera/ps_file_ini.h>

// The walk runs whether or not Init accepted the bytes, so a document left by a failed parse has
// to be walkable and copyable too.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    PSFileIni ini;
    ini.Init(data, static_cast<unsigned>(size));
    const char* name = nullptr;
    int nameLength = 0;
    for (void* section = ini.NextSection(nullptr, &name, &nameLength); section != nullptr;
         section = ini.NextSection(section, &name, &nameLength)) {
        const char* key = nullptr;
        const char* value = nullptr;
        // The empty body is enough: NextMember does the work, and a null member ends the section.
        for (void* member = ini.NextMember(section, nullptr, &key, &value); member != nullptr;
             member = ini.NextMember(section, member, &key, &value)) {
        }
    }
    PSFileIni copy = ini;
    copy.GetUint("Main", "a", 0);
    return 0;
}
