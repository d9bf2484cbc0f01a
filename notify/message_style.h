#pragma once

#include "common/contract.h"
#include "notify/notification_content.h"
#include "notify/port/communication_notifications.h"

namespace velk::notify {

// Presents a notification from one of the user's assistants (P["bot"] other than "velk",
// with a P["bot_name"]) as an incoming message from it, with its picture when the
// container has one. Returns the updated content, or `content` itself (its subtitle
// possibly filled from the title) when there is nothing to style or `communications`
// refuses.
NotificationContent styleAsMessage(NotificationContent& content, const ContractPorts& contract,
                                   CommunicationNotifications& communications);

}  // namespace velk::notify
