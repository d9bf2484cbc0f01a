/*
 * Converts between JSON text and NotificationContent in both directions. Reading copies the known
 * "aps" fields and keeps the payload itself as the user information, with missing fields left as
 * empty strings. Writing builds the known fields with a JSON library and splices the user
 * information in as raw text between them.
 */
#include "notify/host/host_io.h"

#include <nlohmann/json.hpp>
#include <simdjson.h>

#include "common/base64.h"
#include "common/json.h"

namespace velk::notify::host {

std::optional<NotificationContent> contentFromPayload(std::string_view payload) {
    std::optional<json::Document> document = json::Document::parseObject(payload);
    if (!document) return std::nullopt;
    NotificationContent content;
    content.userInfo = std::string(payload);
    std::optional<json::Object> aps = document->object().object("aps");
    // A payload without "aps" is still a notification: its texts stay empty and the user
    // information is passed on.
    if (!aps) return content;
    if (std::optional<json::Value> alert = aps->member("alert")) {
        if (std::optional<std::string_view> body = alert->text()) {
            // An alert that is neither a text nor an object, such as a number, matches neither
            // branch and leaves all three texts empty.
            content.body = std::string(*body);
        } else if (std::optional<json::Object> fields = alert->object()) {
            content.title = std::string(fields->text("title").value_or(""));
            content.subtitle = std::string(fields->text("subtitle").value_or(""));
            content.body = std::string(fields->text("body").value_or(""));
        }
    }
    content.categoryIdentifier = std::string(aps->text("category").value_or(""));
    content.threadIdentifier = std::string(aps->text("thread-id").value_or(""));
    return content;
}

namespace {

constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";

// The user information as it came, on one line: it was read as JSON already, and passed
// on verbatim its numbers keep their spelling, also those too large for a double.
std::string compactUserInfo(std::string_view json) {
    // The mark is not JSON whitespace; left in, it would land in the middle of the output object
    // and make it invalid.
    if (json.starts_with(byteOrderMark)) json.remove_prefix(byteOrderMark.size());
    // Minifying only removes whitespace, so a buffer of the input's size is large enough; the
    // unused tail is cut off afterwards.
    std::string out(json.size(), '\0');
    std::size_t length = 0;
    if (json.empty() || simdjson::minify(json.data(), json.size(), out.data(), length) != simdjson::SUCCESS) {
        // An empty object keeps the surrounding JSON well formed when there is nothing to splice
        // in.
        return "{}";
    }
    out.resize(length);
    return out;
}

}  // namespace

std::string contentToJSON(const NotificationContent& content) {
    // No indentation, and non-ASCII text stays UTF-8. With `replace`, invalid UTF-8 becomes the
    // replacement character; the default handler would throw instead.
    constexpr auto dump = [](const nlohmann::ordered_json& value) {
        return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    };
    nlohmann::ordered_json texts;
    texts["title"] = content.title;
    texts["subtitle"] = content.subtitle;
    texts["body"] = content.body;
    texts["categoryIdentifier"] = content.categoryIdentifier;
    texts["threadIdentifier"] = content.threadIdentifier;
    std::string out = dump(texts);
    out.pop_back();  // the closing brace: the user information and the message follow
    out += ",\"userInfo\":";
    out += compactUserInfo(content.userInfo);
    if (const std::optional<Communication>& communication = content.communication) {
        nlohmann::ordered_json sender;
        sender["handle"] = communication->sender.handle;
        sender["handleType"] = communication->sender.handleType;
        sender["displayName"] = communication->sender.displayName;
        sender["customIdentifier"] = communication->sender.customIdentifier;
        // JSON text cannot hold raw bytes, hence base64; without a picture the key is left out
        // rather than written as null.
        if (communication->sender.image) sender["image"] = base64::encode(*communication->sender.image);
        nlohmann::ordered_json record;
        record["sender"] = std::move(sender);
        record["conversationIdentifier"] = communication->conversationIdentifier;
        record["content"] = communication->content;
        record["direction"] = communication->direction;
        out += ",\"communication\":";
        out += dump(record);
    }
    // Puts back the closing brace that was popped above.
    out += '}';
    return out;
}

}  // namespace velk::notify::host
