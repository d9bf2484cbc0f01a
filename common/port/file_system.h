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

// The file operations the extensions need beyond plain reads: the share's private copies,
// its hand-off to the inbox and the temporary folder, each done whole or not at all.
class FileSystem {
public:
    virtual ~FileSystem() = default;

    // The process's private temporary directory (created 0700 on first use); empty when
    // it cannot be created.
    virtual std::optional<std::filesystem::path> temporaryDirectory() = 0;
    // Creates the directory and its missing parents, each new one private to the user (0700).
    virtual bool createDirectories(const std::filesystem::path& directory) = 0;
    // The platform's move: a rename, or across file systems a copy followed by removing the
    // source. Fails when `to` exists; a failed move leaves nothing at `to`.
    virtual bool moveItem(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
    // Writes through a temporary file in the same folder renamed into place: readers see
    // either nothing or the whole file.
    virtual bool writeAtomically(const std::filesystem::path& file, std::string_view bytes) = 0;
    // Copies a regular file; fails when `to` exists.
    virtual bool copyItem(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
    // Makes `folder` (0700; its parent must exist and the folder must not) and claims it for
    // this process; empty when it cannot be made or claimed.
    virtual std::unique_ptr<FolderClaim> createClaimedFolder(const std::filesystem::path& folder) = 0;
    // Removes what ended processes left in `parent`: every entry but the folders a live
    // process claims, never following a symlink. The work is bounded; what is left over
    // goes at a later call.
    virtual void removeUnclaimedEntries(const std::filesystem::path& parent) = 0;
};

// A new random UUID in canonical upper-case text, e.g. "E621E1F8-C36C-495A-93FC-0C247A3E6E5F".
std::string newUUIDText();

}  // namespace velk
