#pragma once

#include <optional>
#include <string>

#include "common/property_value.h"
#include "notify/notification_content.h"

// Presenting a notification as a message from a person: the extension describes the message,
// and the notification's content is updated to show it (on Linux, with a record of it that
// the host prints and that --post shows through the desktop's notification server).
namespace velk::notify {

enum class PersonHandleType { Unknown };
enum class OutgoingMessageType { Text };
enum class InteractionDirection { Incoming };

struct PersonHandle {
    std::string value;
    PersonHandleType type = PersonHandleType::Unknown;
    bool operator==(const PersonHandle&) const = default;
};

struct Person {
    PersonHandle handle;
    std::string displayName;
    // The picture's bytes; empty when there is none.
    std::optional<Bytes> image;
    std::string customIdentifier;
    bool operator==(const Person&) const = default;
};

// A text message sent by `sender` in the conversation `conversationIdentifier`.
struct SendMessageIntent {
    OutgoingMessageType messageType = OutgoingMessageType::Text;
    std::string content;
    std::string conversationIdentifier;
    Person sender;
    bool operator==(const SendMessageIntent&) const = default;
};

struct Interaction {
    SendMessageIntent intent;
    InteractionDirection direction = InteractionDirection::Incoming;
    bool operator==(const Interaction&) const = default;
};

class CommunicationNotifications {
public:
    virtual ~CommunicationNotifications() = default;

    // Records the interaction; the outcome is not reported.
    virtual void donate(const Interaction& interaction) = 0;
    // The content updated to present the interaction; empty when it cannot be presented.
    virtual std::optional<NotificationContent> contentByUpdating(const NotificationContent& content,
                                                                 const Interaction& interaction) = 0;
};

}  // namespace velk::notify
