/*
 * Gathers findings, counts errors and warnings as they arrive, and writes them as text lines or
 * JSON. AddAt turns an offset into a line and column and passes them to Add, which keeps the
 * counts in step with the list. A line of 0 or less means that a finding has no position.
 */
#include "findings.h"

#include "text_lines.h"

#include <algorithm>

namespace {

const char* SeverityName(CFindings::Severity severity) {
    return severity == CFindings::Severity::kError ? "error" : "warning";
}

}  // namespace

void CFindings::Add(const std::string& file, int line, int column, Severity severity,
                    const std::string& message) {
    m_findings.push_back(SFinding{file, line, column, severity, message});
    if (severity == Severity::kError) ++m_errors;
    else ++m_warnings;
}

void CFindings::AddAt(const std::string& file, const CTextLines& text, size_t offset,
                      Severity severity, const std::string& message) {
    const CTextLines::SPosition at = text.PositionOf(offset);
    Add(file, at.line, at.column, severity, message);
}

void CFindings::SortFrom(size_t first) {
    if (first >= m_findings.size()) return;
    // Stable, so findings at the same position keep the order in which they were added. With first
    // at 5 and 8 findings, only 5 to 7 move.
    std::stable_sort(m_findings.begin() + static_cast<std::ptrdiff_t>(first), m_findings.end(),
                     [](const SFinding& a, const SFinding& b) {
                         return a.line != b.line ? a.line < b.line : a.column < b.column;
                     });
}

void CFindings::PrintLines(std::ostream& out) const {
    for (const SFinding& f : m_findings) {
        out << f.file << ':';
        // Gives "a.ini:3:7: error: ..." with a position and "a.ini: error: ..." without one.
        if (f.line > 0) out << f.line << ':' << f.column << ':';
        out << ' ' << SeverityName(f.severity) << ": " << f.message << '\n';
    }
}

nlohmann::ordered_json CFindings::ToJson(int filesChecked) const {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const SFinding& f : m_findings) {
        nlohmann::ordered_json one;
        one["file"] = f.file;
        // Without a position, line and column are null but still present, so each finding has the
        // same keys.
        one["line"] = f.line > 0 ? nlohmann::ordered_json(f.line) : nlohmann::ordered_json();
        one["column"] = f.line > 0 ? nlohmann::ordered_json(f.column) : nlohmann::ordered_json();
        one["severity"] = SeverityName(f.severity);
        one["message"] = f.message;
        list.push_back(std::move(one));
    }
    nlohmann::ordered_json result;
    result["files"] = filesChecked;
    result["errors"] = m_errors;
    result["warnings"] = m_warnings;
    result["findings"] = std::move(list);
    return result;
}
