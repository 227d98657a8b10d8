// skylark-client: connects to a game server through the Skylark library, sends
// a body per line of standard input and prints what arrives.

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <skylark/skylark.h>

#include "body_text.h"

namespace {

constexpr int kExitUsage = 2;
// Bounds both the wait for input and the sleep after it ends, and so how long a received body
// waits to be printed.
constexpr int kPollMs = 5;
constexpr uint32_t kMaxBody = 8190;  // what one send carries

std::mutex g_outputLock;
std::atomic<bool> g_closedByUs{false};
std::atomic<bool> g_serverClosed{false};
std::atomic<bool> g_printTraces{false};
std::mutex g_tracesLock;
std::vector<std::string> g_traces;  // kept to explain a failed connect

// The lock keeps a line whole when a notification and the main loop print at the same time, and
// the flush shows it at once even into a pipe.
void PrintEvent(const std::string& text) {
    std::lock_guard<std::mutex> guard(g_outputLock);
    std::printf("%s %s\n", Timestamp().c_str(), text.c_str());
    std::fflush(stdout);
}

// Only notes and prints: the client must not be called back from here.
void OnNotify(void* /*param*/, uint32_t* code) {
    if (*code == CLIENT_NOTIFY_CONNECTED) {
        PrintEvent("connected");
    } else if (*code == CLIENT_NOTIFY_CLOSED) {
        // The flag is what ends main's loop, which tests it at the top of every pass.
        if (!g_closedByUs.load()) g_serverClosed.store(true);
        PrintEvent("closed");
    }
}

// Every line is kept even without --trace, since main quotes them when the connect fails. The
// inner block releases g_tracesLock before g_outputLock is taken, so the two are never held
// together and cannot deadlock.
void OnTrace(const char* line) {
    {
        std::lock_guard<std::mutex> guard(g_tracesLock);
        g_traces.push_back(line);
    }
    if (g_printTraces.load()) {
        std::lock_guard<std::mutex> guard(g_outputLock);
        std::fprintf(stderr, "%s trace: %s\n", Timestamp().c_str(), line);
    }
}

// Strips line ends and skips lines left empty, so "a\n", "\n" and "b\n" become "a; b", fit for one
// error message.
std::string TracesJoined() {
    std::lock_guard<std::mutex> guard(g_tracesLock);
    std::string joined;
    for (const std::string& line : g_traces) {
        std::string text = line;
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        if (text.empty()) continue;
        joined += joined.empty() ? "" : "; ";
        joined += text;
    }
    return joined;
}

// Ends the client's reference on every path out.
struct SClientRelease {
    // Must not be null, as the destructor calls it unchecked; main builds the guard only after its
    // null check.
    IClientLib* client;
    ~SClientRelease() { client->Release(); }
};

// Prints packages until GetPackage has none left. Each body is turned into text before the next
// call, so no pointer is kept across calls.
void DrainReceived(IClientLib* client) {
    for (;;) {
        uint32_t size = 0;
        const unsigned char* body = client->GetPackage(&size);
        if (body == nullptr || size == 0) return;
        PrintEvent("recv " + std::to_string(size) + " " + BodyText(body, size));
    }
}

// A line that cannot be sent is reported and dropped, and the session goes on. An empty line and a
// bare "hex:" both parse to an empty body and are refused here.
void SendLine(IClientLib* client, const std::string& line) {
    Bytes body;
    std::string error;
    if (!ParseBody(line, &body, &error)) {
        std::fprintf(stderr, "skylark-client: not sent: %s\n", error.c_str());
        return;
    }
    if (body.empty() || body.size() > kMaxBody) {
        std::fprintf(stderr, "skylark-client: not sent: a body is 1 to %u bytes, this one %zu\n",
                     kMaxBody, body.size());
        return;
    }
    const uint32_t size = static_cast<uint32_t>(body.size());
    if (client->SendPackage(body.data(), &size) != S_OK) {
        std::fprintf(stderr, "skylark-client: the send failed\n");
    }
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Connects to a game server through the Skylark client library."};
    app.name("skylark-client");
    app.footer(
        "Sends one body per line of standard input (text, or hex:0a0b...) and prints every\n"
        "received body and both notifications with a timestamp. After the input ends it\n"
        "keeps printing for --linger seconds, then closes. Exit 0 after a clean close,\n"
        "1 when the connect fails or the server closes first, 2 on bad usage.\n"
        "Example:\n"
        "  printf 'hello\\nhex:00ff\\n' | skylark-client 127.0.0.1 7000\n");
    std::string host;
    int port = 0;
    double linger = 1.0;
    uint32_t bufferSize = 0;
    bool traces = false;
    app.add_option("ADDR", host, "Server address (dotted IPv4)")->required();
    app.add_option("PORT", port, "Server port")->required()->check(CLI::Range(1, 65535));
    app.add_option("--linger", linger, "Seconds to keep receiving after the input ends")
        ->capture_default_str()
        ->check(CLI::NonNegativeNumber);
    app.add_option("--buffer", bufferSize, "Receive buffer size (0: the library's 4096)")
        ->capture_default_str();
    app.add_flag("--trace", traces, "Print the library's trace lines on standard error");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // CLI11 reports --help through an exception too, with exit code 0; app.exit prints the
        // help text for it.
        if (e.get_exit_code() == 0) return app.exit(e);
        std::cerr << "skylark-client: " << e.what() << "\nRun 'skylark-client --help' for usage.\n";
        return kExitUsage;
    }

    g_printTraces.store(traces);
    // Installed before the client exists, so that traces from its creation and from the connect
    // are collected as well.
    SetTraceCallback(&OnTrace);
    IClientLib* client = CreateClientInterface(bufferSize);
    if (client == nullptr) {
        std::fprintf(stderr, "skylark-client: the client cannot be created\n");
        return 1;
    }
    const SClientRelease release{client};
    // Set before ConnectTo, so that a notification raised while connecting is not missed.
    client->SetNotifyCallback(nullptr, &OnNotify);
    const char* address = host.c_str();
    if (client->ConnectTo(&address, static_cast<uint16_t>(port), 0) != S_OK) {
        const std::string why = TracesJoined();
        std::fprintf(stderr, "skylark-client: cannot connect to %s:%d%s%s\n", host.c_str(), port,
                     why.empty() ? "" : ": ", why.c_str());
        client->Cleanup();
        return 1;
    }

    using Clock = std::chrono::steady_clock;
    // Input not yet ended by a newline; a line may be spread over several reads.
    std::string pending;
    bool inputOpen = true;
    Clock::time_point lingerEnd;
    // Each pass prints what has arrived, then waits briefly for input. Once the input has ended,
    // the sleep takes the place of the poll, and the passes go on until the linger time is over or
    // the server closes.
    while (!g_serverClosed.load()) {
        DrainReceived(client);
        if (!inputOpen && Clock::now() >= lingerEnd) break;
        pollfd input{STDIN_FILENO, POLLIN, 0};
        if (!inputOpen || poll(&input, 1, kPollMs) <= 0) {
            if (!inputOpen) usleep(kPollMs * 1000);
            continue;
        }
        char chunk[4096];
        const ssize_t got = read(STDIN_FILENO, chunk, sizeof chunk);
        if (got > 0) {
            pending.append(chunk, static_cast<size_t>(got));
        } else {
            // End of input and a read error both land here. A last line without a newline is given
            // one, so the loop below still sends it in this pass.
            inputOpen = false;
            if (!pending.empty()) pending += '\n';
            // Counted from the end of the input, not from the last body received: --linger 1.5
            // gives 1500 ms.
            lingerEnd = Clock::now() + std::chrono::milliseconds(static_cast<long>(linger * 1000));
        }
        for (size_t end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
            std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            // Input with CRLF line ends would otherwise send the carriage return as part of the
            // body.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            SendLine(client, line);
        }
    }
    // Whatever arrived before the close is still delivered.
    DrainReceived(client);
    // Read before Cleanup, so that a close of our own making cannot change the exit status.
    const bool serverFirst = g_serverClosed.load();
    g_closedByUs.store(!serverFirst);
    client->Cleanup();
    // Removed only after Cleanup, so traces of the close are still printed.
    SetTraceCallback(nullptr);
    return serverFirst ? 1 : 0;
}
