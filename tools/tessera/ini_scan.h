#pragma once

#include <cstddef>
#include <string>
#include <vector>

// A walk over INI text that follows the INI reader's rules, to say where the
// reader stopped and why (the reader itself only answers yes or no), and which
// members land where.
struct SIniScan {
    bool failed = false;
    size_t failureOffset = 0;
    std::string reason;

    struct SKey {
        size_t offset;
        std::string section;  // "Main" before any header
        std::string name;
    };
    std::vector<SKey> keys;  // members stored before any failure
};

SIniScan ScanIniText(const std::string& text);
