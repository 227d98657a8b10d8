// skylark-server: a development game server that speaks the client's protocol:
// the key message, then framed and scrambled bodies, echoed or scripted, with
// every frame logged.

#include <csignal>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "body_text.h"
#include "dev_server.h"
#include "server_log.h"
#include "server_script.h"

namespace {

constexpr int kExitUsage = 2;

// "wrong-kind", "cut-key", "oversized" or "reset-after=N" into the behaviour.
bool ApplyMisbehaviour(const std::string& name, SServerBehaviour* behaviour) {
    // The assignment's own value, true, is the result, so one statement sets the flag and reports
    // the name as known.
    if (name == "wrong-kind") return behaviour->wrongKind = true;
    if (name == "cut-key") return behaviour->cutKey = true;
    if (name == "oversized") return behaviour->oversized = true;
    const std::string reset = "reset-after=";
    uint32_t frames = 0;
    // The prefix must stand at the start and the rest must be a whole number: "reset-after=3"
    // gives 3, while "reset-after=" fails because ParseUint32 refuses empty text. The upper limit
    // keeps the cast to int in range.
    if (name.rfind(reset, 0) == 0 && ParseUint32(name.substr(reset.size()), &frames) &&
        frames <= 1000000) {
        behaviour->resetAfter = static_cast<int>(frames);
        return true;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"A development game server speaking the Skylark client's protocol."};
    app.name("skylark-server");
    app.footer(
        "Sends the key message on every connection, then echoes each body (the default),\n"
        "plays --script, or both with --echo. Logs every frame on standard output:\n"
        "  HH:MM:SS.mmm #CONNECTION in|out LENGTH BODY\n"
        "Script lines: DELAY_MS BODY (BODY as text, or hex:0a0b...).\n"
        "Examples:\n"
        "  skylark-server --port 7000\n"
        "  skylark-server --port 7000 --keys 0x11111111,0x22222222 --script hello.txt --echo\n"
        "  skylark-server --port 7000 --misbehave reset-after=3\n");
    std::string host = "127.0.0.1";
    int port = -1;
    std::vector<std::string> keys;
    std::string scriptFile;
    bool echo = false;
    bool once = false;
    std::vector<std::string> misbehaviours;
    app.add_option("--host", host, "Address to listen on (dotted IPv4)")->capture_default_str();
    app.add_option("--port", port, "Port (0 takes a free one, logged at start)")
        ->required()
        ->check(CLI::Range(0, 65535));
    app.add_option("--keys", keys, "The key message's two values A,B (decimal or 0x hex)")
        ->delimiter(',')
        ->expected(2);
    app.add_option("--script", scriptFile, "Send the bodies of this script, timed")
        ->check(CLI::ExistingFile);
    app.add_flag("--echo", echo, "Echo bodies also while a script plays");
    app.add_flag("--once", once, "Serve one connection, then exit");
    app.add_option("--misbehave", misbehaviours,
                   "wrong-kind | cut-key | oversized | reset-after=N (may repeat)");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // A request for help also arrives as an exception, with exit code 0, and is printed by
        // CLI11 itself; real usage errors go on to the message below.
        if (e.get_exit_code() == 0) return app.exit(e);
        std::cerr << "skylark-server: " << e.what() << "\nRun 'skylark-server --help' for usage.\n";
        return kExitUsage;
    }

    SServerBehaviour behaviour;
    // The option takes exactly two values, so a list that is not empty has a keys[1]. Without
    // --keys the defaults of SServerBehaviour stand.
    if (!keys.empty() &&
        (!ParseUint32(keys[0], &behaviour.keyA) || !ParseUint32(keys[1], &behaviour.keyB))) {
        std::cerr << "skylark-server: --keys takes two 32-bit values, decimal or 0x hex\n";
        return kExitUsage;
    }
    // The names add up, so several misbehaviours can be combined; of two reset-after values the
    // later one wins.
    for (const std::string& name : misbehaviours) {
        if (!ApplyMisbehaviour(name, &behaviour)) {
            std::cerr << "skylark-server: --misbehave " << name << ": not one of wrong-kind, "
                      << "cut-key, oversized, reset-after=N\n";
            return kExitUsage;
        }
    }
    if (!scriptFile.empty()) {
        std::string error;
        if (!ReadServerScript(scriptFile, &behaviour.script, &error)) {
            std::cerr << "skylark-server: " << error << '\n';
            return kExitUsage;
        }
        // Only a script makes the --echo flag count: with one, echoing is off unless asked for.
        // Without a script the default stays on and the flag changes nothing.
        behaviour.echo = echo;
    }

    // SendAll already keeps its sockets from raising this signal; ignoring it here also covers
    // standard output, so a closed log pipe does not end the server.
    std::signal(SIGPIPE, SIG_IGN);
    // Declared before the server, which keeps a reference to it, and so destroyed after it.
    CServerLog log;
    CDevServer server(behaviour, log);
    std::string error;
    // An address that cannot be used exits with 1, apart from the 2 for wrong usage.
    if (!server.Listen(host, static_cast<uint16_t>(port), &error)) {
        std::cerr << "skylark-server: " << error << '\n';
        return 1;
    }
    // Logged only after Listen, because with --port 0 the real port is not known earlier. The line
    // also tells anyone waiting for the server that clients can connect.
    log.Line("listening on " + host + ":" + std::to_string(server.Port()) +
             (behaviour.echo ? " (echo)" : "") +
             (behaviour.script.empty()
                  ? ""
                  : " (script of " + std::to_string(behaviour.script.size()) +
                        (behaviour.script.size() == 1 ? " body)" : " bodies)")));
    // With --once this returns when the first connection has ended; otherwise only when accept
    // fails, which Run has logged. The exit status is 0 either way.
    server.Run(once);
    return 0;
}
