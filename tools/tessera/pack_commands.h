#pragma once

#include <string>
#include <vector>

#include "game_setup.h"

// The commands that look inside packs and take files out the way a game finds
// them. Each returns the process exit code and reports failures on standard
// error, naming the file and the reason.

// pack is a pack file; empty means every pack of the loaded pack list.
int PackList(const CGameSetup& setup, const std::string& pack, bool json);
int PackTest(const CGameSetup& setup, const std::string& pack);

int CatFile(const CGameSetup& setup, const std::string& gamePath);
// Each game path to directory/<path>; with all, every file of the packs.
int ExtractFiles(const CGameSetup& setup, const std::vector<std::string>& gamePaths, bool all,
                 const std::string& directory);
int ShowKeys(const CGameSetup& setup, const std::vector<std::string>& gamePaths);
