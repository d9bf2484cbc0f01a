// The desktop module's entry point, built into velk-notify-desktop.so only.
#include "notify/desktop/desktop_module.h"

#include <type_traits>

#include "notify/desktop/bus_poster.h"

// C linkage keeps the symbol name equal to postEntry for the lookup, and `problem` is written only
// on failure.
extern "C" __attribute__((visibility("default"))) bool velk_notify_post(
    const velk::notify::desktop::DesktopNotification* notification, std::string* problem) {
    auto failed = velk::notify::desktop::postToSessionBus(*notification);
    if (!failed) return true;
    *problem = std::move(*failed);
    return false;
}

// The loader casts the symbol without a check, so a differing signature must fail here.
static_assert(std::is_same_v<decltype(&velk_notify_post), velk::notify::desktop::desktop_module::Post>);
