#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "common/contract.h"
#include "common/port/executor.h"
#include "common/port/http_client.h"
#include "notify/localized_texts.h"
#include "notify/notification_content.h"
#include "notify/port/communication_notifications.h"
#include "notify/push_payload.h"

namespace velk::notify {

// What the extension works with; owned by main() or by a test, and outliving every task.
struct NotifyEnvironment {
    ContractPorts contract;
    HttpClient& http;
    const LocalizedTexts& texts;
    CommunicationNotifications& communications;
    Executor& tasks;
    // The ICU locale id card amounts are formatted in (e.g. "en_US").
    std::string currencyLocale;
};

// The arguments of the delivery step; absent ones leave the content as it is.
struct Delivery {
    std::optional<std::string> body;
    std::optional<std::string> name;
    std::optional<std::string> title;
    std::optional<std::string> headline;
    std::optional<std::string> category;
    bool inboundReply = false;
    bool operator==(const Delivery&) const = default;
};

// The rules of `route`, in the order they are tried.
enum class Rule {
    TurnReply = 1,
    CardApproval,
    ChoiceQuestion,
    TonightQuestion,
    TriagedInbound,
    Original,
    CallerClaim,
    FolderAsk,
    OwnReach,
    None,
};

// The first rule whose condition holds for `payload`.
Rule selectRule(const PushPayload& payload);

// Every "%@" in `title` replaced by `name`; without a name, every "%@ " and then every
// remaining "%@" removed.
std::string fillPlaceholder(std::string_view title, const std::optional<std::string>& name);

// One notification request: the intake starts one task that fetches what the payload
// points to, and the content handler is called exactly once, by that task's delivery or
// by the time-out, whichever comes first.
class NotificationService : public std::enable_shared_from_this<NotificationService> {
public:
    using ContentHandler = std::function<void(const NotificationContent&)>;

    static std::shared_ptr<NotificationService> create(NotifyEnvironment environment);

    // Keeps the handler and a copy of the content, starts the task and returns at once.
    void didReceiveNotificationRequest(const NotificationContent& content, ContentHandler handler);
    // Delivers the pending content as it stands, with the title's placeholders removed.
    void serviceExtensionTimeWillExpire();

    // The task's body: the rule's work, then the delivery step. `request` names the
    // request the task belongs to.
    void route(const PushPayload& payload, std::uint64_t request);
    // The delivery step; does nothing once the request has been delivered or replaced.
    void finish(const Delivery& delivery, std::uint64_t request);

private:
    explicit NotificationService(NotifyEnvironment environment) : environment_(std::move(environment)) {}

    Delivery work(const PushPayload& payload);
    void hand(NotificationContent content, ContentHandler handler);

    NotifyEnvironment environment_;
    std::mutex mutex_;
    std::optional<ContentHandler> deliver_;
    std::optional<NotificationContent> content_;
    // Counts requests, so that a task of an earlier request never delivers a later one.
    std::uint64_t request_ = 0;
};

}  // namespace velk::notify
