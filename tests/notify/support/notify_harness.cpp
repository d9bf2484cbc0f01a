#include "tests/notify/support/notify_harness.h"

#include <gtest/gtest.h>

namespace velk::testing {

std::optional<notify::NotificationContent> RecordingCommunications::contentByUpdating(
    const notify::NotificationContent& content, const notify::Interaction& interaction) {
    if (refuse) return std::nullopt;
    notify::NotificationContent updated = content;
    const notify::SendMessageIntent& intent = interaction.intent;
    updated.communication = notify::Communication{
        .sender = notify::MessageSender{.handle = intent.sender.handle.value,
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

notify::NotificationContent makeContent(std::string userInfo, std::string title, std::string body,
                                        std::string category, std::string subtitle) {
    notify::NotificationContent content;
    content.userInfo = std::move(userInfo);
    content.title = std::move(title);
    content.body = std::move(body);
    content.categoryIdentifier = std::move(category);
    content.subtitle = std::move(subtitle);
    return content;
}

std::vector<notify::NotificationContent> NotifyHarness::deliver(const notify::NotificationContent& content) {
    std::vector<notify::NotificationContent> delivered;
    auto service = notify::NotificationService::create(environment());
    service->didReceiveNotificationRequest(
        content, [&delivered](const notify::NotificationContent& out) { delivered.push_back(out); });
    tasks.runAll();
    return delivered;
}

notify::NotificationContent NotifyHarness::deliverOnce(const notify::NotificationContent& content) {
    std::vector<notify::NotificationContent> delivered = deliver(content);
    EXPECT_EQ(delivered.size(), 1u);
    return delivered.empty() ? notify::NotificationContent{} : delivered.front();
}

}  // namespace velk::testing
