#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

class CTextLines;

// The problems a check found, in the order found. Each is printed the way
// compilers print theirs, so editors and CI annotate the line:
//   FILE:LINE:COLUMN: error: MESSAGE
// A problem of the file as a whole (it cannot be read) has no position and
// prints as FILE: error: MESSAGE.
class CFindings {
public:
    enum class Severity { kError, kWarning };

    struct SFinding {
        std::string file;
        int line;    // 1-based; 0 for the file as a whole
        int column;  // 1-based byte column; 0 with line 0
        Severity severity;
        std::string message;
    };

    void Add(const std::string& file, int line, int column, Severity severity,
             const std::string& message);
    // At a byte offset of the file's text.
    void AddAt(const std::string& file, const CTextLines& text, size_t offset, Severity severity,
               const std::string& message);
    void AddFileError(const std::string& file, const std::string& message) {
        Add(file, 0, 0, Severity::kError, message);
    }

    // Orders the findings from index first on by line and column, so each
    // file's read from top to bottom whatever order its checks ran in.
    void SortFrom(size_t first);
    size_t Count() const { return m_findings.size(); }

    int Errors() const { return m_errors; }
    int Warnings() const { return m_warnings; }
    const std::vector<SFinding>& All() const { return m_findings; }

    void PrintLines(std::ostream& out) const;
    nlohmann::ordered_json ToJson(int filesChecked) const;

private:
    std::vector<SFinding> m_findings;
    int m_errors = 0;
    int m_warnings = 0;
};
