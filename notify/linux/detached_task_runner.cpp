/*
 * Hands each task to a new thread and detaches it at once, so `start` returns without waiting.
 */
#include "notify/linux/detached_task_runner.h"

#include <thread>

namespace velk::notify {

void DetachedTaskRunner::start(std::function<void()> task) { std::thread(std::move(task)).detach(); }

}  // namespace velk::notify
