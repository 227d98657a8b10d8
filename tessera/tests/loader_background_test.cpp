// The background loader on real loose files: order, null data, buffers kept
// by callbacks, and a worker that ends and starts again without losing a request.

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <tessera/io.h>
#include <tessera/pack.h>

#include "pack/thread_file.h"
#include "tests/loader_test_clock.h"
#include "tests/zip_test_archive.h"

namespace {

using namespace loadertest;
using namespace ziptest;

// Requests go to the background loader, and the tests compare what its callback receives with what
// the disk holds. Record turns each callback into an SServed entry in g_served, and g_servedLock
// guards that list because the worker appends while the test thread looks on. A test posts, polls
// ServedCount through WaitFor, and only then takes the lock to read the entries; holding it during
// the wait would block Record. LoaderTest empties the list before each test and releases kept
// buffers afterwards.
struct SServed {
    std::string path;
    std::string data;  // the bytes, when there were some
    bool hadData;
    IBuffer* kept;
};

std::mutex g_servedLock;
std::vector<SServed> g_served;

void Record(const char* path, void* parameter, IBuffer* data) {
    // hadData separates two cases that both leave data as "": an empty file arrives as a buffer of
    // length 0, while a missing file arrives as null.
    SServed served{path, "", data != nullptr, nullptr};
    if (data != nullptr) {
        served.data.assign(reinterpret_cast<const char*>(data->GetData()),
                           static_cast<size_t>(data->GetLength()));
        // Only whether the pointer is null matters; it is never dereferenced. The reference added
        // here belongs to the entry in g_served, and TearDown gives it back.
        if (parameter != nullptr) {  // asked to keep the buffer
            data->AddRef();
            served.kept = data;
        }
    }
    // The entry is complete before it is pushed, so a test that sees the count rise can rely on
    // every field of it.
    std::lock_guard<std::mutex> lock(g_servedLock);
    g_served.push_back(served);
}

// Takes the lock itself, and std::mutex is not recursive, so it must not be called by a thread
// that already holds g_servedLock.
size_t ServedCount() {
    std::lock_guard<std::mutex> lock(g_servedLock);
    return g_served.size();
}

class LoaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_SetIORootPath(m_dir.Path().c_str());
        g_SetIOPathFile("");
        std::lock_guard<std::mutex> lock(g_servedLock);
        g_served.clear();
    }
    void TearDown() override {
        std::lock_guard<std::mutex> lock(g_servedLock);
        for (SServed& s : g_served) {
            if (s.kept != nullptr) s.kept->Release();
        }
        g_served.clear();
    }

    // Built with the fixture, before SetUp runs, so requests are posted with the test clock
    // already installed. Its 1 ms idle sleep keeps the waits below short.
    CTestClockScope m_clock;
    CTempDir m_dir;
};

TEST_F(LoaderTest, ServesRequestsInPostingOrderWithNullDataForNothingToRead) {
    WriteFile(m_dir / "a.txt", "alpha");
    WriteFile(m_dir / "sub/b.txt", "bravo bravo");
    WriteFile(m_dir / "empty.txt", "");
    g_IOPostLoadFileWorkInThread(nullptr, Record, nullptr);   // ignored
    g_IOPostLoadFileWorkInThread("a.txt", nullptr, nullptr);  // ignored
    const struct {
        const char* path;
        bool hadData;
        const char* data;
    } rows[] = {
        {"a.txt", true, "alpha"},   {"", false, ""},  // opens nothing
        {"missing.txt", false, ""}, {"sub\\b.txt", true, "bravo bravo"},
        {"empty.txt", true, ""},
    };
    for (const auto& row : rows) g_IOPostLoadFileWorkInThread(row.path, Record, nullptr);
    ASSERT_TRUE(WaitFor([] { return ServedCount() >= 5; }));
    std::lock_guard<std::mutex> lock(g_servedLock);
    // The two ignored posts must add nothing: seven posts in all, five entries here.
    ASSERT_EQ(g_served.size(), 5u);
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(g_served[i].path, rows[i].path) << "request " << i;
        EXPECT_EQ(g_served[i].hadData, rows[i].hadData) << rows[i].path;
        EXPECT_EQ(g_served[i].data, rows[i].data) << rows[i].path;
    }
}

TEST_F(LoaderTest, ACallbackThatTakesAReferenceKeepsAValidBuffer) {
    const std::string content = TextOf(100000, 'k');
    WriteFile(m_dir / "big.txt", content);
    int keep = 1;
    g_IOPostLoadFileWorkInThread("big.txt", Record, &keep);
    g_IOPostLoadFileWorkInThread("big.txt", Record, nullptr);  // released after the call
    // Waiting for both requests means the loader has already moved on to another load when the
    // first buffer is examined, so reused or freed memory would show up as wrong bytes.
    ASSERT_TRUE(WaitFor([] { return ServedCount() >= 2; }));
    std::lock_guard<std::mutex> lock(g_servedLock);
    ASSERT_NE(g_served[0].kept, nullptr);
    EXPECT_EQ(g_served[0].kept->GetLength(), static_cast<int>(content.size()));
    EXPECT_EQ(
        std::string(reinterpret_cast<const char*>(g_served[0].kept->GetData()), content.size()),
        content);
}

TEST_F(LoaderTest, AnIdleWorkerEndsWithoutAPackListAndNoPostIsStranded) {
    WriteFile(m_dir / "f.txt", "f");
    CThreadFile& loader = CThreadFile::Instance();
    g_IOPostLoadFileWorkInThread("f.txt", Record, nullptr);
    ASSERT_TRUE(WaitFor([] { return ServedCount() == 1; }));
    ASSERT_TRUE(WaitFor([&] { return !loader.IsRunning(); }));  // idle, no pack list: it ends

    // Posts from several threads while the worker keeps ending and starting:
    // every one is served, and never by two workers at once.
    constexpr int kThreads = 4;
    constexpr int kPostsEach = 25;
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t) {
        posters.emplace_back([t] {
            for (int i = 0; i < kPostsEach; ++i) {
                g_IOPostLoadFileWorkInThread("f.txt", Record, nullptr);
                // Each thread pauses after 5 of its 25 posts, at points shifted by t: thread 0 at
                // i = 0, 5, 10, thread 1 at i = 4, 9, 14. The gaps outlast the 1 ms idle sleep,
                // giving the worker chances to end between posts.
                if ((i + t) % 5 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(3));
            }
        });
    }
    for (std::thread& poster : posters) poster.join();
    // 1 + 4 * 25 = 101, the 1 being the request served before the threads started.
    ASSERT_TRUE(WaitFor([] { return ServedCount() == 1 + kThreads * kPostsEach; }))
        << ServedCount() << " served";
}

void Throw(const char*, void*, IBuffer*) { throw std::runtime_error("callback failed"); }

TEST_F(LoaderTest, AWorkerWhoseBodyThrowsLetsTheNextPostStartAnother) {
    WriteFile(m_dir / "f.txt", "f");
    CThreadFile& loader = CThreadFile::Instance();
    g_IOPostLoadFileWorkInThread("f.txt", Throw, nullptr);
    // Waits until the failed worker counts as stopped, so the next post has to start a new one
    // instead of being picked up by the old.
    ASSERT_TRUE(WaitFor([&] { return !loader.IsRunning(); }));
    g_IOPostLoadFileWorkInThread("f.txt", Record, nullptr);
    EXPECT_TRUE(WaitFor([] { return ServedCount() == 1; }));
}

std::atomic<bool> g_postedFromThrowingCallback{false};

// Posts the next request while the body still runs, then fails.
void PostThenThrow(const char*, void*, IBuffer*) {
    g_IOPostLoadFileWorkInThread("f.txt", Record, nullptr);
    // Set after the post and before the throw, so a test that reads true knows the second request
    // is already queued.
    g_postedFromThrowingCallback.store(true);
    throw std::runtime_error("callback failed");
}

TEST_F(LoaderTest, ARequestPostedWhileTheBodyThrowsIsStillServed) {
    WriteFile(m_dir / "f.txt", "f");
    g_IOPostLoadFileWorkInThread("f.txt", PostThenThrow, nullptr);
    ASSERT_TRUE(WaitFor([] { return g_postedFromThrowingCallback.load(); }));
    // No further post: the request queued during the failing call is served anyway.
    EXPECT_TRUE(WaitFor([] { return ServedCount() == 1; })) << ServedCount() << " served";
}

}  // namespace
