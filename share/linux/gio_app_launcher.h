#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "share/port/app_launcher.h"

namespace velk::share {

// Finds applications by their desktop entry "<bundle id>.desktop" in the XDG data folders
// and starts them through GIO. GIO and the GLib stack under it live in the module
// velk-share-launcher.so, loaded only when such an entry may exist: a share on a desktop
// without the main application completes without them.
class GioAppLauncher final : public AppLauncher {
public:
    std::optional<ApplicationLocation> applicationFor(std::string_view bundleIdentifier) override;
    void open(const ApplicationLocation& application) override;
};

// What the module runs: GIO's own look-up of the desktop entry `desktopId`, and its launch.
namespace gio_launcher {
std::optional<std::string> desktopEntryFile(const std::string& desktopId);
void launch(const std::string& desktopEntryFile);

inline constexpr const char* moduleName = "velk-share-launcher";
inline constexpr const char* findEntry = "velk_share_find_application";
inline constexpr const char* launchEntry = "velk_share_launch_application";
// desktopEntryFile: fills `file` and returns true when there is one.
using Find = bool (*)(const std::string* desktopId, std::string* file);
using Launch = void (*)(const std::string* desktopEntryFile);
}  // namespace gio_launcher

}  // namespace velk::share
