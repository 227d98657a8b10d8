#pragma once

#include <cstdint>
#include <string>

namespace Wirekit {
namespace Win32 {

// The system's text for an error code: a socket error number (socket_errors.h)
// or an errno value. 10054 gives "Connection reset by peer". A code the system
// has no text for gives the text of the lookup's own failure, "Invalid
// argument". Thread-safe; the text never ends with a line break.
std::string GetErrorText(uint32_t error);

}  // namespace Win32
}  // namespace Wirekit
