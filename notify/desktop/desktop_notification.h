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
    std::string category;      // the standard "category" hint; empty: no hint
    std::string velkCategory;  // the "x-velk-category" hint: the content's own category; empty: no hint
    std::optional<ImageData> image;  // the "image-data" hint; empty: no picture
    bool operator==(const DesktopNotification&) const = default;
};

inline constexpr std::string_view appName = "Velk";
// The desktop notification servers' standard category for a received instant message.
inline constexpr std::string_view messageCategory = "im.received";
// The vendor hint that carries the content's own category identifier.
inline constexpr std::string_view velkCategoryHint = "x-velk-category";

// The title as summary, the subtitle and body on two lines (or whichever is not empty), the
// category identifier in the vendor hint, and the main application's desktop entry. A
// message-styled content is posted as desktop chat clients post a message: the sender's
// name as summary (the title gives way to it, as the style already kept it as subtitle),
// the category "im.received", and the sender's picture, decoded by `decode`.
DesktopNotification fromContent(const NotificationContent& content,
                                std::optional<ImageData> (*decode)(const Bytes&));

}  // namespace velk::notify::desktop
