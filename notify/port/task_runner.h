#pragma once

#include <functional>

namespace velk::notify {

// Starts work that runs beside the caller, as the platform's asynchronous tasks do.
class TaskRunner {
public:
    virtual ~TaskRunner() = default;
    // Returns without waiting for `task`.
    virtual void start(std::function<void()> task) = 0;
};

}  // namespace velk::notify
