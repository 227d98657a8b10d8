#include "kit/debug_trace.h"

namespace Wirekit {
namespace Win32 {

void DebugTrace(const char* text, uint32_t value) {
    (void)text;
    (void)value;
}

void DebugTrace(const std::string& text, uint32_t value) {
    DebugTrace(text.c_str(), value);
}

}  // namespace Win32
}  // namespace Wirekit
