#pragma once

#include <cstdint>
#include <filesystem>

namespace velk::files::fuse {

struct MountSettings {
    // How much fetched content the cache keeps (kept files may take it past this).
    std::uint64_t cacheBytes;
};

// `VelkMacFiles mount DIR`: the provider on this machine's platform, mounted at DIR until
// SIGINT, SIGTERM or SIGHUP. Returns the process's exit status: 2 for a folder that cannot
// take the mount (missing, not a folder, not empty, already a mount), 1 when mounting fails
// otherwise (a mount left behind by an ended program included: unmounting it helps; a cache
// folder another mount uses).
int mountCommand(const std::filesystem::path& directory, const MountSettings& settings);

}  // namespace velk::files::fuse
