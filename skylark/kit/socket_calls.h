#pragma once

#include <cstdint>

namespace Wirekit {
namespace Win32 {

// The socket calls of the library, over POSIX sockets.
//
// A SocketHandle is not a descriptor number: it names an entry of the kit's
// socket table and is never reused while the process lives, so a thread that
// still holds the handle of a closed socket gets kErrorNotSocket instead of
// touching whatever file now has the old descriptor number. The descriptor
// itself is closed once no call is using it any more.
//
// Every call that can fail returns 0 or a socket error number (socket_errors.h).
// Calls that block (connect, receive, send, the readiness waits) end at once,
// with kErrorInterrupted, when another thread closes the socket.
// All calls are thread-safe. Sends never raise SIGPIPE.
typedef uint32_t SocketHandle;
constexpr SocketHandle kInvalidSocket = 0xFFFFFFFFu;  // all bits set

constexpr uint16_t kAddressFamilyInet = 2;

// An IPv4 address record: family, port and address in network byte order.
struct SSocketAddressV4 {
    uint16_t family;
    uint16_t port;     // network byte order
    uint32_t address;  // network byte order
    unsigned char zero[8];
};
static_assert(sizeof(SSocketAddressV4) == 16, "IPv4 address record is 16 bytes");

constexpr uint32_t kAddressNone = 0xFFFFFFFFu;

// Dotted IPv4 text to an address in network byte order; kAddressNone when the
// text is no address (no name lookup is made). Null text gives kAddressNone.
uint32_t InetAddr(const char* text);
uint16_t HostToNetwork16(uint16_t value);

// A connected-blocking IPv4 stream socket (default protocol).
uint32_t CreateStreamSocket(SocketHandle* out);
// Blocking connect; ends early when the socket is closed meanwhile.
uint32_t ConnectSocket(SocketHandle s, const SSocketAddressV4& address);
// SO_LINGER at level SOL_SOCKET: on-flag and timeout in seconds. (1, 0) makes
// the close discard unsent data and reset the connection.
uint32_t SetLinger(SocketHandle s, uint16_t onOff, uint16_t seconds);
// Closes the socket: the handle is dead at once, blocked calls on it end at
// once, the descriptor is closed when the last call using it has returned.
uint32_t CloseSocket(SocketHandle s);

// Receives up to size bytes, blocking until at least one byte or the end of
// the stream (*received = 0) arrives.
uint32_t ReceiveSocket(SocketHandle s, unsigned char* data, uint32_t size, uint32_t* received);
// As ReceiveSocket, but never waits: kErrorWouldBlock when no byte (and no
// end of the stream) is in yet.
uint32_t ReceiveSocketNoWait(SocketHandle s, unsigned char* data, uint32_t size,
                             uint32_t* received);
// Sends all size bytes, blocking while the socket is not writable; *sent holds
// the count sent, also when an error ends the send part way.
uint32_t SendSocket(SocketHandle s, const unsigned char* data, uint32_t size, uint32_t* sent);

// Waits up to timeoutMs for the socket to be readable (data, end of stream or
// an error pending) or writable; *ready tells which came first, readiness or
// the timeout. Returns an error when the handle is dead or the wait failed.
uint32_t WaitSocketReadable(SocketHandle s, uint32_t timeoutMs, bool* ready);
uint32_t WaitSocketWritable(SocketHandle s, uint32_t timeoutMs, bool* ready);

}  // namespace Win32
}  // namespace Wirekit
