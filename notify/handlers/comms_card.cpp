/*
 * Fetches a comms card, follows its merges to the final card and sums that one up. fetchCommsCard
 * does the requests and readCard picks the text and judges the reply draft; a failed request gives
 * an empty summary.
 */
#include "notify/handlers/comms_card.h"

#include "common/text.h"

namespace velk::notify {
namespace {

CommsCardSummary readCard(const json::Object& card) {
    const bool act = card.text("triage") == "act";
    // For "act" cards a present result wins over the body, even when it is empty.
    std::optional<std::string_view> text = act && card.text("result") ? card.text("result") : card.text("body");

    std::string_view draft;
    if (std::optional<json::Object> replyDraft = card.object("reply_draft")) {
        draft = text::trimmed(replyDraft->text("text").value_or(""), text::Whitespace::andNewlines);
    }
    CommsCardSummary summary;
    summary.replyReady = !act && card.text("state") == "open" && card.text("action_kind") != "act" && !draft.empty();
    if (text && !text->empty()) summary.text = std::string(*text);
    return summary;
}

}  // namespace

CommsCardSummary fetchCommsCard(const ServiceClient& client, std::string_view cardId) {
    std::string id(cardId);
    // Each pass is one request: a card merged once takes two, and a ninth is never sent.
    for (int visited = 0; visited < mergedCardLimit; ++visited) {
        std::optional<json::Document> answer =
            client.fetchObject(service_paths::commsCard(id), {}, StatusCheck::Require200);
        if (!answer) return {};
        const json::Object card = answer->object();
        std::optional<std::string_view> mergedInto = card.text("merged_into");
        // A card that names itself as its merge target counts as final.
        if (mergedInto && !mergedInto->empty() && *mergedInto != id) {
            id = std::string(*mergedInto);
            continue;
        }
        return readCard(card);
    }
    return {};
}

}  // namespace velk::notify
