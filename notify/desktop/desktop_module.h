#pragma once

#include <optional>
#include <string>

#include "notify/desktop/desktop_notification.h"

// Posting to the desktop's notification server needs GIO and the GLib stack under it; they
// live in the module velk-notify-desktop.so, loaded only by VelkMacNotify --post.
namespace velk::notify::desktop {

// postToSessionBus (bus_poster.h) in the module; a one-line reason when it could not post,
// the module's absence included.
std::optional<std::string> postThroughModule(const DesktopNotification& notification);

namespace desktop_module {
inline constexpr const char* name = "velk-notify-desktop";
inline constexpr const char* postEntry = "velk_notify_post";
// postToSessionBus: returns true when posted, else fills `problem`.
using Post = bool (*)(const DesktopNotification* notification, std::string* problem);
}  // namespace desktop_module

}  // namespace velk::notify::desktop
