/*
 * Turns an incoming push into a finished notification. The intake stores content and handler, then
 * posts a task that picks one rule from the payload, fetches the matching text and merges it into
 * the stored content. The intake, that task and the time-out share deliver_, content_ and
 * request_, which are touched only with mutex_ held. Whichever of task and time-out first takes
 * deliver_ makes the delivery, and the other finds it empty and returns. Fetching, styling and the
 * handler call run outside the lock.
 */
#include "notify/notification_service.h"

#include "notify/handlers/card_approval.h"
#include "notify/handlers/caller_claim.h"
#include "notify/handlers/choice_question.h"
#include "notify/handlers/comms_card.h"
#include "notify/handlers/folder_ask.h"
#include "notify/handlers/original.h"
#include "notify/handlers/tonight_question.h"
#include "notify/message_style.h"
#include "notify/service_client.h"
#include "notify/turn_stream.h"

namespace velk::notify {
namespace {

constexpr std::string_view placeholder = "%@";
constexpr std::string_view middleDot = " \xC2\xB7 ";

// Searches only the source text, so a replacement that itself contains `from` is not expanded
// again. `from` must not be empty: find would keep matching at the same place and the loop would
// not end.
std::string replaceAll(std::string_view text, std::string_view from, std::string_view to) {
    std::string out;
    out.reserve(text.size());
    std::size_t copied = 0;
    for (std::size_t at = text.find(from); at != std::string_view::npos; at = text.find(from, copied)) {
        out.append(text.substr(copied, at - copied));
        out.append(to);
        copied = at + from.size();
    }
    out.append(text.substr(copied));
    return out;
}

}  // namespace

// Order decides when several conditions hold: an inbound push with triage and an original id also
// meets the Original condition, but takes TriagedInbound. A kind whose identifier is missing falls
// through to the later tests. The identifiers checked here are the ones work() dereferences
// without a further check.
Rule selectRule(const PushPayload& p) {
    const auto kindIs = [&](std::string_view kind) { return p.kind == kind; };
    if (kindIs("done") && p.runId) return Rule::TurnReply;
    if (kindIs("last_step") && p.matterId) return Rule::CardApproval;
    if (p.choiceId) return Rule::ChoiceQuestion;
    if (p.day && p.isTonight) return Rule::TonightQuestion;
    if (kindIs("inbound") && p.hasTriage && p.originalId) return Rule::TriagedInbound;
    if ((kindIs("inbound") || kindIs("call_taken")) && p.originalId) return Rule::Original;
    if ((kindIs("caller.claim") || p.isCallerClaim) && p.claimId) return Rule::CallerClaim;
    if (p.isLocalFolder && p.askId) return Rule::FolderAsk;
    if (kindIs("own_reach")) return Rule::OwnReach;
    return Rule::None;
}

std::string fillPlaceholder(std::string_view title, const std::optional<std::string>& name) {
    if (name) return replaceAll(title, placeholder, *name);
    // The longer pattern goes first so that the space after a placeholder disappears with it: "%@
    // wrote" becomes "wrote", where the other order would leave " wrote".
    return replaceAll(replaceAll(title, "%@ ", ""), placeholder, "");
}

std::shared_ptr<NotificationService> NotificationService::create(NotifyEnvironment environment) {
    return std::shared_ptr<NotificationService>(new NotificationService(std::move(environment)));
}

void NotificationService::didReceiveNotificationRequest(const NotificationContent& content, ContentHandler handler) {
    std::optional<ContentHandler> replaced;
    std::optional<NotificationContent> replacedContent;
    std::uint64_t request = 0;
    {
        std::lock_guard lock(mutex_);
        // A request still pending is delivered as it stands rather than dropped.
        if (deliver_ && content_) {
            // A moved-from optional still holds a value, so these two stay engaged until they are
            // overwritten below, under the same lock.
            replaced = std::move(deliver_);
            replacedContent = std::move(content_);
            replacedContent->title = fillPlaceholder(replacedContent->title, std::nullopt);
        }
        deliver_ = std::move(handler);
        content_ = content;
        request = ++request_;
    }
    // Called after the lock is released, because the handler is outside code and mutex_ is not
    // recursive.
    if (replaced) hand(std::move(*replacedContent), std::move(*replaced));

    PushPayload payload = readPushPayload(content);
    // The task holds a shared_ptr, which keeps the service alive until it has run, and its own
    // payload, so it needs no lock while fetching.
    environment_.tasks.post([self = shared_from_this(), payload = std::move(payload), request] {
        self->route(payload, request);
    });
}

void NotificationService::serviceExtensionTimeWillExpire() {
    ContentHandler handler;
    NotificationContent content;
    {
        std::lock_guard lock(mutex_);
        if (!deliver_ || !content_) return;
        if (content_->title.find(placeholder) != std::string::npos) {
            content_->title = fillPlaceholder(content_->title, std::nullopt);
        }
        handler = std::move(*deliver_);
        // Moving the handler out does not empty the optional. Without this reset a late finish()
        // would still see a pending request and deliver a second time.
        deliver_.reset();
        content = *content_;
    }
    hand(std::move(content), std::move(handler));
}

void NotificationService::route(const PushPayload& payload, std::uint64_t request) {
    // work() completes before finish() takes the lock, so the time-out can still deliver during a
    // slow fetch.
    finish(work(payload), request);
}

Delivery NotificationService::work(const PushPayload& p) {
    const ServiceClient client(environment_.contract, environment_.http);
    const LocalizedTexts& texts = environment_.texts;
    Delivery delivery;
    switch (selectRule(p)) {
        case Rule::TurnReply:
            delivery.body = streamTurnReply(client, *p.runId);
            break;
        case Rule::CardApproval:
            // Title and body change together or not at all; without an approval the pushed text
            // stays.
            if (std::optional<CardApproval> approval =
                    fetchCardApproval(client, *p.matterId, environment_.currencyLocale)) {
                delivery.title = texts.localized(text_keys::approveCardTitle, {approval->amount, approval->merchant});
                delivery.body = texts.localized(approval->cvc ? text_keys::approveCardCVC : text_keys::approveCardBody,
                                                {approval->card});
            }
            break;
        case Rule::ChoiceQuestion:
            delivery.body = fetchChoiceQuestion(client, *p.choiceId, p.bot);
            // Set whether or not a question was fetched.
            delivery.title = p.botName;
            break;
        case Rule::TonightQuestion:
            delivery.body = fetchTonightQuestion(client, *p.day);
            break;
        case Rule::TriagedInbound: {
            // The two fetches run one after the other, never side by side.
            const OriginalSummary original = fetchOriginal(client, *p.originalId);
            const CommsCardSummary card = fetchCommsCard(client, *p.originalId);
            // The card's text wins, and the original's summary is used only when the card has
            // none.
            delivery.body = card.text ? card.text : original.summary;
            delivery.name = original.name;
            if (p.triageAct) {
                delivery.title = texts.localized(text_keys::actTitle, {p.botName, original.name.value_or("")});
            } else {
                // A headline, unlike a title, makes finish() move the pushed title into the
                // subtitle.
                delivery.headline = p.botName;
                delivery.inboundReply = card.replyReady;
            }
            break;
        }
        case Rule::Original: {
            OriginalSummary original = fetchOriginal(client, *p.originalId);
            delivery.body = std::move(original.summary);
            delivery.name = std::move(original.name);
            break;
        }
        case Rule::CallerClaim:
            delivery.body = fetchCallerClaim(client, *p.claimId, texts);
            break;
        case Rule::FolderAsk: {
            const FolderAsk ask = fetchFolderAsk(client, *p.askId);
            // The folder is added on a new line below the pushed body; without one the body stays,
            // while the category is assigned either way.
            if (ask.folder) delivery.body = p.body + "\n" + *ask.folder;
            delivery.category = ask.category;
            break;
        }
        case Rule::OwnReach:
            if (p.number) delivery.body = *p.number + std::string(middleDot) + p.body;
            delivery.name = p.botName;
            break;
        case Rule::None:
            break;
    }
    return delivery;
}

void NotificationService::finish(const Delivery& delivery, std::uint64_t request) {
    ContentHandler handler;
    NotificationContent content;
    {
        std::lock_guard lock(mutex_);
        // A differing number means a newer request replaced this one; an empty deliver_ means the
        // time-out came first.
        if (request != request_ || !deliver_ || !content_) return;
        NotificationContent& c = *content_;
        // An empty fetched body counts as no body, so it cannot blank the pushed one.
        if (delivery.body && !delivery.body->empty()) c.body = *delivery.body;
        if (delivery.category) c.categoryIdentifier = *delivery.category;
        if (delivery.title) c.title = *delivery.title;
        if (delivery.headline) {
            // The subtitle must be built before the title is overwritten. With title "%@ wrote",
            // name "Bakery" and headline "Velk", the subtitle becomes "Bakery wrote" and the title
            // "Velk".
            c.subtitle = fillPlaceholder(c.title, delivery.name);
            c.title = *delivery.headline;
            if (delivery.inboundReply) c.categoryIdentifier = std::string(categories::inboundReply);
        }
        // Runs last so that it covers whichever title was chosen above, pushed, fetched or
        // headline.
        if (c.title.find(placeholder) != std::string::npos) c.title = fillPlaceholder(c.title, delivery.name);
        handler = std::move(*deliver_);
        deliver_.reset();
        content = c;
    }
    hand(std::move(content), std::move(handler));
}

void NotificationService::hand(NotificationContent content, ContentHandler handler) {
    NotificationContent styled = styleAsMessage(content, environment_.contract, environment_.communications);
    handler(styled);
}

}  // namespace velk::notify
