#include "files/host/answers.h"

#include "files/host/base64.h"

namespace velk::files::host {

namespace {

void addLocal(Json& json, const std::optional<Date>& lastUsed, const std::optional<Bytes>& tags) {
    if (lastUsed) json["lastUsedDate"] = lastUsed->secondsSince1970;
    if (tags) json["tagData"] = encodeBase64(*tags);
}

}  // namespace

Json itemJson(const Item& item, const LocalMetadata& metadata) {
    const std::string identifier = itemIdentifier(item);
    const ItemVersion version = itemVersion(item);
    Json json{
        {"identifier", identifier},
        {"parentIdentifier", parentItemIdentifier(item)},
        {"filename", filename(item)},
        {"contentType", contentType(item)},
        {"capabilities", capabilities(item)},
        {"contentVersion", version.contentVersion},
        {"metadataVersion", version.metadataVersion},
    };
    if (auto size = documentSize(item)) json["documentSize"] = *size;
    if (auto modified = contentModificationDate(item)) json["contentModificationDate"] = modified->secondsSince1970;
    if (auto created = creationDate(item)) json["creationDate"] = created->secondsSince1970;
    // One look at the store for both local properties, so they come from the same state.
    if (auto entry = metadata.localEntry(identifier)) addLocal(json, entry->lastUsedDate, entry->tagData);
    return json;
}

Json changedItemJson(const ChangedItem& changed, const LocalMetadata& metadata) {
    if (const auto* item = std::get_if<Item>(&changed)) return itemJson(*item, metadata);
    const auto& handedIn = std::get<HandedInItem>(changed);
    Json json{
        {"identifier", handedIn.itemIdentifier},
        {"parentIdentifier", nullptr},
        {"filename", nullptr},
        {"contentType", nullptr},
        {"capabilities", nullptr},
        {"contentVersion", nullptr},
        {"metadataVersion", nullptr},
    };
    addLocal(json, handedIn.lastUsedDate, handedIn.tagData);
    return json;
}

Json errorJson(const std::optional<ProviderError>& error) {
    if (!error) return nullptr;
    Json json{{"domain", error->domain}, {"code", error->code}};
    if (error->identifier) json["identifier"] = *error->identifier;
    return json;
}

Json progressJson(const Progress& progress) {
    auto total = progress.total();
    return Json{{"total", total ? Json(*total) : Json(nullptr)}, {"completed", progress.completed()}};
}

Json itemsJson(const std::vector<Item>& items, const LocalMetadata& metadata) {
    Json list = Json::array();
    for (const Item& item : items) list.push_back(itemJson(item, metadata));
    return list;
}

}  // namespace velk::files::host
