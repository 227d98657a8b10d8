#pragma once

#include <cstdint>
#include <string>

namespace Wirekit {
namespace Win32 {

// The single sink of every diagnostic line of the library. This build discards
// both arguments; callers still compose their lines in full, so a sink that
// records them can be dropped in without touching a call site.
// Thread-safe; keeps no state. Every caller passes 0 as value.
void DebugTrace(const char* text, uint32_t value);
void DebugTrace(const std::string& text, uint32_t value);

}  // namespace Win32
}  // namespace Wirekit
