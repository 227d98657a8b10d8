#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "server_log.h"
#include "server_script.h"

// What the development server does on each connection, and how it can
// misbehave so that a client's handling of a faulty server can be tried.
struct SServerBehaviour {
    uint32_t keyA = 0x0F1E2D3C;  // the client receives with ~A
    uint32_t keyB = 0x4B5A6978;  // the client sends with ~B
    bool echo = true;
    std::vector<SScriptStep> script;

    bool wrongKind = false;  // the key message's kind byte is not 0x20
    bool cutKey = false;     // only the first kCutKeyBytes of the key message, then a close
    bool oversized = false;  // after the key message, a frame of the largest length a header holds
    int resetAfter = -1;     // reset the connection after this many frames from the client
};

constexpr size_t kCutKeyBytes = 20;

// A server on one address: accepts connections and serves each on its own
// thread with the behaviour given, logging every frame.
class CDevServer {
public:
    CDevServer(SServerBehaviour behaviour, CServerLog& log);
    ~CDevServer();
    CDevServer(const CDevServer&) = delete;
    CDevServer& operator=(const CDevServer&) = delete;

    // Binds and listens; port 0 takes a free one. False with the reason.
    bool Listen(const std::string& host, uint16_t port, std::string* error);
    uint16_t Port() const { return m_port; }
    // Serves connections; with once, returns after the first has ended.
    void Run(bool once);

private:
    void Serve(int descriptor, int connection);

    SServerBehaviour m_behaviour;
    CServerLog& m_log;
    int m_listener = -1;
    uint16_t m_port = 0;
};
