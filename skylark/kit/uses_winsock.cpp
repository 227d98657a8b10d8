#include "kit/uses_winsock.h"

namespace Wirekit {
namespace Win32 {

CUsesWinsock::CUsesWinsock() = default;
CUsesWinsock::~CUsesWinsock() = default;

}  // namespace Win32
}  // namespace Wirekit
