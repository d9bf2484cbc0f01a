#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <variant>

#include "common/port/clock.h"
#include "files/fuse/content_store.h"
#include "files/fuse/mount_tree.h"
#include "files/provider_core.h"

struct fuse;

// The provider's tree mounted read-only through libfuse3's high-level API. Only the
// item's tags (the extended attribute "user.xdg.tags") and its last-used date (the access
// time) can be changed, and they go to the provider's local metadata; and whether it is kept
// on this device ("user.velk.keep"), which goes to the mount's cache.
namespace velk::files::fuse {

inline constexpr std::string_view tagsAttribute = "user.xdg.tags";
inline constexpr std::string_view keepAttribute = "user.velk.keep";

enum class Signals {
    handled,  // SIGINT, SIGTERM and SIGHUP end the mount (a command's own process)
    ignored,  // the caller ends the mount with stop() (a test's process)
};

struct MountOptions {
    // How often every listed folder is asked for its changes in the background.
    std::chrono::milliseconds changeCheckInterval{10'000};
    Signals signals = Signals::handled;
};

// What the file-system callbacks use; outlives the mount.
struct MountContext {
    ProviderCore& core;
    MountTree& tree;
    ContentStore& store;
    const Clock& clock;
};

struct MountState;

class FuseMount {
public:
    // Mounts at `directory`, or says why it could not.
    static std::variant<std::unique_ptr<FuseMount>, std::string> mount(MountContext context,
                                                                       const std::filesystem::path& directory,
                                                                       MountOptions options);
    ~FuseMount();
    FuseMount(const FuseMount&) = delete;
    FuseMount& operator=(const FuseMount&) = delete;

    // Serves requests until a signal (with Signals::handled) or stop() ends the mount, then
    // unmounts. Returns 0 on a clean end.
    int run();
    // Ends the mount from another thread; run() then returns, and unmounts once its workers
    // are done. Call it while run() runs or is about to: the end reaches the request loop
    // as a request, which waits for the loop.
    void stop();
    // Asks every listed folder for its changes now and makes the kernel forget the entries
    // that went stale, as the periodic check does.
    void checkChanges();

private:
    FuseMount(std::unique_ptr<MountState> state, struct ::fuse* handle, std::filesystem::path directory,
              MountOptions options);
    void unmountOnce();
    void maintain();
    void forgetStale();

    std::unique_ptr<MountState> state_;
    struct ::fuse* fuse_;
    std::filesystem::path directory_;
    MountOptions options_;
    std::mutex unmountLock_;
    bool unmounted_ = false;

    std::mutex maintenanceLock_;
    std::condition_variable wake_;
    bool stopping_ = false;
    bool serving_ = false;  // run() has started the loop
    std::thread maintenance_;
};

}  // namespace velk::files::fuse
