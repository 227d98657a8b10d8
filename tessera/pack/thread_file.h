#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

#include <tessera/pack.h>

#include "pack/tess_thread.h"

// One queued load.
struct SLoadRequest {
    std::string path;  // a copy of the caller's game path; empty: load nothing
    void* parameter;
    LoadFileCallback callback;
};

// The background loader: serves queued loads in posting order, one at a time,
// and while idle keeps the pack cache purged. It ends when the queue is empty
// and no pack list exists; the next post starts it again.
class CThreadFile final : public CTessThread {
public:
    // The library's one loader.
    static CThreadFile& Instance();

    // Queues the request and makes sure a worker will serve it. Thread-safe.
    void Post(SLoadRequest request);

    // Idle polls the loader has made so far (for tests that wait on it).
    uint32_t IdlePolls() const;

protected:
    void Run() override;
    // Requests posted while a failing body still ran found it running and
    // started nothing: a new worker is started for them here.
    void OnException() override;

private:
    CThreadFile() = default;

    // Takes the first request (kRequest). With none: kIdle, or, when mayEnd,
    // marks the worker as ending under the same lock and gives kEnd.
    enum class ETake { kRequest, kIdle, kEnd };
    ETake TakeRequest(SLoadRequest* request, bool mayEnd);
    static void Serve(SLoadRequest* request);

    std::mutex m_queueLock;
    std::deque<SLoadRequest> m_queue;
    std::atomic<uint32_t> m_idlePolls{0};
};
