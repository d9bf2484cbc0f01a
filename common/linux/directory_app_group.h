#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "common/linux/environment.h"
#include "common/linux/sqlite_settings_store.h"
#include "common/port/app_group.h"

namespace velk {

// The application group's shared state under one root folder:
// `<root>/containers/<group>/` and the suite `<root>/preferences/<group>.sqlite`, imported
// once from `<root>/preferences/<group>.plist` when it does not exist yet.
class DirectoryAppGroup final : public AppGroupStorage {
public:
    // Without a root there is neither a container nor a suite.
    explicit DirectoryAppGroup(std::optional<std::filesystem::path> root);

    std::optional<std::filesystem::path> containerDirectory(std::string_view groupIdentifier) override;
    std::unique_ptr<SettingsStore> openSuite(std::string_view groupIdentifier) override;
    std::optional<Bytes> readSmallFile(const std::filesystem::path& file, std::size_t limit) override;

private:
    std::optional<std::filesystem::path> root_;
    // One open database per suite, shared by the fresh store objects handed out for it.
    std::mutex mutex_;
    std::map<std::string, std::shared_ptr<SqliteSuite>, std::less<>> suites_;
};

namespace linux_platform {

// $VELK_HOME (made absolute), else $XDG_DATA_HOME/velk, else ~/.local/share/velk; empty when none of them
// gives an absolute path.
std::optional<std::filesystem::path> dataRoot(const EnvironmentLookup& environment);

}  // namespace linux_platform
}  // namespace velk
