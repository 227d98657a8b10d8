#pragma once

#include <string>

namespace Wirekit {
namespace Win32 {

// Every failure of the kit is one of this family, thrown by value and caught by
// reference. where names the failing operation ("CSocket::Connect()"), message
// says what went wrong. Callers report a caught one as where + " - " + message.
class CException {
public:
    CException(const std::string& where, const std::string& message);
    virtual ~CException();

    virtual std::string GetWhere() const;    // a copy
    virtual std::string GetMessage() const;  // a copy

private:
    std::string m_where;
    std::string m_message;
};

}  // namespace Win32
}  // namespace Wirekit
