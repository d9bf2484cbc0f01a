/*
 * Asks the service for one bot's choices and returns the question of the first whose id matches.
 * That match is final: if its question is missing or blank, the search ends with nullopt.
 */
#include "notify/handlers/choice_question.h"

#include "common/text.h"

namespace velk::notify {

std::optional<std::string> fetchChoiceQuestion(const ServiceClient& client, std::string_view choiceId,
                                               std::string_view bot) {
    // The span below only points at this item, so it needs a name that lasts through the call.
    const QueryItem botItem{"bot", std::string(bot)};
    std::optional<json::Document> answer =
        client.fetchObject(service_paths::choices(), std::span(&botItem, 1), StatusCheck::Require200);
    if (!answer) return std::nullopt;
    std::optional<std::vector<json::Object>> choices = answer->object().objectArray("choices");
    if (!choices) return std::nullopt;
    for (const json::Object& choice : *choices) {
        if (choice.text("choice_id") != choiceId) continue;
        std::optional<std::string_view> question = choice.text("question");
        if (!question) return std::nullopt;
        std::string_view trimmed = text::trimmed(*question, text::Whitespace::andNewlines);
        if (trimmed.empty()) return std::nullopt;
        // Copied into a string because the view must not outlive `answer`.
        return std::string(trimmed);
    }
    return std::nullopt;
}

}  // namespace velk::notify
