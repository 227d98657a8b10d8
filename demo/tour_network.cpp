// Stop 4: the network client against a small game server on 127.0.0.1 that
// sends its key message and echoes every frame back, scrambled with its own keys.

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include <skylark/skylark.h>

#include "test_server.h"
#include "tour.h"

namespace tour {

namespace {

// Counts written by OnNotify on the client's worker thread and read by Network on its own, hence
// the atomics. The object has to outlive the client, which is given its address as the callback
// parameter.
struct Notifications {
    std::atomic<int> connected{0};
    std::atomic<int> closed{0};
};

void OnNotify(void* param, uint32_t* code) {
    auto* seen = static_cast<Notifications*>(param);
    if (*code == CLIENT_NOTIFY_CONNECTED) ++seen->connected;
    if (*code == CLIENT_NOTIFY_CLOSED) ++seen->closed;
}

// Polls the way a game's frame loop does, until a body arrives or time runs out.
std::string PollBody(IClientLib* client) {
    // Sleeps for at least two seconds in all before giving up. The body is copied into a string
    // before the return, and a timeout gives an empty string, which matches none of the messages
    // sent.
    for (int tries = 0; tries < 2000; ++tries) {
        uint32_t size = 0;
        unsigned char* body = client->GetPackage(&size);
        if (size > 0) return std::string(reinterpret_cast<char*>(body), size);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return std::string();
}

}  // namespace

bool Network() {
    Heading("network: connect, key message, notifications");
    skylark_test::KeyMessage key;  // the server's two keys, one per direction
    // Created before the client and destroyed at the return, after Release, so the server is there
    // for the client's whole life.
    skylark_test::TestServer server(key, /*echo=*/true);
    IClientLib* client = CreateClientInterface(0);
    if (!Check(client != nullptr, "CreateClientInterface")) return false;
    Notifications seen;
    client->SetNotifyCallback(&seen, OnNotify);
    const char* host = "127.0.0.1";
    const HRESULT connected = client->ConnectTo(&host, server.Port(), 0);
    Say("ConnectTo 127.0.0.1:%u: %s", server.Port(), connected == S_OK ? "S_OK" : "E_FAIL");
    if (!Check(connected == S_OK, "the key exchange")) {
        client->Release();
        return false;
    }
    // The notification comes from another thread and may trail ConnectTo, so wait for it, for 1000
    // sleeps at most; if it stays away the line below prints 0 and the tour goes on.
    for (int i = 0; i < 1000 && seen.connected == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    Say("connected notification (0x100) on the worker thread: %d", seen.connected.load());

    Heading("network: bodies out and back, framed and scrambled both ways");
    const char* messages[] = {"hello realm", "move 12 40", "say the gate is open"};
    for (const char* message : messages) {
        const uint32_t size = static_cast<uint32_t>(std::strlen(message));
        client->SendPackage(reinterpret_cast<const unsigned char*>(message), &size);
        // Each echo is awaited before the next send, so a body can be matched to its message
        // without any numbering.
        const std::string echoed = PollBody(client);
        Say("sent \"%s\", the server echoed \"%s\"", message, echoed.c_str());
        Check(echoed == message, "the echo matches");
    }
    skylark_test::Peer* peer = server.WaitForPeer(0);
    if (peer != nullptr) {
        // The texts are 11, 10 and 20 bytes long; with three 2-byte lengths that makes 47.
        const skylark_test::Bytes raw = peer->Raw();
        Say("on the wire the server saw %zu bytes: 3 frames of a 2-byte length and a scrambled "
            "body",
            raw.size());
    }
    const uint32_t tooLong = 8191;
    static unsigned char big[8191];
    Say("a body of 8191 bytes (one past the limit) is refused: %s",
        client->SendPackage(big, &tooLong) == S_OK ? "S_OK" : "E_FAIL");

    Heading("network: close");
    client->Cleanup();
    Say("Cleanup stopped the worker; closed notification (0x101): %d", seen.closed.load());
    Say("Release leaves %d references", client->Release());
    return true;
}

}  // namespace tour
