/*
 * Keeps an operation's unit counts and its one-way ended flag under one mutex, and runs each
 * waiting callback once when the operation ends.
 */
#include "files/progress.h"

namespace velk::files {

std::optional<std::int64_t> Progress::total() const {
    std::lock_guard lock(mutex_);
    return total_;
}

std::int64_t Progress::completed() const {
    std::lock_guard lock(mutex_);
    return completed_;
}

void Progress::setCompleted(std::int64_t units) {
    std::lock_guard lock(mutex_);
    completed_ = units;
}

void Progress::end() {
    std::vector<std::function<void()>> waiting;
    {
        std::lock_guard lock(mutex_);
        if (ended_) return;
        ended_ = true;
        waiting.swap(waiting_);
    }
    // Run after the lock is released, so a callback may call completed() or whenEnded() without
    // deadlocking.
    for (auto& then : waiting) then();
}

void Progress::whenEnded(std::function<void()> then) {
    {
        std::lock_guard lock(mutex_);
        if (!ended_) {
            waiting_.push_back(std::move(then));
            return;
        }
    }
    then();
}

}  // namespace velk::files
