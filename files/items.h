#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "common/date.h"
#include "files/shared_text.h"

// The two kinds of item the provider shows: folders (one per thread, plus "Loose" and the
// root) and files. Each catalog fetch makes new values; they never change afterwards.
namespace velk::files {

// The platform's container identifiers, as texts.
namespace containers {
inline constexpr std::string_view root = "NSFileProviderRootContainerItemIdentifier";
inline constexpr std::string_view workingSet = "NSFileProviderWorkingSetContainerItemIdentifier";
inline constexpr std::string_view trash = "NSFileProviderTrashContainerItemIdentifier";
}  // namespace containers

inline constexpr std::string_view folderPrefix = "folder:";
inline constexpr std::string_view filePrefix = "file:";

// Texts are shared between copies: a catalog's items are handed out whole, and often.
struct VelkFolder {
    SharedText itemIdentifier;        // "folder:" + folder name, or the root container
    SharedText parentItemIdentifier;  // always the root container
    SharedText filename;              // display name
    // The latest modification among its files; empty for the root item and when none of its
    // files has a time. Not an item property the provider reports: the mount shows it as
    // the folder's date.
    std::optional<Date> newestFile;
    bool operator==(const VelkFolder&) const = default;
};

struct VelkFile {
    SharedText fileID;
    SharedText filename;
    SharedText parentItemIdentifier;  // "folder:" + folder name, one text for all of the folder's files
    std::int64_t version = 1;
    std::optional<std::int64_t> size;  // empty when the service gave no size
    std::optional<Date> modified;      // empty when the service gave no time
    SharedText ext;                   // lower case, without the dot; may be empty
    bool operator==(const VelkFile&) const = default;
};

using Item = std::variant<VelkFolder, VelkFile>;

// Allows reading (and, for a folder, listing); nothing else.
inline constexpr std::uint64_t capabilityAllowsReading = 1;

// What the JSON-lines host's caller and the mount compare to tell content changes from
// name or place changes.
struct ItemVersion {
    std::string contentVersion;
    std::string metadataVersion;
    bool operator==(const ItemVersion&) const = default;
};

// The one root item of the process: its own parent, named "Velk". Created on first use.
const VelkFolder& rootItem();

std::string itemIdentifier(const Item& item);
// The same without an allocation: a file's identifier is built in `scratch`, and the view
// lasts until `scratch` or the item changes.
std::string_view itemIdentifier(const Item& item, std::string& scratch);
const SharedText& parentItemIdentifier(const Item& item);
const SharedText& filename(const Item& item);
// A uniform type identifier: "public.folder" for folders; for files the known data type of
// the extension, else "public.data".
std::string_view contentType(const Item& item);
std::optional<std::int64_t> documentSize(const Item& item);
std::optional<Date> contentModificationDate(const Item& item);
std::optional<Date> creationDate(const Item& item);
std::uint64_t capabilities(const Item& item);
ItemVersion itemVersion(const Item& item);

}  // namespace velk::files
