#include "files/shared_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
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

// A catalog's texts live in one arena: each outlives the arena and every other text, however
// many chunks they fill, and a text too long for a chunk is kept on its own.
TEST(TextArena, TextsOutliveTheArenaAndEachOther) {
    const auto expected = [](int i) { return i == 20'000 ? std::string(5'000, 'L') : "text " + std::to_string(i); };
    std::vector<SharedText> kept;
    {
        TextArena arena;
        for (int i = 0; i <= 20'000; ++i) kept.push_back(arena.make(expected(i)));
        kept.push_back(arena.made(3, [](char* out) { std::memcpy(out, "abc", 3); }));
        EXPECT_TRUE(arena.make("").empty());
        TextArena moved = std::move(arena);
        kept.push_back(moved.make("after the move"));
    }
    ASSERT_EQ(kept.size(), 20'003u);
    EXPECT_EQ(kept[20'001], "abc");
    EXPECT_EQ(kept[20'002], "after the move");
    // Every other text goes; copies of the rest, made and dropped on several threads, keep them.
    std::vector<SharedText> rest;
    for (int i = 0; i <= 20'000; i += 2) rest.push_back(kept[static_cast<std::size_t>(i)]);
    kept.clear();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&rest] {
            for (int round = 0; round < 3; ++round) {
                std::vector<SharedText> copies(rest.begin(), rest.end());
                if (copies.front() != "text 0") ADD_FAILURE();
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (std::size_t index = 0; index < rest.size(); ++index)
        ASSERT_EQ(rest[index], expected(static_cast<int>(2 * index))) << index;
}

}  // namespace
}  // namespace velk::files
