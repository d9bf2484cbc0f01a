/*
 * Flattens a notification's user information, category and body into the plain fields that rule
 * selection tests. User information that does not parse leaves its fields empty or at the struct's
 * defaults, so the caller gets a usable payload and not an error.
 */
#include "notify/push_payload.h"

#include "common/json.h"

namespace velk::notify {
namespace {

// Returns an owning copy, because the parsed document ends with readPushPayload while the payload
// travels on to a task.
std::optional<std::string> textMember(const std::optional<json::Object>& object, std::string_view key) {
    if (!object) return std::nullopt;
    std::optional<std::string_view> text = object->text(key);
    if (!text) return std::nullopt;
    return std::string(*text);
}

}  // namespace

PushPayload readPushPayload(const NotificationContent& content) {
    std::optional<json::Document> userInfo = json::Document::parseObject(content.userInfo);
    std::optional<json::Object> top;
    std::optional<json::Object> p;
    if (userInfo) {
        top = userInfo->object();
        p = top->object("velk");
    }

    PushPayload payload;
    payload.kind = textMember(p, "kind");
    payload.runId = textMember(p, "run_id");
    payload.day = textMember(p, "day");
    if (!payload.day) payload.day = textMember(top, "velk.day");
    payload.isTonight = content.categoryIdentifier == categories::tonight;
    payload.originalId = textMember(p, "original_id");
    if (std::optional<std::string> botName = textMember(p, "bot_name")) payload.botName = *botName;
    payload.number = textMember(p, "number");
    // Only a missing number gives way to the address; an empty one is kept.
    if (!payload.number) payload.number = textMember(p, "address");
    payload.body = content.body;
    // Presence is enough here, whatever the member's type, whereas triageAct needs the text "act".
    payload.hasTriage = p && p->member("triage").has_value();
    payload.triageAct = textMember(p, "triage") == "act";
    payload.isCallerClaim = content.categoryIdentifier == categories::callerClaim;
    payload.claimId = textMember(p, "claim_id");
    payload.isLocalFolder = content.categoryIdentifier == categories::localFolder;
    payload.askId = textMember(p, "ask_id");
    if (textMember(p, "card") == "approve_card") payload.matterId = textMember(p, "matter_id");
    if (payload.kind == "choice") {
        payload.choiceId = textMember(p, "choice_id");
        // selectRule tests only whether choiceId is present, so an empty one would start a fetch
        // without an identifier.
        if (payload.choiceId && payload.choiceId->empty()) payload.choiceId.reset();
    }
    if (std::optional<std::string> bot = textMember(p, "bot"); bot && !bot->empty()) payload.bot = *bot;
    return payload;
}

}  // namespace velk::notify
