#include "pack/thread_file.h"

#include <new>
#include <utility>

#include <tessera/io.h>

#include "io/exception_guard.h"
#include "pack/loader_clock.h"
#include "pack/pack_list.h"

namespace {

// An idle worker polls once a second.
constexpr uint32_t kIdlePollMs = 1000;

}  // namespace

CThreadFile& CThreadFile::Instance() {
    // Never destroyed: a worker may still be sleeping when the process exits,
    // and must not wake to a destroyed queue. Requests left queued are dropped
    // with the process, without their callbacks.
    static CThreadFile* loader = new CThreadFile();
    return *loader;
}

void CThreadFile::Post(SLoadRequest request) {
    bool needStart = false;
    {
        std::lock_guard<std::mutex> lock(m_queueLock);
        m_queue.push_back(std::move(request));
        // Read under the queue lock: a worker that has not yet decided to end
        // will find this request; one that has decided has cleared the flag.
        needStart = !IsRunning();
    }
    // A failed start leaves the request queued for the worker a later post starts.
    if (needStart) Start();
}

uint32_t CThreadFile::IdlePolls() const { return m_idlePolls.load(std::memory_order_acquire); }

CThreadFile::ETake CThreadFile::TakeRequest(SLoadRequest* request, bool mayEnd) {
    std::lock_guard<std::mutex> lock(m_queueLock);
    if (!m_queue.empty()) {
        *request = std::move(m_queue.front());
        m_queue.pop_front();
        return ETake::kRequest;
    }
    if (!mayEnd) return ETake::kIdle;
    MarkEnding();
    return ETake::kEnd;
}

void CThreadFile::Serve(SLoadRequest* request) {
    // Released after the call, also when the callback throws; a callback that
    // keeps the buffer has taken its own reference.
    struct SDataRelease {
        IBuffer* data;
        ~SDataRelease() {
            if (data != nullptr) data->Release();
        }
    } data{request->path.empty()
               ? nullptr
               : g_LoadDataFromFile(request->path.c_str(), nullptr, 0, 0, nullptr, 0)};
    if (request->callback != nullptr) {
        request->callback(request->path.c_str(), request->parameter, data.data);
    }
}

void CThreadFile::OnException() {
    bool pending = false;
    {
        std::lock_guard<std::mutex> lock(m_queueLock);
        pending = !m_queue.empty();
    }
    if (pending) Start();
}

void CThreadFile::Run() {
    SLoadRequest request;
    for (;;) {
        if (TakeRequest(&request, false) == ETake::kRequest) {
            Serve(&request);
            continue;
        }
        LoaderClock().SleepMs(kIdlePollMs);
        const bool keepsPackList = PackListIdlePoll(LoaderClock().NowMs());
        m_idlePolls.fetch_add(1, std::memory_order_acq_rel);
        if (keepsPackList) continue;
        if (TakeRequest(&request, true) == ETake::kEnd) return;
        Serve(&request);
    }
}

extern "C" TESSERA_API void g_IOPostLoadFileWorkInThread(const char* path,
                                                         LoadFileCallback callback,
                                                         void* parameter) {
    NoThrow([&] {
        if (path == nullptr || callback == nullptr) return;
        try {
            CThreadFile::Instance().Post(SLoadRequest{path, parameter, callback});
        } catch (const std::bad_alloc&) {
            // The copy of the path could not be made: nothing was queued.
        }
    });
}
