#pragma once

#include <cstdint>

namespace Wirekit {
namespace Win32 {

// Error numbers of sockets and waits, as the engine switches on them. They are
// the numbers of the platform the library was first written for; every errno
// of a socket call is turned into one of these by SocketErrorFromErrno, and
// GetErrorText turns them back into the system's text. Errors of calls that are
// not socket calls (thread start, events) are plain errno values (below 1000).
constexpr uint32_t kErrorIoPending = 997;          // WSA_IO_PENDING
constexpr uint32_t kErrorInterrupted = 10004;      // WSAEINTR: a blocking call ended by a close
constexpr uint32_t kErrorBadHandle = 10009;        // WSAEBADF
constexpr uint32_t kErrorInvalidArgument = 10022;  // WSAEINVAL
constexpr uint32_t kErrorWouldBlock = 10035;       // WSAEWOULDBLOCK
constexpr uint32_t kErrorInProgress = 10036;       // WSAEINPROGRESS
constexpr uint32_t kErrorNotSocket = 10038;        // WSAENOTSOCK
constexpr uint32_t kErrorConnAborted = 10053;      // WSAECONNABORTED
constexpr uint32_t kErrorConnReset = 10054;        // WSAECONNRESET
constexpr uint32_t kErrorNotConnected = 10057;     // WSAENOTCONN
constexpr uint32_t kErrorTimedOut = 10060;         // WSAETIMEDOUT
constexpr uint32_t kErrorConnRefused = 10061;      // WSAECONNREFUSED
constexpr uint32_t kErrorDisconnected = 10101;     // WSAEDISCON (a broken pipe here)

// The one errno mapper: errno of a failed socket call -> socket error number.
// 0 stays 0; an errno without a socket counterpart keeps its own value.
uint32_t SocketErrorFromErrno(int err);

// The reverse, for texts: socket error number -> errno. A code that is no
// socket number is returned unchanged (it already is an errno value).
int ErrnoFromErrorCode(uint32_t code);

}  // namespace Win32
}  // namespace Wirekit
