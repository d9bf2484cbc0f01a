#pragma once

#include "share/port/app_launcher.h"

namespace velk::share {

// Finds applications by their desktop entry "<bundle id>.desktop" in the XDG data folders
// and starts them through GIO.
class GioAppLauncher final : public AppLauncher {
public:
    std::optional<ApplicationLocation> applicationFor(std::string_view bundleIdentifier) override;
    void open(const ApplicationLocation& application) override;
};

}  // namespace velk::share
