#pragma once

#include <optional>
#include <string>

#include "common/property_value.h"

namespace velk::notify {

// The sender of a message-style notification, as handed to the communication mechanism.
struct MessageSender {
    std::string handle;
    std::string handleType = "unknown";
    std::string displayName;
    std::string customIdentifier;
    // The avatar's bytes; empty when there is no picture.
    std::optional<Bytes> image;
    bool operator==(const MessageSender&) const = default;
};

// What a notification shown as a message carries besides its texts.
struct Communication {
    MessageSender sender;
    std::string conversationIdentifier;
    std::string content;
    std::string direction = "incoming";
    bool operator==(const Communication&) const = default;
};

// The content of one notification, as it arrives and as it is delivered.
struct NotificationContent {
    std::string title;
    std::string subtitle;
    std::string body;
    std::string categoryIdentifier;
    std::string threadIdentifier;
    // The notification's user information: the whole payload object as JSON text.
    std::string userInfo = "{}";
    // Set only when the content was updated from a message interaction.
    std::optional<Communication> communication;
    bool operator==(const NotificationContent&) const = default;
};

}  // namespace velk::notify
