/*
 * Fetches the whole list of folder asks and scans it for one id, turning the first match into a
 * category and a shortened folder. A failed fetch, a missing list and an unknown id all give the
 * same empty FolderAsk.
 */
#include "notify/handlers/folder_ask.h"

#include "notify/push_payload.h"
#include "notify/text_shaping.h"

namespace velk::notify {

FolderAsk fetchFolderAsk(const ServiceClient& client, std::string_view askId) {
    std::optional<json::Document> answer = client.fetchObject(service_paths::folderAsks(), {}, StatusCheck::None);
    if (!answer) return {};
    std::optional<std::vector<json::Object>> asks = answer->object().objectArray("asks");
    if (!asks) return {};
    for (const json::Object& ask : *asks) {
        if (ask.text("ask_id") != askId) continue;
        FolderAsk found;
        // The big flag is tested before the access, so an ask that is both big and a "change" gets
        // the big category.
        if (ask.flag("big") == true) {
            found.category = std::string(categories::localFolderBig);
        } else if (ask.text("access") == "change") {
            found.category = std::string(categories::localFolderChange);
        }
        if (std::optional<std::string_view> folder = ask.text("folder")) found.folder = shortenHomePath(*folder);
        return found;
    }
    return {};
}

}  // namespace velk::notify
