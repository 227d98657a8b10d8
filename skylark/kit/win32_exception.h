#pragma once

#include <cstdint>
#include <string>

#include "kit/exception.h"

namespace Wirekit {
namespace Win32 {

// A failed system or socket call; the message is GetErrorText(error).
class CWin32Exception : public CException {
public:
    CWin32Exception(const std::string& where, uint32_t error);
};

}  // namespace Win32
}  // namespace Wirekit
