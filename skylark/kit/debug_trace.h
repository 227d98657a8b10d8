#pragma once

#include <cstdint>
#include <string>

namespace Wirekit {
namespace Win32 {

// The game's receiver of trace lines, as SetTraceCallback installs it.
typedef void (*DebugTraceSink)(const char* line);

// The single sink of every diagnostic line of the library. Without a receiver
// (the default) both arguments are discarded; with one, the line reaches it on
// the calling thread. Thread-safe. Every caller passes 0 as value.
void DebugTrace(const char* text, uint32_t value);
void DebugTrace(const std::string& text, uint32_t value);

// Installs the receiver of later lines; null discards them again. Thread-safe:
// a line being written meanwhile goes to the old or the new receiver.
void SetDebugTraceSink(DebugTraceSink sink);

}  // namespace Win32
}  // namespace Wirekit
