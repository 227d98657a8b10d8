// The network client against a raw baseline in the same run: a plain blocking
// socket client that receives, splits frames and unscrambles them as fast as it
// can. Both talk to the same test server on 127.0.0.1.
//
//   frames/s   64-byte and 1-KB bodies streamed by the server, polled in a tight loop
//   round trip 64-byte body sent and echoed back (median, 99th percentile); also
//              with the server's threads on a core of their own
//   heap allocations per 10,000 received frames at steady state
//
// The goals, with the ratios to the baseline, are printed after the benchmarks.

#include <skylark/skylark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "goal_table.h"
#include "test_server.h"

// --- allocation counter: every malloc of the process, counted while armed ---

extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);
extern "C" void __libc_free(void*);

namespace {
std::atomic<bool> g_countAllocations{false};
std::atomic<long> g_allocations{0};
inline void CountAllocation() {
    if (g_countAllocations.load(std::memory_order_relaxed))
        g_allocations.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace

extern "C" void* malloc(size_t n) {
    CountAllocation();
    return __libc_malloc(n);
}
extern "C" void* calloc(size_t n, size_t m) {
    CountAllocation();
    return __libc_calloc(n, m);
}
extern "C" void* realloc(void* p, size_t n) {
    CountAllocation();
    return __libc_realloc(p, n);
}
extern "C" void free(void* p) { __libc_free(p); }

void* operator new(size_t n) {
    void* p = malloc(n ? n : 1);
    if (!p) throw std::bad_alloc();
    return p;
}
void* operator new[](size_t n) { return operator new(n); }
void operator delete(void* p) noexcept { free(p); }
void operator delete[](void* p) noexcept { free(p); }
void operator delete(void* p, size_t) noexcept { free(p); }
void operator delete[](void* p, size_t) noexcept { free(p); }

namespace {

using skylark_test::Bytes;
using skylark_test::KeyMessage;
using skylark_test::Peer;
using skylark_test::TestServer;

using Clock = std::chrono::steady_clock;

std::map<std::string, double> g_results;  // summary figures, by name

// --- the raw baseline: blocking socket, one big receive buffer, in-place unscramble ---

class RawClient {
public:
    explicit RawClient(uint16_t port) : m_buffer(65536) {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (m_fd < 0 || ::connect(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
            throw std::runtime_error("raw client: connect");
        const int one = 1;
        ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        unsigned char message[skylark_test::kKeyMessageBytes];
        size_t got = 0;
        while (got < sizeof message) {
            const ssize_t n = ::recv(m_fd, message + got, sizeof message - got, 0);
            if (n <= 0) throw std::runtime_error("raw client: key message");
            got += static_cast<size_t>(n);
        }
        auto le32 = [&](size_t at) {
            return static_cast<uint32_t>(message[at] | (message[at + 1] << 8) |
                                         (message[at + 2] << 16) |
                                         (static_cast<uint32_t>(message[at + 3]) << 24));
        };
        m_receiveKey = ~le32(10);
        m_sendKey = ~le32(14);
    }
    ~RawClient() { Close(); }

    // The next body (unscrambled in place), or null when the connection ended.
    const unsigned char* Next(uint32_t* size) {
        for (;;) {
            const size_t left = m_end - m_begin;
            if (left >= 2) {
                const size_t total = m_buffer[m_begin] | (m_buffer[m_begin + 1] << 8);
                if (total >= 2 && left >= total) {
                    unsigned char* body = &m_buffer[m_begin + 2];
                    skylark_test::Scramble(body, total - 2, m_receiveKey);
                    m_begin += total;
                    *size = static_cast<uint32_t>(total - 2);
                    return body;
                }
            }
            if (m_begin > 0) {
                std::memmove(m_buffer.data(), m_buffer.data() + m_begin, left);
                m_begin = 0;
                m_end = left;
            }
            const ssize_t n = ::recv(m_fd, m_buffer.data() + m_end, m_buffer.size() - m_end, 0);
            if (n <= 0) return nullptr;
            m_end += static_cast<size_t>(n);
        }
    }

    void Send(const unsigned char* body, uint32_t size) {
        unsigned char frame[8192];
        const uint32_t total = size + 2;
        frame[0] = static_cast<unsigned char>(total);
        frame[1] = static_cast<unsigned char>(total >> 8);
        std::memcpy(frame + 2, body, size);
        skylark_test::Scramble(frame + 2, size, m_sendKey);
        ::send(m_fd, frame, total, MSG_NOSIGNAL);
    }

    // Abortive, like the library's close: a server blocked sending to us gets a reset.
    void Close() {
        if (m_fd < 0) return;
        const linger abort{1, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd = -1;
    std::vector<unsigned char> m_buffer;
    size_t m_begin = 0, m_end = 0;
    uint32_t m_receiveKey = 0, m_sendKey = 0;
};

// --- the library's client through its public interface ---

class LibClient {
public:
    explicit LibClient(uint16_t port, uint32_t bufferSize = 0) {
        m_client = CreateClientInterface(bufferSize);
        if (!m_client) throw std::runtime_error("CreateClientInterface");
        const char* host = "127.0.0.1";
        if (m_client->ConnectTo(&host, port, 0) != S_OK) throw std::runtime_error("ConnectTo");
    }
    ~LibClient() {
        m_client->Cleanup();
        m_client->Release();
    }
    const unsigned char* Next(uint32_t* size) {
        for (;;) {
            const unsigned char* body = m_client->GetPackage(size);
            if (*size != 0) return body;
        }
    }
    void Send(const unsigned char* body, uint32_t size) { m_client->SendPackage(body, &size); }
    void Close() { m_client->Shutdown(); }

private:
    IClientLib* m_client = nullptr;
};

// A server that streams one frame over and over until the client goes away.
class Stream {
public:
    explicit Stream(size_t bodySize) : m_body(skylark_test::PatternBody(bodySize, 7)) {
        const Bytes frame = skylark_test::MakeFrame(m_body, KeyMessage().ServerSendKey());
        for (size_t i = 0; i < 256; ++i) m_chunk.insert(m_chunk.end(), frame.begin(), frame.end());
    }
    uint16_t Port() const { return m_server.Port(); }
    const Bytes& Body() const { return m_body; }
    void Start() {
        m_peer = m_server.WaitForPeer(0);
        if (!m_peer) throw std::runtime_error("no peer");
        m_sender = std::thread([this] {
            while (!m_stop.load(std::memory_order_relaxed) && m_peer->Send(m_chunk)) {
            }
        });
    }
    // Call after the client has closed, so a sender blocked in send() returns.
    void Stop() {
        m_stop = true;
        if (m_sender.joinable()) m_sender.join();
    }

private:
    TestServer m_server;
    Bytes m_body;
    Bytes m_chunk;
    Peer* m_peer = nullptr;
    std::atomic<bool> m_stop{false};
    std::thread m_sender;
};

template <typename Client, typename... ClientArgs>
void Throughput(benchmark::State& state, const char* name, size_t bodySize, ClientArgs... args) {
    Stream stream(bodySize);
    Client client(stream.Port(), args...);
    stream.Start();
    uint32_t size = 0;
    bool intact = true;
    for (int i = 0; i < 1000; ++i) client.Next(&size);  // warm up
    long frames = 0;
    const auto start = Clock::now();
    for (auto _ : state) {
        const unsigned char* body = client.Next(&size);
        if (size != bodySize || body[bodySize - 1] != stream.Body()[bodySize - 1]) intact = false;
        ++frames;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    client.Close();
    stream.Stop();
    if (!intact) state.SkipWithError("received a damaged body");
    state.SetItemsProcessed(frames);
    g_results[name] = frames / seconds;
}

// Keeps the calling thread on cpus while it lives, then gives it back its own set.
class Affinity {
public:
    explicit Affinity(const cpu_set_t& cpus) {
        m_saved = pthread_getaffinity_np(pthread_self(), sizeof m_old, &m_old) == 0;
        Set(cpus);
    }
    ~Affinity() {
        if (m_saved) pthread_setaffinity_np(pthread_self(), sizeof m_old, &m_old);
    }
    static bool Set(const cpu_set_t& cpus) {
        return pthread_setaffinity_np(pthread_self(), sizeof cpus, &cpus) == 0;
    }

private:
    cpu_set_t m_old;
    bool m_saved = false;
};

// Where the echo server's threads run. Shared: wherever the scheduler puts
// them, so a blocking client's core can be lent to the server while the
// client sleeps on it (and only then). OwnCore: the server keeps one core to
// itself and the client's threads the others, as with a server on another
// machine, which no client can lend its core to.
enum class EServerCore { kShared, kOwnCore };

template <typename Client>
void RoundTrip(benchmark::State& state, const char* name,
               EServerCore serverCore = EServerCore::kShared) {
    cpu_set_t all;
    CPU_ZERO(&all);
    if (pthread_getaffinity_np(pthread_self(), sizeof all, &all) != 0 || CPU_COUNT(&all) < 2) {
        if (serverCore == EServerCore::kOwnCore) {
            state.SkipWithError("needs two cores");
            return;
        }
    }
    int serverCpu = -1;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &all)) serverCpu = cpu;
    cpu_set_t serverSet, clientSet = all;
    CPU_ZERO(&serverSet);
    CPU_SET(serverCpu, &serverSet);
    CPU_CLR(serverCpu, &clientSet);
    const bool ownCore = serverCore == EServerCore::kOwnCore;
    // The server's threads are started on its core, the client's (and the
    // worker it starts) on the rest; threads keep the set they start with.
    Affinity restore(ownCore ? serverSet : all);
    TestServer server(KeyMessage(), /*echo=*/true);
    if (ownCore) Affinity::Set(clientSet);
    Client client(server.Port());
    const Bytes body = skylark_test::PatternBody(64, 3);
    std::vector<double> micros;
    micros.reserve(20000);
    uint32_t size = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        client.Send(body.data(), static_cast<uint32_t>(body.size()));
        const unsigned char* echoed = client.Next(&size);
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        if (size != body.size() || std::memcmp(echoed, body.data(), size) != 0) {
            state.SkipWithError("echo differs");
            break;
        }
    }
    client.Close();
    if (micros.empty()) return;
    std::sort(micros.begin(), micros.end());
    const double median = micros[micros.size() / 2];
    const double p99 = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
    state.counters["median_us"] = median;
    state.counters["p99_us"] = p99;
    g_results[std::string(name) + " median"] = median;
    g_results[std::string(name) + " p99"] = p99;
}

template <typename Client, typename... ClientArgs>
void Allocations(benchmark::State& state, const char* name, ClientArgs... args) {
    constexpr long kFrames = 10000;
    Stream stream(64);
    Client client(stream.Port(), args...);
    stream.Start();
    uint32_t size = 0;
    for (int i = 0; i < 20000; ++i) client.Next(&size);  // reach steady state
    long counted = 0;
    for (auto _ : state) {
        g_allocations = 0;
        g_countAllocations = true;
        for (long i = 0; i < kFrames; ++i) client.Next(&size);
        g_countAllocations = false;
        counted = g_allocations.load();
    }
    client.Close();
    stream.Stop();
    state.counters["allocs_per_10k_frames"] = static_cast<double>(counted);
    g_results[name] = static_cast<double>(counted);
}

constexpr uint32_t kLargeBuffer =
    65536;  // a game that expects bursts picks a larger receive buffer

void BM_Baseline_Frames64(benchmark::State& s) {
    Throughput<RawClient>(s, "baseline frames/s 64", 64);
}
void BM_Client_Frames64(benchmark::State& s) { Throughput<LibClient>(s, "client frames/s 64", 64); }
void BM_Client_Frames64_Buffer64K(benchmark::State& s) {
    Throughput<LibClient>(s, "client64K frames/s 64", 64, kLargeBuffer);
}
void BM_Baseline_Frames1K(benchmark::State& s) {
    Throughput<RawClient>(s, "baseline frames/s 1K", 1024);
}
void BM_Client_Frames1K(benchmark::State& s) {
    Throughput<LibClient>(s, "client frames/s 1K", 1024);
}
void BM_Client_Frames1K_Buffer64K(benchmark::State& s) {
    Throughput<LibClient>(s, "client64K frames/s 1K", 1024, kLargeBuffer);
}
void BM_Baseline_RoundTrip64(benchmark::State& s) {
    RoundTrip<RawClient>(s, "baseline round trip us");
}
void BM_Client_RoundTrip64(benchmark::State& s) { RoundTrip<LibClient>(s, "client round trip us"); }
void BM_Baseline_RoundTrip64_ServerOwnCore(benchmark::State& s) {
    RoundTrip<RawClient>(s, "baseline own-core round trip us", EServerCore::kOwnCore);
}
void BM_Client_RoundTrip64_ServerOwnCore(benchmark::State& s) {
    RoundTrip<LibClient>(s, "client own-core round trip us", EServerCore::kOwnCore);
}
void BM_Baseline_Allocations(benchmark::State& s) {
    Allocations<RawClient>(s, "baseline allocations/10k");
}
void BM_Client_Allocations(benchmark::State& s) {
    Allocations<LibClient>(s, "client allocations/10k");
}
void BM_Client_Allocations_Buffer64K(benchmark::State& s) {
    Allocations<LibClient>(s, "client64K allocations/10k", kLargeBuffer);
}

BENCHMARK(BM_Baseline_Frames64)->MinTime(1.0)->UseRealTime();
BENCHMARK(BM_Client_Frames64)->MinTime(1.0)->UseRealTime();
BENCHMARK(BM_Client_Frames64_Buffer64K)->MinTime(1.0)->UseRealTime();
BENCHMARK(BM_Baseline_Frames1K)->MinTime(1.0)->UseRealTime();
BENCHMARK(BM_Client_Frames1K)->MinTime(1.0)->UseRealTime();
BENCHMARK(BM_Client_Frames1K_Buffer64K)->MinTime(1.0)->UseRealTime();
BENCHMARK(BM_Baseline_RoundTrip64)->Iterations(5000)->UseRealTime();
BENCHMARK(BM_Client_RoundTrip64)->Iterations(5000)->UseRealTime();
BENCHMARK(BM_Baseline_RoundTrip64_ServerOwnCore)->Iterations(5000)->UseRealTime();
BENCHMARK(BM_Client_RoundTrip64_ServerOwnCore)->Iterations(5000)->UseRealTime();
BENCHMARK(BM_Baseline_Allocations)->Iterations(1)->UseRealTime();
BENCHMARK(BM_Client_Allocations)->Iterations(1)->UseRealTime();
BENCHMARK(BM_Client_Allocations_Buffer64K)->Iterations(1)->UseRealTime();

// The goals, each figure against the raw client of this run (frames/s and the
// round trip are real time: the client's work is split with its worker thread).
void PrintGoals() {
    auto get = [](const std::string& k) {
        auto it = g_results.find(k);
        return it == g_results.end() ? NAN : it->second;
    };
    GoalTable goals("skylark_bench: goals (each figure against the raw client of this run)");
    const struct {
        const char* size;  // as the results are named
        const char* body;
        double goal;
    } kFrames[] = {{"64", "64-byte", 0.5}, {"1K", "1-KB", 0.8}};
    for (const auto& frames : kFrames) {
        const std::string size = frames.size;
        const std::string body = frames.body;
        const double base = get("baseline frames/s " + size);
        const double ours = get("client frames/s " + size);
        const double large = get("client64K frames/s " + size);
        goals.AtLeast(body + " frames, 4096-byte buffer", "frames/s / raw client", ours / base,
                      frames.goal,
                      GoalTable::Text("%.2f M against %.2f M frames/s", ours / 1e6, base / 1e6));
        goals.Info(body + " frames, 65536-byte buffer", "frames/s / raw client", large / base,
                   GoalTable::Text("%.2f M frames/s", large / 1e6));
    }
    const double bm = get("baseline round trip us median"), cm = get("client round trip us median");
    goals.AtMost("64-byte round trip", "median / raw client's", cm / bm, 1.2,
                 GoalTable::Text("%.1f us against %.1f us", cm, bm));
    goals.Info("64-byte round trip", "99th percentile / raw client's",
               get("client round trip us p99") / get("baseline round trip us p99"),
               GoalTable::Text("%.1f us against %.1f us", get("client round trip us p99"),
                               get("baseline round trip us p99")));
    const double bo = get("baseline own-core round trip us median");
    const double co = get("client own-core round trip us median");
    goals.Info("64-byte round trip, server on a core of its own", "median / raw client's", co / bo,
               GoalTable::Text("%.1f us against %.1f us", co, bo));
    goals.AtMost("64-byte frames, 4096-byte buffer", "allocations per 10,000 frames",
                 get("client allocations/10k"), 0,
                 GoalTable::Text("raw client %.0f", get("baseline allocations/10k")));
    goals.AtMost("64-byte frames, 65536-byte buffer", "allocations per 10,000 frames",
                 get("client64K allocations/10k"), 0, "");
    goals.Print();
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    PrintGoals();
    return 0;
}
