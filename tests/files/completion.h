#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <tuple>

#include <gtest/gtest.h>

namespace velk::files::testing {

// Catches what one completion handler received; `wait()` blocks until it was called. The
// wait is bounded only so that a handler that is never called fails the test instead of
// hanging it.
template <typename... Args>
class Completion {
public:
    auto handler() {
        return [this](Args... args) {
            std::lock_guard lock(mutex_);
            ++calls_;
            values_.emplace(std::move(args)...);
            called_.notify_all();
        };
    }

    bool called() const {
        std::lock_guard lock(mutex_);
        return calls_ > 0;
    }

    const std::tuple<Args...>& wait() {
        std::unique_lock lock(mutex_);
        if (!called_.wait_for(lock, std::chrono::seconds(60), [this] { return calls_ > 0; }))
            ADD_FAILURE() << "the completion handler was never called";
        return values_.value();
    }

    int calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable called_;
    int calls_ = 0;
    std::optional<std::tuple<Args...>> values_;
};

}  // namespace velk::files::testing

#include <future>

#include "files/progress.h"

namespace velk::files::testing {

// Blocks until the operation behind `progress` has ended its work.
inline void waitUntilEnded(Progress& progress) {
    auto ended = std::make_shared<std::promise<void>>();
    auto future = ended->get_future();
    progress.whenEnded([ended] { ended->set_value(); });
    if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready)
        ADD_FAILURE() << "the operation never ended";
}

}  // namespace velk::files::testing
