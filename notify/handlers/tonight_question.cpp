/*
 * Sends `day` as the only query item and reads "question" from the answer. A caller that gets a
 * value can rely on it not being empty.
 */
#include "notify/handlers/tonight_question.h"

namespace velk::notify {

std::optional<std::string> fetchTonightQuestion(const ServiceClient& client, std::string_view day) {
    // The span below points at this local without copying it, so it has to live until fetchObject
    // returns.
    const QueryItem dayItem{"day", std::string(day)};
    std::optional<json::Document> answer =
        client.fetchObject(service_paths::tonight(), std::span(&dayItem, 1), StatusCheck::Require200);
    if (!answer) return std::nullopt;
    std::optional<std::string_view> question = answer->object().text("question");
    if (!question || question->empty()) return std::nullopt;
    return std::string(*question);
}

}  // namespace velk::notify
