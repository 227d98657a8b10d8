// Any bytes loaded as an XML settings file, read back, saved and loaded again.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <list>
#include <string>
#include <unistd.h>

#include <tessera/xml_reader.h>

namespace {

// Turns each byte into one wide character without decoding, which is enough for the ASCII paths
// built here.
std::wstring Widen(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// Made on the first call and reused for the whole process. mkdtemp writes the final name into
// pattern, so that must be a writable array; if it fails, /tmp itself is used.
const std::string& Directory() {
    static const std::string directory = [] {
        char pattern[] = "/tmp/tessera_xml_fuzz_XXXXXX";
        const char* made = mkdtemp(pattern);
        return std::string(made != nullptr ? made : "/tmp");
    }();
    return directory;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input = Directory() + "/in.xml";
    const std::string output = Directory() + "/out.xml";
    FILE* file = std::fopen(input.c_str(), "wb");
    if (file == nullptr) return 0;
    std::fwrite(data, 1, size, file);
    // Closing flushes the buffered bytes, so Load finds the whole input on disk.
    std::fclose(file);

    XMLReader settings;
    std::list<std::wstring> ids;
    if (settings.Load(Widen(input).c_str(), "id", &ids) == 0) return 0;
    for (const std::wstring& id : ids) {
        settings.GetString(L"value", id.c_str(), L"");
        settings.GetInt(L"level", id.c_str(), 0);
        settings.GetFloat(id.c_str());
    }
    settings.GetVarName();
    // Saving and deleting work on this copy, not on the reader that was loaded.
    XMLReader copy(settings);
    if (copy.Save(Widen(output).c_str(), "id") != 0) {
        XMLReader again;
        again.Load(Widen(output).c_str(), "id");
    }
    // front() on an empty list is undefined, hence the test.
    if (!ids.empty()) copy.DeleteElement(ids.front().c_str());
    return 0;
}
