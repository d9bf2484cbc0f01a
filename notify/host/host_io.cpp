#include "notify/host/host_io.h"

#include <openssl/evp.h>

#include <nlohmann/json.hpp>

#include "common/json.h"

namespace velk::notify::host {

std::optional<NotificationContent> contentFromPayload(std::string_view payload) {
    std::optional<json::Document> document = json::Document::parseObject(payload);
    if (!document) return std::nullopt;
    NotificationContent content;
    content.userInfo = std::string(payload);
    std::optional<json::Object> aps = document->object().object("aps");
    if (!aps) return content;
    if (std::optional<json::Value> alert = aps->member("alert")) {
        if (std::optional<std::string_view> body = alert->text()) {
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

std::string base64(const Bytes& bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(),
                                        static_cast<int>(bytes.size()));
    out.resize(written < 0 ? 0 : static_cast<std::size_t>(written));
    return out;
}

std::string contentToJSON(const NotificationContent& content) {
    nlohmann::ordered_json out;
    out["title"] = content.title;
    out["subtitle"] = content.subtitle;
    out["body"] = content.body;
    out["categoryIdentifier"] = content.categoryIdentifier;
    out["threadIdentifier"] = content.threadIdentifier;
    // The user information was read as JSON already; it is passed on as it came.
    out["userInfo"] = nlohmann::ordered_json::parse(content.userInfo, nullptr, false);
    if (out["userInfo"].is_discarded()) out["userInfo"] = nlohmann::ordered_json::object();
    if (const std::optional<Communication>& communication = content.communication) {
        nlohmann::ordered_json sender;
        sender["handle"] = communication->sender.handle;
        sender["handleType"] = communication->sender.handleType;
        sender["displayName"] = communication->sender.displayName;
        sender["customIdentifier"] = communication->sender.customIdentifier;
        if (communication->sender.image) sender["image"] = base64(*communication->sender.image);
        nlohmann::ordered_json record;
        record["sender"] = std::move(sender);
        record["conversationIdentifier"] = communication->conversationIdentifier;
        record["content"] = communication->content;
        record["direction"] = communication->direction;
        out["communication"] = std::move(record);
    }
    return out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace velk::notify::host
