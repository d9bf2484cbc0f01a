#include "files/linux/plist_suite_stamp.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/identifiers.h"
#include "common/linux/directory_app_group.h"

namespace velk::files {

namespace {

SuiteStamp::Mark markOf(const struct stat& status) {
    return {static_cast<std::int64_t>(status.st_dev), static_cast<std::int64_t>(status.st_ino),
            static_cast<std::int64_t>(status.st_size),
            static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1'000'000'000 + status.st_mtim.tv_nsec,
            static_cast<std::int64_t>(status.st_ctim.tv_sec) * 1'000'000'000 + status.st_ctim.tv_nsec};
}

// Marks a missing file; no real file has inode 0.
constexpr SuiteStamp::Mark missingMark{0, 0, -1, 0, 0};

}  // namespace

PlistSuiteStamp::PlistSuiteStamp(std::filesystem::path file) : file_(std::move(file)) {}

PlistSuiteStamp::~PlistSuiteStamp() {
    if (heldFd_ >= 0) ::close(heldFd_);
}

std::optional<SuiteStamp::Mark> PlistSuiteStamp::current() {
    std::lock_guard lock(mutex_);
    struct stat status {};
    if (::stat(file_.c_str(), &status) != 0) return missingMark;
    const Mark seen = markOf(status);
    if (heldFd_ >= 0 && seen == held_) return held_;

    // Another file: hold it open and take its mark from the open file itself, so the mark
    // belongs to exactly the file that a read made after this call sees or a newer one.
    int fd = ::open(file_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    if (::fstat(fd, &status) != 0) {
        ::close(fd);
        return std::nullopt;
    }
    if (heldFd_ >= 0) ::close(heldFd_);
    heldFd_ = fd;
    held_ = markOf(status);
    return held_;
}

std::optional<std::filesystem::path> groupSuiteFile() {
    auto root = linux_platform::dataRoot(linux_platform::processEnvironment());
    if (!root) return std::nullopt;
    return *root / "preferences" / (identifiers::applicationGroup() + ".plist");
}

}  // namespace velk::files
