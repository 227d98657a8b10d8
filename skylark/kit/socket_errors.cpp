#include "kit/socket_errors.h"

#include <cerrno>

namespace Wirekit {
namespace Win32 {

namespace {

struct SErrorPair {
    int err;
    uint32_t code;
};

// One row per socket error number. Where two errno values share a number the
// first row gives the text. A broken pipe (a send after the connection ended)
// is the disconnect the engine closes on.
constexpr SErrorPair kErrorTable[] = {
    {EINPROGRESS, kErrorIoPending},
    {EINTR, kErrorInterrupted},
    {EBADF, kErrorBadHandle},
    {EACCES, 10013},
    {EFAULT, 10014},
    {EINVAL, kErrorInvalidArgument},
    {EMFILE, 10024},
    {EWOULDBLOCK, kErrorWouldBlock},
    {EAGAIN, kErrorWouldBlock},
    {EINPROGRESS, kErrorInProgress},
    {EALREADY, 10037},
    {ENOTSOCK, kErrorNotSocket},
    {EDESTADDRREQ, 10039},
    {EMSGSIZE, 10040},
    {EPROTOTYPE, 10041},
    {ENOPROTOOPT, 10042},
    {EPROTONOSUPPORT, 10043},
    {ESOCKTNOSUPPORT, 10044},
    {EOPNOTSUPP, 10045},
    {EPFNOSUPPORT, 10046},
    {EAFNOSUPPORT, 10047},
    {EADDRINUSE, 10048},
    {EADDRNOTAVAIL, 10049},
    {ENETDOWN, 10050},
    {ENETUNREACH, 10051},
    {ENETRESET, 10052},
    {ECONNABORTED, kErrorConnAborted},
    {ECONNRESET, kErrorConnReset},
    {ENOBUFS, 10055},
    {EISCONN, 10056},
    {ENOTCONN, kErrorNotConnected},
    {ESHUTDOWN, 10058},
    {ETOOMANYREFS, 10059},
    {ETIMEDOUT, kErrorTimedOut},
    {ECONNREFUSED, kErrorConnRefused},
    {ELOOP, 10062},
    {ENAMETOOLONG, 10063},
    {EHOSTDOWN, 10064},
    {EHOSTUNREACH, 10065},
    {ENOTEMPTY, 10066},
    {EUSERS, 10068},
    {EDQUOT, 10069},
    {ESTALE, 10070},
    {EREMOTE, 10071},
    {EPIPE, kErrorDisconnected},
};

}  // namespace

uint32_t SocketErrorFromErrno(int err) {
    if (err == 0) return 0;
    // kErrorIoPending is never produced here: POSIX calls do not overlap.
    for (const SErrorPair& row : kErrorTable) {
        if (row.err == err && row.code != kErrorIoPending) return row.code;
    }
    return static_cast<uint32_t>(err);
}

int ErrnoFromErrorCode(uint32_t code) {
    for (const SErrorPair& row : kErrorTable) {
        if (row.code == code) return row.err;
    }
    return static_cast<int>(code);
}

}  // namespace Win32
}  // namespace Wirekit
