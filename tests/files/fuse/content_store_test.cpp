/*
 * Checks how cache sizes are parsed and how a content store treats its folder: one holder at a
 * time, and no remains when the disk fills up. Opening a store gives either the store or a
 * message, and opening a file through it gives either a descriptor or a failure. The full disk is
 * a real one, a small tmpfs mounted over the cache folder, so that test needs root and is skipped
 * without it.
 */
#include "files/fuse/content_store.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/files/provider_fixture.h"

namespace velk::files::fuse {
namespace {

using testing::ProviderFixture;
using testing::catalogOf;
using testing::record;
using velk::testing::TemporaryFolder;

TEST(CacheSize, ReadsSizesAsPeopleWriteThem) {
    // Units are powers of 1024 in either case, so "20g" is 20 * 2^30. The last two cases overflow
    // 64 bits in different places: the twenty nines are already too large as digits, while
    // 17179869184 is 2^34 and becomes 2^64, one past the maximum, once multiplied by 2^30. Zero
    // gives no size either.
    const std::pair<const char*, std::optional<std::uint64_t>> cases[] = {
        {"1048576", 1u << 20},      {"500M", 500ull << 20}, {"20G", 20ull << 30}, {"20GiB", 20ull << 30},
        {"20g", 20ull << 30},       {"1T", 1ull << 40},     {"64K", 64ull << 10}, {"512B", 512},
        {"0", std::nullopt},        {"", std::nullopt},     {"G", std::nullopt},  {"-1G", std::nullopt},
        {"1.5G", std::nullopt},     {"20X", std::nullopt},  {"99999999999999999999", std::nullopt},
        {"17179869184G", std::nullopt},
    };
    for (const auto& [text, bytes] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(parseByteSize(text), bytes);
    }
}

VelkFile fileOf(const char* fileID, std::int64_t size) {
    VelkFile file;
    file.fileID = fileID;
    file.filename = std::string(fileID) + ".bin";
    file.parentItemIdentifier = "folder:T";
    file.size = size;
    return file;
}

TEST(ContentStore, OneMountAtATimeUsesACacheFolder) {
    ProviderFixture fixture;
    TemporaryFolder cache;
    ProviderAPI api(fixture.ports());
    // Kept alive in `first` to the end of the test, so the folder is still held when the second
    // open comes.
    auto first = ContentStore::open(api, fixture.ports().http, cache.path() / "content", defaultCacheBytes, {});
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<ContentStore>>(first));
    auto second = ContentStore::open(api, fixture.ports().http, cache.path() / "content", defaultCacheBytes, {});
    ASSERT_TRUE(std::holds_alternative<std::string>(second));
    EXPECT_NE(std::get<std::string>(second).find("is in use by another VelkMacFiles mount"), std::string::npos);
}

// A full disk fails the open as such, says so once, and leaves nothing half-written; the
// cache goes on working once there is room.
TEST(ContentStore, AFullDiskFailsTheOpenAndLeavesNothingBehind) {
    if (geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
    TemporaryFolder cache;
    if (::mount("tmpfs", cache.path().c_str(), "tmpfs", 0, "size=256k,mode=0700") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    {
        // The inner block ends the store and its fixture before the tmpfs is unmounted.
        ProviderFixture fixture;
        fixture.setCatalog(catalogOf({record("big", "big", "T"), record("small", "small", "T")}));
        // 1048576 bytes against the 262144 the tmpfs can hold, so the content cannot fit however
        // the space is used.
        fixture.setContent("big", std::string(1 << 20, 'b'));
        fixture.setContent("small", "small");
        ProviderAPI api(fixture.ports());
        // Declared before the store, whose callback refers to it, so it is destroyed after the
        // store.
        std::vector<std::string> said;
        auto opened = ContentStore::open(api, fixture.ports().http, cache.path() / "content", defaultCacheBytes,
                                         [&](const std::string& line) { said.push_back(line); });
        ASSERT_TRUE(std::holds_alternative<std::unique_ptr<ContentStore>>(opened));
        ContentStore& store = *std::get<std::unique_ptr<ContentStore>>(opened);

        auto big = store.open(fileOf("big", 1 << 20));
        ASSERT_TRUE(std::holds_alternative<ContentFailure>(big));
        EXPECT_EQ(std::get<ContentFailure>(big), ContentFailure::noSpace);
        ASSERT_EQ(said.size(), 1u);
        EXPECT_EQ(said[0], "cannot keep big.bin: the disk holding " + (cache.path() / "content").string() + " is full");
        std::vector<std::string> left;
        for (const auto& entry : std::filesystem::directory_iterator(cache.path() / "content"))
            left.push_back(entry.path().filename());
        // The lock file may stay; a partial "big" would show up here as a second entry.
        EXPECT_EQ(left, std::vector<std::string>{"lock"});
        EXPECT_EQ(store.storedBytes(), 0u);

        // Succeeds only if the failed open gave its space back and left the store usable.
        auto small = store.open(fileOf("small", 5));
        ASSERT_TRUE(std::holds_alternative<int>(small));
        char bytes[8] = {};
        // Asks for eight bytes and gets five, which shows that the file ends where the content
        // does.
        EXPECT_EQ(pread(std::get<int>(small), bytes, sizeof bytes, 0), 5);
        store.close(std::get<int>(small));
    }
    ::umount2(cache.path().c_str(), MNT_DETACH);
}

}  // namespace
}  // namespace velk::files::fuse
