/*
 * Rereads the payload kept in the user information, builds a sender and an incoming interaction
 * from its "velk" object, donates the interaction and returns the content updated from it. Each
 * early return comes before the content is touched. After that only the subtitle of the caller's
 * object can change; the message record is in the returned copy.
 */
#include "notify/message_style.h"

#include "common/json.h"
#include "notify/push_payload.h"

namespace velk::notify {
NotificationContent styleAsMessage(NotificationContent& content, const ContractPorts& contract,
                                   CommunicationNotifications& communications) {
    std::optional<json::Document> userInfo = json::Document::parseObject(content.userInfo);
    if (!userInfo) return content;
    std::optional<json::Object> p = userInfo->object().object("velk");
    if (!p) return content;
    std::optional<std::string_view> bot = p->text("bot");
    std::optional<std::string_view> botName = p->text("bot_name");
    if (!bot || *bot == defaultBot || !botName) return content;
    const std::string slug(*bot);
    const std::string displayName(*botName);

    // With the title "Trip booked", the bot name "Nora" and no subtitle, the subtitle becomes
    // "Trip booked". This precedes the update so that the updated copy has it too.
    if (content.title != displayName && content.subtitle.empty()) content.subtitle = content.title;

    Person sender{
        .handle = PersonHandle{.value = slug, .type = PersonHandleType::Unknown},
        .displayName = displayName,
        // Read without waiting on what the file is: this also runs on the time-out path.
        .image = contract::avatarBytes(contract, slug),
        .customIdentifier = slug,
    };
    // The slug is handle, custom identifier and conversation identifier at once, so all messages
    // from one bot share a conversation.
    const Interaction interaction{
        .intent = SendMessageIntent{.messageType = OutgoingMessageType::Text,
                                    .content = content.body,
                                    .conversationIdentifier = slug,
                                    .sender = std::move(sender)},
        .direction = InteractionDirection::Incoming,
    };
    communications.donate(interaction);
    if (std::optional<NotificationContent> updated = communications.contentByUpdating(content, interaction)) {
        return *updated;
    }
    return content;
}

}  // namespace velk::notify
