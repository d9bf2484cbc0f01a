#include "common/linux/linux_file_system.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <system_error>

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

}  // namespace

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

std::optional<Bytes> readRegularFile(const fs::path& file, std::size_t limit) {
    // A link is followed: what counts is the file it leads to, checked on the open descriptor.
    const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat status {};
    std::optional<Bytes> bytes;
    // One byte more than the limit tells a file that is too large from one that fits.
    const std::size_t cap = limit < std::numeric_limits<std::size_t>::max() ? limit + 1 : limit;
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && static_cast<std::uintmax_t>(status.st_size) <= limit) {
        // The size is read again as the bytes come: the file may grow meanwhile.
        Bytes read(static_cast<std::size_t>(status.st_size));
        std::size_t filled = 0;
        bool failed = false;
        for (;;) {
            if (filled == read.size()) read.resize(std::min(cap, std::max<std::size_t>(read.size() * 2, 4096)));
            if (filled == read.size()) break;  // more than the limit
            const ssize_t count = ::read(fd, read.data() + filled, read.size() - filled);
            if (count < 0 && errno == EINTR) continue;
            if (count < 0) {
                failed = true;
                break;
            }
            if (count == 0) break;
            filled += static_cast<std::size_t>(count);
        }
        if (!failed && filled <= limit) {
            read.resize(filled);
            bytes = std::move(read);
        }
    }
    ::close(fd);
    return bytes;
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
