/*
 * Plays the server's side of the protocol over TCP. Listen must succeed before Run, which accepts
 * clients and hands each to a CConnection, on a detached thread or, with once, on the caller's.
 * CConnection::Serve sends the key message, then polls: a timeout sends the next script body,
 * while incoming bytes go to HandleReceived, which cuts out frames, unscrambles them and echoes
 * through SendFrame. Connections share the behaviour, which they only read, and the log, which
 * locks itself, so the server object and its log must outlive every connection thread.
 */
#include "dev_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "client/wire_format.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace Wire = Wirekit::Wire;

constexpr unsigned char kWrongKind = 0x21;
constexpr size_t kReadChunk = 16384;

// Lowest byte first whatever the host's order: 0x0F1E2D3C is stored as 3C 2D 1E 0F.
void PutLe32(unsigned char* at, uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>(value >> (8 * i));
}

std::string Hex32(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

// One send may take only part of the data, so it repeats until all is handed over. MSG_NOSIGNAL
// turns a vanished client into an error return instead of a SIGPIPE, which by default ends the
// process.
bool SendAll(int descriptor, const unsigned char* data, size_t size) {
    while (size > 0) {
        const ssize_t sent = send(descriptor, data, size, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        data += sent;
        size -= static_cast<size_t>(sent);
    }
    return true;
}

// A reset instead of an orderly close: no linger, then close.
void Reset(int descriptor) {
    // Linger switched on with a time of zero makes close drop unsent data and send a reset;
    // switched off, the close would be orderly.
    linger option{1, 0};
    setsockopt(descriptor, SOL_SOCKET, SO_LINGER, &option, sizeof option);
    close(descriptor);
}

// One client's connection, served on its own thread.
class CConnection {
public:
    CConnection(int descriptor, int number, const SServerBehaviour& behaviour, CServerLog& log)
        : m_fd(descriptor), m_number(number), m_behaviour(behaviour), m_log(log) {}

    void Serve();

private:
    bool SendKeyMessage();
    bool SendFrame(const Bytes& body);
    // Takes the whole frames out of m_received; false when the connection ends.
    bool HandleReceived();
    void Log(const std::string& text) { m_log.Connection(m_number, text); }

    // Owned by this connection. HandleReceived sets it to -1 after a reset so that Serve does not
    // close the number again, which another thread may have been given meanwhile.
    int m_fd;
    int m_number;
    const SServerBehaviour& m_behaviour;
    CServerLog& m_log;
    // Starts at a frame boundary between calls and may end in a partial frame.
    Bytes m_received;
    int m_framesIn = 0;
};

bool CConnection::SendKeyMessage() {
    unsigned char message[Wire::kKeyMessageSize] = {};
    message[Wire::kKeyMessageKindOffset] =
        m_behaviour.wrongKind ? kWrongKind : Wire::kKeyMessageKind;
    message[Wire::kCipherModeOffset] = Wire::kCipherModeNone;
    PutLe32(message + Wire::kReceiveKeyOffset, m_behaviour.keyA);
    PutLe32(message + Wire::kSendKeyOffset, m_behaviour.keyB);
    // The message is built whole in either case; a cut only shortens what is sent, so the log
    // still shows both keys.
    const size_t size = m_behaviour.cutKey ? kCutKeyBytes : sizeof message;
    Log("out key " + std::to_string(size) + " A=" + Hex32(m_behaviour.keyA) + " B=" +
        Hex32(m_behaviour.keyB) + (m_behaviour.wrongKind ? " (misbehaving: kind byte 0x21)" : "") +
        (m_behaviour.cutKey ? " (misbehaving: cut short)" : ""));
    return SendAll(m_fd, message, size);
}

bool CConnection::SendFrame(const Bytes& body) {
    // Returns true because the connection is still good: the body is logged and skipped, and a
    // script goes on with its next step.
    if (body.size() > Wire::kMaxFrameLength - Wire::kFrameHeaderSize) {
        Log("not sent: a body of " + std::to_string(body.size()) + " bytes does not fit a frame");
        return true;
    }
    Bytes frame(Wire::kFrameHeaderSize + body.size());
    // Takes the body's size, while ReadFrameLength gives the length of the whole frame, header
    // included. Only the body is scrambled afterwards; the header stays readable.
    Wire::WriteFrameHeader(frame.data(), static_cast<uint32_t>(body.size()));
    std::copy(body.begin(), body.end(), frame.begin() + Wire::kFrameHeaderSize);
    // The client receives with the complement of A.
    Wirekit::ScrambleData(static_cast<uint32_t>(body.size()), frame.data() + Wire::kFrameHeaderSize,
                          ~m_behaviour.keyA);
    Log("out " + std::to_string(body.size()) + " " + BodyText(body));
    return SendAll(m_fd, frame.data(), frame.size());
}

// Works through m_received with an offset and removes the used bytes once at the end. Several
// frames in one read are all handled, and a frame split over reads waits for its rest.
bool CConnection::HandleReceived() {
    size_t used = 0;
    while (m_received.size() - used >= Wire::kFrameHeaderSize) {
        const uint32_t length = Wire::ReadFrameLength(m_received.data() + used);
        // A length below the header's own size would make the body range run backwards, and zero
        // would never move the offset on.
        if (length < Wire::kFrameHeaderSize) {
            Log("in bad frame header " + std::to_string(length) + ", closing");
            return false;
        }
        if (m_received.size() - used < length) break;
        Bytes body(m_received.begin() + static_cast<std::ptrdiff_t>(used + Wire::kFrameHeaderSize),
                   m_received.begin() + static_cast<std::ptrdiff_t>(used + length));
        used += length;
        // The client sends with the complement of B.
        Wirekit::ScrambleData(static_cast<uint32_t>(body.size()), body.data(), ~m_behaviour.keyB);
        Log("in " + std::to_string(body.size()) + " " + BodyText(body));
        ++m_framesIn;
        // The echo comes before the reset check, so with resetAfter 3 the third frame is still
        // answered and then the connection is reset. The body is already unscrambled here;
        // SendFrame scrambles it anew with the other key.
        if (m_behaviour.echo && !SendFrame(body)) return false;
        if (m_behaviour.resetAfter >= 0 && m_framesIn >= m_behaviour.resetAfter) {
            Log("misbehaving: reset after " + std::to_string(m_framesIn) + " frame(s)");
            Reset(m_fd);
            m_fd = -1;
            return false;
        }
    }
    m_received.erase(m_received.begin(), m_received.begin() + static_cast<std::ptrdiff_t>(used));
    return true;
}

// The misbehaviours are tried in a fixed order: a cut key message ends the connection, so nothing
// later applies, and a reset after 0 frames comes before an oversized frame could go out.
void CConnection::Serve() {
    if (!SendKeyMessage()) {
        Log("closed: the key message could not be sent");
        close(m_fd);
        return;
    }
    if (m_behaviour.cutKey) {
        Log("closing (misbehaving: cut key message)");
        close(m_fd);
        return;
    }
    if (m_behaviour.resetAfter == 0) {
        Log("misbehaving: reset after 0 frame(s)");
        Reset(m_fd);
        return;
    }
    if (m_behaviour.oversized) {
        // Built by hand, bypassing SendFrame: the body is plain zero bytes and is not scrambled.
        // The connection then carries on as usual.
        const uint32_t length = Wire::kMaxFrameLength;
        Bytes frame(length, 0);
        Wire::WriteLE16(frame.data(), static_cast<uint16_t>(length));
        Log("out " + std::to_string(length - Wire::kFrameHeaderSize) +
            " (misbehaving: a frame larger than a client's buffer)");
        if (!SendAll(m_fd, frame.data(), frame.size())) {
            Log("closed: the client is gone");
            close(m_fd);
            return;
        }
    }
    size_t next = 0;  // the next script step
    // The deadline of the next script step. Later delays are added to it rather than to the
    // current time, so lateness does not pile up: delays of 100 and 50 fall due 100 and 150 ms
    // after the start.
    Clock::time_point due =
        Clock::now() +
        std::chrono::milliseconds(m_behaviour.script.empty() ? 0 : m_behaviour.script[0].delayMs);
    unsigned char chunk[kReadChunk];
    for (;;) {
        // With no step left, -1 makes poll wait for the client without limit.
        int timeout = -1;
        if (next < m_behaviour.script.size()) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(due - Clock::now());
            // An overdue step gets 0, so poll returns at once; a negative value would wait for
            // ever. Input already waiting is still handled before the step.
            timeout = left.count() > 0 ? static_cast<int>(left.count()) : 0;
        }
        pollfd watch{m_fd, POLLIN, 0};
        const int ready = poll(&watch, 1, timeout);
        if (ready < 0 && errno == EINTR) continue;
        // Only a finite timeout can end in 0, so a step is left and script[next] is in range.
        if (ready == 0) {
            if (!SendFrame(m_behaviour.script[next].body)) break;
            if (++next < m_behaviour.script.size()) {
                due += std::chrono::milliseconds(m_behaviour.script[next].delayMs);
            } else if (!m_behaviour.echo) {
                Log("script done");
            }
            continue;
        }
        const ssize_t got = recv(m_fd, chunk, sizeof chunk, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got == 0) {
            Log("closed by the client");
            break;
        }
        if (got < 0 && errno == ECONNRESET) {
            Log("closed by the client (reset)");
            break;
        }
        if (got < 0) {
            Log(std::string("closed: ") + std::strerror(errno));
            break;
        }
        m_received.insert(m_received.end(), chunk, chunk + got);
        // False after a bad frame header, a failed echo or a reset; in the last case the socket is
        // already closed.
        if (!HandleReceived()) break;
    }
    if (m_fd >= 0) close(m_fd);
}

}  // namespace

CDevServer::CDevServer(SServerBehaviour behaviour, CServerLog& log)
    : m_behaviour(std::move(behaviour)), m_log(log) {}

CDevServer::~CDevServer() {
    if (m_listener >= 0) close(m_listener);
}

bool CDevServer::Listen(const std::string& host, uint16_t port, std::string* error) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    // Only numeric addresses pass; a host name such as localhost is refused, not looked up.
    if (inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1) {
        *error = host + " is not a dotted IPv4 address";
        return false;
    }
    m_listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int yes = 1;
    // SO_REUSEADDR has to be set before bind; it lets a restarted server take its port again while
    // old connections are still in TIME_WAIT.
    if (m_listener < 0 || setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes) != 0 ||
        bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(m_listener, 16) != 0) {
        *error = host + ":" + std::to_string(port) + ": " + std::strerror(errno);
        return false;
    }
    // With port 0 the system picks the port at bind, so it is read back from the socket for
    // Port().
    socklen_t size = sizeof address;
    getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &size);
    m_port = ntohs(address.sin_port);
    return true;
}

void CDevServer::Serve(int descriptor, int connection) {
    CConnection(descriptor, connection, m_behaviour, m_log).Serve();
}

void CDevServer::Run(bool once) {
    int connections = 0;
    for (;;) {
        sockaddr_in peer{};
        socklen_t size = sizeof peer;
        const int descriptor =
            accept4(m_listener, reinterpret_cast<sockaddr*>(&peer), &size, SOCK_CLOEXEC);
        if (descriptor < 0) {
            // A signal, or a client that gave up before being accepted, does not stop the server;
            // other errors end Run.
            if (errno == EINTR || errno == ECONNABORTED) continue;
            m_log.Line(std::string("accept failed: ") + std::strerror(errno));
            return;
        }
        const int number = ++connections;
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
        m_log.Connection(number, std::string("connected from ") + text + ":" +
                                     std::to_string(ntohs(peer.sin_port)));
        if (once) {
            Serve(descriptor, number);
            return;
        }
        // Detached so that a long session does not hold up the next accept; Serve closes the
        // descriptor.
        std::thread(&CDevServer::Serve, this, descriptor, number).detach();
    }
}
