#include "common/linux/linux_file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>
#include <limits>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace velk {

namespace fs = std::filesystem;

namespace linux_files {

namespace {

// A name beside `target` for work in progress; hidden so that a reader listing the folder
// does not mistake it for a finished file.
fs::path siblingWorkName(const fs::path& target, std::string_view purpose) {
    std::string name = ".";
    name.append(target.filename().string()).append(".").append(purpose).append("-").append(newUUIDText());
    return target.parent_path() / name;
}

bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

void removeQuietly(const fs::path& path) {
    std::error_code error;
    fs::remove_all(path, error);
}

std::string quoted(const fs::path& path) { return "\"" + path.string() + "\""; }

// One line on stderr saying why an operation failed.
void say(const std::string& line) { std::cerr << "velk: " << line << '\n'; }

// An open descriptor, closed with the object.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // The descriptor, no longer closed with the object.
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

constexpr int folderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// Deeper than anything the programs make; a tree deeper than this is left alone.
constexpr int deepestRemoval = 32;

using SteadyClock = std::chrono::steady_clock;

// What one clean-up may still do: entries to look at, entries to remove, and until when.
struct Budget {
    std::size_t lookAt;
    std::size_t remove;
    SteadyClock::time_point deadline;
    bool timeIsUp() const { return SteadyClock::now() >= deadline; }
    bool mayRemove() const { return remove > 0 && !timeIsUp(); }
    bool mayLook() const { return lookAt > 0 && !timeIsUp(); }
};

std::optional<std::uint64_t> mountOf(int folder, const char* name) {
    struct statx status {};
    if (::statx(folder, name, AT_SYMLINK_NOFOLLOW | AT_EMPTY_PATH, STATX_MNT_ID, &status) != 0 ||
        (status.stx_mask & STATX_MNT_ID) == 0)
        return std::nullopt;
    return status.stx_mnt_id;
}

// Opens the folder `name` in the open folder `parent` only when it is a folder on the same
// mount: never through a symlink, and never into a mount point. A bind mount of the user's
// photos that someone put under the temporary folder is not ours to empty.
int openFolderBeneath(int parent, const char* name) {
    struct open_how how {};
    how.flags = folderFlags;
    how.resolve = RESOLVE_NO_XDEV | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS | RESOLVE_BENEATH;
    const int opened = static_cast<int>(::syscall(SYS_openat2, parent, name, &how, sizeof how));
    if (opened >= 0 || (errno != ENOSYS && errno != EPERM)) return opened;
    // A kernel (or a sandbox) without openat2: the same test by the mount's identifier and device.
    const int folder = ::openat(parent, name, folderFlags);
    if (folder < 0) return folder;
    struct stat above {};
    struct stat below {};
    const auto mountAbove = mountOf(parent, "");
    const auto mountBelow = mountOf(folder, "");
    const bool sameMount = ::fstat(parent, &above) == 0 && ::fstat(folder, &below) == 0 && above.st_dev == below.st_dev &&
                           mountAbove && mountBelow && *mountAbove == *mountBelow;
    if (sameMount) return folder;
    ::close(folder);
    errno = EXDEV;
    return -1;
}

// The names in the open folder `folder`, at most `most` of them.
std::vector<std::string> namesIn(int folder, std::size_t most) {
    std::vector<std::string> names;
    int copy = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return names;
    DIR* listing = ::fdopendir(copy);
    if (listing == nullptr) {
        ::close(copy);
        return names;
    }
    ::rewinddir(listing);
    while (names.size() < most) {
        const dirent* entry = ::readdir(listing);
        if (entry == nullptr) break;
        std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    ::closedir(listing);
    return names;
}

// Removes `name` in the open folder `parent` with everything under it, through descriptors
// only, so a symlink is removed and never followed, a mount point is left alone, and nothing
// outside `parent` is reached. Each removal spends one of the budget; true when nothing is
// left at `name`.
bool removeTree(int parent, const std::string& name, Budget& budget, int depth = deepestRemoval) {
    struct stat status {};
    if (::fstatat(parent, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
    if (!budget.mayRemove()) return false;
    if (!S_ISDIR(status.st_mode)) {
        --budget.remove;
        return ::unlinkat(parent, name.c_str(), 0) == 0 || errno == ENOENT;
    }
    if (depth == 0) return false;
    Descriptor folder(openFolderBeneath(parent, name.c_str()));
    if (!folder.valid()) return false;
    // A folder left half-removed keeps its age, so a later sweep still takes the rest.
    auto keepAge = [&] {
        const struct timespec times[2] = {{0, UTIME_OMIT}, status.st_mtim};
        ::futimens(folder.get(), times);
        return false;
    };
    // What cannot go (a mount point) stays, and so does its folder; the rest goes.
    for (;;) {
        bool removedAny = false;
        for (const std::string& child : namesIn(folder.get(), 256)) {
            if (removeTree(folder.get(), child, budget, depth - 1)) removedAny = true;
            else if (!budget.mayRemove()) return keepAge();
        }
        if (!removedAny) break;
    }
    if (!budget.mayRemove()) return keepAge();
    --budget.remove;
    if (::unlinkat(parent, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT) return true;
    return keepAge();
}

// Opens the folder `name` in `parent` and takes its claim: empty when it is not a folder of
// ours or a live process claims it. The claim is held for as long as the descriptor is.
std::optional<int> takeUnclaimedFolder(int parent, const std::string& name) {
    int folder = openFolderBeneath(parent, name.c_str());
    if (folder < 0) return std::nullopt;
    struct stat opened {};
    struct stat named {};
    // The name must still be this folder once it is ours: the claim goes with the folder, and
    // its owner may have renamed it away meanwhile.
    bool ours = ::flock(folder, LOCK_EX | LOCK_NB) == 0 && ::fstat(folder, &opened) == 0 &&
                opened.st_uid == ::geteuid() &&
                ::fstatat(parent, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == opened.st_dev &&
                named.st_ino == opened.st_ino;
    if (!ours) {
        ::close(folder);
        return std::nullopt;
    }
    return folder;
}

bool olderThan(const struct stat& status, std::time_t cutoff) { return status.st_mtim.tv_sec < cutoff; }

// Whether neither the open folder nor anything directly in it changed since `cutoff`. A
// folder with more entries than are looked at counts as changed.
bool untouchedSince(int folder, std::time_t cutoff, Budget& budget) {
    constexpr std::size_t mostEntries = 1000;
    struct stat status {};
    if (::fstat(folder, &status) != 0 || !olderThan(status, cutoff)) return false;
    auto names = namesIn(folder, std::min(mostEntries, budget.lookAt) + 1);
    if (names.size() > std::min(mostEntries, budget.lookAt)) return false;
    for (const std::string& name : names) {
        if (!budget.mayLook()) return false;
        --budget.lookAt;
        if (::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!olderThan(status, cutoff)) return false;
    }
    return true;
}

// Copies the data of the regular file `from` into the new file `to`, made 0600: the copy is
// the user's data, private whatever the original allowed. On failure errno holds the reason,
// so that a full disk says so (the standard library calls a short write an I/O error).
bool copyFileData(const fs::path& from, const fs::path& to) {
    Descriptor source(::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!source.valid()) return false;
    struct stat status {};
    if (::fstat(source.get(), &status) != 0) return false;
    if (!S_ISREG(status.st_mode)) {
        errno = EINVAL;
        return false;
    }
    Descriptor target(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!target.valid() || ::fchmod(target.get(), 0600) != 0) return false;
    std::vector<char> buffer(std::size_t{1} << 16);
    for (;;) {
        const ssize_t count = ::read(source.get(), buffer.data(), buffer.size());
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) return false;
        if (count == 0) break;
        if (!writeAll(target.get(), std::string_view(buffer.data(), static_cast<std::size_t>(count)))) return false;
    }
    return ::close(target.release()) == 0;
}

class FlockClaim final : public FolderClaim {
public:
    explicit FlockClaim(int folder) : folder_(folder) {}

private:
    Descriptor folder_;
};

}  // namespace

void sweepTemporaryDirectory(const fs::path& directory, const SweepLimits& limits) {
    Budget budget{limits.entriesLookedAt, limits.entriesRemoved, SteadyClock::now() + limits.time};
    Descriptor folder(::open(directory.c_str(), folderFlags));
    struct stat status {};
    if (!folder.valid() || ::fstat(folder.get(), &status) != 0 || status.st_uid != ::geteuid()) return;
    const std::time_t cutoff = std::time(nullptr) - static_cast<std::time_t>(limits.age.count());
    for (const std::string& name : namesIn(folder.get(), limits.entriesLookedAt)) {
        if (!budget.mayRemove() || !budget.mayLook()) break;
        --budget.lookAt;
        struct stat entry {};
        if (::fstatat(folder.get(), name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(entry.st_mode)) continue;
        auto taken = takeUnclaimedFolder(folder.get(), name);
        if (!taken) continue;
        Descriptor held(*taken);
        if (untouchedSince(held.get(), cutoff, budget)) removeTree(folder.get(), name, budget);
    }
}

void sweepTemporaryDirectory(FileSystem& files) {
    if (auto directory = files.temporaryDirectory()) sweepTemporaryDirectory(*directory);
}

bool createPrivateDirectories(const fs::path& directory) {
    if (directory.empty()) return false;
    std::error_code error;
    if (fs::is_directory(directory, error)) return true;
    fs::path partial;
    for (const fs::path& component : directory) {
        partial /= component;
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    return fs::is_directory(directory, error);
}

bool writeAtomically(const fs::path& file, std::string_view bytes, unsigned mode) {
    if (file.filename().empty()) return false;
    std::string name = ".";
    name.append(file.filename().string()).append(".XXXXXX");
    std::string pattern = (file.parent_path() / name).string();
    int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = ::fchmod(fd, static_cast<mode_t>(mode)) == 0 && writeAll(fd, bytes) && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    if (ok) ok = ::rename(pattern.c_str(), file.c_str()) == 0;
    if (!ok) ::unlink(pattern.c_str());
    return ok;
}

RenameResult renameWithoutReplacing(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return RenameResult::Done;
    switch (errno) {
        case EEXIST: return RenameResult::TargetExists;
        case EXDEV: return RenameResult::CrossDevice;
        case EINVAL:
        case ENOSYS: break;  // the file system cannot refuse to replace; check first instead
        default: return RenameResult::Failed;
    }
    struct stat existing {};
    if (::lstat(to.c_str(), &existing) == 0) return RenameResult::TargetExists;
    if (::rename(from.c_str(), to.c_str()) == 0) return RenameResult::Done;
    return errno == EXDEV ? RenameResult::CrossDevice : RenameResult::Failed;
}

}  // namespace linux_files

LinuxFileSystem::LinuxFileSystem(fs::path temporaryBase) : temporaryBase_(std::move(temporaryBase)) {}

std::optional<fs::path> LinuxFileSystem::temporaryDirectory() {
    std::lock_guard lock(mutex_);
    if (temporaryBase_.empty()) return std::nullopt;
    const uid_t user = ::geteuid();
    fs::path directory = temporaryBase_ / ("velk-" + std::to_string(user));
    if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
    // The base is usually shared by every user: the folder must be our own real directory,
    // not one someone else prepared for us, nor a symlink pointing elsewhere.
    struct stat status {};
    if (::lstat(directory.c_str(), &status) != 0) return std::nullopt;
    if (!S_ISDIR(status.st_mode) || status.st_uid != user) return std::nullopt;
    if ((status.st_mode & 077) != 0 && ::chmod(directory.c_str(), 0700) != 0) return std::nullopt;
    return directory;
}

bool LinuxFileSystem::createDirectories(const fs::path& directory) {
    if (linux_files::createPrivateDirectories(directory)) return true;
    const int error = errno;
    std::error_code ignored;
    if (fs::exists(fs::symlink_status(directory, ignored)) && !fs::is_directory(directory, ignored))
        linux_files::say("cannot make the folder " + linux_files::quoted(directory) + ": something else is in its place");
    else linux_files::say("cannot make the folder " + linux_files::quoted(directory) + ": " + std::strerror(error));
    return false;
}

bool LinuxFileSystem::createFolder(const fs::path& folder) {
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        linux_files::say("cannot make the folder " + linux_files::quoted(folder) + ": " + std::strerror(errno));
        return false;
    }
    struct stat status {};
    if (::lstat(folder.c_str(), &status) != 0) {
        linux_files::say("cannot look at the folder " + linux_files::quoted(folder) + ": " + std::strerror(errno));
        return false;
    }
    if (S_ISLNK(status.st_mode)) {
        linux_files::say(linux_files::quoted(folder) + " is a symbolic link, not a folder; it is not followed");
        return false;
    }
    if (!S_ISDIR(status.st_mode)) {
        linux_files::say(linux_files::quoted(folder) + " is a file, not a folder");
        return false;
    }
    return true;
}

MoveResult LinuxFileSystem::moveItem(const fs::path& from, const fs::path& to) {
    using Outcome = MoveResult::Outcome;
    auto fail = [&](const std::string& why) {
        struct stat source {};
        if (::lstat(from.c_str(), &source) != 0 && errno == ENOENT) {
            linux_files::say("cannot move " + linux_files::quoted(from) + ": it is gone");
            return MoveResult{Outcome::sourceMissing};
        }
        linux_files::say("cannot move " + linux_files::quoted(from) + " to " + linux_files::quoted(to) + ": " + why);
        return MoveResult{Outcome::failed};
    };
    switch (linux_files::renameWithoutReplacing(from, to)) {
        case linux_files::RenameResult::Done: return MoveResult{Outcome::moved};
        case linux_files::RenameResult::TargetExists: return fail("something is already there");
        case linux_files::RenameResult::Failed: return fail(std::strerror(errno));
        case linux_files::RenameResult::CrossDevice: break;
    }
    // Across file systems: copy beside the target under a hidden name, put it in place
    // in one step, and only then remove the source, so a failure leaves nothing at `to`
    // and loses nothing at `from`.
    fs::path work = linux_files::siblingWorkName(to, "moving");
    std::error_code error;
    struct stat source {};
    if (::lstat(from.c_str(), &source) == 0 && S_ISREG(source.st_mode)) {
        if (!linux_files::copyFileData(from, work)) error = std::error_code(errno, std::generic_category());
    } else {
        fs::copy(from, work, fs::copy_options::recursive | fs::copy_options::copy_symlinks, error);
        // The copy is the user's data: private, whatever the original allowed.
        if (!error && fs::is_directory(fs::symlink_status(work))) ::chmod(work.c_str(), 0700);
    }
    if (error) {
        linux_files::removeQuietly(work);
        return fail(error.message());
    }
    if (linux_files::renameWithoutReplacing(work, to) != linux_files::RenameResult::Done) {
        const int renameError = errno;
        linux_files::removeQuietly(work);
        return fail(std::strerror(renameError));
    }
    fs::remove_all(from, error);
    return MoveResult{Outcome::moved};
}

bool LinuxFileSystem::writeAtomically(const fs::path& file, std::string_view bytes) {
    if (linux_files::writeAtomically(file, bytes)) return true;
    linux_files::say("cannot write " + linux_files::quoted(file) + ": " + std::strerror(errno));
    return false;
}

std::unique_ptr<FolderClaim> LinuxFileSystem::createClaimedFolder(const fs::path& folder) {
    if (::mkdir(folder.c_str(), 0700) != 0) {
        linux_files::say("cannot make the folder " + linux_files::quoted(folder) + ": " + std::strerror(errno));
        return nullptr;
    }
    int opened = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (opened < 0) return nullptr;
    auto claim = std::make_unique<linux_files::FlockClaim>(opened);
    // A sweep may have taken the new folder before the claim did; it removes the folder then.
    struct stat status {};
    if (::flock(opened, LOCK_EX | LOCK_NB) != 0 || ::fstat(opened, &status) != 0 || status.st_nlink == 0) return nullptr;
    return claim;
}

void LinuxFileSystem::removeUnclaimedEntries(const fs::path& parent) {
    constexpr std::size_t entriesLookedAt = 1000;
    linux_files::Budget budget{entriesLookedAt, 100'000, linux_files::SteadyClock::now() + std::chrono::milliseconds(250)};
    linux_files::Descriptor folder(::open(parent.c_str(), linux_files::folderFlags));
    if (!folder.valid()) return;
    for (const std::string& name : linux_files::namesIn(folder.get(), entriesLookedAt)) {
        if (!budget.mayRemove()) break;
        struct stat entry {};
        if (::fstatat(folder.get(), name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISDIR(entry.st_mode)) {
            linux_files::removeTree(folder.get(), name, budget);
            continue;
        }
        auto taken = linux_files::takeUnclaimedFolder(folder.get(), name);
        if (!taken) continue;
        linux_files::Descriptor held(*taken);
        linux_files::removeTree(folder.get(), name, budget);
    }
}

bool LinuxFileSystem::copyItem(const fs::path& from, const fs::path& to) {
    std::error_code error;
    if (!fs::is_regular_file(from, error)) {
        linux_files::say("cannot copy " + linux_files::quoted(from) + ": it is not a readable file");
        return false;
    }
    if (fs::symlink_status(to, error).type() != fs::file_type::not_found) {
        linux_files::say("cannot copy to " + linux_files::quoted(to) + ": something is already there");
        return false;
    }
    fs::path work = linux_files::siblingWorkName(to, "copying");
    error.clear();
    if (!linux_files::copyFileData(from, work)) error = std::error_code(errno, std::generic_category());
    if (!error && linux_files::renameWithoutReplacing(work, to) != linux_files::RenameResult::Done)
        error = std::error_code(errno, std::generic_category());
    if (error) {
        linux_files::removeQuietly(work);
        linux_files::say("cannot copy " + linux_files::quoted(from) + " to " + linux_files::quoted(to) + ": " + error.message());
        return false;
    }
    return true;
}

}  // namespace velk
