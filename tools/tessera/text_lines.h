#pragma once

#include <cstddef>
#include <string>
#include <vector>

// Turns byte offsets of a text into line and column numbers. A line ends at
// LF, at CR LF, or at a lone CR, as the game's text readers take them.
class CTextLines {
public:
    struct SPosition {
        int line;    // 1-based
        int column;  // 1-based, counted in bytes
    };

    explicit CTextLines(const std::string& text);

    // An offset at or past the end gives the position just after the last byte.
    SPosition PositionOf(size_t offset) const;
    int LineOf(size_t offset) const { return PositionOf(offset).line; }

private:
    std::vector<size_t> m_lineStarts;  // ascending; the first is 0
    size_t m_size;
};
