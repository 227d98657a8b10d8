// skylark-server and skylark-client against each other, the client against the
// library's own test server, and the library's client against the server.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <regex>
#include <thread>

#include <skylark/skylark.h>

#include "test_server.h"
#include "tool_run.h"

namespace {

using tool_test::CBackground;
using tool_test::CTempDir;
using tool_test::RunTool;
using tool_test::SRun;

const std::string kServer = SKYLARK_SERVER_TOOL;
const std::string kClient = SKYLARK_CLIENT_TOOL;
// Limits both the wait for a server to start listening and the wait for it to exit. It is a
// ceiling, not a delay.
constexpr int kStartMs = 10000;

// The server's lines without their timestamps, so they compare exactly.
std::vector<std::string> Events(const std::string& log) {
    // Text after the last newline is left out, so a line that a running server has only half
    // written is not compared.
    std::vector<std::string> events;
    const std::regex stamp(R"(^\d\d:\d\d:\d\d\.\d\d\d (.*)$)");
    size_t start = 0;
    for (size_t end = log.find('\n'); end != std::string::npos; end = log.find('\n', start)) {
        const std::string line = log.substr(start, end - start);
        std::smatch match;
        // A line without a timestamp is kept under a prefix instead of being dropped, so it makes
        // an exact comparison fail visibly.
        events.push_back(std::regex_match(line, match, stamp) ? match[1].str()
                                                              : "UNSTAMPED " + line);
        start = end + 1;
    }
    return events;
}

// A server started with --port 0 --once and the port it took.
struct SRunningServer {
    // When the server does not report its address in time, port stays 0. That is why the tests
    // assert on the port before they start a client.
    SRunningServer(const CTempDir& dir, std::vector<std::string> args)
        : log(dir.Path() + "/server.log"), process(kServer, With(args), log) {
        if (process.WaitForOutput("listening on", kStartMs)) port = PortIn(process.Output());
    }
    static std::vector<std::string> With(std::vector<std::string> args) {
        // Port 0 lets the system choose a free port, so servers running side by side do not
        // collide. The test's own options follow these.
        args.insert(args.begin(), {"--port", "0", "--once"});
        return args;
    }
    static int PortIn(const std::string& text) {
        static const std::regex listening(R"(listening on 127\.0\.0\.1:(\d+))");
        std::smatch match;
        return std::regex_search(text, match, listening) ? std::stoi(match[1].str()) : 0;
    }
    // Members are initialized in the order they are declared. The log path has to come before the
    // process that is started with it, and port last, because the constructor body fills it from
    // the process output.
    std::string log;
    CBackground process;
    int port = 0;
};

TEST(SkylarkTools, ClientAndServerEchoTextAndBytes) {
    CTempDir dir;
    // Both keys are the same number, once in hexadecimal and once in decimal (0x11223344 =
    // 287454020), so the event line below shows that the two notations are read alike.
    SRunningServer server(dir, {"--keys", "0x11223344,287454020"});
    ASSERT_NE(server.port, 0) << server.process.Output();
    // All input is there at once, so the client has to linger after the last line for the echoes
    // to come back.
    const SRun client =
        RunTool(kClient, {"127.0.0.1", std::to_string(server.port), "--linger", "0.5"},
                "hello\nhex:00ff10\n");
    EXPECT_EQ(client.exitCode, 0) << client.err;
    EXPECT_EQ(Events(client.out), (std::vector<std::string>{"connected", "recv 5 hello",
                                                            "recv 3 hex:00ff10", "closed"}));
    // With --once the server ends after its one client. Waiting for that exit first makes sure the
    // log already holds the closing line that is compared last.
    ASSERT_EQ(server.process.Wait(kStartMs), 0);
    const std::vector<std::string> events = Events(server.process.Output());
    // Asserted rather than expected, because the lines below index up to events[7] and would read
    // past the end of a shorter log.
    ASSERT_GE(events.size(), 8u) << server.process.Output();
    EXPECT_EQ(events[2], "#1 out key 34 A=0x11223344 B=0x11223344");
    EXPECT_EQ(events[3], "#1 in 5 hello");
    EXPECT_EQ(events[4], "#1 out 5 hello");
    EXPECT_EQ(events[5], "#1 in 3 hex:00ff10");
    EXPECT_EQ(events[6], "#1 out 3 hex:00ff10");
    EXPECT_EQ(events[7], "#1 closed by the client (reset)");
}

TEST(SkylarkTools, ScriptedBodiesArriveInTheirOrder) {
    CTempDir dir;
    // A script line is a delay in milliseconds and a body. The line starting with # is skipped,
    // and the hex: prefix gives raw bytes, so 0001 arrives as a body of 2 bytes.
    dir.Write("script.txt", "# two bodies\n50 welcome\n50 hex:0001\n");
    SRunningServer server(dir, {"--script", dir.Path() + "/script.txt"});
    ASSERT_NE(server.port, 0) << server.process.Output();
    // Without --echo a scripted server sends only its script.
    const SRun client = RunTool(
        kClient, {"127.0.0.1", std::to_string(server.port), "--linger", "1"}, "not echoed\n");
    EXPECT_EQ(client.exitCode, 0) << client.err;
    EXPECT_EQ(Events(client.out), (std::vector<std::string>{"connected", "recv 7 welcome",
                                                            "recv 2 hex:0001", "closed"}));
    // The server did receive the client's line of 10 bytes. The client's exact event list above
    // has no echo of it, so the two checks together show that it was read but not sent back.
    EXPECT_NE(server.process.Output().find("#1 in 10 not echoed"), std::string::npos);
}

TEST(SkylarkTools, AServerThatClosesFirstMakesTheClientExitOne) {
    CTempDir dir;
    SRunningServer server(dir, {"--misbehave", "reset-after=1"});
    ASSERT_NE(server.port, 0) << server.process.Output();
    // The linger of 5 seconds leaves the client connected when the reset comes, so it is the
    // server that ends the connection and the exit code is 1.
    const SRun client =
        RunTool(kClient, {"127.0.0.1", std::to_string(server.port), "--linger", "5"}, "first\n");
    EXPECT_EQ(client.exitCode, 1);
    const std::vector<std::string> events = Events(client.out);
    ASSERT_GE(events.size(), 2u) << client.out;
    EXPECT_EQ(events.front(), "connected");
    // Only the first event and the presence of the close are checked. Whether an echo was still
    // delivered before the reset is left open.
    EXPECT_NE(std::find(events.begin(), events.end(), "closed"), events.end()) << client.out;
    EXPECT_NE(server.process.Output().find("#1 misbehaving: reset after 1 frame(s)"),
              std::string::npos);
}

TEST(SkylarkTools, MisbehavingKeyMessagesFailTheConnect) {
    for (const char* misbehaviour : {"wrong-kind", "cut-key"}) {
        // Each misbehaviour needs its own server, since --once serves a single connection, and its
        // own directory, since the log name is fixed.
        CTempDir dir;
        SRunningServer server(dir, {"--misbehave", misbehaviour});
        ASSERT_NE(server.port, 0);
        const SRun client = RunTool(kClient, {"127.0.0.1", std::to_string(server.port)});
        EXPECT_EQ(client.exitCode, 1) << misbehaviour;
        EXPECT_NE(client.err.find("cannot connect to 127.0.0.1:" + std::to_string(server.port)),
                  std::string::npos)
            << misbehaviour << ": " << client.err;
    }
}

TEST(SkylarkTools, BadUsageExitsTwoAndBadLinesAreNotSent) {
    CTempDir dir;
    dir.Write("bad.txt", "10 fine\nsoon hello\n");
    // In order: no options, a port above 65535, one key instead of two, a key that is not a
    // number, an unknown misbehaviour, and a script whose second line has a word where the delay
    // belongs. RunTool hands back an exit code, so each of these has to end the server instead of
    // leaving it listening.
    const std::vector<std::vector<std::string>> serverUsages = {
        {},
        {"--port", "70000"},
        {"--port", "0", "--keys", "1"},
        {"--port", "0", "--keys", "1,x"},
        {"--port", "0", "--misbehave", "sometimes"},
        {"--port", "0", "--script", dir.Path() + "/bad.txt"}};
    for (const std::vector<std::string>& args : serverUsages) {
        const SRun run = RunTool(kServer, args);
        EXPECT_EQ(run.exitCode, 2) << (args.empty() ? "(none)" : args.back()) << "\n" << run.out;
    }
    EXPECT_NE(RunTool(kServer, serverUsages.back()).err.find("bad.txt:2: expected DELAY_MS BODY"),
              std::string::npos);
    // No address, an address without a port, port 0, which a client cannot connect to, and a
    // negative linger.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {}, {"127.0.0.1"}, {"127.0.0.1", "0"}, {"127.0.0.1", "7000", "--linger", "-1"}}) {
        EXPECT_EQ(RunTool(kClient, args).exitCode, 2) << args.size();
    }

    SRunningServer server(dir, {});
    ASSERT_NE(server.port, 0);
    // Two bad lines are followed by a good one. In hex:0g the g is the sixth character, hence
    // column 6, and 8191 bytes is one more than the longest body. That "last" is still echoed and
    // the exit code is 0 shows that a refused line does not end the session.
    const SRun client =
        RunTool(kClient, {"127.0.0.1", std::to_string(server.port), "--linger", "0.3"},
                "hex:0g\n" + std::string(8191, 'x') + "\nlast\n");
    EXPECT_EQ(client.exitCode, 0);
    EXPECT_EQ(client.err,
              "skylark-client: not sent: not a hexadecimal digit at column 6\n"
              "skylark-client: not sent: a body is 1 to 8190 bytes, this one 8191\n");
    EXPECT_EQ(Events(client.out), (std::vector<std::string>{"connected", "recv 4 last", "closed"}));
}

TEST(SkylarkTools, ClientAgainstTheLibrarysTestServer) {
    skylark_test::KeyMessage key;
    skylark_test::TestServer server(key, /*echo=*/true);
    const SRun client =
        RunTool(kClient, {"127.0.0.1", std::to_string(server.Port()), "--linger", "0.3"},
                "ping\nhex:0102030405\n");
    EXPECT_EQ(client.exitCode, 0) << client.err;
    EXPECT_EQ(Events(client.out), (std::vector<std::string>{"connected", "recv 4 ping",
                                                            "recv 5 hex:0102030405", "closed"}));
    skylark_test::Peer* peer = server.WaitForPeer(0);
    ASSERT_NE(peer, nullptr);
    // The peer may still be taking in the second body when the client has exited, so the test
    // waits up to 5 seconds for both before it reads index 1.
    ASSERT_TRUE(peer->WaitForBodies(2, 5000));
    EXPECT_EQ(peer->Bodies()[1], (skylark_test::Bytes{1, 2, 3, 4, 5}));
}

TEST(SkylarkTools, LibraryClientAgainstTheServer) {
    CTempDir dir;
    SRunningServer server(dir, {"--misbehave", "oversized"});
    ASSERT_NE(server.port, 0);
    // A frame above the client's buffer closes the connection at once.
    IClientLib* client = CreateClientInterface(0);
    ASSERT_NE(client, nullptr);
    const char* host = "127.0.0.1";
    ASSERT_EQ(client->ConnectTo(&host, static_cast<uint16_t>(server.port), 0), S_OK);
    // The client finds the frame can never fit when it polls.
    int exitCode = -1;
    // Each round polls the client once and gives the server 10 ms to exit, which makes about 5
    // seconds at most. The polling has to go on inside the loop because GetPackage is what makes
    // the client notice the frame and close. A negative result from Wait counts as still running.
    for (int i = 0; i < 500 && exitCode < 0; ++i) {
        uint32_t none = 0;
        client->GetPackage(&none);
        EXPECT_EQ(none, 0u);
        exitCode = server.process.Wait(10);
    }
    EXPECT_EQ(exitCode, 0) << server.process.Output();
    EXPECT_NE(server.process.Output().find("#1 out 65533 (misbehaving"), std::string::npos);
    client->Cleanup();
    client->Release();

    // The second half needs another directory, because a server's log is always server.log in the
    // directory it is given.
    CTempDir echoDir;
    SRunningServer echo(echoDir, {});
    client = CreateClientInterface(0);
    ASSERT_EQ(client->ConnectTo(&host, static_cast<uint16_t>(echo.port), 0), S_OK);
    const unsigned char body[] = "framed and scrambled";
    // Leaves out the terminating zero of the literal: the array has 21 bytes and the body 20, the
    // length the server logs at the end.
    const uint32_t size = sizeof body - 1;
    ASSERT_EQ(client->SendPackage(body, &size), S_OK);
    uint32_t got = 0;
    const unsigned char* received = nullptr;
    // Polls up to 500 times with a pause of 10 ms, since the echo arrives some time after
    // SendPackage has returned.
    for (int i = 0; i < 500 && got == 0; ++i) {
        received = client->GetPackage(&got);
        if (got == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(got, size);
    // The bytes are copied into a string before Cleanup and Release, while the client that handed
    // out the pointer still exists.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(received), got), "framed and scrambled");
    client->Cleanup();
    client->Release();
    EXPECT_NE(echo.process.Output().find("#1 in 20 framed and scrambled"), std::string::npos);
}

}  // namespace
