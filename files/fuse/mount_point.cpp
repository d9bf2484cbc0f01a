#include "files/fuse/mount_point.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <variant>

namespace velk::files::fuse {

namespace {

std::string because(int error) { return std::strerror(error); }

// Whether `directory` is the root of a mount. The kernel says so when it can; otherwise a
// folder on another device than its parent, or its own parent ("/"), is one.
std::optional<bool> isMountRoot(const std::filesystem::path& directory, const struct stat& info) {
    struct statx extended {};
    if (statx(AT_FDCWD, directory.c_str(), 0, STATX_BASIC_STATS, &extended) == 0 &&
        (extended.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0)
        return (extended.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
    struct stat parent {};
    if (stat((directory / "..").c_str(), &parent) != 0) return std::nullopt;
    return parent.st_dev != info.st_dev || parent.st_ino == info.st_ino;
}

// Whether the folder holds any entry besides "." and ".."; the error number when it cannot be read.
std::variant<bool, int> holdsEntries(const std::filesystem::path& directory) {
    DIR* folder = opendir(directory.c_str());
    if (!folder) return errno;
    bool holds = false;
    errno = 0;
    while (const dirent* entry = readdir(folder)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") {
            holds = true;
            break;
        }
    }
    const int error = errno;
    closedir(folder);
    if (!holds && error != 0) return error;
    return holds;
}

// A FUSE mount whose program went away without unmounting answers nothing.
MountPointProblem endedMount(const std::filesystem::path& directory) {
    return MountPointProblem{directory.string() + " is a mount whose program has ended; unmount it first (fusermount3 -u " +
                                 directory.string() + ")",
                             true};
}

}  // namespace

std::optional<MountPointProblem> mountPointProblem(const std::filesystem::path& directory) {
    struct stat info {};
    if (stat(directory.c_str(), &info) != 0) {
        const int error = errno;
        if (error == ENOENT) return MountPointProblem{"there is no folder " + directory.string()};
        if (error == ENOTDIR) return MountPointProblem{"a part of " + directory.string() + " is not a folder"};
        if (error == ENOTCONN) return endedMount(directory);
        return MountPointProblem{"cannot look at " + directory.string() + ": " + because(error)};
    }
    if (!S_ISDIR(info.st_mode)) return MountPointProblem{directory.string() + " is not a folder"};
    auto mounted = isMountRoot(directory, info);
    if (!mounted) return MountPointProblem{"cannot look at the folder holding " + directory.string() + ": " + because(errno)};
    auto holds = holdsEntries(directory);
    if (*mounted) {
        // The kernel may still answer a look at the folder itself from its cache; reading it
        // asks the program behind the mount.
        const int* error = std::get_if<int>(&holds);
        if (error && *error == ENOTCONN) return endedMount(directory);
        return MountPointProblem{directory.string() + " is already a mount point (is it mounted already?)"};
    }
    if (const int* error = std::get_if<int>(&holds))
        return MountPointProblem{"cannot read " + directory.string() + ": " + because(*error)};
    if (std::get<bool>(holds)) return MountPointProblem{directory.string() + " is not empty: mount on an empty folder"};
    return std::nullopt;
}

}  // namespace velk::files::fuse
