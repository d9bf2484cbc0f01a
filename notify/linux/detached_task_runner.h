#pragma once

#include "notify/port/task_runner.h"

namespace velk::notify {

// Each task on a thread of its own that nobody waits for: the host ends the process once
// the notification is delivered, abandoning a task still running, as the platform does.
class DetachedTaskRunner final : public TaskRunner {
public:
    void start(std::function<void()> task) override;
};

}  // namespace velk::notify
