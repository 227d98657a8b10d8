/*
 * Turns a failed call's error number into an exception's message.
 */
#include "kit/win32_exception.h"

#include "kit/error_text.h"

namespace Wirekit {
namespace Win32 {

// No field keeps the number; the base gets only its text.
CWin32Exception::CWin32Exception(const std::string& where, uint32_t error)
    : CException(where, GetErrorText(error)) {}

}  // namespace Win32
}  // namespace Wirekit
