/*
 * Turns the error numbers of the handle-based socket calls into exceptions that name the failing
 * method, and ties the handle's close to the object's lifetime.
 */
#include "kit/socket.h"

#include "kit/socket_errors.h"

namespace Wirekit {
namespace Win32 {

CSocket::Exception::Exception(const std::string& where, uint32_t error)
    : CWin32Exception(where, error) {}

CSocket::CSocket(SocketHandle s) : m_socket(s) {
    if (m_socket == kInvalidSocket) throw Exception("CSocket::CSocket()", kErrorNotSocket);
}

CSocket::~CSocket() {
    if (m_socket == kInvalidSocket) return;
    // After Close the member still holds the dead handle, so SetLinger fails here and the
    // exception is swallowed.
    try {
        AbortiveClose();
    } catch (...) {
        // A destructor reports nothing; the handle is dead either way.
    }
}

void CSocket::Connect(const SSocketAddressV4& address) {
    if (uint32_t err = ConnectSocket(m_socket, address)) throw Exception("CSocket::Connect()", err);
}

void CSocket::AbortiveClose() {
    // This must come first: once closed, the handle is no longer found and the option cannot be
    // set.
    if (uint32_t err = SetLinger(m_socket, 1, 0)) throw Exception("CSocket::AbortiveClose()", err);
    Close();
}

void CSocket::Close() {
    if (uint32_t err = CloseSocket(m_socket)) throw Exception("CSocket::Close()", err);
}

SocketHandle CSocket::Detach() {
    SocketHandle s = m_socket;
    m_socket = kInvalidSocket;
    return s;
}

}  // namespace Win32
}  // namespace Wirekit
