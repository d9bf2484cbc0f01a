/*
 * Copies a message interaction onto the content as a plain record. Donating has no effect, so all
 * the work is in contentByUpdating, which changes a copy, leaves its argument alone and always
 * returns a value.
 */
#include "notify/linux/recorded_communications.h"

namespace velk::notify {

// There is no interaction history to donate to; the record travels with the content.
void RecordedCommunications::donate(const Interaction&) {}

std::optional<NotificationContent> RecordedCommunications::contentByUpdating(const NotificationContent& content,
                                                                             const Interaction& interaction) {
    const SendMessageIntent& intent = interaction.intent;
    NotificationContent updated = content;
    // Only the intent is read. The handle type and direction are fixed words, so other values in
    // the interaction would not show in the record.
    updated.communication = Communication{
        .sender = MessageSender{.handle = intent.sender.handle.value,
                                .handleType = "unknown",
                                .displayName = intent.sender.displayName,
                                .customIdentifier = intent.sender.customIdentifier,
                                .image = intent.sender.image},
        .conversationIdentifier = intent.conversationIdentifier,
        .content = intent.content,
        .direction = "incoming",
    };
    return updated;
}

}  // namespace velk::notify
