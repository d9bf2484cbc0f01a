#pragma once

#include <optional>
#include <string>

#include "notify/desktop/desktop_notification.h"

namespace velk::notify::desktop {

// Sends `notification` to org.freedesktop.Notifications on the session bus (Notify, no
// actions, the server's own expiry). Returns a one-line reason when it could not.
std::optional<std::string> postToSessionBus(const DesktopNotification& notification);

}  // namespace velk::notify::desktop
