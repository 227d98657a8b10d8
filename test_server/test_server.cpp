/*
 * Listens on a loopback TCP port and plays the server end of a scrambled frame protocol. One
 * thread accepts connections and gives each its own object with its own thread, which sends the
 * key message first and then receives until the client closes, a reset is requested or the object
 * is destroyed. Received bytes are appended to a raw log, cut into frames, unscrambled and stored
 * as bodies. Test threads read those records under a lock and sleep on a condition variable that
 * is notified when they change. A separate lock serialises sending, so a blocked send never holds
 * up readers of the records.
 */
#include "test_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

namespace skylark_test {

namespace {

constexpr int kPollSliceMs = 20;  // how often idle server threads look at their stop flag

void PutLe32(unsigned char* at, uint32_t v) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>(v >> (8 * i));
}

// A hang-up or socket error also makes poll return a positive count, so the recv that follows gets
// to report it. False covers both a timeout and a failed poll.
bool Readable(int fd, int timeoutMs) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, timeoutMs) > 0;
}

}  // namespace

// XOR is its own inverse, so the same call scrambles and unscrambles.
void Scramble(unsigned char* data, size_t n, uint32_t key) {
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        uint32_t w = 0;
        for (int b = 0; b < 4; ++b) w |= static_cast<uint32_t>(data[i + b]) << (8 * b);
        PutLe32(data + i, w ^ key);
    }
    // The tail takes key bytes from the lowest up, as a full word would: with key 0x11223344 and n
    // = 6, the bytes are XORed with 44 33 22 11 44 33.
    for (uint32_t k = key; i < n; ++i, k >>= 8) data[i] ^= static_cast<unsigned char>(k);
}

// The length field has 16 bits and counts the header, so a body may hold at most 65533 bytes. A
// 300-byte body gives total 302 = 0x012E, stored as 2E 01.
Bytes MakeFrame(const Bytes& body, uint32_t key) {
    Bytes frame(kFrameHeaderBytes + body.size());
    const size_t total = frame.size();
    frame[0] = static_cast<unsigned char>(total);
    frame[1] = static_cast<unsigned char>(total >> 8);
    std::memcpy(frame.data() + kFrameHeaderBytes, body.data(), body.size());
    Scramble(frame.data() + kFrameHeaderBytes, body.size(), key);
    return frame;
}

Bytes PatternBody(size_t size, unsigned seed) {
    Bytes body(size);
    uint32_t x = seed * 2654435761u + 12345u;
    for (auto& c : body) {
        // Unsigned wraparound is intended. Equal seeds give equal bodies, so a test can rebuild
        // the expected bytes.
        x = x * 1103515245u + 12345u;
        c = static_cast<unsigned char>(x >> 16);
    }
    return body;
}

Bytes KeyMessage::Encode() const {
    if (!exact.empty()) return exact;
    Bytes m(kKeyMessageBytes);
    for (size_t i = 0; i < m.size(); ++i)
        m[i] = static_cast<unsigned char>(0xA0 + i);  // unexamined filler
    m[0] = static_cast<unsigned char>(kKeyMessageBytes);
    m[1] = 0;
    m[2] = kind;
    m[3] = cipherMode;
    // Offsets 10 to 13 carry a and 14 to 17 carry b, low byte first; bytes 4 to 9 and 18 to 33
    // keep the filler.
    PutLe32(m.data() + 10, a);
    PutLe32(m.data() + 14, b);
    return m;
}

// --- Peer ---

Peer::Peer(int fd, const KeyMessage& key, bool echo) : m_fd(fd), m_key(key), m_echo(echo) {
    // Started in the body, once every member that Serve uses is initialised.
    m_thread = std::thread([this] { Serve(); });
}

Peer::~Peer() {
    m_stop = true;
    m_thread.join();
    // The descriptor is already -1 if Serve closed it for a reset. Closing only after the join
    // keeps Serve from polling a closed descriptor.
    if (m_fd >= 0) ::close(m_fd);
}

bool Peer::Send(const Bytes& raw) { return Send(raw.data(), raw.size()); }

bool Peer::Send(const unsigned char* data, size_t n) {
    // Held until the last byte is written, so an echo and a test's frame cannot interleave when
    // send accepts only part of the data.
    std::lock_guard<std::mutex> lock(m_sendLock);
    if (m_fd < 0) return false;
    while (n > 0) {
        // MSG_NOSIGNAL turns a write to a dead connection into an error return instead of a
        // SIGPIPE that would end the process.
        const ssize_t sent = ::send(m_fd, data, n, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        data += sent;
        n -= static_cast<size_t>(sent);
    }
    return true;
}

void Peer::CloseOrderly() { ::shutdown(m_fd, SHUT_WR); }

void Peer::Abort() { m_abort = true; }

void Peer::SendKeyMessage() {
    const Bytes message = m_key.Encode();
    switch (m_key.delivery) {
        case KeyMessage::Delivery::Whole:
            Send(message);
            break;
        case KeyMessage::Delivery::Short:
            Send(message.data(), m_key.shortBytes);
            break;
        case KeyMessage::Delivery::Trickle:
            // Checking m_stop per byte lets the destructor finish without waiting for the rest; 34
            // bytes at 40 ms take about 1.4 seconds.
            for (size_t i = 0; i < message.size() && !m_stop; ++i) {
                Send(&message[i], 1);
                std::this_thread::sleep_for(std::chrono::milliseconds(m_key.trickleMs));
            }
            break;
        case KeyMessage::Delivery::None:
            break;
        case KeyMessage::Delivery::Cut:
            Send(message.data(), m_key.shortBytes);
            CloseOrderly();
            break;
        case KeyMessage::Delivery::Reset:
            Send(message.data(), m_key.shortBytes);
            Abort();
            break;
    }
}

void Peer::Serve() {
    SendKeyMessage();
    unsigned char chunk[16384];
    while (!m_stop) {
        if (m_abort) {
            // Lingering with a zero timeout makes close send RST and drop unsent data.
            const linger reset{1, 0};
            ::setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
            // Waits for a send in progress to finish; later ones see -1 and return false.
            std::lock_guard<std::mutex> sendLock(m_sendLock);
            ::close(m_fd);
            m_fd = -1;
            return;
        }
        if (!Readable(m_fd, kPollSliceMs)) continue;
        const ssize_t got = ::recv(m_fd, chunk, sizeof chunk, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            std::lock_guard<std::mutex> lock(m_lock);
            m_clientClosed = true;
            m_changed.notify_all();
            return;
        }
        std::vector<Bytes> echoes;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_raw.insert(m_raw.end(), chunk, chunk + got);
            for (;;) {
                const size_t left = m_raw.size() - m_parsed;
                if (left < kFrameHeaderBytes) break;
                const size_t total = m_raw[m_parsed] | (m_raw[m_parsed + 1] << 8);
                // An incomplete frame stays in m_raw until more bytes arrive: 05 00 needs three
                // body bytes before it is cut. A total below 2 stops the cutting at that point,
                // while raw bytes are still recorded.
                if (total < kFrameHeaderBytes || left < total) break;
                Bytes body(m_raw.begin() + m_parsed + kFrameHeaderBytes,
                           m_raw.begin() + m_parsed + total);
                Scramble(body.data(), body.size(), m_key.ServerReceiveKey());
                if (m_echo) echoes.push_back(body);
                m_bodies.push_back(std::move(body));
                m_parsed += total;
            }
            m_changed.notify_all();
        }
        // Sent after m_lock is released, because Send can block while the client is not reading.
        for (const Bytes& body : echoes) SendFrame(body);
    }
}

template <typename Pred>
static bool WaitUntil(std::mutex& m, std::condition_variable& cv, int timeoutMs, Pred pred) {
    std::unique_lock<std::mutex> lock(m);
    // The predicate runs under the lock and before the first sleep, so a condition already met
    // returns at once.
    return cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), pred);
}

bool Peer::WaitForBodies(size_t count, int timeoutMs) {
    return WaitUntil(m_lock, m_changed, timeoutMs, [&] { return m_bodies.size() >= count; });
}

bool Peer::WaitForClientClose(int timeoutMs) {
    return WaitUntil(m_lock, m_changed, timeoutMs, [&] { return m_clientClosed; });
}

bool Peer::WaitForRawBytes(size_t count, int timeoutMs) {
    return WaitUntil(m_lock, m_changed, timeoutMs, [&] { return m_raw.size() >= count; });
}

std::vector<Bytes> Peer::Bodies() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_bodies;
}

Bytes Peer::Raw() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_raw;
}

bool Peer::ClientClosed() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_clientClosed;
}

// --- TestServer ---

TestServer::TestServer(KeyMessage key, bool echo) : m_key(key), m_echo(echo) {
    m_listenFd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (m_listenFd < 0) throw std::runtime_error("test server: socket");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port, which getsockname then reads back.
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (::bind(m_listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(m_listenFd, 16) != 0 ||
        ::getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ::close(m_listenFd);
        throw std::runtime_error("test server: bind/listen");
    }
    m_port = ntohs(addr.sin_port);
    // The socket is already listening, so clients can connect as soon as the constructor returns.
    m_thread = std::thread([this] { AcceptLoop(); });
}

TestServer::~TestServer() {
    m_stop = true;
    // The accept thread must end before the peers are destroyed, since it appends to m_peers.
    m_thread.join();
    m_peers.clear();
    ::close(m_listenFd);
}

void TestServer::AcceptLoop() {
    while (!m_stop) {
        if (!Readable(m_listenFd, kPollSliceMs)) continue;
        const int fd = ::accept(m_listenFd, nullptr, nullptr);
        if (fd < 0) continue;
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        auto peer = std::make_unique<Peer>(fd, m_key, m_echo);
        std::lock_guard<std::mutex> lock(m_lock);
        m_peers.push_back(std::move(peer));
        m_changed.notify_all();
    }
}

Peer* TestServer::WaitForPeer(size_t index, int timeoutMs) {
    std::unique_lock<std::mutex> lock(m_lock);
    if (!m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                            [&] { return m_peers.size() > index; }))
        return nullptr;
    // The server keeps ownership. The pointer survives growth of the vector, which moves only the
    // unique_ptrs, and is valid until the server is destroyed.
    return m_peers[index].get();
}

size_t TestServer::PeerCount() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_peers.size();
}

}  // namespace skylark_test
