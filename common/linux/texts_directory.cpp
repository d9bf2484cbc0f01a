/*
 * Chooses a folder from the environment, then from the executable's location; only the one beside
 * the executable is checked to exist.
 */
#include "common/linux/texts_directory.h"

#include <system_error>

namespace velk::linux_platform {

std::filesystem::path textsDirectory(std::string_view environmentVariable, std::string_view extension,
                                     const EnvironmentLookup& environment) {
    if (std::optional<std::string> configured = environment(environmentVariable); configured && !configured->empty()) {
        return *configured;
    }
    std::error_code error;
    const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
    // A relative path, so it resolves against the working directory.
    if (error) return "texts";
    const std::filesystem::path beside = executable.parent_path() / "texts";
    if (std::filesystem::is_directory(beside, error)) return beside;
    // For /usr/bin/tool and extension "files" this gives /usr/share/velk/files/texts.
    return executable.parent_path().parent_path() / "share" / "velk" / extension / "texts";
}

}  // namespace velk::linux_platform
