#include "files/fuse/fuse_mount.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <set>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "files/fuse/content_cache.h"
#include "files/fuse/mount_tree.h"
#include "tests/files/provider_fixture.h"

// The mount end to end: a real velk-service, the real provider, the kernel's FUSE and
// plain system calls on the mounted paths. The provider's clock is a fake one, so the
// five-second rules are stepped over without waiting.
namespace velk::files::fuse {
namespace {

using testing::ProviderFixture;
using testing::catalogOf;
using testing::record;
using velk::testing::TemporaryFolder;

std::set<std::string> entries(const std::filesystem::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename());
    return names;
}

std::string contents(const std::filesystem::path& file) {
    const int descriptor = open(file.c_str(), O_RDONLY);
    if (descriptor < 0) return "<cannot open: " + std::string(std::strerror(errno)) + ">";
    std::string bytes;
    char buffer[4096];
    ssize_t got = 0;
    while ((got = read(descriptor, buffer, sizeof buffer)) > 0) bytes.append(buffer, static_cast<std::size_t>(got));
    close(descriptor);
    return bytes;
}

// errno of a call that is expected to fail; 0 when it succeeded.
int failure(int result) { return result < 0 ? errno : 0; }

class MountTest : public ::testing::Test {
protected:
    void SetUp() override {
        fixture_.setCatalog(catalogOf({
            record("f-plan", "Plan", "projects/Launch", "md", 1),
            record("f-b", "Receipt.pdf", "Receipts"),
            record("f-a", "Receipt.pdf", "Receipts"),
            record("f-dots", "..", "Receipts"),
            record("f-slash", "a/b.txt"),
        }));
        fixture_.setContent("f-plan", "# Plan\nship it\n");
        fixture_.setContent("f-a", "receipt a");
        fixture_.setContent("f-b", "receipt b");
    }

    // Mounts at a fresh folder, or skips the test when this machine cannot mount.
    void mount() {
        core_.emplace(fixture_.ports());
        cache_.emplace(std::move(*ContentCache::create(*core_, fixture_.fileSystem())));
        tree_.emplace(*core_, fixture_.clock);
        auto mounted = FuseMount::mount(MountContext{*core_, *tree_, *cache_, fixture_.clock}, root(),
                                        MountOptions{std::chrono::hours(1), Signals::ignored});
        if (auto* reason = std::get_if<std::string>(&mounted)) GTEST_SKIP() << "FUSE mounting is not possible here: " << *reason;
        mount_ = std::move(std::get<std::unique_ptr<FuseMount>>(mounted));
        loop_ = std::thread([this] { status_ = mount_->run(); });
    }

    void TearDown() override {
        if (!mount_) return;
        mount_->stop();
        loop_.join();
        EXPECT_EQ(status_, 0);
        mount_.reset();
    }

    std::filesystem::path root() const { return mountPoint_.path(); }
    int contentRequests() const { return fixture_.requests() - fixture_.catalogRequests(); }
    void laterThanFreshness() { fixture_.clock.advance(listingFreshness + std::chrono::seconds(1)); }

    // Runs `call`, which should not wait on the service; should it wait anyway, the service
    // is stopped after ten seconds so that it ends. Whether it ended before that.
    bool endsWithoutTheService(const std::function<void()>& call) {
        std::atomic<bool> ended{false}, stoppedFirst{false};
        std::thread watchdog([&] {
            for (int wait = 0; wait < 100 && !ended; ++wait) std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (!ended) {
                stoppedFirst = true;
                fixture_.stopService();
            }
        });
        call();
        ended = true;
        watchdog.join();
        return !stoppedFirst;
    }

    ProviderFixture fixture_;
    TemporaryFolder mountPoint_;
    std::optional<ProviderCore> core_;
    std::optional<ContentCache> cache_;
    std::optional<MountTree> tree_;
    std::unique_ptr<FuseMount> mount_;
    std::thread loop_;
    int status_ = -1;
};

TEST_F(MountTest, ShowsFoldersAndFilesUnderSafeDistinctNames) {
    mount();
    EXPECT_EQ(entries(root()), (std::set<std::string>{"Launch", "Loose", "Receipts"}));
    // Two files named alike: the lower file id keeps the name. ".." is no entry name.
    EXPECT_EQ(entries(root() / "Receipts"), (std::set<std::string>{"Receipt.pdf", "Receipt (2).pdf", "__"}));
    EXPECT_EQ(entries(root() / "Loose"), (std::set<std::string>{"a-b.txt"}));
    EXPECT_EQ(contents(root() / "Receipts" / "Receipt.pdf"), "receipt a");
    EXPECT_EQ(contents(root() / "Receipts" / "Receipt (2).pdf"), "receipt b");

    struct stat folder {}, file {};
    ASSERT_EQ(stat((root() / "Launch").c_str(), &folder), 0);
    EXPECT_TRUE(S_ISDIR(folder.st_mode));
    ASSERT_EQ(stat((root() / "Launch" / "Plan.md").c_str(), &file), 0);
    EXPECT_TRUE(S_ISREG(file.st_mode));
    EXPECT_EQ(file.st_mode & 0777, 0444u);
    EXPECT_EQ(failure(stat((root() / "Launch" / "Other.md").c_str(), &file)), ENOENT);
}

TEST_F(MountTest, ContentIsFetchedOncePerVersion) {
    mount();
    const auto plan = root() / "Launch" / "Plan.md";
    // The catalog said 3 bytes; the content is longer and is read whole all the same.
    EXPECT_EQ(contents(plan), "# Plan\nship it\n");
    const int afterFirst = contentRequests();
    EXPECT_EQ(contents(plan), "# Plan\nship it\n");
    EXPECT_EQ(contentRequests(), afterFirst) << "a second open downloaded again";
    EXPECT_EQ(cache_->fetches(), 1);

    struct stat info {};
    ASSERT_EQ(stat(cache_->folder().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // A new current version on the service is fetched anew once the listing is checked.
    fixture_.setCatalog(catalogOf({record("f-plan", "Plan", "projects/Launch", "md", 2)}));
    fixture_.setContent("f-plan", "# Plan v2\n");
    laterThanFreshness();
    mount_->checkChanges();
    EXPECT_EQ(contents(plan), "# Plan v2\n");
    EXPECT_EQ(cache_->fetches(), 2);
}

// Content as long as the catalog says is read through the kernel's page cache, which a
// reopen keeps; a new version of the same length must not be served from it.
TEST_F(MountTest, AReopenedFileShowsANewVersionOfTheSameLength) {
    fixture_.setContent("f-plan", "one");
    mount();
    const auto plan = root() / "Launch" / "Plan.md";
    EXPECT_EQ(contents(plan), "one");
    EXPECT_EQ(contents(plan), "one");

    fixture_.setCatalog(catalogOf({record("f-plan", "Plan", "projects/Launch", "md", 2)}));
    fixture_.setContent("f-plan", "two");
    laterThanFreshness();
    mount_->checkChanges();
    EXPECT_EQ(contents(plan), "two");
    EXPECT_EQ(contents(plan), "two");
}

TEST_F(MountTest, TagsAndLastUsedDateGoToTheProvider) {
    mount();
    const auto file = (root() / "Receipts" / "Receipt.pdf").string();
    const std::string tags = "red,work";
    char buffer[64] = {};

    EXPECT_EQ(failure(static_cast<int>(getxattr(file.c_str(), "user.xdg.tags", buffer, sizeof buffer))), ENODATA);
    ASSERT_EQ(setxattr(file.c_str(), "user.xdg.tags", tags.data(), tags.size(), 0), 0);
    const ssize_t got = getxattr(file.c_str(), "user.xdg.tags", buffer, sizeof buffer);
    ASSERT_EQ(got, static_cast<ssize_t>(tags.size()));
    EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(got)), tags);
    EXPECT_EQ(core_->localMetadata().tagData("file:f-a"), Bytes(tags.begin(), tags.end()));
    char names[64] = {};
    const ssize_t listed = listxattr(file.c_str(), names, sizeof names);
    EXPECT_EQ(std::string(names, static_cast<std::size_t>(std::max<ssize_t>(listed, 0))), std::string("user.xdg.tags\0", 14));
    EXPECT_EQ(failure(setxattr(file.c_str(), "user.xdg.tags", "x", 1, XATTR_CREATE)), EEXIST);
    EXPECT_EQ(failure(setxattr(file.c_str(), "user.other", "x", 1, 0)), ENOTSUP);

    ASSERT_EQ(removexattr(file.c_str(), "user.xdg.tags"), 0);
    EXPECT_FALSE(core_->localMetadata().tagData("file:f-a"));
    EXPECT_EQ(failure(removexattr(file.c_str(), "user.xdg.tags")), ENODATA);

    // The access time is the last-used date; the modification time is the service's.
    const timespec accessOnly[2] = {{1'750'000'000, 0}, {0, UTIME_OMIT}};
    ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), accessOnly, 0), 0);
    EXPECT_EQ(core_->localMetadata().lastUsedDate("file:f-a"), Date{1'750'000'000});
    const timespec both[2] = {{1'760'000'000, 0}, {1'760'000'000, 0}};
    EXPECT_EQ(failure(utimensat(AT_FDCWD, file.c_str(), both, 0)), EROFS);
    EXPECT_EQ(core_->localMetadata().lastUsedDate("file:f-a"), Date{1'750'000'000});
}

// Runs a command through the shell; its exit status, or -1 when it did not exit.
int shell(const std::string& command) {
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

// Clients that set only the access time and hand the modification time back as they read it.
TEST_F(MountTest, ClientsSettingOnlyTheAccessTimeStoreTheLastUsedDate) {
    mount();
    const auto file = root() / "Receipts" / "Receipt.pdf";
    const std::string python = "python3 -c 'import os, sys; p = sys.argv[1]; s = os.stat(p); ";

    ASSERT_EQ(shell(python + "os.utime(p, (1750000000.25, s.st_mtime))' " + quoted(file)), 0);
    EXPECT_EQ(core_->localMetadata().lastUsedDate("file:f-a"), Date{1'750'000'000.25});
    ASSERT_EQ(shell(python + "os.utime(p, ns=(1751000000000000000, s.st_mtime_ns))' " + quoted(file)), 0);
    EXPECT_EQ(core_->localMetadata().lastUsedDate("file:f-a"), Date{1'751'000'000});
    ASSERT_EQ(shell("gio set -t uint64 " + quoted(file) + " time::access 1752000000"), 0);
    EXPECT_EQ(core_->localMetadata().lastUsedDate("file:f-a"), Date{1'752'000'000});
    ASSERT_EQ(shell(python + "os.utime(p, (1753000000, s.st_mtime))' " + quoted(root() / "Receipts")), 0);
    EXPECT_EQ(core_->localMetadata().lastUsedDate("folder:Receipts"), Date{1'753'000'000});

    // A modification time that differs is a change, and refused.
    EXPECT_NE(shell(python + "os.utime(p, (1754000000, s.st_mtime + 1))' " + quoted(file) + " 2>/dev/null"), 0);
    EXPECT_NE(shell("gio set -t uint64 " + quoted(file) + " time::modified 1754000000 2>/dev/null"), 0);
    EXPECT_EQ(core_->localMetadata().lastUsedDate("file:f-a"), Date{1'752'000'000});
}

TEST_F(MountTest, FoldersShowTheNewestTimeOfTheirFiles) {
    fixture_.setCatalog(R"({"files":[
        {"file_id":"1","name":"old","thread":"T","versions":[{"at":1600000000000}]},
        {"file_id":"2","name":"new","thread":"T","versions":[{"at":1700000000500}]},
        {"file_id":"3","name":"u","thread":"U","versions":[{"at":1650000000000}]},
        {"file_id":"4","name":"undated","thread":"V"}]})");
    mount();
    // `stat` lists the root first, as a file manager opening the mount would.
    const auto seconds = [&](const std::filesystem::path& path) {
        struct stat info {};
        EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
        return info.st_mtim.tv_sec + info.st_mtim.tv_nsec / 1e9;
    };
    EXPECT_EQ(entries(root()), (std::set<std::string>{"T", "U", "V"}));
    EXPECT_EQ(seconds(root() / "T"), 1'700'000'000.5);
    EXPECT_EQ(seconds(root() / "U"), 1'650'000'000);
    EXPECT_EQ(seconds(root() / "V"), 0);
    EXPECT_EQ(seconds(root()), 1'700'000'000.5);
    EXPECT_EQ(shell("test \"$(stat -c %Y " + quoted(root() / "T") + ")\" = 1700000000"), 0);
}

TEST_F(MountTest, EveryChangeOfTheTreeIsRefused) {
    mount();
    const auto file = root() / "Receipts" / "Receipt.pdf";
    const auto folder = root() / "Receipts";
    struct Refusal {
        const char* what;
        std::function<int()> call;
    };
    const Refusal refusals[] = {
        {"open for writing", [&] { int fd = open(file.c_str(), O_WRONLY); if (fd >= 0) close(fd); return fd; }},
        {"open truncating", [&] { int fd = open(file.c_str(), O_RDONLY | O_TRUNC); if (fd >= 0) close(fd); return fd; }},
        {"create", [&] { int fd = open((folder / "new.txt").c_str(), O_CREAT | O_WRONLY, 0644); if (fd >= 0) close(fd); return fd; }},
        {"mkdir", [&] { return mkdir((root() / "New").c_str(), 0755); }},
        {"unlink", [&] { return unlink(file.c_str()); }},
        {"rmdir", [&] { return rmdir(folder.c_str()); }},
        {"rename", [&] { return rename(file.c_str(), (folder / "other.pdf").c_str()); }},
        {"truncate", [&] { return truncate(file.c_str(), 0); }},
        {"chmod", [&] { return chmod(file.c_str(), 0666); }},
        {"symlink", [&] { return symlink("x", (folder / "link").c_str()); }},
    };
    for (const Refusal& refusal : refusals) {
        SCOPED_TRACE(refusal.what);
        EXPECT_EQ(failure(refusal.call()), EROFS);
    }
    EXPECT_EQ(contents(file), "receipt a");
    EXPECT_EQ(entries(folder).size(), 3u);

    // Asked beforehand (as file managers do), the answers match the modes shown: files read
    // only, folders read and entered, nothing written, no file run.
    EXPECT_EQ(access(file.c_str(), R_OK), 0);
    EXPECT_EQ(failure(access(file.c_str(), W_OK)), EROFS);
    EXPECT_EQ(failure(access(file.c_str(), X_OK)), EACCES);
    EXPECT_EQ(access(folder.c_str(), R_OK | X_OK), 0);
    EXPECT_EQ(failure(access(folder.c_str(), W_OK)), EROFS);
}

TEST_F(MountTest, AFileDeletedOnTheServiceDisappearsAfterTheNextChangeQuery) {
    mount();
    const auto kept = root() / "Receipts" / "Receipt.pdf";
    const auto gone = root() / "Receipts" / "Receipt (2).pdf";
    struct stat info {};
    ASSERT_EQ(stat(gone.c_str(), &info), 0);
    fixture_.setCatalog(catalogOf({record("f-a", "Receipt.pdf", "Receipts"), record("f-dots", "..", "Receipts")}));

    // Within five seconds the listing stands as it was.
    EXPECT_EQ(entries(root() / "Receipts").size(), 3u);

    // The periodic check asks for changes and makes the kernel forget the entry at once.
    laterThanFreshness();
    mount_->checkChanges();
    EXPECT_EQ(failure(stat(gone.c_str(), &info)), ENOENT);
    EXPECT_EQ(entries(root() / "Receipts"), (std::set<std::string>{"Receipt.pdf", "__"}));
    EXPECT_EQ(contents(kept), "receipt a");
}

TEST_F(MountTest, AFileAnotherProcessWasToldIsDeletedDisappearsAsWell) {
    mount();
    const auto gone = root() / "Receipts" / "Receipt (2).pdf";
    struct stat info {};
    ASSERT_EQ(stat(gone.c_str(), &info), 0);
    fixture_.setCatalog(catalogOf({record("f-a", "Receipt.pdf", "Receipts"), record("f-dots", "..", "Receipts")}));
    laterThanFreshness();

    // A serve host sharing the settings asks first and is told of the deletion; the mount's
    // own change query then reports none.
    ProviderCore other(fixture_.ports());
    auto told = other.changes("folder:Receipts");
    ASSERT_TRUE(std::holds_alternative<Changes>(told));
    EXPECT_EQ(std::get<Changes>(told).deleted, std::vector<std::string>{"file:f-b"});

    mount_->checkChanges();
    EXPECT_EQ(failure(stat(gone.c_str(), &info)), ENOENT);
    EXPECT_EQ(entries(root() / "Receipts"), (std::set<std::string>{"Receipt.pdf", "__"}));
}

// More first opens at once than the mount has threads for requests, each waiting for its
// download: listings and look-ups still have threads of their own.
TEST_F(MountTest, SlowDownloadsHoldUpNoListing) {
    constexpr int slowFiles = 12;
    std::vector<std::string> records;
    for (int i = 0; i < slowFiles; ++i) records.push_back(record("s" + std::to_string(i), "file" + std::to_string(i), "Slow"));
    records.push_back(record("f-a", "Receipt.pdf", "Receipts"));
    fixture_.setCatalog(catalogOf(records));
    // Downloads that end only when the service does.
    for (int i = 0; i < slowFiles; ++i) fixture_.setSlowContent("s" + std::to_string(i), "slow", std::chrono::minutes(2));
    mount();
    std::vector<std::thread> opens;
    for (int i = 0; i < slowFiles; ++i)
        opens.emplace_back([this, i] { (void)contents(root() / "Slow" / ("file" + std::to_string(i))); });
    // Some of the downloads are on their way, the rest wait for a thread. (No early return:
    // the opens must still be ended below.)
    for (int wait = 0; wait < 200 && contentRequests() < 6; ++wait) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_GE(contentRequests(), 6);

    std::set<std::string> receipts;
    int statted = -1;
    EXPECT_TRUE(endsWithoutTheService([&] {
        receipts = entries(root() / "Receipts");
        struct stat info {};
        statted = stat((root() / "Receipts" / "Receipt.pdf").c_str(), &info);
    })) << "the listing waited for the downloads";
    EXPECT_EQ(receipts, (std::set<std::string>{"Receipt.pdf"}));
    EXPECT_EQ(statted, 0);
    fixture_.stopService();
    for (auto& open : opens) open.join();
}

// A check for changes that waits on a slow service holds up no look-up: the listings it has
// not brought up to date yet answer as they stood.
TEST_F(MountTest, ASlowCheckForChangesHoldsUpNoLookUp) {
    mount();
    EXPECT_EQ(entries(root() / "Launch"), (std::set<std::string>{"Plan.md"}));
    laterThanFreshness();
    fixture_.setSlowCatalog(catalogOf({record("f-plan", "Plan", "projects/Launch", "md")}), std::chrono::minutes(2));
    const int before = fixture_.catalogRequests();
    std::thread check([this] { mount_->checkChanges(); });
    for (int wait = 0; wait < 200 && fixture_.catalogRequests() == before; ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_GT(fixture_.catalogRequests(), before);
    // The kernel's own second of trust in the entries runs out, so the look-up reaches the mount.
    std::this_thread::sleep_for(std::chrono::milliseconds(1'100));

    int statted = -1;
    EXPECT_TRUE(endsWithoutTheService([&] {
        struct stat info {};
        statted = stat((root() / "Launch" / "Plan.md").c_str(), &info);
    })) << "the look-up waited for the check";
    EXPECT_EQ(statted, 0);
    fixture_.stopService();
    check.join();
}

TEST_F(MountTest, AListingOlderThanFiveSecondsIsBroughtUpToDateWhenRead) {
    mount();
    EXPECT_EQ(entries(root() / "Receipts").size(), 3u);
    fixture_.setCatalog(catalogOf({record("f-a", "Receipt.pdf", "Receipts"), record("f-new", "New.pdf", "Receipts")}));
    laterThanFreshness();
    EXPECT_EQ(entries(root() / "Receipts"), (std::set<std::string>{"Receipt.pdf", "New.pdf"}));
    // The folder that lost its last file is gone from the root as well.
    EXPECT_EQ(entries(root()), (std::set<std::string>{"Receipts"}));
}

// The kernel reads a long listing page by page; every page comes from the listing as it
// stood when reading began, and reading it again from the start lists it anew.
TEST_F(MountTest, ALongListingIsReadWholeAsItBegan) {
    constexpr int count = 3'000;
    const auto catalog = [](int files) {
        std::string json = R"({"files":[)";
        for (int i = 0; i < files; ++i) json += (i ? "," : "") + record("m" + std::to_string(i), "file-" + std::to_string(i), "Many");
        return json + "]}";
    };
    fixture_.setCatalog(catalog(count));
    mount();
    DIR* folder = opendir((root() / "Many").c_str());
    ASSERT_NE(folder, nullptr);
    std::multiset<std::string> names;
    const auto readOne = [&] {
        errno = 0;
        const dirent* entry = readdir(folder);
        if (entry) names.insert(entry->d_name);
        return entry != nullptr;
    };
    ASSERT_TRUE(readOne());
    // The service drops most files while the listing is being read.
    fixture_.setCatalog(catalog(10));
    laterThanFreshness();
    while (readOne()) {
    }
    EXPECT_EQ(errno, 0);
    EXPECT_EQ(names.size(), count + 2u);
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size()) << "an entry came twice";
    EXPECT_EQ(names.count("file-2999"), 1u);

    rewinddir(folder);
    names.clear();
    while (readOne()) {
    }
    closedir(folder);
    EXPECT_EQ(names.size(), 10u + 2u);
    // The attributes came with the listing.
    struct stat info {};
    ASSERT_EQ(stat((root() / "Many" / "file-9").c_str(), &info), 0);
    EXPECT_EQ(info.st_size, 3);
}

TEST_F(MountTest, AnUnreachableServiceIsAnInputOutputError) {
    fixture_.setCatalog("{}", 500);
    mount();
    struct stat info {};
    EXPECT_EQ(failure(stat((root() / "Receipts").c_str(), &info)), EIO);
}

}  // namespace
}  // namespace velk::files::fuse
