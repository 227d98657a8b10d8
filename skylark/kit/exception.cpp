/*
 * Keeps its own copies of both texts, so a caught exception does not depend on the thrower's
 * strings.
 */
#include "kit/exception.h"

namespace Wirekit {
namespace Win32 {

CException::CException(const std::string& where, const std::string& message)
    : m_where(where), m_message(message) {}

CException::~CException() = default;

std::string CException::GetWhere() const { return m_where; }

std::string CException::GetMessage() const { return m_message; }

}  // namespace Win32
}  // namespace Wirekit
