#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/property_value.h"

namespace velk {

// Marks a folder as in use by this process for as long as it lives. The mark goes with the
// process however it ends, so a later sweep can tell a live folder from a leftover.
class FolderClaim {
public:
    virtual ~FolderClaim() = default;
};

// How a move ended. Converts to true only when the item was moved.
struct MoveResult {
    enum class Outcome {
        moved,
        // Nothing was at the source: there was nothing to move.
        sourceMissing,
        // The item is there but could not be put at the target (no room, a read-only disk,
        // an error of the disk, the target exists); it stays where it was.
        failed,
    };
    Outcome outcome = Outcome::failed;
    explicit operator bool() const { return outcome == Outcome::moved; }
};

// The file operations the extensions need beyond plain reads: the share's private copies,
// its hand-off to the inbox and the temporary folder, each done whole or not at all. Files
// made for the user's data are private to the user (0600, folders 0700), whatever the umask
// and the mode of what they were copied from. Each failure is said in one line on stderr.
class FileSystem {
public:
    virtual ~FileSystem() = default;

    // The process's private temporary directory (created 0700 on first use); empty when
    // it cannot be created.
    virtual std::optional<std::filesystem::path> temporaryDirectory() = 0;
    // Creates the directory and its missing parents, each new one private to the user (0700).
    virtual bool createDirectories(const std::filesystem::path& directory) = 0;
    // Makes `folder` (0700) in its existing parent unless it is there; true when `folder` is
    // then a folder itself, not a symbolic link to one nor a file.
    virtual bool createFolder(const std::filesystem::path& folder) = 0;
    // The platform's move: a rename, or across file systems a copy followed by removing the
    // source. Fails when `to` exists; a failed move leaves nothing at `to`.
    virtual MoveResult moveItem(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
    // Writes through a temporary file in the same folder renamed into place: readers see
    // either nothing or the whole file.
    virtual bool writeAtomically(const std::filesystem::path& file, std::string_view bytes) = 0;
    // Copies a regular file; fails when `to` exists.
    virtual bool copyItem(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
    // Makes `folder` (0700; its parent must exist and the folder must not) and claims it for
    // this process; empty when it cannot be made or claimed.
    virtual std::unique_ptr<FolderClaim> createClaimedFolder(const std::filesystem::path& folder) = 0;
    // Removes what ended processes left in `parent`: every entry but the folders a live
    // process claims, never following a symlink nor entering another mount. The work and its
    // time are bounded; what is left over goes at a later call.
    virtual void removeUnclaimedEntries(const std::filesystem::path& parent) = 0;
};

// A new random UUID in canonical upper-case text, e.g. "E621E1F8-C36C-495A-93FC-0C247A3E6E5F".
std::string newUUIDText();

}  // namespace velk
