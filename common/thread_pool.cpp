/*
 * Hands posted tasks through one locked queue to worker threads, which sleep on wake_ until there
 * is a task or stopping_ is set.
 */
#include "common/thread_pool.h"

namespace velk {

ThreadPool::ThreadPool(std::size_t workers) {
    // Without a worker, tasks would stay queued and never run.
    if (workers == 0) workers = 1;
    workers_.reserve(workers);
    for (std::size_t i = 0; i < workers; ++i) workers_.emplace_back([this] { work(); });
}

ThreadPool::~ThreadPool() { shutdown(); }

void ThreadPool::post(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        if (!stopping_) {
            queue_.push_back(std::move(task));
            wake_.notify_one();
            return;
        }
    }
    // Runs outside the lock, so the task may itself call post().
    task();
}

void ThreadPool::shutdown() {
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        // A later call finds the list empty and has nothing to join.
        workers.swap(workers_);
    }
    wake_.notify_all();
    for (std::thread& worker : workers) worker.join();
}

void ThreadPool::work() {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            // Queued work is drained before the workers stop.
            if (queue_.empty()) return;
            task = std::move(queue_.front());
            queue_.pop_front();
        }
        // An exception leaving the task would end the process.
        task();
    }
}

}  // namespace velk
