#pragma once

#include <cstdio>
#include <string>

#include <gtest/gtest.h>
#include <tessera/ps_table.h>
#include <tessera/psds.h>

// Parses text into document from memory, capturing what the parser prints.
inline bool ParseText(PSDS& document, const std::string& text, std::string* printed = nullptr) {
    std::string bytes = text;
    testing::internal::CaptureStdout();
    const bool parsed = document.Init(reinterpret_cast<unsigned char*>(&bytes[0]),
                                      static_cast<unsigned int>(bytes.size()));
    std::fflush(stdout);
    const std::string output = testing::internal::GetCapturedStdout();
    if (printed) *printed = output;
    return parsed;
}

// Every cell of a table as "row,col=text|", rows and columns ascending.
inline std::string DumpTable(PSTable& table) {
    std::string dump;
    for (int row = 1; row <= table.GetRowNum(); ++row) {
        for (int col = 1; col <= table.GetColumnNum(); ++col) {
            if (table.GetItem(row, col) == nullptr) continue;
            dump += std::to_string(row) + "," + std::to_string(col) + "=" +
                    table.GetString(row, col, nullptr, "<not text>") + "|";
        }
    }
    return dump;
}

// What ShowDebug-style calls print on standard output.
template <typename Call>
std::string CaptureOutput(Call call) {
    testing::internal::CaptureStdout();
    call();
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}
