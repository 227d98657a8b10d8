/*
 * Records where each line starts in one pass, then finds the line of an offset by binary search.
 */
#include "text_lines.h"

#include <algorithm>

CTextLines::CTextLines(const std::string& text) : m_size(text.size()) {
    m_lineStarts.push_back(0);
    for (size_t i = 0; i < text.size(); ++i) {
        // The CR of a CR LF pair is passed over and its LF starts the line: "a\r\nb" has starts 0
        // and 3.
        if (text[i] == '\n' || (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'))) {
            m_lineStarts.push_back(i + 1);
        }
    }
}

CTextLines::SPosition CTextLines::PositionOf(size_t offset) const {
    if (offset > m_size) offset = m_size;
    // The last line start at or before offset.
    const auto after = std::upper_bound(m_lineStarts.begin(), m_lineStarts.end(), offset);
    // The first start is 0, so at least one lies at or before offset and this count is already the
    // 1-based line.
    const size_t line = static_cast<size_t>(after - m_lineStarts.begin());
    return SPosition{static_cast<int>(line), static_cast<int>(offset - m_lineStarts[line - 1] + 1)};
}
