#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace velk::files {

// The progress object an operation returns to the JSON-lines host. Besides the two unit counts it
// tells a host when the operation's work has ended, so that the counts can be read as
// they finally stand.
class Progress {
public:
    // Empty: a progress without a total.
    explicit Progress(std::optional<std::int64_t> total) : total_(total) {}

    std::optional<std::int64_t> total() const;
    std::int64_t completed() const;
    void setCompleted(std::int64_t units);

    // Marks the operation's work as over and runs the waiting callbacks.
    void end();
    // Runs `then` once the work is over: at once when it already is.
    void whenEnded(std::function<void()> then);

private:
    mutable std::mutex mutex_;
    std::optional<std::int64_t> total_;
    std::int64_t completed_ = 0;
    bool ended_ = false;
    std::vector<std::function<void()>> waiting_;
};

}  // namespace velk::files
