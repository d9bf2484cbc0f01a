#pragma once

#include <filesystem>

namespace velk::files::fuse {

// `VelkMacFiles mount DIR`: the provider on this machine's platform, mounted at DIR until
// SIGINT, SIGTERM or SIGHUP. Returns the process's exit status: 2 for a folder that cannot
// take the mount (missing, not a folder, not empty, already a mount), 1 when mounting fails
// otherwise (a mount left behind by an ended program included: unmounting it helps).
int mountCommand(const std::filesystem::path& directory);

}  // namespace velk::files::fuse
