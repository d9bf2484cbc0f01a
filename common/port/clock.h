#pragma once

#include <chrono>

namespace velk {

// Wall-clock time, injectable so that freshness rules can be tested.
class Clock {
public:
    virtual ~Clock() = default;
    virtual std::chrono::system_clock::time_point now() const = 0;
};

}  // namespace velk
