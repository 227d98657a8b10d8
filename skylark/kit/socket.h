#pragma once

#include <cstdint>
#include <string>

#include "kit/socket_calls.h"
#include "kit/win32_exception.h"

namespace Wirekit {
namespace Win32 {

// Owns one socket handle until Detach or Close. The destructor closes a still
// owned socket abortively and swallows any failure.
class CSocket {
public:
    class Exception : public CWin32Exception {
    public:
        Exception(const std::string& where, uint32_t error);
    };

    // Adopts s. kInvalidSocket raises Exception("CSocket::CSocket()", 10038).
    explicit CSocket(SocketHandle s);
    ~CSocket();

    CSocket(const CSocket&) = delete;
    CSocket& operator=(const CSocket&) = delete;

    // Blocking connect; raises Exception("CSocket::Connect()", error).
    void Connect(const SSocketAddressV4& address);
    // Linger on with zero timeout, then Close; raises
    // Exception("CSocket::AbortiveClose()", error) when the option fails.
    void AbortiveClose();
    // Closes the handle (which the object keeps); raises
    // Exception("CSocket::Close()", error) on failure.
    void Close();
    // Gives up ownership: returns the handle, keeps kInvalidSocket.
    SocketHandle Detach();

    SocketHandle Handle() const { return m_socket; }

private:
    SocketHandle m_socket;
};

}  // namespace Win32
}  // namespace Wirekit
