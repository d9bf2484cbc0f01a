#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "common/port/executor.h"

namespace velk::share {

// The main thread's run loop: tasks posted from any thread run one by one on the thread
// that runs the loop.
class RunLoop final : public Executor {
public:
    void post(std::function<void()> task) override;

    // Runs tasks, waiting for new ones, until `finished` holds (checked before each task).
    void runUntil(const std::function<bool()>& finished);
    // Runs tasks until stop() is called.
    void run();
    // May be called from any thread, also from a task.
    void stop();

private:
    std::mutex mutex_;
    std::condition_variable posted_;
    std::deque<std::function<void()>> tasks_;
    bool stopped_ = false;
};

// One background thread that runs the tasks posted to it in order. Destruction lets the
// running task finish and drops the ones not yet started.
class SerialQueue final : public Executor {
public:
    SerialQueue();
    ~SerialQueue() override;
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    void post(std::function<void()> task) override;

private:
    void work(const std::stop_token& stop);

    std::mutex mutex_;
    std::condition_variable_any posted_;
    std::deque<std::function<void()>> tasks_;
    std::jthread thread_;
};

}  // namespace velk::share
