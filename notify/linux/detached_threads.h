#pragma once

#include "common/port/executor.h"

namespace velk::notify {

// Each task on a thread of its own that nobody waits for: the host ends the process once
// the notification is delivered, abandoning a task still running.
class DetachedThreads final : public Executor {
public:
    void post(std::function<void()> task) override;
};

}  // namespace velk::notify
