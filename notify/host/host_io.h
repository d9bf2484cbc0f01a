#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "notify/notification_content.h"

// How the VelkMacNotify host reads a remote notification payload and writes the delivered
// content.
namespace velk::notify::host {

// Title, subtitle and body from "aps"."alert" (an alert that is a text is the body), the
// category from "aps"."category", the thread from "aps"."thread-id", and the whole object
// as the user information. Empty when the input is not a JSON object.
std::optional<NotificationContent> contentFromPayload(std::string_view payload);

// One JSON object: title, subtitle, body, categoryIdentifier, threadIdentifier, userInfo,
// and "communication" when the message style was applied.
std::string contentToJSON(const NotificationContent& content);

}  // namespace velk::notify::host
