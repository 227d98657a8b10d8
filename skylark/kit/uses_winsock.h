#pragma once

namespace Wirekit {
namespace Win32 {

// One use of the socket library for the object's lifetime. POSIX sockets need
// no start-up, so both ends do nothing; the class keeps the owners' shape.
class CUsesWinsock {
public:
    CUsesWinsock();
    ~CUsesWinsock();

    CUsesWinsock(const CUsesWinsock&) = delete;
    CUsesWinsock& operator=(const CUsesWinsock&) = delete;
};

}  // namespace Win32
}  // namespace Wirekit
