#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velk::share {

// Where an installed application can be started from, as the launcher found it.
struct ApplicationLocation {
    std::string identifier;
    bool operator==(const ApplicationLocation&) const = default;
};

// Finds and starts installed applications.
class AppLauncher {
public:
    virtual ~AppLauncher() = default;

    // The installed application with this bundle identifier; empty when there is none.
    virtual std::optional<ApplicationLocation> applicationFor(std::string_view bundleIdentifier) = 0;
    // Starts the application (or brings it forward), activated, without waiting for it.
    // A launch that fails is not reported.
    virtual void open(const ApplicationLocation& application) = 0;
};

}  // namespace velk::share
