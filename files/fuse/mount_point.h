#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace velk::files::fuse {

struct MountPointProblem {
    std::string reason;  // in words for the user
    // A mount whose program ended without unmounting: unmounting it (as the user service
    // does before a restart) makes the folder usable again.
    bool clearedByUnmounting = false;
    bool operator==(const MountPointProblem&) const = default;
};

// Why `directory` cannot take the mount; empty when it can. The kernel would mount on a
// folder that holds files (hiding them) or on one that is already a mount (stacking a
// second one on it), so both are refused here.
std::optional<MountPointProblem> mountPointProblem(const std::filesystem::path& directory);

}  // namespace velk::files::fuse
