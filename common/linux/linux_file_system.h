#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "common/port/file_system.h"

namespace velk {

// The file manager on POSIX calls. The private temporary directory is
// `<base>/velk-<uid>`, made 0700 and refused when it is a symlink or someone else's.
class LinuxFileSystem final : public FileSystem {
public:
    // `temporaryBase` is $TMPDIR or the system's temporary directory.
    explicit LinuxFileSystem(std::filesystem::path temporaryBase);

    std::optional<std::filesystem::path> temporaryDirectory() override;
    bool createDirectories(const std::filesystem::path& directory) override;
    bool createFolder(const std::filesystem::path& folder) override;
    MoveResult moveItem(const std::filesystem::path& from, const std::filesystem::path& to) override;
    bool writeAtomically(const std::filesystem::path& file, std::string_view bytes) override;
    bool copyItem(const std::filesystem::path& from, const std::filesystem::path& to) override;
    // The claim is an exclusive flock on the folder, which the kernel drops with the process.
    std::unique_ptr<FolderClaim> createClaimedFolder(const std::filesystem::path& folder) override;
    void removeUnclaimedEntries(const std::filesystem::path& parent) override;

private:
    std::filesystem::path temporaryBase_;
    std::mutex mutex_;
};

// The same operations as free functions, for the other Linux implementations.
namespace linux_files {

// Creates `directory` and its missing parents, each new one with mode 0700; true when
// `directory` is a directory afterwards.
bool createPrivateDirectories(const std::filesystem::path& directory);

// Writes `bytes` to a temporary file beside `file` (mode `mode`), flushes it to disk and
// renames it over `file`: readers see the old file or the whole new one. Nothing is left
// behind on failure.
bool writeAtomically(const std::filesystem::path& file, std::string_view bytes, unsigned mode = 0600);

// Renames `from` to `to` only when nothing is at `to`.
enum class RenameResult { Done, TargetExists, CrossDevice, Failed };
RenameResult renameWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to);

// How much one sweep of the private temporary directory may do. A program sweeps as it starts,
// so the sweep must never keep it from starting: what is left goes at the next start.
struct SweepLimits {
    // A folder is left over when neither it nor anything directly in it changed for this long.
    std::chrono::seconds age = std::chrono::hours(24);
    // Entries looked at in one sweep, at every level (each costs a stat or a listing slot).
    std::size_t entriesLookedAt = 10'000;
    // Files and folders removed in one sweep.
    std::size_t entriesRemoved = 100'000;
    // How long one sweep may take.
    std::chrono::milliseconds time{250};
};

// Removes from `directory` (the private `<base>/velk-<uid>`) the folders that earlier processes
// left behind: folders of this user, directly in it, that are older than `limits.age` and that
// no live process claims. Symlinks are removed, never followed; a mount point (a bind mount
// of the user's photos, say) is never entered nor emptied; nothing outside `directory` is
// touched.
void sweepTemporaryDirectory(const std::filesystem::path& directory, const SweepLimits& limits = {});

// The same on the file system's own temporary directory, when it has one; what a program
// does as it starts.
void sweepTemporaryDirectory(FileSystem& files);

}  // namespace linux_files
}  // namespace velk
