#include "kit/error_text.h"

#include <cerrno>
#include <climits>
#include <cstring>

#include "kit/socket_errors.h"

namespace Wirekit {
namespace Win32 {

namespace {

// The system's text for an errno value, or null when it has none.
const char* SystemText(uint32_t code) {
    if (code > static_cast<uint32_t>(INT_MAX)) return nullptr;
    return strerrordesc_np(static_cast<int>(code));
}

}  // namespace

std::string GetErrorText(uint32_t error) {
    if (const char* text = SystemText(static_cast<uint32_t>(ErrnoFromErrorCode(error)))) {
        return text;
    }
    // No text for the code: the lookup itself failed with EINVAL; its text is
    // what the caller gets. Should even that have none, the number stands in.
    if (const char* text = SystemText(EINVAL)) return text;
    return std::to_string(error);
}

}  // namespace Win32
}  // namespace Wirekit
