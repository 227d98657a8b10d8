// PSDS text parsed, then every item it made read through the getters, so that
// each "$path" reference resolves, in the document and in a copy taken before
// any read. Members are found by the names the text contains (a document has
// no listing of its names), elements by every number it contains; nested
// documents and tables are walked the same way, without recursion.
//
// Checks: a looked-up item is never left an unresolved reference, and the copy
// reads exactly as the original does.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include <tessera/ps_table.h>
#include <tessera/psds.h>

namespace {

constexpr size_t kMaxLookups = 20000;  // bounds the walk of one input
constexpr int kMaxCells = 4096;

void Check(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "PSDS read mismatch: %s\n", what);
    std::abort();
}

struct SNames {
    std::vector<std::string> names;  // every run of name bytes, once each
    std::vector<int> indices;        // every decimal number, and the first few indices
    std::vector<std::string> paths;  // "$a.b" of neighbouring names
};

SNames NamesOf(const uint8_t* data, size_t size) {
    SNames found;
    std::set<std::string> names;
    std::set<int> indices = {0, 1, 2, 3};
    std::string last;
    for (size_t at = 0; at < size;) {
        if (std::isalnum(data[at]) || data[at] == '_') {
            size_t end = at;
            while (end < size && (std::isalnum(data[end]) || data[end] == '_')) ++end;
            const std::string name(reinterpret_cast<const char*>(data) + at, end - at);
            if (names.insert(name).second) found.names.push_back(name);
            if (std::isdigit(data[at]) && name.size() < 9) indices.insert(std::atoi(name.c_str()));
            if (!last.empty()) found.paths.push_back("$" + last + "." + name);
            last = name;
            at = end;
        } else {
            if (data[at] != '.' && data[at] != '$') last.clear();
            ++at;
        }
    }
    found.indices.assign(indices.begin(), indices.end());
    return found;
}

// Reads every item reachable by the names; each read is recorded in *trace.
class CWalk {
public:
    CWalk(const SNames& names, std::string* trace) : m_names(names), m_trace(trace) {}

    void Run(PSDS* document) {
        m_documents.push_back(document);
        while (!m_documents.empty() && m_lookups < kMaxLookups) {
            PSDS* next = m_documents.back();
            m_documents.pop_back();
            m_trace->append("{");
            for (int index : m_names.indices) Read(next->GetItemInfo(index));
            for (const std::string& name : m_names.names) Read(next->GetItemInfo(name.c_str()));
            for (const std::string& path : m_names.paths) Read(next->GetVaries(path.c_str()));
            m_trace->append("}");
        }
    }

private:
    void Read(PSDSItem* item) {
        ++m_lookups;
        if (item == nullptr) {
            m_trace->push_back('-');
            return;
        }
        const DSTYPE type = item->GetType();
        Check(type != DS_REFERENCE && type != DS_NONE, "a looked-up item holds a value");
        m_trace->push_back(static_cast<char>('0' + type));
        m_trace->append(std::to_string(item->GetInt(-7)));
        item->GetDouble(0.5);
        item->GetBool(false);
        int length = -1;
        const char* text = item->GetString(&length, nullptr);
        if (text != nullptr) m_trace->append(text, static_cast<size_t>(length));
        const wchar_t* wide = item->GetWString(&length, nullptr);
        if (wide != nullptr) m_trace->append(std::to_string(length));
        if (PSDS* object = item->GetObjectW()) m_documents.push_back(object);
        if (PSTable* table = item->GetTable()) ReadTable(table);
    }

    void ReadTable(PSTable* table) {
        const int rows = table->GetRowNum();
        const int columns = table->GetColumnNum();
        m_trace->append("[" + std::to_string(rows) + "x" + std::to_string(columns));
        int cells = 0;
        for (int row = 1; row <= rows && cells < kMaxCells; ++row) {
            for (int column = 1; column <= columns && cells < kMaxCells; ++column, ++cells) {
                PSDSItem* cell = table->GetItem(row, column);
                if (cell == nullptr) continue;
                int length = 0;
                const char* text = cell->GetString(&length, "");
                m_trace->append(text, static_cast<size_t>(length));
                if (PSDS* object = cell->GetObjectW()) m_documents.push_back(object);
            }
        }
        m_trace->append("]");
    }

    const SNames& m_names;
    std::string* m_trace;
    std::vector<PSDS*> m_documents;
    size_t m_lookups = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static FILE* silence = std::freopen("/dev/null", "w", stdout);  // the parser's messages
    (void)silence;
    std::vector<unsigned char> text(data, data + size);
    PSDS document;
    if (!document.Init(text.data(), static_cast<unsigned>(text.size()))) return 0;
    PSDS copy(document);
    const SNames names = NamesOf(data, size);
    std::string read;
    CWalk(names, &read).Run(&document);
    std::string readCopy;
    CWalk(names, &readCopy).Run(&copy);
    Check(read == readCopy, "a copy reads as its original");
    return 0;
}
