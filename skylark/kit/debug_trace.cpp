#include "kit/debug_trace.h"

#include <atomic>

namespace Wirekit {
namespace Win32 {

namespace {

// The one receiver of the process: the game sets it once, every client's
// threads read it.
std::atomic<DebugTraceSink> g_sink{nullptr};

}  // namespace

void DebugTrace(const char* text, uint32_t value) {
    (void)value;
    const DebugTraceSink sink = g_sink.load(std::memory_order_acquire);
    if (sink && text) sink(text);
}

void DebugTrace(const std::string& text, uint32_t value) { DebugTrace(text.c_str(), value); }

void SetDebugTraceSink(DebugTraceSink sink) { g_sink.store(sink, std::memory_order_release); }

}  // namespace Win32
}  // namespace Wirekit
