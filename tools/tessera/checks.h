#pragma once

#include <string>

#include "findings.h"
#include "formats.h"
#include "game_setup.h"

struct SCheckOptions {
    EFormat format = EFormat::kUnknown;  // kUnknown: by each file's extension
    std::string packSection = "Packs";   // the section a pack list is read from
    std::string idAttribute = "id";      // the attribute naming an XML item
};

// Reads one file with the library's reader for its format and adds what is
// wrong with it: errors where the reader refused it, warnings where it took
// input that is almost always a mistake.
void CheckFile(const CGameSetup& setup, const std::string& name, const SCheckOptions& options,
               CFindings& findings);

// The format a file is read as: the one asked for, else by extension.
EFormat FormatFor(const std::string& name, EFormat asked);
