#include "files/fuse/fuse_mount.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <fstream>
#include <mutex>
#include <sstream>
#include <set>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "files/fuse/catalog_store.h"
#include "files/fuse/content_store.h"
#include "files/fuse/mount_tree.h"
#include "files/host/serve.h"
#include "files/file_provider_extension.h"
#include "tests/files/provider_fixture.h"
#include "tests/support/loopback_server.h"
#include "tests/support/short_idle_http_client.h"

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

    // Mounts at a fresh folder, or skips the test when this machine cannot mount. What the
    // mount fetches and the catalog it keeps go to this test's cache folder, where a later
    // mount() finds them again.
    void mount(std::uint64_t cacheBytes = defaultCacheBytes, std::optional<ProviderPorts> ports = std::nullopt) {
        const ProviderPorts used = ports.value_or(fixture_.ports());
        core_.emplace(used);
        catalogs_.emplace(core_->api(), fixture_.languages, fixture_.clock, cache_.path() / "catalog.json");
        auto opened = ContentStore::open(core_->api(), used.http, cache_.path() / "content", cacheBytes,
                                         [this](const std::string& line) {
                                             std::lock_guard guard(saidLock_);
                                             said_.push_back(line);
                                         });
        ASSERT_TRUE(std::holds_alternative<std::unique_ptr<ContentStore>>(opened)) << std::get<std::string>(opened);
        store_ = std::move(std::get<std::unique_ptr<ContentStore>>(opened));
        tree_.emplace(*catalogs_, fixture_.clock,
                      [this](std::shared_ptr<const VelkCatalog> catalog) { store_->fetchKept(std::move(catalog)); });
        auto mounted = FuseMount::mount(MountContext{*core_, *tree_, *store_, fixture_.clock}, root(),
                                        MountOptions{std::chrono::hours(1), Signals::ignored});
        if (auto* reason = std::get_if<std::string>(&mounted)) GTEST_SKIP() << "FUSE mounting is not possible here: " << *reason;
        mount_ = std::move(std::get<std::unique_ptr<FuseMount>>(mounted));
        loop_ = std::thread([this] { status_ = mount_->run(); });
    }

    // Ends the mount and everything it had in memory; the cache folder stays.
    void unmount() {
        mount_->stop();
        loop_.join();
        EXPECT_EQ(status_, 0);
        mount_.reset();
        tree_.reset();
        store_.reset();
        catalogs_.reset();
        core_.reset();
    }

    void TearDown() override {
        if (mount_) unmount();
    }

    std::vector<std::string> said() {
        std::lock_guard guard(saidLock_);
        return said_;
    }

    std::filesystem::path root() const { return mountPoint_.path(); }
    int contentRequests() const { return fixture_.requests() - fixture_.catalogRequests(); }
    void laterThanFreshness() { fixture_.clock.advance(catalogFreshness + std::chrono::seconds(1)); }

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
    TemporaryFolder cache_;
    std::optional<ProviderCore> core_;
    std::optional<CatalogStore> catalogs_;
    std::unique_ptr<ContentStore> store_;
    std::optional<MountTree> tree_;
    std::unique_ptr<FuseMount> mount_;
    std::thread loop_;
    int status_ = -1;
    std::mutex saidLock_;
    std::vector<std::string> said_;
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
    EXPECT_EQ(store_->fetches(), 1);

    struct stat info {};
    ASSERT_EQ(stat(store_->folder().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // A new current version on the service is fetched anew once the listing is checked.
    fixture_.setCatalog(catalogOf({record("f-plan", "Plan", "projects/Launch", "md", 2)}));
    fixture_.setContent("f-plan", "# Plan v2\n");
    laterThanFreshness();
    mount_->checkChanges();
    EXPECT_EQ(contents(plan), "# Plan v2\n");
    EXPECT_EQ(store_->fetches(), 2);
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

    // A serve host sharing the settings lists the folder as it is now and records it: the
    // mount, which keeps its own record, still sees the deletion.
    ProviderCore other(fixture_.ports());
    auto told = other.listing("folder:Receipts");
    ASSERT_TRUE(std::holds_alternative<Listing>(told));
    other.recordReported("folder:Receipts", std::get<Listing>(told));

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

// The attributes `ls` asks of every file (a security label, an ACL) are of namespaces the
// mount does not serve: "not supported" makes `ls` stop asking for the whole device, where
// "no such attribute" had it ask twice per file. In the user namespace an attribute that is
// not there is simply absent.
TEST_F(MountTest, AttributesOutsideTheUserNamespaceAreNotSupported) {
    mount();
    const auto file = (root() / "Receipts" / "Receipt.pdf").string();
    const auto folder = (root() / "Receipts").string();
    struct Case {
        const char* name;
        int error;
    };
    const Case cases[] = {
        {"security.selinux", ENOTSUP},   {"system.posix_acl_access", ENOTSUP}, {"system.posix_acl_default", ENOTSUP},
        {"trusted.anything", ENOTSUP},   {"user.other", ENODATA},              {"user.xdg.tags", ENODATA},
        {"user.velk.keep", ENODATA},
    };
    for (const auto& path : {file, folder}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(path + " " + c.name);
            char buffer[64];
            EXPECT_EQ(failure(static_cast<int>(getxattr(path.c_str(), c.name, buffer, sizeof buffer))), c.error);
        }
        EXPECT_EQ(failure(setxattr(path.c_str(), "security.selinux", "x", 1, 0)), ENOTSUP);
        EXPECT_EQ(failure(removexattr(path.c_str(), "system.posix_acl_access")), ENOTSUP);
    }
    // `ls -l` still shows every entry, with no "?" or "+" after the modes.
    EXPECT_EQ(shell("ls -l " + quoted(root() / "Receipts") + " | grep -q '^-r--r--r-- '"), 0);
}

// Tags as people set and copy them: the attribute tools, GIO, and copies that keep extended
// attributes.
TEST_F(MountTest, TagsWorkWithTheToolsPeopleUse) {
    for (const char* tool : {"getfattr", "setfattr", "gio", "rsync", "cp"})
        if (shell(std::string("command -v ") + tool + " > /dev/null") != 0) GTEST_SKIP() << tool << " is not installed";
    mount();
    const auto file = root() / "Receipts" / "Receipt.pdf";
    TemporaryFolder copies;
    const auto tagsOf = [&](const std::filesystem::path& path) {
        char buffer[128] = {};
        const ssize_t got = getxattr(path.c_str(), "user.xdg.tags", buffer, sizeof buffer);
        return got < 0 ? std::string("<none>") : std::string(buffer, static_cast<std::size_t>(got));
    };

    ASSERT_EQ(shell("setfattr -n user.xdg.tags -v work,receipts " + quoted(file)), 0);
    EXPECT_EQ(tagsOf(file), "work,receipts");
    EXPECT_EQ(shell("getfattr --only-values -n user.xdg.tags " + quoted(file) + " 2>/dev/null | grep -qx work,receipts"), 0);
    EXPECT_EQ(shell("getfattr -d " + quoted(file) + " 2>/dev/null | grep -q '^user.xdg.tags=\"work,receipts\"'"), 0);

    ASSERT_EQ(shell("gio set " + quoted(file) + " xattr::xdg.tags home"), 0);
    EXPECT_EQ(tagsOf(file), "home");
    EXPECT_EQ(shell("gio info -a xattr::xdg.tags " + quoted(file) + " | grep -q 'xattr::xdg.tags: home'"), 0);

    ASSERT_EQ(shell("cp --preserve=xattr " + quoted(file) + " " + quoted(copies.path() / "cp.pdf")), 0);
    EXPECT_EQ(tagsOf(copies.path() / "cp.pdf"), "home");
    ASSERT_EQ(shell("rsync -X " + quoted(file) + " " + quoted(copies.path() / "rsync.pdf")), 0);
    EXPECT_EQ(tagsOf(copies.path() / "rsync.pdf"), "home");
    EXPECT_EQ(contents(copies.path() / "rsync.pdf"), "receipt a");

    ASSERT_EQ(shell("setfattr -x user.xdg.tags " + quoted(file)), 0);
    EXPECT_EQ(tagsOf(file), "<none>");
    EXPECT_FALSE(core_->localMetadata().tagData("file:f-a"));
}

// What was fetched outlasts the mount: after unmounting and mounting again (a new process
// as far as the mount can tell), a file whose version has not changed opens without a
// download; a new version is fetched.
TEST_F(MountTest, ContentLastsAcrossMounts) {
    mount();
    const auto plan = root() / "Launch" / "Plan.md";
    EXPECT_EQ(contents(plan), "# Plan\nship it\n");
    const auto folder = store_->folder();
    EXPECT_TRUE(folder.string().starts_with(cache_.path().string())) << folder;
    unmount();

    const int before = contentRequests();
    mount();
    EXPECT_EQ(contents(plan), "# Plan\nship it\n");
    EXPECT_EQ(contentRequests(), before) << "downloaded again after a remount";
    EXPECT_EQ(store_->fetches(), 0);

    fixture_.setCatalog(catalogOf({record("f-plan", "Plan", "projects/Launch", "md", 2)}));
    fixture_.setContent("f-plan", "# Plan v2\n");
    laterThanFreshness();
    mount_->checkChanges();
    EXPECT_EQ(contents(plan), "# Plan v2\n");
    EXPECT_EQ(store_->fetches(), 1);
}

// An entry is served only when it is whole and what its description says: anything else in
// the cache folder is fetched again, and what a killed download left is cleared away.
TEST_F(MountTest, AnEntryThatIsNotWholeOrNotOursIsFetchedAgain) {
    mount();
    const auto plan = root() / "Launch" / "Plan.md";
    EXPECT_EQ(contents(plan), "# Plan\nship it\n");
    const auto folder = store_->folder();
    unmount();
    std::filesystem::path data, meta;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().extension() == ".data") data = entry.path();
        if (entry.path().extension() == ".meta") meta = entry.path();
    }
    ASSERT_FALSE(data.empty());
    const std::string description = contents(meta);
    struct Damage {
        const char* name;
        std::function<void()> make;
    };
    const Damage damages[] = {
        {"content cut short", [&] { std::filesystem::resize_file(data, 3); }},
        {"content of the same length, description of another item",
         [&] {
             std::ofstream(meta, std::ios::trunc) << R"({"identifier":"file:f-a","parent":"folder:Receipts","contentVersion":"v1","size":15})";
         }},
        {"no description", [&] { std::filesystem::remove(meta); }},
        {"a description that is not JSON", [&] { std::ofstream(meta, std::ios::trunc) << "{not json"; }},
        {"a download that was cut short", [&] {
             std::filesystem::remove(meta);
             std::filesystem::remove(data);
             std::ofstream(folder / ".part-abcdef") << "# Pl";
         }},
    };
    for (const Damage& damage : damages) {
        SCOPED_TRACE(damage.name);
        damage.make();
        mount();
        EXPECT_EQ(contents(plan), "# Plan\nship it\n");
        EXPECT_EQ(store_->fetches(), 1);
        EXPECT_FALSE(std::filesystem::exists(folder / ".part-abcdef"));
        unmount();
        ASSERT_EQ(contents(meta), description);
    }
}

// The cache keeps at most its size: the least recently used content goes first, never the
// content of a file that is open.
TEST_F(MountTest, TheCacheIsBoundedAndEvictsTheLeastRecentlyUsedFileNoOneHasOpen) {
    fixture_.setCatalog(catalogOf({record("f1", "one", "T"), record("f2", "two", "T"), record("f3", "three", "T")}));
    for (const char* id : {"f1", "f2", "f3"}) fixture_.setContent(id, std::string(10, id[1]));
    mount(25);
    const auto path = [&](const char* name) { return root() / "T" / name; };
    const int held = open(path("one").c_str(), O_RDONLY);
    ASSERT_GE(held, 0);
    EXPECT_EQ(contents(path("two")), std::string(10, '2'));
    EXPECT_EQ(contents(path("three")), std::string(10, '3'));
    // "one" is open, so "two", the least recently used of the others, went.
    EXPECT_LE(store_->storedBytes(), 25u);
    EXPECT_TRUE(store_->size("file:f1", "v1"));
    EXPECT_FALSE(store_->size("file:f2", "v1"));
    EXPECT_TRUE(store_->size("file:f3", "v1"));
    char buffer[16] = {};
    EXPECT_EQ(pread(held, buffer, sizeof buffer, 0), 10);
    close(held);
    EXPECT_EQ(contents(path("two")), std::string(10, '2'));
    EXPECT_EQ(store_->fetches(), 4);
}

// With the service away, the tree lists as last seen, what was fetched opens, and a file
// never fetched fails at once with an input/output error, not as missing.
TEST_F(MountTest, WithTheServiceAwayTheTreeListsAsLastSeen) {
    mount();
    EXPECT_EQ(contents(root() / "Receipts" / "Receipt.pdf"), "receipt a");
    unmount();
    fixture_.stopService();

    mount();
    EXPECT_EQ(entries(root()), (std::set<std::string>{"Launch", "Loose", "Receipts"}));
    EXPECT_EQ(entries(root() / "Receipts"), (std::set<std::string>{"Receipt.pdf", "Receipt (2).pdf", "__"}));
    EXPECT_EQ(contents(root() / "Receipts" / "Receipt.pdf"), "receipt a");
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(failure(open((root() / "Receipts" / "Receipt (2).pdf").c_str(), O_RDONLY)), EIO);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
}

// Keep on this device: the files of a folder marked to keep are fetched in the background
// and stay, however small the cache; letting go makes them evictable again.
TEST_F(MountTest, KeptFilesAreFetchedAheadAndNeverEvicted) {
    fixture_.setCatalog(catalogOf({record("f1", "one", "T"), record("f2", "two", "T"), record("f3", "three", "U")}));
    for (const char* id : {"f1", "f2", "f3"}) fixture_.setContent(id, std::string(10, id[1]));
    mount(15);
    const auto folder = (root() / "T").string();
    ASSERT_EQ(setxattr(folder.c_str(), "user.velk.keep", "1", 1, 0), 0);
    ASSERT_TRUE(store_->awaitKeptFetches(std::chrono::seconds(10)));
    EXPECT_TRUE(store_->size("file:f1", "v1"));
    EXPECT_TRUE(store_->size("file:f2", "v1"));
    char value[8] = {};
    EXPECT_EQ(getxattr(folder.c_str(), "user.velk.keep", value, sizeof value), 1);
    EXPECT_EQ(value[0], '1');
    EXPECT_EQ(failure(setxattr(folder.c_str(), "user.velk.keep", "yes", 3, 0)), EINVAL);

    // Over the bound, and still kept: reading another file evicts nothing kept.
    EXPECT_EQ(contents(root() / "U" / "three"), std::string(10, '3'));
    EXPECT_TRUE(store_->size("file:f1", "v1"));
    EXPECT_TRUE(store_->size("file:f2", "v1"));
    const int requests = contentRequests();
    EXPECT_EQ(contents(root() / "T" / "one"), std::string(10, '1'));
    EXPECT_EQ(contentRequests(), requests);

    // The mark holds across mounts, and letting go evicts down to the bound.
    unmount();
    mount(15);
    EXPECT_EQ(getxattr(folder.c_str(), "user.velk.keep", value, sizeof value), 1);
    ASSERT_EQ(removexattr(folder.c_str(), "user.velk.keep"), 0);
    EXPECT_EQ(failure(static_cast<int>(getxattr(folder.c_str(), "user.velk.keep", value, sizeof value))), ENODATA);
    EXPECT_LE(store_->storedBytes(), 15u);
}

// A service that sends its headers and then nothing: listings already made answer from what
// the mount has, and an open of a listed file not yet fetched fails with EIO within the
// client's idle time-out, never as missing.
TEST_F(MountTest, AStalledServiceFreezesNothing) {
    const std::string catalog = catalogOf({record("f-a", "Receipt.pdf", "Receipts"), record("f-b", "Other.pdf", "Receipts")});
    std::atomic<bool> stall{false};
    velk::testing::RawLoopbackServer server([&](velk::testing::RawConnection& connection) {
        const std::string head = connection.readRequestHead();
        const bool content = head.find("/content") != std::string::npos;
        if (stall || content) {
            connection.send("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: 100\r\n\r\n");
            connection.waitFor(std::chrono::seconds(30));
            return;
        }
        connection.send("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                        std::to_string(catalog.size()) + "\r\nConnection: close\r\n\r\n" + catalog);
    });
    fixture_.contract.setBase(server.baseURL());
    velk::testing::ShortIdleHttpClient http(std::chrono::milliseconds(1'500));
    mount(defaultCacheBytes, ProviderPorts{fixture_.contract.ports(), http, fixture_.fileSystem(), fixture_.languages,
                                           fixture_.clock});
    EXPECT_EQ(entries(root() / "Receipts"), (std::set<std::string>{"Receipt.pdf", "Other.pdf"}));
    stall = true;
    laterThanFreshness();
    std::this_thread::sleep_for(std::chrono::milliseconds(1'100));  // the kernel's own second of trust

    const auto timed = [](const std::function<void()>& call) {
        const auto started = std::chrono::steady_clock::now();
        call();
        return std::chrono::steady_clock::now() - started;
    };
    std::set<std::string> listed;
    EXPECT_LT(timed([&] { listed = entries(root() / "Receipts"); }), refreshWait + std::chrono::milliseconds(500));
    EXPECT_EQ(listed, (std::set<std::string>{"Receipt.pdf", "Other.pdf"}));
    for (int again = 0; again < 3; ++again) {
        struct stat info {};
        EXPECT_LT(timed([&] { EXPECT_EQ(stat((root() / "Receipts" / "Other.pdf").c_str(), &info), 0); }),
                  std::chrono::milliseconds(500));
    }
    int error = 0;
    EXPECT_LT(timed([&] { error = failure(open((root() / "Receipts" / "Receipt.pdf").c_str(), O_RDONLY)); }),
              std::chrono::seconds(4));
    EXPECT_EQ(error, EIO);
}

// The mount keeps its own record of what it has shown: it neither writes nor consumes the
// provider's known lists, so a deletion it has shown is still reported to a `serve` caller.
TEST_F(MountTest, TheProvidersChangeReportsAreLeftToItsOwnCallers) {
    FileProviderExtension extension({"domain", "Velk"}, fixture_.ports());
    const auto serve = [&](const std::string& call) {
        std::istringstream in(call + "\n");
        std::ostringstream out;
        EXPECT_EQ(host::serve(extension, in, out), 0);
        return out.str();
    };
    EXPECT_NE(serve(R"({"id":1,"op":"enumerate","container":"folder:Receipts"})").find("file:f-b"), std::string::npos);

    mount();
    struct stat info {};
    const auto gone = root() / "Receipts" / "Receipt (2).pdf";
    ASSERT_EQ(stat(gone.c_str(), &info), 0);
    fixture_.setCatalog(catalogOf({record("f-a", "Receipt.pdf", "Receipts"), record("f-dots", "..", "Receipts")}));
    laterThanFreshness();
    mount_->checkChanges();
    EXPECT_EQ(failure(stat(gone.c_str(), &info)), ENOENT);
    unmount();

    fixture_.clock.advance(catalogFreshness);
    const std::string changes = serve(R"({"id":2,"op":"changes","container":"folder:Receipts","anchor":"0"})");
    EXPECT_NE(changes.find(R"("deleted":["file:f-b"])"), std::string::npos) << changes;
}

}  // namespace
}  // namespace velk::files::fuse
