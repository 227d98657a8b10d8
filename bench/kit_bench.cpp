// What the worker pays per wake-up in the platform kit: a readiness wait and
// fetch with bytes pending, an idle wait that times out at once, an event
// wait on two handles, a zero-wait test of a clear event, and the scrambler over a full send body.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <vector>

#include "client/wire_format.h"
#include "kit/event.h"
#include "kit/event_select.h"
#include "kit/manual_reset_event.h"
#include "kit/socket_calls.h"

using namespace Wirekit::Win32;

namespace {

// A kit socket connected to a plain peer on 127.0.0.1, associated for
// read, connect and close, with the connect event already fetched.
struct Connection {
    Connection() {
        int listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listener, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
        listen(listener, 1);
        socklen_t len = sizeof sa;
        getsockname(listener, reinterpret_cast<sockaddr*>(&sa), &len);
        CreateStreamSocket(&client);
        SSocketAddressV4 address{};
        address.family = kAddressFamilyInet;
        address.port = sa.sin_port;
        address.address = InetAddr("127.0.0.1");
        ConnectSocket(client, address);
        peer = accept(listener, nullptr, nullptr);
        close(listener);
        select.AssociateEvent(client, kNetworkRead | kNetworkConnect | kNetworkClose);
        select.WaitForNetworkEvents(0);
        select.EnumNetworkEvents();
    }
    ~Connection() {
        select.CloseEvent();
        CloseSocket(client);
        close(peer);
    }
    SocketHandle client = kInvalidSocket;
    int peer = -1;
    CEventSelect select;
};

void BM_WaitAndFetchWithBytesPending(benchmark::State& state) {
    Connection c;
    CManualResetEvent stop(false);
    send(c.peer, "x", 1, 0);
    while (c.select.WaitForNetworkEvents(0) != kWaitObject0) {
    }
    for (auto _ : state) {
        c.select.ClearNetworkEvents();
        uint32_t r = c.select.WaitForNetworkEvents(1000, &stop);
        c.select.EnumNetworkEvents();
        benchmark::DoNotOptimize(r);
        benchmark::DoNotOptimize(c.select.m_networkEvents.events);
    }
}
BENCHMARK(BM_WaitAndFetchWithBytesPending);

void BM_IdleWaitTimesOutAtOnce(benchmark::State& state) {
    Connection c;
    CManualResetEvent stop(false);
    for (auto _ : state) benchmark::DoNotOptimize(c.select.WaitForNetworkEvents(0, &stop));
}
BENCHMARK(BM_IdleWaitTimesOutAtOnce);

void BM_WaitForTwoEventsOneSet(benchmark::State& state) {
    CManualResetEvent stop(false), connected(true);
    CEvent* handles[2] = {&stop, &connected};
    for (auto _ : state) benchmark::DoNotOptimize(WaitForMultipleEvents(handles, 2, kInfinite));
}
BENCHMARK(BM_WaitForTwoEventsOneSet);

void BM_EventTestOnClearEvent(benchmark::State& state) {
    CManualResetEvent stop(false);
    for (auto _ : state) benchmark::DoNotOptimize(stop.Wait(0));
}
BENCHMARK(BM_EventTestOnClearEvent);

void BM_ScrambleFullSendBody(benchmark::State& state) {
    std::vector<unsigned char> body(Wirekit::Wire::kMaxSendBody, 0x5A);
    for (auto _ : state) {
        Wirekit::ScrambleData(static_cast<uint32_t>(body.size()), body.data(), 0xA5C3E1F7u);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(body.size()));
}
BENCHMARK(BM_ScrambleFullSendBody);

}  // namespace

BENCHMARK_MAIN();
