#pragma once

// A small game server for the network tests and the benchmark: real TCP on
// 127.0.0.1 at an ephemeral port. Each accepted connection first gets a key
// message of the test's choosing, then the test sends frames scrambled with the
// server's keys; everything the client sends is recorded (raw and as unscrambled
// bodies) and can be echoed back as frames.
//
// It deliberately carries its own copy of the wire format and the scrambler, so
// the client is checked against an independent reading of the protocol.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace skylark_test {

using Bytes = std::vector<unsigned char>;

// The protocol as the server sees it.
constexpr size_t kKeyMessageBytes = 34;
constexpr unsigned char kKeyMessageKind = 0x20;
constexpr size_t kFrameHeaderBytes = 2;

void Scramble(unsigned char* data, size_t n, uint32_t key);
// header (body size + 2, little-endian) followed by the body scrambled with key.
Bytes MakeFrame(const Bytes& body, uint32_t key);
Bytes PatternBody(size_t size, unsigned seed);

struct KeyMessage {
    // The wire values: the client receives with ~a and sends with ~b, so the
    // server sends with ~a and reads with ~b.
    uint32_t a = 0x0F1E2D3C;
    uint32_t b = 0x4B5A6978;
    unsigned char kind = kKeyMessageKind;
    unsigned char cipherMode = 0;

    enum class Delivery {
        Whole,    // all 34 bytes at once
        Short,    // only the first shortBytes, then silence
        Trickle,  // one byte every trickleMs
        None,     // nothing at all
        Cut,      // the first shortBytes, then an orderly close
        Reset     // the first shortBytes, then a reset
    };
    Delivery delivery = Delivery::Whole;
    size_t shortBytes = 20;
    int trickleMs = 40;
    // When not empty, these bytes are the key message instead of the fields above.
    Bytes exact;

    uint32_t ServerSendKey() const { return ~a; }
    uint32_t ServerReceiveKey() const { return ~b; }
    Bytes Encode() const;
};

// One accepted connection.
class Peer {
public:
    Peer(int fd, const KeyMessage& key, bool echo);
    ~Peer();
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    const KeyMessage& Key() const { return m_key; }

    // Raw bytes, as they are (blocking until all are written). False when the
    // connection is gone.
    bool Send(const Bytes& raw);
    bool Send(const unsigned char* data, size_t n);
    bool SendFrame(const Bytes& body) { return Send(MakeFrame(body, m_key.ServerSendKey())); }
    // Ends the server's sending side (FIN) after everything sent so far.
    void CloseOrderly();
    // Resets the connection (RST). The server's own thread closes the socket, so
    // no thread ever uses a descriptor number after its close.
    void Abort();

    // Waits until at least count whole bodies arrived (false on timeout).
    bool WaitForBodies(size_t count, int timeoutMs);
    // Waits until the client closed or reset the connection.
    bool WaitForClientClose(int timeoutMs);
    // Waits until at least count raw bytes arrived after the key message.
    bool WaitForRawBytes(size_t count, int timeoutMs);

    std::vector<Bytes> Bodies();
    Bytes Raw();
    bool ClientClosed();

private:
    void Serve();
    void SendKeyMessage();

    int m_fd;
    KeyMessage m_key;
    bool m_echo;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_abort{false};
    std::mutex m_sendLock;  // echo and the test may send at once
    std::mutex m_lock;
    std::condition_variable m_changed;
    Bytes m_raw;          // every byte received
    size_t m_parsed = 0;  // bytes of m_raw split into bodies
    std::vector<Bytes> m_bodies;
    bool m_clientClosed = false;
    std::thread m_thread;
};

class TestServer {
public:
    explicit TestServer(KeyMessage key = KeyMessage(), bool echo = false);
    ~TestServer();
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    uint16_t Port() const { return m_port; }
    // The index-th accepted connection (0-based), or null after timeoutMs.
    Peer* WaitForPeer(size_t index, int timeoutMs = 5000);
    size_t PeerCount();

private:
    void AcceptLoop();

    KeyMessage m_key;
    bool m_echo;
    int m_listenFd = -1;
    uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::unique_ptr<Peer>> m_peers;
    std::thread m_thread;
};

}  // namespace skylark_test
