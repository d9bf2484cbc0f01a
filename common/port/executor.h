#pragma once

#include <functional>

namespace velk {

// Runs tasks handed to it from any thread. Each implementation says on which thread, in
// what order and how many at once; none runs a task inside post() unless it says so.
class Executor {
public:
    virtual ~Executor() = default;
    // May be called from any thread.
    virtual void post(std::function<void()> task) = 0;
};

}  // namespace velk
