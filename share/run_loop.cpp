/*
 * Two queues that run posted tasks in order: RunLoop on the thread that calls it, SerialQueue on a
 * thread of its own. Both take a task out under the mutex and run it after unlocking, so a task
 * may itself post more.
 */
#include "share/run_loop.h"

namespace velk::share {

void RunLoop::post(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
    }
    posted_.notify_one();
}

void RunLoop::runUntil(const std::function<bool()>& finished) {
    while (!finished()) {
        std::function<void()> task;
        {
            std::unique_lock lock(mutex_);
            posted_.wait(lock, [&] { return !tasks_.empty() || stopped_; });
            // Stopping alone does not end the wait's loop: tasks already queued still run here
            // unless `finished` turns true first, as it does in run().
            if (tasks_.empty()) return;
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        task();
    }
}

void RunLoop::run() {
    runUntil([this] {
        std::lock_guard lock(mutex_);
        return stopped_;
    });
}

void RunLoop::stop() {
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
    }
    posted_.notify_all();
}

SerialQueue::SerialQueue() : thread_([this](const std::stop_token& stop) { work(stop); }) {}

SerialQueue::~SerialQueue() {
    thread_.request_stop();
    posted_.notify_all();
}

void SerialQueue::post(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
    }
    posted_.notify_one();
}

void SerialQueue::work(const std::stop_token& stop) {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(mutex_);
            posted_.wait(lock, stop, [&] { return !tasks_.empty(); });
            // Checked before taking a task, so those still queued at destruction are dropped.
            if (stop.stop_requested()) return;
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        task();
    }
}

}  // namespace velk::share
