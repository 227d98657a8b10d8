#pragma once

#include <string>
#include <vector>

// The game's data formats, each read by the library's own reader for it.
enum class EFormat { kUnknown, kStruct, kTable, kIni, kPsds, kPsTable, kXml, kPackList };

struct SFormatInfo {
    EFormat format;
    const char* name;        // as --format takes it
    const char* extensions;  // the extensions that select it, for help and docs
    const char* reader;      // the library reader that reads it
};

// Every format, in the order help lists them.
const std::vector<SFormatInfo>& AllFormats();
// kUnknown for a name that is none of them.
EFormat FormatByName(const std::string& name);
// By the file's extension, ignoring letter case; kUnknown when none matches.
EFormat FormatByExtension(const std::string& path);
const char* FormatName(EFormat format);
