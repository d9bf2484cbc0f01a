#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "files/file_provider_extension.h"

// The JSON forms of what the provider answers, as this host writes them.
namespace velk::files::host {

using Json = nlohmann::ordered_json;

// Every item member; the dates, size and tags only when the item has them.
Json itemJson(const Item& item, const LocalMetadata& metadata);
// The item the caller handed in with a change: what it carried, the rest null.
Json changedItemJson(const ChangedItem& item, const LocalMetadata& metadata);
Json errorJson(const std::optional<ProviderError>& error);
Json progressJson(const Progress& progress);
Json itemsJson(const std::vector<Item>& items, const LocalMetadata& metadata);

// Appends itemJson(item, ...) as written on an answer line, built without a JSON tree, for
// answers of a million items; `local` is the item's entry in a snapshot of the store.
void appendItemJson(std::string& out, const Item& item, const LocalEntry* local);

}  // namespace velk::files::host
