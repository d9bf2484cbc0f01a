#pragma once

#include "notify/port/communication_notifications.h"

namespace velk::notify {

// Linux has no communication-notification mechanism: the content is updated with a record
// of the message (sender, conversation, text, avatar), which the host prints for whatever
// shows the notification.
class RecordedCommunications final : public CommunicationNotifications {
public:
    void donate(const Interaction& interaction) override;
    std::optional<NotificationContent> contentByUpdating(const NotificationContent& content,
                                                         const Interaction& interaction) override;
};

}  // namespace velk::notify
