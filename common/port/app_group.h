#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "common/port/settings_store.h"

namespace velk {

// Where the platform keeps an application group's shared state.
class AppGroupStorage {
public:
    virtual ~AppGroupStorage() = default;

    // The group's shared container directory; empty when the platform has none.
    virtual std::optional<std::filesystem::path> containerDirectory(std::string_view groupIdentifier) = 0;
    // A fresh store object for the group's settings suite; nullptr when the suite is unavailable.
    virtual std::unique_ptr<SettingsStore> openSuite(std::string_view groupIdentifier) = 0;
};

}  // namespace velk
