// The readiness source behind CEventSelect, against a real TCP connection on
// 127.0.0.1: which events a wait and a fetch report, in which order, and that
// closes end waits at once; and the worker's one wait built on it.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "kit/event.h"
#include "kit/event_select.h"
#include "kit/manual_reset_event.h"
#include "kit/socket_calls.h"
#include "kit/socket_errors.h"
#include "kit/win32_exception.h"
#include "kit/worker_wait.h"

using namespace Wirekit::Win32;

namespace {

// Most tests join a kit socket to a POSIX peer, associate it with a CEventSelect, act on one end
// and check what the source reports. A wait tells only that something is ready; EnumNetworkEvents
// then stores the events in m_networkEvents and uses up connect and close, so tests that ask for
// connect fetch it before looking for anything else. The worker tests put CWorkerWait over the
// same source and three manual-reset events. Where a second thread waits, its result is read only
// after the join, and the checks hold whether the action comes before or during the wait.
constexpr uint32_t kAllEvents = kNetworkRead | kNetworkConnect | kNetworkClose;

// A kit socket connected to a plain POSIX peer accepted on an ephemeral port.
class Loopback : public ::testing::Test {
protected:
    void SetUp() override {
        int listener = socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_GE(listener, 0);
        // The zeroed port makes bind choose a free one, which getsockname reads back below.
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
        ASSERT_EQ(listen(listener, 1), 0);
        socklen_t len = sizeof sa;
        ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&sa), &len), 0);

        ASSERT_EQ(CreateStreamSocket(&client_), 0u);
        SSocketAddressV4 address{};
        address.family = kAddressFamilyInet;
        // sin_port is already in network byte order and is passed on unconverted.
        address.port = sa.sin_port;
        address.address = InetAddr("127.0.0.1");
        // The kernel completes the handshake into the listen queue, so connecting before accept
        // works on a single thread.
        ASSERT_EQ(ConnectSocket(client_, address), 0u);
        peer_ = accept(listener, nullptr, nullptr);
        close(listener);
        ASSERT_GE(peer_, 0);
    }

    void TearDown() override {
        // The source goes first because it keeps the socket's descriptor open. Tests that close an
        // end themselves set client_ or peer_ to its invalid value, so it is not closed twice
        // here.
        select_.CloseEvent();
        if (client_ != kInvalidSocket) CloseSocket(client_);
        if (peer_ >= 0) close(peer_);
    }

    void PeerSend(const char* text) {
        size_t n = strlen(text);
        // MSG_NOSIGNAL makes a send on a broken connection fail with an error instead of raising
        // SIGPIPE, which would end the test program.
        ASSERT_EQ(send(peer_, text, n, MSG_NOSIGNAL), static_cast<ssize_t>(n));
    }

    void PeerReset() {
        // Linger on with zero seconds makes close send a reset instead of an orderly end of
        // stream.
        linger abortive{1, 0};
        ASSERT_EQ(setsockopt(peer_, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive), 0);
        close(peer_);
        peer_ = -1;
    }

    // Waits without limit and fetches; the events that came.
    uint32_t NextEvents() {
        EXPECT_EQ(select_.WaitForNetworkEvents(kInfinite), kWaitObject0);
        EXPECT_EQ(select_.EnumNetworkEvents(), 0u);
        return select_.m_networkEvents.events;
    }

    std::string ReceiveAll(uint32_t expected) {
        std::string got;
        unsigned char buf[256];
        // TCP may deliver the text in pieces, so this reads until enough has come. A count of
        // zero, from the end of the stream or a failed receive, ends the loop early.
        while (got.size() < expected) {
            uint32_t n = 0;
            EXPECT_EQ(ReceiveSocket(client_, buf, sizeof buf, &n), 0u);
            if (n == 0) break;
            got.append(reinterpret_cast<char*>(buf), n);
        }
        return got;
    }

    SocketHandle client_ = kInvalidSocket;
    int peer_ = -1;
    CEventSelect select_;
};

TEST_F(Loopback, ConnectIsReportedOnceAfterAssociation) {
    // The connection is already up, so the connect event is pending at once and a wait of zero
    // finds it.
    select_.AssociateEvent(client_, kAllEvents);
    EXPECT_EQ(select_.WaitForNetworkEvents(0), kWaitObject0);
    EXPECT_EQ(select_.EnumNetworkEvents(), 0u);
    EXPECT_EQ(select_.m_networkEvents.events, kNetworkConnect);
    EXPECT_EQ(select_.m_networkEvents.errorCode[kNetworkConnectBit], 0u);
    EXPECT_EQ(select_.WaitForNetworkEvents(0), kWaitTimeout);
    EXPECT_EQ(select_.EnumNetworkEvents(), 0u);
    // A fetch with nothing pending clears the events; the connect from the previous fetch does not
    // linger.
    EXPECT_EQ(select_.m_networkEvents.events, 0u);
}

TEST_F(Loopback, DataIsReportedWhileUnreadThenTheWaitTimesOut) {
    select_.AssociateEvent(client_, kAllEvents);
    ASSERT_EQ(NextEvents(), kNetworkConnect);
    PeerSend("hello");
    EXPECT_EQ(NextEvents(), kNetworkRead);
    EXPECT_EQ(select_.m_networkEvents.errorCode[kNetworkReadBit], 0u);
    // Unlike connect, read is not used up by a fetch; only receiving the bytes ends it.
    EXPECT_EQ(NextEvents(), kNetworkRead) << "read stays reported while bytes wait";
    EXPECT_EQ(ReceiveAll(5), "hello");
    EXPECT_EQ(select_.WaitForNetworkEvents(0), kWaitTimeout);
}

TEST_F(Loopback, OrderlyCloseComesOnlyAfterEveryByteWasRead) {
    select_.AssociateEvent(client_, kAllEvents);
    ASSERT_EQ(NextEvents(), kNetworkConnect);
    PeerSend("last words");
    close(peer_);
    peer_ = -1;
    EXPECT_EQ(NextEvents(), kNetworkRead) << "no close while bytes are unread";
    EXPECT_EQ(ReceiveAll(10), "last words");
    EXPECT_EQ(NextEvents(), kNetworkClose);
    EXPECT_EQ(select_.m_networkEvents.errorCode[kNetworkCloseBit], 0u);
    EXPECT_EQ(select_.WaitForNetworkEvents(0), kWaitTimeout) << "the close is reported once";
}

TEST_F(Loopback, ResetIsACloseWithTheResetError) {
    select_.AssociateEvent(client_, kAllEvents);
    ASSERT_EQ(NextEvents(), kNetworkConnect);
    PeerReset();
    EXPECT_EQ(NextEvents(), kNetworkClose);
    EXPECT_EQ(select_.m_networkEvents.errorCode[kNetworkCloseBit], kErrorConnReset);
}

TEST_F(Loopback, CloseEventEndsAWaitInProgressAtOnce) {
    // Connect is left out of the mask, since a pending connect would end the wait before the close
    // could.
    select_.AssociateEvent(client_, kNetworkRead | kNetworkClose);
    uint32_t result = 0;
    std::thread waiter([&] { result = select_.WaitForNetworkEvents(kInfinite); });
    // Whether the close lands before or during the wait, the wait must end.
    select_.CloseEvent();
    waiter.join();
    EXPECT_EQ(result, kWaitFailed);
    EXPECT_EQ(select_.WaitForNetworkEvents(0), kWaitFailed) << "no source left";
    EXPECT_EQ(select_.EnumNetworkEvents(), kErrorNotSocket);
}

TEST_F(Loopback, SettingTheWakeEventEndsTheWait) {
    select_.AssociateEvent(client_, kNetworkRead | kNetworkClose);
    CManualResetEvent stop(false);
    uint32_t result = 0;
    std::thread waiter([&] { result = select_.WaitForNetworkEvents(kInfinite, &stop); });
    stop.Set();
    waiter.join();
    // Index 0 is the network source and index 1 the wake event.
    EXPECT_EQ(result, kWaitObject0 + 1);
    EXPECT_TRUE(stop.Wait(0)) << "the wake event is not consumed";
}

TEST_F(Loopback, ClosingTheSocketEndsBlockedCallsAndKillsTheHandle) {
    select_.AssociateEvent(client_, kNetworkRead | kNetworkClose);
    uint32_t waitResult = 0, receiveResult = 0;
    std::thread waiter([&] { waitResult = select_.WaitForNetworkEvents(kInfinite); });
    std::thread receiver([&] {
        unsigned char buf[16];
        uint32_t n = 0;
        receiveResult = ReceiveSocket(client_, buf, sizeof buf, &n);
    });
    // The receive may not have started yet; a late start meets a dead handle.
    ASSERT_EQ(CloseSocket(client_), 0u);
    waiter.join();
    receiver.join();
    EXPECT_EQ(waitResult, kWaitFailed);
    // A receive already blocked is interrupted; one that starts after the close finds no socket
    // behind the handle.
    EXPECT_TRUE(receiveResult == kErrorInterrupted || receiveResult == kErrorNotSocket)
        << receiveResult;

    // The old value is kept for the checks below, while client_ is cleared so that TearDown leaves
    // it alone.
    SocketHandle dead = client_;
    client_ = kInvalidSocket;
    SocketHandle fresh = kInvalidSocket;
    ASSERT_EQ(CreateStreamSocket(&fresh), 0u);
    EXPECT_NE(fresh, dead) << "a closed handle is never handed out again";
    unsigned char byte;
    uint32_t n = 0;
    EXPECT_EQ(ReceiveSocket(dead, &byte, 1, &n), kErrorNotSocket);
    EXPECT_EQ(CloseSocket(dead), kErrorNotSocket);
    EXPECT_EQ(CloseSocket(fresh), 0u);
}

TEST_F(Loopback, AClosedSocketKeepsItsDescriptorUntilItsSourceIsClosed) {
    select_.AssociateEvent(client_, kNetworkRead | kNetworkClose);
    // Makes the final close of the descriptor send a reset, so the peer can tell exactly when it
    // happens.
    ASSERT_EQ(SetLinger(client_, 1, 0), 0u);
    ASSERT_EQ(CloseSocket(client_), 0u);
    client_ = kInvalidSocket;
    char byte;
    // On an open, idle connection this fails with EAGAIN; an orderly end would return 0 and a
    // reset would give ECONNRESET.
    EXPECT_EQ(recv(peer_, &byte, 1, MSG_DONTWAIT), -1);
    EXPECT_EQ(errno, EAGAIN) << "the connection is still up while the source holds it";
    EXPECT_EQ(select_.WaitForNetworkEvents(0), kWaitFailed) << "but the source is dead";
    select_.CloseEvent();  // the last holder: the descriptor closes, abortively
    // This receive blocks, because the reset may take a moment to arrive.
    EXPECT_EQ(recv(peer_, &byte, 1, 0), -1);
    EXPECT_EQ(errno, ECONNRESET);
}

TEST(ReadinessSource, AssociatingAClosedHandleFailsButKeepsTheSource) {
    CEventSelect select;
    try {
        select.AssociateEvent(kInvalidSocket, kNetworkRead);
        FAIL() << "expected an exception";
    } catch (const CWin32Exception& e) {
        EXPECT_EQ(e.GetWhere(), "CEventSelect::AssociateEvent() - WSAEventSelect");
    }
    // Having an event does not mean that a wait can succeed: with no socket behind it, the wait
    // fails at once.
    EXPECT_TRUE(select.HasEvent());
    EXPECT_EQ(select.WaitForNetworkEvents(0), kWaitFailed);
}

// The worker's one wait over the stop, connected and room events and the
// socket, on the same loopback connection.
class WorkerWaitTest : public Loopback {
protected:
    using EWake = CWorkerWait::EWake;

    // Associates the socket and takes its first (connect) event.
    void Serve() {
        // The source is associated before connected_ is set, because a wait that sees the
        // connected event without a source reports kConnectionGone.
        select_.AssociateEvent(client_, kAllEvents);
        connected_.Set();
        ASSERT_EQ(wait_.Wait(true, kInfinite), EWake::kNetworkEvents)
            << "a pending connect ends any wait";
        ASSERT_EQ(select_.EnumNetworkEvents(), 0u);
        ASSERT_EQ(select_.m_networkEvents.events, kNetworkConnect);
    }

    // Waits on another thread while act runs on this one.
    EWake WaitWhile(bool forRoom, const std::function<void()>& act) {
        // Starts as kTimeout, which no caller expects from this unlimited wait, so a result that
        // was never written fails the check.
        EWake result = EWake::kTimeout;
        std::thread worker([&] { result = wait_.Wait(forRoom, kInfinite); });
        act();
        worker.join();
        return result;
    }

    CManualResetEvent stop_{false};
    CManualResetEvent connected_{false};
    CManualResetEvent room_{false};
    // Declared after the three events because members are built in this order and it takes them as
    // arguments.
    CWorkerWait wait_{stop_, connected_, room_, select_};
};

TEST_F(WorkerWaitTest, WithoutAConnectionItWaitsForTheConnectedOrTheStopEvent) {
    EXPECT_EQ(wait_.Wait(false, 0), EWake::kTimeout);
    EXPECT_FALSE(wait_.Serving());
    PeerSend("unread");
    EXPECT_EQ(wait_.Wait(false, 20), EWake::kTimeout)
        << "no socket is watched without a connection";
    // Set before or during the wait, the connection ends it; a wait that starts
    // after the set finds no source associated yet.
    const EWake woken = WaitWhile(false, [&] { connected_.Set(); });
    EXPECT_TRUE(woken == EWake::kConnected || woken == EWake::kConnectionGone)
        << static_cast<int>(woken);
    // connected_ is still set and no source is associated, so the answer no longer depends on
    // timing.
    EXPECT_EQ(wait_.Wait(false, 0), EWake::kConnectionGone);
    // Without this reset the next wait could end with kConnectionGone before the stop is set.
    connected_.Reset();
    EXPECT_EQ(WaitWhile(false, [&] { stop_.Set(); }), EWake::kStop);
}

TEST_F(WorkerWaitTest, AWaitForRoomLeavesTheBytesAndEndsWhenRoomIsMade) {
    Serve();
    EXPECT_TRUE(wait_.Serving());
    PeerSend("waits in the socket");
    EXPECT_EQ(wait_.Wait(true, 20), EWake::kTimeout);
    EXPECT_EQ(WaitWhile(true, [&] { room_.Set(); }), EWake::kRoom);
    // The same unread bytes end this wait because it is not for room. room_ is still set, but
    // plays no part here.
    EXPECT_EQ(wait_.Wait(false, kInfinite), EWake::kNetworkEvents);
    EXPECT_EQ(select_.EnumNetworkEvents(), 0u);
    EXPECT_EQ(select_.m_networkEvents.events, kNetworkRead);
}

TEST_F(WorkerWaitTest, TheStopAndTheEndOfTheConnectionEndEveryWaitAtOnce) {
    for (bool forRoom : {false, true}) {
        SCOPED_TRACE(forRoom ? "waiting for room" : "waiting for the socket");
        // On the second round this associates the same connection afresh, which makes its connect
        // event pending again.
        Serve();
        EXPECT_EQ(WaitWhile(forRoom, [&] { select_.CloseEvent(); }), EWake::kConnectionGone);
        // Closing the source left the socket open, so a new association brings the wait back to
        // life, starting with a connect event.
        select_.AssociateEvent(client_, kAllEvents);
        EXPECT_EQ(wait_.Wait(forRoom, kInfinite), EWake::kNetworkEvents);
        // Takes the connect event, so that the next wait has nothing ready until the stop is set.
        select_.EnumNetworkEvents();
        EXPECT_EQ(WaitWhile(forRoom, [&] { stop_.Set(); }), EWake::kStop);
        EXPECT_EQ(wait_.Wait(forRoom, kInfinite), EWake::kStop)
            << "the stop wins over what else is ready";
        EXPECT_FALSE(wait_.Serving());
        // The event stays set until reset, and would otherwise end the first wait of the next
        // round.
        stop_.Reset();
    }
}

// The worker's look at an emptied socket between receives: what a receive
// would find, taking nothing and never waiting.
TEST_F(WorkerWaitTest, SocketReadableTellsWhetherAReceiveWouldFindSomething) {
    // What the peer does takes time to arrive even on loopback, and SocketReadable never waits.
    // This waits up to 5000 ms on the socket itself, without using up events of the source.
    const auto arrived = [this] {
        bool ready = false;
        return WaitSocketReadable(client_, 5000, &ready) == 0 && ready;
    };
    EXPECT_FALSE(wait_.SocketReadable()) << "no connection";
    Serve();
    EXPECT_FALSE(wait_.SocketReadable()) << "an empty socket";
    PeerSend("abc");
    ASSERT_TRUE(arrived());
    EXPECT_TRUE(wait_.SocketReadable());
    EXPECT_TRUE(wait_.SocketReadable()) << "looking takes nothing";
    EXPECT_EQ(ReceiveAll(3), "abc");
    EXPECT_FALSE(wait_.SocketReadable());

    close(peer_);
    peer_ = -1;
    ASSERT_TRUE(arrived());
    EXPECT_TRUE(wait_.SocketReadable()) << "the end of the stream is for a receive to find";
    // The fetch takes the close event. From then on SocketReadable answers false, although a
    // receive on the socket would still find the end of the stream.
    EXPECT_EQ(select_.EnumNetworkEvents(), 0u);
    EXPECT_EQ(select_.m_networkEvents.events, kNetworkClose);
    EXPECT_FALSE(wait_.SocketReadable()) << "the close was reported";
    // A fresh association drops the state of the reported close, so the false below comes from
    // closing the source.
    select_.AssociateEvent(client_, kAllEvents);
    select_.CloseEvent();
    EXPECT_FALSE(wait_.SocketReadable()) << "the connection is gone";
}

}  // namespace
