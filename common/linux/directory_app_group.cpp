/*
 * Keeps a group's files and settings in folders under one root and works out where that root lies.
 * Containers are created on request, while settings suites are opened once per group and then
 * shared by the stores handed out. dataRoot() supplies a root from the environment, with the
 * user's password entry as the last source of a home folder.
 */
#include "common/linux/directory_app_group.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/linux/linux_file_system.h"
#include "common/linux/regular_file.h"

namespace velk {

namespace fs = std::filesystem;

DirectoryAppGroup::DirectoryAppGroup(std::optional<fs::path> root) : root_(std::move(root)) {}

std::optional<fs::path> DirectoryAppGroup::containerDirectory(std::string_view groupIdentifier) {
    if (!root_) return std::nullopt;
    fs::path container = *root_ / "containers" / std::string(groupIdentifier);
    if (!linux_files::createPrivateDirectories(container)) return std::nullopt;
    return container;
}

std::unique_ptr<SettingsStore> DirectoryAppGroup::openSuite(std::string_view groupIdentifier) {
    if (!root_) return nullptr;
    fs::path preferences = *root_ / "preferences";
    // No folder, and none can be made (a read-only disk, a file in its place): there is no
    // suite. A folder that is there but cannot be read or trusted holds a suite that cannot be
    // read, and its store says so.
    if (!linux_files::createPrivateDirectories(preferences)) {
        struct stat status {};
        // ENOENT and ENOTDIR prove that no folder is there, as does a file in its place. Another
        // error, such as EACCES, proves nothing, so the suite is opened anyway.
        const bool nothingThere = ::stat(preferences.c_str(), &status) != 0 ? errno == ENOENT || errno == ENOTDIR
                                                                           : !S_ISDIR(status.st_mode);
        if (nothingThere) return nullptr;
    }
    // Held while opening too, so two callers asking for the same group at once end up sharing one
    // suite.
    std::lock_guard lock(mutex_);
    auto& suite = suites_[std::string(groupIdentifier)];
    if (!suite) {
        const std::string name(groupIdentifier);
        suite = SqliteSettingsStore::openSuite(preferences / (name + ".sqlite"), preferences / (name + ".plist"));
    }
    return std::make_unique<SqliteSettingsStore>(suite);
}

std::optional<Bytes> DirectoryAppGroup::readSmallFile(const fs::path& file, std::size_t limit) {
    return linux_files::readRegularFile(file, limit);
}

namespace linux_platform {

namespace {

// Empty or relative text counts as not set, which lets the callers try their next source.
std::optional<fs::path> absolutePath(const std::optional<std::string>& text) {
    if (!text || text->empty()) return std::nullopt;
    fs::path path(*text);
    if (!path.is_absolute()) return std::nullopt;
    return path;
}

std::optional<fs::path> homeDirectory(const EnvironmentLookup& environment) {
    if (auto home = absolutePath(environment("HOME"))) return home;
    // getpwuid returns static storage that a later call may overwrite, so the folder is copied out
    // at once.
    const struct passwd* entry = ::getpwuid(::geteuid());
    if (entry == nullptr || entry->pw_dir == nullptr) return std::nullopt;
    return absolutePath(std::string(entry->pw_dir));
}

}  // namespace

std::optional<fs::path> dataRoot(const EnvironmentLookup& environment) {
    if (auto root = environment("VELK_HOME"); root && !root->empty()) {
        std::error_code error;
        // A relative value is taken from the current directory: "data" in /srv gives /srv/data. An
        // error here ends the search and does not fall back to the other variables.
        fs::path absolute = fs::absolute(*root, error);
        if (error) return std::nullopt;
        return absolute;
    }
    // The XDG rules ignore a relative XDG_DATA_HOME.
    if (auto data = absolutePath(environment("XDG_DATA_HOME"))) return *data / "velk";
    if (auto home = homeDirectory(environment)) return *home / ".local" / "share" / "velk";
    return std::nullopt;
}

}  // namespace linux_platform
}  // namespace velk
