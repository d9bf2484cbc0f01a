/*
 * Runs a content through a fresh notification service and collects what its handler receives,
 * using the harness's ports and its queue of waiting tasks.
 */
#include "tests/notify/support/notify_harness.h"

#include <gtest/gtest.h>

#include "notify/linux/recorded_communications.h"

namespace velk::testing {

std::optional<notify::NotificationContent> RecordingCommunications::contentByUpdating(
    const notify::NotificationContent& content, const notify::Interaction& interaction) {
    // Returning no content lets a test follow the path where the platform declines the update.
    // Donations are still recorded, since donate does not look at this flag.
    if (refuse) return std::nullopt;
    // Otherwise updates the content exactly as the Linux mechanism does.
    return notify::RecordedCommunications().contentByUpdating(content, interaction);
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
    // Tasks run on this thread, including those posted by other tasks, so the list is complete on
    // return.
    tasks.runAll();
    return delivered;
}

notify::NotificationContent NotifyHarness::deliverOnce(const notify::NotificationContent& content) {
    std::vector<notify::NotificationContent> delivered = deliver(content);
    EXPECT_EQ(delivered.size(), 1u);
    // The failed check above does not end the test, so an empty list yields a default content
    // instead of undefined behaviour.
    return delivered.empty() ? notify::NotificationContent{} : delivered.front();
}

}  // namespace velk::testing
