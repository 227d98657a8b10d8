#pragma once

#include <string>

#include "checks.h"
#include "game_setup.h"

// Prints a file's parsed content: as JSON (the default), or with listing the
// library's own ShowDebug text. Returns the exit code.
int DumpFile(const CGameSetup& setup, const std::string& name, const SCheckOptions& options,
             bool listing);
