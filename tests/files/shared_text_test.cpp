#include "files/shared_text.h"

#include <gtest/gtest.h>

#include <sstream>
#include <thread>
#include <vector>

namespace velk::files {
namespace {

TEST(SharedText, CopiesOutliveTheOriginalAndCompareAsText) {
    std::vector<SharedText> copies;
    {
        const SharedText original(std::string(100, 'x') + std::string("\0y", 2) + std::string(3, 'z'));
        for (int i = 0; i < 3; ++i) copies.push_back(original);
        SharedText assigned;
        assigned = original;
        const SharedText& same = assigned;
        assigned = same;  // assigning a text to itself keeps it
        copies.push_back(std::move(assigned));
    }
    for (const SharedText& copy : copies) EXPECT_EQ(copy, std::string(100, 'x') + std::string("\0y", 2) + std::string(3, 'z'));
    EXPECT_EQ(SharedText(), "");
    EXPECT_TRUE(SharedText("").empty());
    EXPECT_EQ(SharedText("folder:a").substr(7), "a");
    std::ostringstream printed;
    printed << SharedText("café");
    EXPECT_EQ(printed.str(), "café");
}

// Items are copied and dropped on several threads at once (listings run as tasks).
TEST(SharedText, CopiesOnSeveralThreadsAtOnce) {
    const SharedText shared("folder:Plans");
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&shared] {
            for (int i = 0; i < 10'000; ++i) {
                SharedText copy = shared;
                SharedText moved = std::move(copy);
                if (moved != "folder:Plans") ADD_FAILURE();
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(shared, "folder:Plans");
}

}  // namespace
}  // namespace velk::files
