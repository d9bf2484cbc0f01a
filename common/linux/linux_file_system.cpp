#include "common/linux/linux_file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <string>
#include <system_error>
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

private:
    int fd_;
};

constexpr int folderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// Deeper than anything the programs make; a tree deeper than this is left alone.
constexpr int deepestRemoval = 32;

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
// only, so a symlink is removed and never followed and nothing outside `parent` is reached.
// Each removal spends one of `budget`; true when nothing is left at `name`.
bool removeTree(int parent, const std::string& name, std::size_t& budget, int depth = deepestRemoval) {
    struct stat status {};
    if (::fstatat(parent, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
    if (budget == 0) return false;
    if (!S_ISDIR(status.st_mode)) {
        --budget;
        return ::unlinkat(parent, name.c_str(), 0) == 0 || errno == ENOENT;
    }
    if (depth == 0) return false;
    Descriptor folder(::openat(parent, name.c_str(), folderFlags));
    if (!folder.valid()) return false;
    // A folder left half-removed keeps its age, so a later sweep still takes the rest.
    auto keepAge = [&] {
        const struct timespec times[2] = {{0, UTIME_OMIT}, status.st_mtim};
        ::futimens(folder.get(), times);
        return false;
    };
    for (;;) {
        auto names = namesIn(folder.get(), 256);
        if (names.empty()) break;
        for (const std::string& child : names)
            if (!removeTree(folder.get(), child, budget, depth - 1)) return keepAge();
    }
    if (budget == 0) return keepAge();
    --budget;
    return ::unlinkat(parent, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT;
}

// Opens the folder `name` in `parent` and takes its claim: empty when it is not a folder of
// ours or a live process claims it. The claim is held for as long as the descriptor is.
std::optional<int> takeUnclaimedFolder(int parent, const std::string& name) {
    int folder = ::openat(parent, name.c_str(), folderFlags);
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
bool untouchedSince(int folder, std::time_t cutoff) {
    constexpr std::size_t mostEntries = 1000;
    struct stat status {};
    if (::fstat(folder, &status) != 0 || !olderThan(status, cutoff)) return false;
    auto names = namesIn(folder, mostEntries + 1);
    if (names.size() > mostEntries) return false;
    for (const std::string& name : names) {
        if (::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!olderThan(status, cutoff)) return false;
    }
    return true;
}

class FlockClaim final : public FolderClaim {
public:
    explicit FlockClaim(int folder) : folder_(folder) {}

private:
    Descriptor folder_;
};

}  // namespace

void sweepTemporaryDirectory(const fs::path& directory, const SweepLimits& limits) {
    Descriptor folder(::open(directory.c_str(), folderFlags));
    struct stat status {};
    if (!folder.valid() || ::fstat(folder.get(), &status) != 0 || status.st_uid != ::geteuid()) return;
    const std::time_t cutoff = std::time(nullptr) - static_cast<std::time_t>(limits.age.count());
    std::size_t budget = limits.entriesRemoved;
    for (const std::string& name : namesIn(folder.get(), limits.entriesLookedAt)) {
        if (budget == 0) break;
        if (name.starts_with("mount-cache-")) continue;
        struct stat entry {};
        if (::fstatat(folder.get(), name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(entry.st_mode)) continue;
        auto taken = takeUnclaimedFolder(folder.get(), name);
        if (!taken) continue;
        Descriptor held(*taken);
        if (untouchedSince(held.get(), cutoff)) removeTree(folder.get(), name, budget);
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
    return linux_files::createPrivateDirectories(directory);
}

bool LinuxFileSystem::moveItem(const fs::path& from, const fs::path& to) {
    switch (linux_files::renameWithoutReplacing(from, to)) {
        case linux_files::RenameResult::Done: return true;
        case linux_files::RenameResult::TargetExists:
        case linux_files::RenameResult::Failed: return false;
        case linux_files::RenameResult::CrossDevice: break;
    }
    // Across file systems: copy beside the target under a hidden name, put it in place
    // in one step, and only then remove the source, so a failure leaves nothing at `to`
    // and loses nothing at `from`.
    fs::path work = linux_files::siblingWorkName(to, "moving");
    std::error_code error;
    fs::copy(from, work, fs::copy_options::recursive | fs::copy_options::copy_symlinks, error);
    if (error || linux_files::renameWithoutReplacing(work, to) != linux_files::RenameResult::Done) {
        linux_files::removeQuietly(work);
        return false;
    }
    fs::remove_all(from, error);
    return true;
}

bool LinuxFileSystem::writeAtomically(const fs::path& file, std::string_view bytes) {
    return linux_files::writeAtomically(file, bytes);
}

std::unique_ptr<FolderClaim> LinuxFileSystem::createClaimedFolder(const fs::path& folder) {
    if (::mkdir(folder.c_str(), 0700) != 0) return nullptr;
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
    std::size_t budget = 100'000;
    linux_files::Descriptor folder(::open(parent.c_str(), linux_files::folderFlags));
    if (!folder.valid()) return;
    for (const std::string& name : linux_files::namesIn(folder.get(), entriesLookedAt)) {
        if (budget == 0) break;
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
    if (!fs::is_regular_file(from, error)) return false;
    if (fs::symlink_status(to, error).type() != fs::file_type::not_found) return false;
    fs::path work = linux_files::siblingWorkName(to, "copying");
    fs::copy_file(from, work, error);
    if (error || linux_files::renameWithoutReplacing(work, to) != linux_files::RenameResult::Done) {
        linux_files::removeQuietly(work);
        return false;
    }
    return true;
}

}  // namespace velk
