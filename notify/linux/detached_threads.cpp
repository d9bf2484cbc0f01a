/*
 * Runs each posted task on a new detached thread, so tasks may overlap and finish in any order.
 */
#include "notify/linux/detached_threads.h"

#include <thread>

namespace velk::notify {

void DetachedThreads::post(std::function<void()> task) { std::thread(std::move(task)).detach(); }

}  // namespace velk::notify
