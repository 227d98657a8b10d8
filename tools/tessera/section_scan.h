#pragma once

#include <cstddef>
#include <string>
#include <vector>

// A light walk over section file text, taking it apart the way the section
// reader does, to say where things are and what the reader silently made of
// them. It changes nothing and decides nothing the reader decides.
struct SSectionScan {
    struct SHeader {
        size_t offset;     // the '['
        std::string name;  // as the reader takes it: every byte up to the next ']'
        bool closed;       // false: no ']' follows, the rest of the text is ignored
        bool spansLines;   // the name runs over a line end
    };
    struct SKey {
        size_t offset;        // the key's first byte
        std::string section;  // the section it lands in ("MAIN" before any header)
        std::string name;
        std::string value;
    };
    std::vector<SHeader> headers;
    std::vector<SKey> keys;
};

// The text ends at its first zero byte, as the loaders read it.
SSectionScan ScanSectionText(const std::string& text);
