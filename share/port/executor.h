#pragma once

#include <functional>

namespace velk {

// Runs tasks in the order they were posted, on a thread of its own choosing.
class Executor {
public:
    virtual ~Executor() = default;
    // May be called from any thread.
    virtual void post(std::function<void()> task) = 0;
};

}  // namespace velk
