#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "common/port/settings_store.h"
#include "common/property_value.h"

namespace velk {

// Where the application group's shared state lives: the container folder and the settings
// suite that the main application and the extensions share.
class AppGroupStorage {
public:
    virtual ~AppGroupStorage() = default;

    // The group's shared container directory; empty when there is none (no data folder).
    virtual std::optional<std::filesystem::path> containerDirectory(std::string_view groupIdentifier) = 0;
    // A fresh store object for the group's settings suite; nullptr when there is none and can
    // be none (no data folder). A suite that is there but cannot be read still has a store,
    // whose reads say why.
    virtual std::unique_ptr<SettingsStore> openSuite(std::string_view groupIdentifier) = 0;
    // The bytes of `file` (a file in the container) when it is a regular file of at most
    // `limit` bytes; empty when it is missing, another kind of file (a directory, a FIFO, a
    // device, a symbolic link), larger, or unreadable. Never waits on what the file is.
    virtual std::optional<Bytes> readSmallFile(const std::filesystem::path& file, std::size_t limit) = 0;
};

}  // namespace velk
