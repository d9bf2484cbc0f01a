#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "common/port/executor.h"

namespace velk {

// A fixed number of worker threads. Tasks start in the order they were posted and run
// concurrently. Destroying the pool runs every task still queued and joins the workers, so
// no task outlives what its owner destroys after it.
class ThreadPool final : public Executor {
public:
    explicit ThreadPool(std::size_t workers);
    ~ThreadPool() override;
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    // After shutdown() the task runs at once on the calling thread, so it still completes.
    void post(std::function<void()> task) override;
    // Runs what is queued, then joins the workers. Called by the destructor; idempotent.
    // Must not be called from one of the pool's own tasks.
    void shutdown();

private:
    void work();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

}  // namespace velk
