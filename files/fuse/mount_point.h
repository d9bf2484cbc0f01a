#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace velk::files::fuse {

// Why `directory` cannot take the mount, in words for the user; empty when it can. The
// kernel would mount on a folder that holds files (hiding them) or on one that is already
// a mount (stacking a second one on it), so both are refused here.
std::optional<std::string> mountPointProblem(const std::filesystem::path& directory);

}  // namespace velk::files::fuse
