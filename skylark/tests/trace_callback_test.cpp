// The trace receiver: each failed connect and each close names its cause, and
// without a receiver the lines go nowhere.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/client_fixture.h"

namespace skylark_test {
namespace {

using Delivery = KeyMessage::Delivery;

// The receiver is a plain function for the whole process, so the lines land in
// one shared log.
class TraceLog {
public:
    // Copies the text under the lock, so the log does not depend on the caller's buffer once this
    // returns. Waiting threads are woken to test their condition again.
    static void Receive(const char* line) {
        std::lock_guard<std::mutex> lock(s_lock);
        s_lines.emplace_back(line);
        s_changed.notify_all();
    }
    // The log outlives each test, so lines from an earlier row would satisfy a later search if it
    // were not emptied first.
    static void Clear() {
        std::lock_guard<std::mutex> lock(s_lock);
        s_lines.clear();
    }
    // Returns a copy, so callers can go through the lines without holding the lock while more
    // arrive.
    static std::vector<std::string> Lines() {
        std::lock_guard<std::mutex> lock(s_lock);
        return s_lines;
    }
    // Waits for a line that holds every one of parts.
    static bool WaitForLine(const std::vector<std::string>& parts, int timeoutMs = kWaitMs) {
        std::unique_lock<std::mutex> lock(s_lock);
        // The condition is tested before any waiting, so a timeout of 0 simply asks whether the
        // line is already there. An empty list of parts would match any line.
        return s_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
            return std::any_of(s_lines.begin(), s_lines.end(), [&](const std::string& line) {
                return std::all_of(parts.begin(), parts.end(), [&](const std::string& part) {
                    return line.find(part) != std::string::npos;
                });
            });
        });
    }
    static std::string Dump() {
        std::string all;
        // Lines() takes the lock itself, so this must not be called with s_lock held: the mutex is
        // not recursive and the thread would block on itself.
        for (const std::string& line : Lines()) all += "  " + line + "\n";
        return all;
    }

private:
    static std::mutex s_lock;
    static std::condition_variable s_changed;
    static std::vector<std::string> s_lines;
};

std::mutex TraceLog::s_lock;
std::condition_variable TraceLog::s_changed;
std::vector<std::string> TraceLog::s_lines;

class TraceCallback : public ::testing::Test {
protected:
    // The log is emptied before the receiver is installed, so a line that arrives right after the
    // installation is kept.
    void SetUp() override {
        TraceLog::Clear();
        SetTraceCallback(&TraceLog::Receive);
    }
    // The receiver belongs to the process and not to the fixture, so it would go on filling the
    // log in later tests if it stayed.
    void TearDown() override { SetTraceCallback(nullptr); }
};

// A port on 127.0.0.1 where nothing listens: a server's port once it is gone.
uint16_t ClosedPort() {
    TestServer gone;
    return gone.Port();
}

TEST_F(TraceCallback, EachFailedConnectSaysWhy) {
    struct Row {
        const char* name;
        KeyMessage key;
        std::vector<std::string> parts;
        std::vector<std::string> orParts;  // another line that says why, or none
    };
    // Each message below departs from a default one in a single respect, so a failed connect can
    // have only the cause its row names. The two with shortBytes = 20 stop after 20 of the 34
    // bytes, one by ending the stream and one by a reset.
    KeyMessage none;
    none.delivery = Delivery::None;
    KeyMessage cut;
    cut.delivery = Delivery::Cut;
    cut.shortBytes = 20;
    KeyMessage reset;
    reset.delivery = Delivery::Reset;
    reset.shortBytes = 20;
    KeyMessage kind;
    kind.kind = 0x21;
    KeyMessage cipher;
    cipher.cipherMode = 3;
    const Row rows[] = {
        {"no key message",
         none,
         {"key message timed out after 400 ms", "(0 of 34 bytes received)"},
         {}},
        {"cut key message", cut, {"key message cut short", "(20 of 34 bytes received)"}, {}},
        // The reset can come before the connect has looked at its socket
        // (a loaded machine, a slow sanitizer build): the connect then fails
        // with the reset as its reason.
        {"reset during the key message",
         reset,
         {"key message receive failed", "reset by peer"},
         {"CSocket::Connect()", "reset by peer"}},
        {"wrong kind byte", kind, {"wrong kind byte 0x21, expected 0x20"}, {}},
        {"wrong cipher mode", cipher, {"cipher mode 3 refused"}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TraceLog::Clear();
        TestServer server(row.key);
        ClientPtr client = MakeClient();
        EXPECT_EQ(E_FAIL, Connect(client.get(), server.Port()));
        // The timeout of 0 demands that the cause was traced before Connect() returned. The second
        // search runs only when orParts has entries, because an empty list would accept any line
        // at all.
        EXPECT_TRUE(TraceLog::WaitForLine(row.parts, 0) ||
                    (!row.orParts.empty() && TraceLog::WaitForLine(row.orParts, 0)))
            << TraceLog::Dump();
    }

    // Stands outside the table because its port must have no server behind it, while each row
    // above starts one.
    SCOPED_TRACE("refused");
    TraceLog::Clear();
    ClientPtr client = MakeClient();
    EXPECT_EQ(E_FAIL, Connect(client.get(), ClosedPort()));
    EXPECT_TRUE(TraceLog::WaitForLine({"CSocket::Connect()", "Connection refused"}, 0))
        << TraceLog::Dump();
}

TEST_F(TraceCallback, EachCloseSaysWhoClosedAndWhy) {
    enum class Close { Orderly, Reset, BadFrameLength, Game };
    struct Row {
        const char* name;
        Close close;
        std::vector<std::string> parts;
    };
    const Row rows[] = {
        {"the server's orderly end",
         Close::Orderly,
         {"CloseConnection()", "the server ended the connection"}},
        {"a reset", Close::Reset, {"CloseConnection()", "reset by peer"}},
        {"a frame length out of range",
         Close::BadFrameLength,
         {"CloseConnection()", "frame length 1 out of range (2 to 4096)"}},
        {"the game", Close::Game, {"CloseConnection()", "closed by the game"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TraceLog::Clear();
        TestServer server;
        NotifyLog log;  // outlives the client, which notifies as it closes
        ClientPtr client = MakeClient();
        log.Register(client.get());
        ASSERT_EQ(S_OK, Connect(client.get(), server.Port()));
        Peer* peer = server.WaitForPeer(0);
        ASSERT_NE(nullptr, peer);
        // The first notification belongs to the connect. Waiting for it before the close is
        // provoked makes the second one below certain to be the close.
        ASSERT_TRUE(log.WaitForCount(1));
        switch (row.close) {
            case Close::Orderly:
                peer->CloseOrderly();
                break;
            case Close::Reset:
                peer->Abort();
                break;
            case Close::BadFrameLength: {
                // The length is read low byte first, so these bytes announce a frame of 1, less
                // than the two bytes of the header itself.
                const unsigned char header[] = {1, 0};
                ASSERT_TRUE(peer->Send(header, sizeof header));
                AnyBodyWithin(client.get(), 500);  // the poll finds the header and closes
                break;
            }
            case Close::Game:
                // The only row in which this side ends the connection; in the bad length row the
                // client also closes, but because of what the peer sent.
                client->Shutdown();
                break;
        }
        // Once the close has been notified its trace line must already be in the log, as the
        // search that follows does not wait.
        ASSERT_TRUE(log.WaitForCount(2)) << "closed";
        EXPECT_TRUE(TraceLog::WaitForLine(row.parts, 0)) << TraceLog::Dump();
        const std::vector<std::string> lines = TraceLog::Lines();
        // Counts close lines of any cause, so a second close of the same connection fails the row
        // even when the expected line is present.
        EXPECT_EQ(1, std::count_if(lines.begin(), lines.end(),
                                   [](const std::string& line) {
                                       return line.find("CloseConnection()") != std::string::npos;
                                   }))
            << "one close, one cause\n"
            << TraceLog::Dump();
    }
}

// Uses no fixture, because the fixture would install a receiver for the whole test.
TEST(TraceCallbackDefault, WithoutAReceiverNothingIsCalledAndAResetReceiverStops) {
    TestServer server;
    TraceLog::Clear();
    SetTraceCallback(&TraceLog::Receive);
    // Null removes the receiver set just before. The connect and the shutdown below would
    // otherwise leave at least the line saying that the game closed the connection, so an empty
    // log proves the removal.
    SetTraceCallback(nullptr);
    ClientPtr client = MakeClient();
    ASSERT_EQ(S_OK, Connect(client.get(), server.Port()));
    client->Shutdown();
    EXPECT_TRUE(TraceLog::Lines().empty()) << TraceLog::Dump();
}

}  // namespace
}  // namespace skylark_test
