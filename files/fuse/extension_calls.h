#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "files/file_provider_extension.h"

// The extension's operations as a mount uses them: each call starts the operation and
// waits for its completion handler, which the extension calls exactly once.
namespace velk::files::fuse {

struct Listing {
    std::vector<Item> items;
    SyncAnchor anchor;
    bool operator==(const Listing&) const = default;
};

struct Changes {
    std::vector<std::string> deleted;
    std::vector<Item> updated;
    SyncAnchor anchor;
    bool operator==(const Changes&) const = default;
};

struct Fetched {
    std::filesystem::path file;
    Item item;
    bool operator==(const Fetched&) const = default;
};

// Everything in `container`, and the anchor to ask for its changes from.
std::variant<Listing, ProviderError> enumerateAll(FileProviderExtension& extension, const std::string& container);
// What changed in `container` since `anchor`, every batch up to the last.
std::variant<Changes, ProviderError> changesSince(FileProviderExtension& extension, const std::string& container,
                                                  const SyncAnchor& anchor);
std::variant<Fetched, ProviderError> fetchContents(FileProviderExtension& extension, const std::string& identifier);
// Stores the named local fields (last-used date, tag data) of `item`.
std::optional<ProviderError> modifyLocal(FileProviderExtension& extension, const HandedInItem& item,
                                         ItemFields changedFields);

}  // namespace velk::files::fuse
