/*
 * Fetches one original and picks a name and a summary from two lists of candidate fields, each
 * ordered by preference. The first usable candidate ends its search, and neither search depends on
 * the other.
 */
#include "notify/handlers/original.h"

#include <array>

#include "common/text.h"
#include "notify/text_shaping.h"

namespace velk::notify {

OriginalSummary fetchOriginal(const ServiceClient& client, std::string_view originalId) {
    std::optional<json::Document> answer =
        client.fetchObject(service_paths::original(originalId), {}, StatusCheck::Require200);
    if (!answer) return {};
    const json::Object top = answer->object();
    std::optional<json::Object> message = top.object("message");
    // Without a "message" object this yields an empty candidate, which the loops below skip like
    // any other missing field.
    auto fromMessage = [&](std::string_view key) -> std::optional<std::string_view> {
        return message ? message->text(key) : std::nullopt;
    };

    OriginalSummary summary;
    const std::array<std::optional<std::string_view>, 5> names = {
        top.text("caller_name"), top.text("name"), top.text("from_name"), fromMessage("who"), top.text("from")};
    for (const std::optional<std::string_view>& name : names) {
        // Trimming only decides whether a name counts: " Ann " is kept with its spaces, while a
        // name of blanks falls through to the next field.
        if (name && !text::trimmed(*name, text::Whitespace::horizontal).empty()) {
            summary.name = std::string(*name);
            break;
        }
    }

    std::optional<std::string_view> firstLine;
    // Only the first line is a candidate; when it is empty the search goes on to "subject", not to
    // the second line.
    if (std::optional<std::vector<std::string_view>> lines = top.textArray("lines"); lines && !lines->empty()) {
        firstLine = lines->front();
    }
    const std::array<std::optional<std::string_view>, 5> texts = {
        fromMessage("about"), firstLine, top.text("subject"), top.text("text"), top.text("transcript")};
    for (const std::optional<std::string_view>& text : texts) {
        if (text && !text->empty()) {
            summary.summary = shapeReplyText(*text);
            break;
        }
    }
    return summary;
}

}  // namespace velk::notify
