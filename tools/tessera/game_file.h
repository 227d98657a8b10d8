#pragma once

#include <string>

#include "game_setup.h"

// Reads a whole file through the library, the way a game loads one (a loose
// file first, then the packs). False with the reason in *reason.
bool ReadGameFile(const CGameSetup& setup, const std::string& name, std::string* bytes,
                  std::string* reason);
