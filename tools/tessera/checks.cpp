/*
 * Runs one file through the library reader for its format and records what goes wrong as findings.
 * CheckFile settles the format, reads the text once and hands it with its line index to the one
 * check that fits. A check asks the reader first; a refusal becomes an error and ends the check.
 * Where the reader accepts, several checks go over the text themselves to find input it takes
 * without complaint, such as repeated keys or surplus fields, and add warnings at the offsets
 * found. CheckFile then sorts what this file added by position.
 */
#include "checks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>

#include <map>
#include <vector>

#include <tessera/tessera.h>
#include <tessera_zip/zip_pack_reader.h>

#include "game_file.h"
#include "ini_scan.h"
#include "log_capture.h"
#include "psds_scan.h"
#include "section_scan.h"
#include "text_lines.h"
#include "xml_scan.h"

namespace {

using Severity = CFindings::Severity;

// What every check has at hand: the file's name, its bytes and their lines.
struct SCheckedFile {
    // The references point at CheckFile's arguments and local text, so this object must not
    // outlive that call. Offsets given to Error and Warning must count from the start of text,
    // since lines is built from it.
    const CGameSetup& setup;
    const std::string& name;
    const std::string& text;
    const CTextLines lines;
    CFindings& findings;

    void Error(size_t offset, const std::string& message) const {
        findings.AddAt(name, lines, offset, Severity::kError, message);
    }
    void Warning(size_t offset, const std::string& message) const {
        findings.AddAt(name, lines, offset, Severity::kWarning, message);
    }
    std::string LoaderPath() const { return setup.Prepare(name); }
};

// Shows line ends as \n and \r, so a name that runs over several lines still gives a message of
// one line.
std::string Quoted(const std::string& text) {
    std::string shown;
    for (const char c : text) {
        if (c == '\n') shown += "\\n";
        else if (c == '\r') shown += "\\r";
        else shown += c;
    }
    return "'" + shown + "'";
}

// A key given twice in one section: the later value replaces the earlier.
template <typename Key>
void WarnRepeatedKeys(const SCheckedFile& file, const std::vector<Key>& keys) {
    std::map<std::pair<std::string, std::string>, size_t> first;
    for (const Key& key : keys) {
        const auto inserted = first.emplace(std::make_pair(key.section, key.name), key.offset);
        if (inserted.second) continue;
        file.Warning(key.offset, "key " + Quoted(key.name) + " repeated in section " +
                                     Quoted(key.section) + " (first on line " +
                                     std::to_string(file.lines.LineOf(inserted.first->second)) +
                                     "): this later value replaces it");
    }
}

void CheckStruct(const SCheckedFile& file) {
    // Loaded only to learn whether the reader accepts the text, and released at once; the warnings
    // below come from a separate scan, which has the offsets they need.
    IFileStruct* sections = g_LoadStructFromFile(file.LoaderPath().c_str(), 0);
    if (sections == nullptr) {
        file.Error(0, "the section file reader refused the text");
        return;
    }
    sections->Release();
    const SSectionScan scan = ScanSectionText(file.text);
    for (const SSectionScan::SHeader& header : scan.headers) {
        if (!header.closed) {
            file.Warning(header.offset,
                         "section header has no ']': the rest of the file is ignored");
        } else if (header.spansLines) {
            // The name starts one past the '[' and ends just before the ']'. With the header at
            // offset 10 and a name of 3 characters, line end included, the ']' is at 10 + 1 + 3 =
            // 14.
            const size_t close = header.offset + 1 + header.name.size();
            file.Warning(header.offset,
                         "section header name runs over a line end: the ']' on line " +
                             std::to_string(file.lines.LineOf(close)) +
                             " closes it, and the lines between become its name");
        }
    }
    WarnRepeatedKeys(file, scan.keys);
}

void CheckTable(const SCheckedFile& file) {
    IFileTable* table = g_LoadTableFromFile(file.LoaderPath().c_str(), 0);
    if (table == nullptr) {
        file.Error(0, "the table reader refused the text");
        return;
    }
    table->Release();
    // The reader has accepted the table; this pass counts fields, one more than the tabs in a row,
    // and measures each later row against the first. An empty line counts as a row of one field.
    const std::string& text = file.text;
    int headerFields = 0;
    int row = 0;
    size_t lineStart = 0;
    while (lineStart < text.size()) {
        ++row;
        size_t p = lineStart;
        int fields = 1;
        size_t firstSurplus = std::string::npos;
        while (p < text.size() && text[p] != '\r' && text[p] != '\n') {
            // ++fields must stay right after the tab test, so that each tab is counted whatever
            // the later conditions say. Under a header of 3 fields, a row with 3 tabs reaches 4 at
            // its third tab, and that tab becomes firstSurplus. The row > 1 test keeps the header,
            // read while headerFields is still 0, from being marked.
            if (text[p] == '\t' && ++fields > headerFields && row > 1 &&
                firstSurplus == std::string::npos) {
                firstSurplus = p;
            }
            ++p;
        }
        if (row == 1) {
            headerFields = fields;
        } else if (fields > headerFields) {
            file.Warning(
                firstSurplus,
                "row " + std::to_string(row) + " has " + std::to_string(fields) +
                    " fields, the header row " + std::to_string(headerFields) + ": " +
                    (fields - headerFields == 1
                         ? std::string("the last is dropped")
                         : "the last " + std::to_string(fields - headerFields) + " are dropped"));
        } else if (fields < headerFields) {
            // p stands at the end of the row here, so the warning points to where the missing
            // fields would begin.
            file.Warning(p, "row " + std::to_string(row) + " has " + std::to_string(fields) +
                                " field" + (fields == 1 ? "" : "s") + ", the header row " +
                                std::to_string(headerFields) + ": the rest of the row is empty");
        }
        // Steps over the '\r' of a "\r\n" pair, which would otherwise count as two line ends and
        // add an empty row. A lone '\r' or '\n' ends a row as well, and a line end at the very end
        // of the text starts no further row.
        if (p < text.size() && text[p] == '\r' && p + 1 < text.size() && text[p + 1] == '\n') ++p;
        lineStart = p + 1;
    }
}

void CheckIni(const SCheckedFile& file) {
    PSFileIni ini;
    const bool read = ini.Init(file.LoaderPath().c_str());
    // Scanned even when the reader refused the file, because Init gives only a yes or no and the
    // scan supplies the place and reason. If the scan finds no fault, the error goes to the start
    // of the text.
    const SIniScan scan = ScanIniText(file.text);
    if (!read) {
        if (scan.failed) file.Error(scan.failureOffset, scan.reason);
        else file.Error(0, "the INI reader refused the text");
        return;
    }
    WarnRepeatedKeys(file, scan.keys);
}

void CheckPsds(const SCheckedFile& file) {
    PSDS document;
    // The parser takes writable bytes, so it gets a copy and file.text stays as read for the scan
    // below. begin keeps the start, and how far cursor has moved from it gives the offset of the
    // error.
    std::string bytes = file.text;
    unsigned char* begin = reinterpret_cast<unsigned char*>(&bytes[0]);
    unsigned char* cursor = begin;
    // Must exist before ParseData runs, since the parser's own messages collected here become the
    // error text.
    CLogCapture log;
    if (!document.ParseData(cursor, begin + bytes.size(), nullptr)) {
        const std::string message = log.Joined();
        file.Error(static_cast<size_t>(cursor - begin),
                   message.empty() ? "the PSDS parser refused the text" : message);
        return;
    }
    // References are looked up in the finished document, so one may name something that stands
    // later in the text.
    const CPsdsScan scan(file.text);
    for (const CPsdsScan::SReference& reference : scan.References()) {
        if (!CPsdsScan::Resolves(document, reference)) {
            file.Warning(reference.offset,
                         "reference " + reference.text + " resolves to nothing: it reads as 0");
        }
    }
}

void CheckPsTable(const SCheckedFile& file) {
    PSTable table;
    // Init says only whether it worked, so the error is placed at the start of the text.
    if (!table.Init(file.LoaderPath().c_str()))
        file.Error(0, "the PS table reader refused the text");
}

// Compares the last four characters without regard to case, so "items.XML" passes. The cast to
// unsigned char is needed because std::tolower is undefined for negative char values.
bool HasXmlExtension(const std::string& name) {
    if (name.size() < 4) return false;
    std::string tail = name.substr(name.size() - 4);
    for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return tail == ".xml";
}

void CheckXml(const SCheckedFile& file, const std::string& idAttribute) {
    if (!HasXmlExtension(file.name)) {
        file.findings.AddFileError(file.name, "the XML reader loads only files named *.xml");
        return;
    }
    // The XML reader opens files on disk by their own path, never in packs.
    const std::string path =
        file.setup.UsesGamePaths() ? file.setup.DiskPath(file.name) : file.name;
    struct stat status;
    // Tells a file that is not on disk from one that is malformed. Without this test both would
    // fail in Load, and the search for a fault in the text would give a misleading reason.
    if (stat(path.c_str(), &status) != 0) {
        file.findings.AddFileError(
            file.name, "the XML reader reads loose files only; " + path + " is not on disk");
        return;
    }
    XMLReader reader;
    if (reader.Load(WidePath(path).c_str(), idAttribute.c_str(), nullptr)) return;
    // Load returns no position, so the text is searched for one. The result is already a line and
    // column, hence Add rather than Error, which takes an offset.
    const SXmlFailure failure = LocateXmlFailure(file.text);
    file.findings.Add(file.name, failure.line, failure.column, Severity::kError, failure.reason);
}

// Reads a pack's index the way a pack list does, to say whether the reader takes it.
bool PackReadable(const std::string& path) {
    const int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) return false;
    struct stat status;
    // ReadIndex wants a function to call for entries; only its return value matters here, so this
    // one does nothing.
    struct SDiscard {
        static void Entry(uint32_t, uint32_t, uint32_t, int32_t, uint32_t, int32_t, uint32_t) {}
    };
    // fstat comes first because status.st_size has a value only once it succeeds. The result is
    // kept in a variable so that the descriptor is closed on success and failure alike.
    const bool understood = fstat(descriptor, &status) == 0 &&
                            g_GetZipPackReader()->ReadIndex(descriptor, path.c_str(),
                                                            static_cast<uintptr_t>(status.st_size),
                                                            &SDiscard::Entry) != 0;
    close(descriptor);
    return understood;
}

void CheckPackList(const SCheckedFile& file, const std::string& section) {
    IFileStruct* list = g_LoadStructFromFile(file.LoaderPath().c_str(), 0);
    if (list == nullptr) {
        file.Error(0, "the section file reader refused the text");
        return;
    }
    // Two sources are joined here: the loaded list gives the section, the directory and the load
    // flags, while the text scan gives the numbered keys with the offsets that findings need.
    const bool hasSection = list->FindSection(section.c_str()) != nullptr;
    int length = 0;
    const std::string directory = list->GetString(section.c_str(), "Path", &length, "");
    const std::string loadSection = section + "_Load";
    std::map<int, std::pair<std::string, size_t>> packs;  // the last key of a number wins
    for (const SSectionScan::SKey& key : ScanSectionText(file.text).keys) {
        // Only keys that begin with a digit name packs, which passes over "Path" and other
        // settings in the same section.
        if (key.section != section || key.name.empty() || key.name[0] < '0' || key.name[0] > '9')
            continue;
        packs[ParseDecimal(key.name.c_str())] = {key.value, key.offset};
    }
    // Read now because the list is released before the packs are examined. For section "Packs",
    // the flag of pack 3 is key "3" in "Packs_Load".
    std::map<int, int> inMemory;
    for (const auto& pack : packs) {
        inMemory[pack.first] =
            list->GetInt(loadSection.c_str(), std::to_string(pack.first).c_str(), 0);
    }
    list->Release();
    if (!hasSection) {
        file.findings.AddFileError(file.name,
                                   "no section [" + section + "]: the list adds no pack");
        return;
    }
    if (packs.empty()) file.Warning(0, "section [" + section + "] names no pack");
    for (const auto& pack : packs) {
        const std::string gamePath = directory + "\\" + pack.second.first;
        std::string diskPath = gamePath;
        for (char& c : diskPath) {
            if (c == '\\') c = '/';
        }
        const bool memory = inMemory[pack.first] != 0;
        // A pack held in memory is looked up by its game path through the library, any other
        // directly on disk with '/' separators: "data\a.zip" becomes "data/a.zip". Only packs on
        // disk have their index read below.
        const bool exists =
            memory ? g_IOFileExists(gamePath.c_str()) != 0 : access(diskPath.c_str(), R_OK) == 0;
        if (!exists) {
            file.Warning(pack.second.second, "pack " + std::to_string(pack.first) + " " +
                                                 Quoted(pack.second.first) + " does not exist (" +
                                                 (memory ? "game path " : "") + diskPath + ")");
        } else if (!memory && !PackReadable(diskPath)) {
            file.Error(pack.second.second, "pack " + std::to_string(pack.first) + " " +
                                               Quoted(pack.second.first) +
                                               " is not a ZIP archive the pack reader can read");
        }
    }
}

}  // namespace

EFormat FormatFor(const std::string& name, EFormat asked) {
    return asked != EFormat::kUnknown ? asked : FormatByExtension(name);
}

void CheckFile(const CGameSetup& setup, const std::string& name, const SCheckOptions& options,
               CFindings& findings) {
    const EFormat format = FormatFor(name, options.format);
    if (format == EFormat::kUnknown) {
        findings.AddFileError(name, "no reader for this file name's extension (give --format)");
        return;
    }
    std::string text;
    std::string reason;
    if (!ReadGameFile(setup, name, &text, &reason)) {
        findings.AddFileError(name, reason);
        return;
    }
    // Built only after ReadGameFile has filled text, because the line index is made from it at
    // this point.
    const SCheckedFile file{setup, name, text, CTextLines(text), findings};
    // Marks where this file's findings begin, so that the sort at the end leaves those of earlier
    // files in place.
    const size_t first = findings.Count();
    switch (format) {
        case EFormat::kStruct:
            CheckStruct(file);
            break;
        case EFormat::kTable:
            CheckTable(file);
            break;
        case EFormat::kIni:
            CheckIni(file);
            break;
        case EFormat::kPsds:
            CheckPsds(file);
            break;
        case EFormat::kPsTable:
            CheckPsTable(file);
            break;
        case EFormat::kXml:
            CheckXml(file, options.idAttribute);
            break;
        case EFormat::kPackList:
            CheckPackList(file, options.packSection);
            break;
        case EFormat::kUnknown:
            break;
    }
    findings.SortFrom(first);
}
