/*
 * Keeps one table that ties each data format to its name, extensions and reader, and answers every
 * lookup by scanning it from the top. A format added there is found by name, extension and value
 * with no other change here. A miss is an ordinary answer, kUnknown or the text "unknown", and it
 * is the caller's to handle.
 */
#include "formats.h"

#include <cctype>
#include <sstream>

const std::vector<SFormatInfo>& AllFormats() {
    static const std::vector<SFormatInfo> formats = {
        {EFormat::kStruct, "struct", ".ini .sec", "g_LoadStructFromFile (IFileStruct)"},
        {EFormat::kTable, "table", ".txt .tsv .tab", "g_LoadTableFromFile (IFileTable)"},
        {EFormat::kIni, "ini", ".cfg .conf", "PSFileIni::Init"},
        {EFormat::kPsds, "psds", ".psds", "PSDS::ParseData"},
        {EFormat::kPsTable, "pstable", ".pst .pstable", "PSTable::Init"},
        {EFormat::kXml, "xml", ".xml", "XMLReader::Load"},
        {EFormat::kPackList, "packlist", ".packs", "g_LoadStructFromFile, then each pack's index"},
    };
    return formats;
}

EFormat FormatByName(const std::string& name) {
    for (const SFormatInfo& info : AllFormats()) {
        if (name == info.name) return info.format;
    }
    return EFormat::kUnknown;
}

EFormat FormatByExtension(const std::string& path) {
    const size_t dot = path.find_last_of('.');
    const size_t slash = path.find_last_of("/\\");
    // A dot before the last slash belongs to a directory: in "data.d/item" the dot is at 4 and the
    // slash at 6, so the file has no extension.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
        return EFormat::kUnknown;
    }
    std::string extension = path.substr(dot);
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const SFormatInfo& info : AllFormats()) {
        // Whole words are compared, dot included, so ".ps" matches neither ".psds" nor ".pst".
        std::istringstream words(info.extensions);
        std::string word;
        while (words >> word) {
            if (word == extension) return info.format;
        }
    }
    return EFormat::kUnknown;
}

const char* FormatName(EFormat format) {
    for (const SFormatInfo& info : AllFormats()) {
        if (info.format == format) return info.name;
    }
    return "unknown";
}
