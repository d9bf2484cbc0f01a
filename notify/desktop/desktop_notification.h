#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/property_value.h"
#include "notify/notification_content.h"

// A delivered notification as the desktop's notification server takes it
// (org.freedesktop.Notifications).
namespace velk::notify::desktop {

// Pixels in the server's "image-data" layout: rows of RGB or RGBA bytes, 8 bits a sample.
struct ImageData {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t rowstride = 0;
    bool hasAlpha = false;
    std::int32_t bitsPerSample = 8;
    std::int32_t channels = 3;
    Bytes pixels;
    bool operator==(const ImageData&) const = default;
};

struct DesktopNotification {
    std::string appName;
    std::string summary;
    std::string body;
    std::string desktopEntry;  // the "desktop-entry" hint
    std::string category;      // the "category" hint; empty: no hint
    std::optional<ImageData> image;  // the "image-data" hint; empty: no picture
    bool operator==(const DesktopNotification&) const = default;
};

inline constexpr std::string_view appName = "Velk";

// The title as summary, the subtitle and body on two lines (or whichever is not empty),
// the category identifier, and the main application's desktop entry. A message-styled
// content carries the sender's picture, decoded by `decode`.
DesktopNotification fromContent(const NotificationContent& content,
                                std::optional<ImageData> (*decode)(const Bytes&));

}  // namespace velk::notify::desktop
