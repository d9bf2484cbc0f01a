#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// How the items of one folder are named in the mounted tree. Names come from the service,
// so they may be unfit for a directory entry or repeat within a folder.
namespace velk::files::fuse {

struct NamedItem {
    std::string identifier;
    std::string name;  // as the service gave it
    bool operator==(const NamedItem&) const = default;
};

// The same, viewing texts that someone else keeps (a catalog's).
struct NamedView {
    std::string_view identifier;
    std::string_view name;
};

// One directory-entry name per item, in the order given. Each name is made safe the way
// downloads are named; items that then share a name are ordered by identifier, the first
// keeps the name and the others get " (2)", " (3)", … before the extension, skipping any
// name already in use. The result depends only on the set of items, never on their order,
// so every listing of an unchanged folder shows the same names.
std::vector<std::string> entryNames(const std::vector<NamedItem>& items);

// The same names, given only where they differ from the item's own: each as the item's
// position in `items` and its entry name. Most names need no change, so a folder of a
// million files costs little more than putting their names in order. Identifiers compare
// as texts: those of one folder may be given without the prefix they all share.
std::vector<std::pair<std::size_t, std::string>> changedEntryNames(std::span<const NamedView> items);

// `name` with " (n)" put before its extension, shortened so that it fits a directory entry.
std::string withNumber(const std::string& name, int number);

}  // namespace velk::files::fuse
