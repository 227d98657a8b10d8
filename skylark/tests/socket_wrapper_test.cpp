// The socket wrapper and the kit's exceptions and error texts.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "kit/debug_trace.h"
#include "kit/error_text.h"
#include "kit/socket.h"
#include "kit/socket_errors.h"

using namespace Wirekit::Win32;

namespace {

// Checks the socket layer from the bottom up: error numbers and their texts, the exceptions that
// carry them, address conversion, and then real loopback connections. The connection tests share a
// fixture that binds a port but does not listen, so each test chooses whether a connect is refused
// or accepted. They follow a handle through its owners, from a wrapper to a bare number and back,
// and look at the other end to see how it was closed. Failures arrive as exceptions from the
// wrapper and as returned error numbers from the free functions.
TEST(ErrorText, SocketNumbersGiveTheSystemTexts) {
    struct Case {
        uint32_t code;
        const char* text;
    } cases[] = {
        {kErrorConnAborted, "Software caused connection abort"},
        {kErrorConnReset, "Connection reset by peer"},
        {kErrorNotSocket, "Socket operation on non-socket"},
        {kErrorWouldBlock, "Resource temporarily unavailable"},
        {kErrorDisconnected, "Broken pipe"},
        {kErrorIoPending, "Operation now in progress"},
        {kErrorConnRefused, "Connection refused"},
        {ENOMEM, "Cannot allocate memory"},  // plain errno values pass through
        {0x7FFF1234u, "Invalid argument"},   // unknown: the lookup's own failure
        {0xFFFFFFF0u, "Invalid argument"},
    };
    for (const Case& c : cases) EXPECT_EQ(GetErrorText(c.code), c.text) << "code " << c.code;
}

// A translated number is at least 10000, which sets it apart from the plain errno values, yet it
// must lead back to the text strerror gives for the original errno. Zero stays zero, so success
// survives the translation.
TEST(ErrorText, EveryErrnoOfASocketCallMapsToANumberWithTheSameText) {
    for (int err : {EWOULDBLOCK, ENOTSOCK, ECONNABORTED, ECONNRESET, EPIPE, ETIMEDOUT, ECONNREFUSED,
                    ENOTCONN, EADDRINUSE, EHOSTUNREACH}) {
        uint32_t code = SocketErrorFromErrno(err);
        EXPECT_GE(code, 10000u) << "errno " << err;
        EXPECT_EQ(GetErrorText(code), strerror(err)) << "errno " << err;
    }
    EXPECT_EQ(SocketErrorFromErrno(0), 0u);
}

TEST(Exceptions, HierarchyAndTexts) {
    try {
        throw CSocket::Exception("CSocket::Connect()", kErrorConnReset);
    } catch (const CWin32Exception& e) {
        EXPECT_EQ(e.GetWhere(), "CSocket::Connect()");
        EXPECT_EQ(e.GetMessage(), "Connection reset by peer");
    }
    // The inner handler must be passed over, since a plain CException is not a CWin32Exception.
    // The flag records a wrong catch, which the outer handler could not report because it would
    // not run.
    bool caughtAsWin32 = false;
    try {
        try {
            throw CException("here", "plain");
        } catch (const CWin32Exception&) {
            caughtAsWin32 = true;
        }
    } catch (const CException& e) {
        EXPECT_EQ(e.GetWhere() + " - " + e.GetMessage(), "here - plain");
    }
    EXPECT_FALSE(caughtAsWin32);
    DebugTrace("Exception: " + std::string("where - message"), 0);  // discarded, no effect
}

TEST(SocketWrapper, InvalidHandleRaisesNotASocket) {
    try {
        CSocket s(kInvalidSocket);
        // Reached only if the constructor returned. FAIL() leaves the test function, so the
        // handler below sees nothing but the constructor's own exception.
        FAIL() << "accepted the invalid handle";
    } catch (const CSocket::Exception& e) {
        EXPECT_EQ(e.GetWhere(), "CSocket::CSocket()");
        EXPECT_EQ(e.GetMessage(), GetErrorText(10038));
    }
}

TEST(SocketWrapper, AddressText) {
    // The result is already in network byte order, so it can go into a socket address without
    // another conversion.
    EXPECT_EQ(InetAddr("127.0.0.1"), htonl(INADDR_LOOPBACK));
    EXPECT_EQ(InetAddr("localhost"), kAddressNone) << "no name lookup";
    EXPECT_EQ(InetAddr(nullptr), kAddressNone);
    EXPECT_EQ(HostToNetwork16(0x1234), htons(0x1234));
}

// A listener on an ephemeral loopback port.
class Listener : public ::testing::Test {
protected:
    // Binds but leaves listen() to the tests, because one of them needs a port that refuses
    // connections. A fatal failure here still runs TearDown, which is why fd_ starts at -1 and is
    // tested there.
    void SetUp() override {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_GE(fd_, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The port in sa is still zero, so the system picks a free one; getsockname() then reads
        // back which.
        ASSERT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
        socklen_t len = sizeof sa;
        ASSERT_EQ(getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len), 0);
        address_ = SSocketAddressV4{};
        address_.family = kAddressFamilyInet;
        // Both fields hold network byte order, so the port is copied as it is.
        address_.port = sa.sin_port;
        address_.address = InetAddr("127.0.0.1");
    }
    void TearDown() override {
        if (fd_ >= 0) close(fd_);
    }
    // Returns a connected handle that the caller must close. The test has to call listen() first;
    // the system then completes the connection from the backlog, so connect and accept can run one
    // after the other on one thread.
    SocketHandle Connected() {
        SocketHandle s = kInvalidSocket;
        EXPECT_EQ(CreateStreamSocket(&s), 0u);
        CSocket wrapper(s);
        wrapper.Connect(address_);
        // Without Detach() the wrapper's destructor would close the handle just as it is returned.
        return wrapper.Detach();
    }
    int fd_ = -1;
    SSocketAddressV4 address_;
};

TEST_F(Listener, ConnectWithoutListeningRaisesRefused) {
    SocketHandle s = kInvalidSocket;
    ASSERT_EQ(CreateStreamSocket(&s), 0u);
    CSocket wrapper(s);
    try {
        wrapper.Connect(address_);  // bound, not listening: refused
        FAIL() << "connected";
    } catch (const CSocket::Exception& e) {
        EXPECT_EQ(e.GetWhere(), "CSocket::Connect()");
        EXPECT_EQ(e.GetMessage(), "Connection refused");
    }
}

TEST_F(Listener, DetachedSocketOutlivesTheWrapperAndAnOwnedOneIsResetOnDestruction) {
    ASSERT_EQ(listen(fd_, 2), 0);
    SocketHandle detached = Connected();  // the wrapper inside was destroyed after Detach
    int peerOfDetached = accept(fd_, nullptr, nullptr);
    ASSERT_GE(peerOfDetached, 0);
    const unsigned char ping[] = {'p', 'i', 'n', 'g'};
    uint32_t sent = 0;
    EXPECT_EQ(SendSocket(detached, ping, 4, &sent), 0u) << "still open after its wrapper died";
    EXPECT_EQ(sent, 4u);
    char got[4];
    // MSG_WAITALL keeps a short read from failing the check, and taking all four bytes leaves
    // nothing queued ahead of the reset that is looked for below.
    EXPECT_EQ(recv(peerOfDetached, got, 4, MSG_WAITALL), 4);

    {
        CSocket owner(detached);  // owned again: destruction closes abortively
    }
    // The old number is used on purpose. Nothing has opened a descriptor since the close, so it
    // cannot yet name another socket.
    EXPECT_EQ(SendSocket(detached, ping, 4, &sent), kErrorNotSocket) << "the handle is dead";
    char byte;
    // An orderly end would make recv() return 0; only a reset gives -1 with ECONNRESET.
    EXPECT_EQ(recv(peerOfDetached, &byte, 1, 0), -1) << "the peer sees a reset, not an orderly end";
    EXPECT_EQ(errno, ECONNRESET);
    close(peerOfDetached);
}

TEST_F(Listener, CloseKeepsTheHandleAndASecondCloseFails) {
    ASSERT_EQ(listen(fd_, 1), 0);
    // No accept is needed: the connection stays in the listener's backlog while its client end is
    // closed.
    CSocket s(Connected());
    SocketHandle h = s.Handle();
    s.Close();
    // Since Close() leaves the field alone, a valid looking Handle() says nothing about whether
    // the socket is still open.
    EXPECT_EQ(s.Handle(), h) << "the field keeps the old value";
    try {
        s.Close();
        FAIL() << "closed twice";
    } catch (const CSocket::Exception& e) {
        EXPECT_EQ(e.GetWhere(), "CSocket::Close()");
        EXPECT_EQ(e.GetMessage(), GetErrorText(kErrorNotSocket));
    }
    // The destructor's abortive close now fails quietly.
}

// A send of more than the connection can hold blocks until the peer reads and
// then goes on with exactly the bytes not yet sent; a close from another
// thread ends a blocked send at once instead of leaving its caller stuck.
TEST_F(Listener, BlockedSendResumesWithTheUnsentBytesOrEndsOnClose) {
    int small =
        4096;  // set before listen: the accepted peer inherits it, so its window stays small
    ASSERT_EQ(setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
    ASSERT_EQ(listen(fd_, 2), 0);
    std::vector<unsigned char> data(8u
                                    << 20);  // far more than the send buffer and the peer's window
    // The i * 7 part repeats every 256 bytes, so the shifted part adds one for each 8192 bytes:
    // byte 0 is 0 and byte 8192 is 1. A block that is skipped or sent twice therefore breaks the
    // comparison.
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<unsigned char>(i * 7 + (i >> 13));

    struct Row {
        const char* name;
        bool closeWhileBlocked;
    };
    const Row rows[] = {{"peer reads late", false}, {"closed while blocked", true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SocketHandle s = Connected();
        int peer = accept(fd_, nullptr, nullptr);
        ASSERT_GE(peer, 0);
        std::atomic<bool> done{false};
        // Plain variables are enough, because the sender writes them and this thread reads them
        // only after join(). The flag is atomic because it is polled while the sender runs.
        uint32_t result = 0, sent = 0;
        std::thread sender([&] {
            result = SendSocket(s, data.data(), static_cast<uint32_t>(data.size()), &sent);
            done = true;
        });
        // The first bytes reach the peer: the send is under way and soon blocked.
        pollfd readable{peer, POLLIN, 0};
        EXPECT_EQ(poll(&readable, 1, 15000), 1);

        std::vector<unsigned char> got;
        if (row.closeWhileBlocked) {
            EXPECT_EQ(CloseSocket(s), 0u);
        } else {
            unsigned char chunk[65536];
            while (got.size() < data.size()) {
                ssize_t n = recv(peer, chunk, sizeof chunk, 0);
                // An end or an error stops the reading, so a broken connection ends in a failed
                // comparison and not in an endless loop.
                if (n <= 0) break;
                got.insert(got.end(), chunk, chunk + n);
            }
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        // A bounded wait comes before join(), so a send that never returns is reported as a
        // failure before the peer is closed to free it.
        while (!done && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_TRUE(done) << "the send is still blocked";
        close(peer);  // a send still blocked ends on the peer's reset
        sender.join();
        if (row.closeWhileBlocked) {
            EXPECT_EQ(result, kErrorInterrupted);
            // The count is filled in on failure too, and must show that only part of the data was
            // taken.
            EXPECT_LT(sent, data.size());
        } else {
            EXPECT_EQ(result, 0u);
            EXPECT_EQ(sent, data.size());
            EXPECT_TRUE(got == data)
                << "received " << got.size() << " of " << data.size() << " bytes, or not in order";
            // Only this row still owns an open handle; the other one closed it to break the send.
            EXPECT_EQ(CloseSocket(s), 0u);
        }
    }
}

}  // namespace
