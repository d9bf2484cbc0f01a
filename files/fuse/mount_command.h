#pragma once

#include <filesystem>

namespace velk::files::fuse {

// `VelkMacFiles mount DIR`: the provider on this machine's platform, mounted at DIR until
// SIGINT, SIGTERM or SIGHUP. Returns the process's exit status.
int mountCommand(const std::filesystem::path& directory);

}  // namespace velk::files::fuse
