#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace velk::files {

// A small pool of worker threads for the provider's asynchronous tasks. Tasks start in
// the order they were submitted and run concurrently. Destroying the pool runs every task
// still queued and joins the workers, so no task outlives what its owner destroys after it.
class Executor {
public:
    explicit Executor(std::size_t workers);
    ~Executor();
    Executor(const Executor&) = delete;
    Executor& operator=(const Executor&) = delete;

    // After shutdown() the task runs at once on the calling thread, so it still completes.
    void submit(std::function<void()> task);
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

}  // namespace velk::files
