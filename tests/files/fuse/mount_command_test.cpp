/*
 * Runs the built program as a child process and checks its exit status, its stderr lines and what
 * the mounted folder answers. MountProcess starts, stops or kills the child, and the helpers ask
 * the kernel whether a folder is mounted and with which error it lists. The tests wait for the
 * mount before touching it and stop the child before comparing its full log. The last test needs
 * neither root nor a child: it feeds statuses to the reporter directly, with a clock it moves by
 * hand.
 */
#include "files/fuse/mount_command.h"

#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <regex>
#include <set>
#include <spawn.h>
#include <sstream>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "common/identifiers.h"
#include "common/linux/directory_app_group.h"
#include "common/linux/file_secret_store.h"
#include "files/fuse/status_report.h"
#include "tests/support/fake_platform.h"
#include "tests/support/child_environment.h"
#include "tests/support/velk_service_process.h"

// `VelkMacFiles mount` as a user runs it: the real binary under a throwaway data root, its
// exit status and what it says on stderr.
namespace velk::files::fuse {
namespace {

using namespace std::chrono_literals;
using velk::testing::TemporaryFolder;
using velk::testing::VelkServiceProcess;

// Used on both sides: the service process is started with it, and a later step stores it as the
// mount's secret.
constexpr std::string_view token = "mount-token";

// A file that cannot be opened reads as an empty string.
std::string contentsOf(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The kernel marks the root of a mount in the statx attributes. A failing statx counts as not
// mounted, which lets mounted() simply ask again.
bool isMountRoot(const std::filesystem::path& directory) {
    struct statx info {};
    return statx(AT_FDCWD, directory.c_str(), 0, STATX_BASIC_STATS, &info) == 0 &&
           (info.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
}

// errno of listing `folder`; 0 when it could be listed.
int listingError(const std::filesystem::path& folder) {
    DIR* open = opendir(folder.c_str());
    if (!open) return errno;
    // readdir returns null both at the end and on an error, and errno alone tells them apart, so
    // it must be zero before the loop.
    errno = 0;
    while (readdir(open)) {
    }
    // Saved before closedir, which may change errno.
    const int error = errno;
    closedir(open);
    return error;
}

// The binary with a data root of its own, its stderr kept in a file.
class MountProcess {
public:
    explicit MountProcess(const std::filesystem::path& home) : home_(home), errors_(home / "stderr.txt") {}

    void start(const std::filesystem::path& directory) {
        // Remembered for wait(), which has to detach the mount if it kills the process.
        directory_ = directory;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The log is in the data root and is emptied at each start, so a second process on the
        // same root replaces the lines of the first.
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        const std::string home = "VELK_HOME=" + home_.string(), temporary = "TMPDIR=" + home_.string(),
                          cache = "XDG_CACHE_HOME=" + (home_ / "cache").string();
        // posix_spawn takes pointers to non-const characters, so the arguments are kept in local
        // strings that live until it returns.
        std::string binary = VELK_FILES_BINARY, mount = "mount", where = directory.string();
        char* arguments[] = {binary.data(), mount.data(), where.data(), nullptr};
        std::vector<std::string> variables = velk::testing::sanitizerSettings();
        // This list is the child's whole environment; nothing is inherited from the test run, so
        // the user's own settings and cache stay out of it.
        variables.insert(variables.end(), {home, temporary, cache, "VELK_KEYCHAIN=file", "PATH=/usr/bin:/bin"});
        // The pointers are taken once `variables` is complete, as a later insertion could move the
        // strings and leave them dangling.
        std::vector<char*> environment;
        for (std::string& variable : variables) environment.push_back(variable.data());
        environment.push_back(nullptr);
        // posix_spawn returns the error number itself, so zero means that the child was started.
        ASSERT_EQ(posix_spawn(&pid_, binary.c_str(), &actions, nullptr, arguments, environment.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
    }

    // The exit status once the process ends (within `limit`), else -1 after killing it.
    int wait(std::chrono::milliseconds limit = 10s) {
        // Measured on the steady clock, so a change of the system time neither shortens nor
        // stretches the limit.
        const auto until = std::chrono::steady_clock::now() + limit;
        int status = 0;
        // With WNOHANG the result is 0 for as long as the child runs, so the loop polls every 20
        // ms instead of blocking past the limit.
        while (waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > until) {
                ::kill(pid_, SIGKILL);
                // Collects the killed child, which would otherwise remain as a zombie.
                waitpid(pid_, &status, 0);
                pid_ = -1;
                // A killed mount stays behind in the kernel, answering nothing.
                umount2(directory_.c_str(), MNT_DETACH);
                return -1;
            }
            std::this_thread::sleep_for(20ms);
        }
        // Tells the destructor that there is no process left to stop.
        pid_ = -1;
        // An end by signal gives -1 too, so a crash cannot pass for a regular exit status.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // SIGTERM lets the program unmount and end by itself; the result is its exit status, or -1 if
    // it had to be killed after the default ten seconds.
    int stop() {
        ::kill(pid_, SIGTERM);
        return wait();
    }

    // Ends the process at once, leaving its mount behind.
    void kill() {
        ::kill(pid_, SIGKILL);
        // Blocks until the process is really gone, so the caller finds a mount that nobody serves
        // any more.
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

    // Ends the child when a failed ASSERT leaves the test early, so no mount outlives its test.
    ~MountProcess() {
        if (pid_ > 0) stop();
    }

    // Reads the log anew at each call, so it can also be used in a failure message while the
    // process runs.
    std::vector<std::string> said() const { return linesOf(contentsOf(errors_)); }

private:
    std::filesystem::path home_;
    std::filesystem::path errors_;
    std::filesystem::path directory_;
    pid_t pid_ = -1;
};

bool canMount() {
    struct stat device {};
    return stat("/dev/fuse", &device) == 0 && geteuid() == 0;
}

// Waits until `directory` is mounted; false when it is not within a few seconds.
bool mounted(const std::filesystem::path& directory) {
    // 200 tries with 25 ms between them, about five seconds.
    for (int wait = 0; wait < 200; ++wait) {
        if (isMountRoot(directory)) return true;
        std::this_thread::sleep_for(25ms);
    }
    return false;
}

TEST(MountCommand, RefusesFoldersThatCannotTakeTheMount) {
    if (!canMount()) GTEST_SKIP() << "mounting needs root and /dev/fuse here";
    // Declared before the processes and so destroyed after them: the mounts are stopped before
    // their folders are removed.
    TemporaryFolder home, place;
    std::ofstream(place.path() / "file.txt") << "x";
    std::filesystem::create_directories(place.path() / "full");
    std::ofstream(place.path() / "full" / "kept.txt") << "kept";
    std::filesystem::create_directories(place.path() / "taken");

    // A folder that already holds a mount: this very program's.
    MountProcess first(home.path());
    first.start(place.path() / "taken");
    ASSERT_TRUE(mounted(place.path() / "taken")) << ::testing::PrintToString(first.said());

    struct Case {
        const char* name;
        std::filesystem::path directory;
        std::string says;
    };
    const Case cases[] = {
        {"a regular file", place.path() / "file.txt", " is not a folder"},
        {"a folder that is not empty", place.path() / "full", " is not empty"},
        {"a missing folder", place.path() / "missing", "there is no folder "},
        {"below a file", place.path() / "file.txt" / "below", " is not a folder"},
        {"a folder already mounted", place.path() / "taken", " is already a mount point"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A data root of its own keeps the second process away from the log and cache of the
        // first, so the mount folder is the one thing that can be refused.
        TemporaryFolder own;
        MountProcess second(own.path());
        second.start(c.directory);
        // A folder that cannot take the mount ends with 2; the mount left by a killed program,
        // further down, ends with 1.
        EXPECT_EQ(second.wait(), 2);
        const auto said = second.said();
        ASSERT_EQ(said.size(), 1u) << ::testing::PrintToString(said);
        EXPECT_TRUE(said[0].starts_with("VelkMacFiles: cannot mount: ")) << said[0];
        EXPECT_NE(said[0].find(c.says), std::string::npos) << said[0];
        // The message must name the folder as the cause and not the FUSE device.
        EXPECT_EQ(said[0].find("/dev/fuse"), std::string::npos) << said[0];
    }
    // The refused mount has left the contents of the full folder as they were.
    EXPECT_EQ(contentsOf(place.path() / "full" / "kept.txt"), "kept");
    EXPECT_EQ(first.stop(), 0);

    // A mount whose program was killed answers nothing until it is unmounted: that is said,
    // with exit 1, as unmounting (what the user service does before a restart) clears it.
    std::filesystem::create_directories(place.path() / "left");
    {
        // The first process has been stopped by now, so its data root can be used again.
        MountProcess killed(home.path());
        killed.start(place.path() / "left");
        ASSERT_TRUE(mounted(place.path() / "left"));
        killed.kill();
    }
    TemporaryFolder own;
    MountProcess after(own.path());
    after.start(place.path() / "left");
    EXPECT_EQ(after.wait(), 1);
    const auto said = after.said();
    // Detached once the log is read and before the assertions, as a failing ASSERT returns at once
    // and would leave the dead mount inside `place`.
    umount2((place.path() / "left").c_str(), MNT_DETACH);
    ASSERT_EQ(said.size(), 1u) << ::testing::PrintToString(said);
    EXPECT_NE(said[0].find("is a mount whose program has ended"), std::string::npos) << said[0];
}

// Listing fails with EIO whatever the reason; the reason goes to stderr once per cause.
TEST(MountCommand, SaysWhyTheFilesCannotBeListedOncePerCause) {
    if (!canMount()) GTEST_SKIP() << "mounting needs root and /dev/fuse here";
    TemporaryFolder home, data, place;
    VelkServiceProcess service({data.path(), std::string(token)});
    const auto root = place.path();
    MountProcess mount(home.path());
    mount.start(root);
    ASSERT_TRUE(mounted(root)) << ::testing::PrintToString(mount.said());

    // Opened on the data root of the running mount, so the steps change its settings without
    // restarting it.
    DirectoryAppGroup group(home.path());
    const auto setBase = [&](const std::string& base) {
        group.openSuite(identifiers::applicationGroup())->setObject(settings_keys::base, base);
    };
    const SecretQuery query{identifiers::keychainService(), identifiers::keychainAccount(),
                            identifiers::keychainAccessGroup()};
    struct Step {
        const char* name;
        std::function<void()> change;
        int error;  // of listing the root
    };
    // The steps build on each other and their order matters. Storing the secret moves the
    // complaint from the session to the address, each address replaces the one before, and the
    // last step adds the catalog that the service answered 404 for.
    const Step steps[] = {
        {"no session", [] {}, EIO},
        {"no address", [&] { ASSERT_TRUE(storeFileSecret(home.path(), query, Bytes(token.begin(), token.end()))); }, EIO},
        {"a closed port", [&] { setBase("http://127.0.0.1:1"); }, EIO},
        {"plain http off this machine", [&] { setBase("http://files.example.com"); }, EIO},
        {"no catalog on the service", [&] { setBase(service.baseURL()); }, EIO},
        {"a catalog", [&] {
             std::filesystem::create_directories(data.path() / "api/velk/v1");
             std::ofstream(data.path() / "api/velk/v1/files.json") << R"({"files":[{"file_id":"1","name":"a","thread":"t"}]})";
         }, 0},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.change();
        // Three listings in each of the five failing steps make fifteen errors, yet the log
        // compared below has five lines for them.
        for (int call = 0; call < 3; ++call) EXPECT_EQ(listingError(root), step.error);
    }
    // Stopped before the log is read, so that the closing line about unmounting is in it.
    EXPECT_EQ(mount.stop(), 0);

    // Each line says since when the service is away (the first failure), and when it answers again.
    std::vector<std::string> said = mount.said();
    std::set<std::string> since;
    const std::regex moment(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)");
    for (std::string& line : said) {
        // The phrase is 12 characters long and the moment after it 19, as in "2025-12-08
        // 13:22:00". It has to be cut out before the next statement replaces it.
        if (line.find(" away since ") != std::string::npos)
            since.insert(line.substr(line.find(" away since ") + 12, 19));
        // Real times differ from run to run, so each is replaced by a fixed word before the lines
        // are compared.
        line = std::regex_replace(line, moment, "TIME");
    }
    // One distinct moment across the whole outage: a new cause does not start a new "since".
    EXPECT_EQ(since.size(), 1u) << ::testing::PrintToString(said);
    const std::string away = "VelkMacFiles: the service is away since TIME: ", shown = "; the files show as last listed";
    EXPECT_EQ(said, (std::vector<std::string>{
                        "VelkMacFiles: mounted at " + root.string() + "; SIGINT or SIGTERM unmounts",
                        away + "there is no Velk session (sign in to Velk)" + shown,
                        away + "no service address (\"velk.base\" is not set in the shared settings)" + shown,
                        away + "the service does not answer" + shown,
                        away + "the service address in \"velk.base\" is not usable (https, or http to this machine only)" +
                            shown,
                        away + "the service answered HTTP 404" + shown,
                        "VelkMacFiles: the service answers again at TIME (away since TIME)",
                        "VelkMacFiles: unmounted " + root.string(),
                    }));
}

TEST(StatusReport, SaysEachCauseOnceAndNothingForAFirstSuccess) {
    using Outcome = CatalogStatus::Outcome;
    // Times as the user's clock shows them: here in UTC.
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    std::ostringstream out;
    velk::testing::FakeClock clock;
    // 13:20:00 UTC on 8 December 2025, the time of the first status.
    clock.current = std::chrono::system_clock::time_point(std::chrono::seconds(1'765'200'000));
    StatusReport report(out, clock);
    // One status a minute from 13:20. The first failure is the third status, at 13:22, which all
    // later lines of the outage repeat as its start. The second 401 adds nothing, but 500 is a new
    // cause although the outcome is still `refused`. The eighth status, at 13:27, ends the outage.
    for (const CatalogStatus& status :
         {CatalogStatus{Outcome::fetched}, CatalogStatus{Outcome::fetched}, CatalogStatus{Outcome::refused, 401},
          CatalogStatus{Outcome::refused, 401}, CatalogStatus{Outcome::refused, 500}, CatalogStatus{Outcome::unreadable},
          CatalogStatus{Outcome::tooLarge}, CatalogStatus{Outcome::fetched}, CatalogStatus{Outcome::fetched}}) {
        report(status);
        clock.advance(std::chrono::minutes(1));
    }
    const std::string away = "VelkMacFiles: the service is away since 2025-12-08 13:22:00: ";
    const std::string shown = "; the files show as last listed";
    // The whole output is compared, so the two successes at the start and the second one at the
    // end must have written nothing.
    EXPECT_EQ(linesOf(out.str()),
              (std::vector<std::string>{
                  away + "the service did not accept the session (HTTP 401; sign in to Velk again)" + shown,
                  away + "the service answered HTTP 500" + shown,
                  away + "the service's answer is not a catalog" + shown,
                  away + "the service's catalog is larger than 1 GiB" + shown,
                  "VelkMacFiles: the service answers again at 2025-12-08 13:27:00 (away since 2025-12-08 13:22:00)",
              }));
}

}  // namespace
}  // namespace velk::files::fuse
