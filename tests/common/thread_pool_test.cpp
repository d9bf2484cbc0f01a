#include "common/thread_pool.h"

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

namespace velk {
namespace {

using namespace std::chrono_literals;

TEST(ThreadPool, RunsTasksSideBySide) {
    // Each task waits for the other: only two workers running at once finish them.
    ThreadPool pool(2);
    std::promise<void> first, second;
    std::atomic<int> met{0};
    pool.post([&] {
        first.set_value();
        if (second.get_future().wait_for(30s) == std::future_status::ready) ++met;
    });
    pool.post([&] {
        second.set_value();
        if (first.get_future().wait_for(30s) == std::future_status::ready) ++met;
    });
    pool.shutdown();
    EXPECT_EQ(met, 2);
}

TEST(ThreadPool, ShutdownRunsWhatIsQueuedAndLaterTasksRunOnTheCaller) {
    std::atomic<int> ran{0};
    ThreadPool pool(1);
    std::promise<void> release;
    auto released = release.get_future().share();
    pool.post([released] { released.wait(); });
    for (int i = 0; i < 5; ++i) pool.post([&] { ++ran; });
    std::thread closer([&] { pool.shutdown(); });
    // The queued tasks are still waiting behind the first one when the pool is shut down.
    std::this_thread::sleep_for(50ms);
    release.set_value();
    closer.join();
    EXPECT_EQ(ran, 5);

    std::thread::id ranOn;
    pool.post([&] { ranOn = std::this_thread::get_id(); });
    EXPECT_EQ(ranOn, std::this_thread::get_id());
}

}  // namespace
}  // namespace velk
