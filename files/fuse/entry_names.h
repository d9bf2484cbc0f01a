#pragma once

#include <string>
#include <vector>

// How the items of one folder are named in the mounted tree. Names come from the service,
// so they may be unfit for a directory entry or repeat within a folder.
namespace velk::files::fuse {

struct NamedItem {
    std::string identifier;
    std::string name;  // as the service gave it
    bool operator==(const NamedItem&) const = default;
};

// One directory-entry name per item, in the order given. Each name is made safe the way
// downloads are named; items that then share a name are ordered by identifier, the first
// keeps the name and the others get " (2)", " (3)", … before the extension, skipping any
// name already in use. The result depends only on the set of items, never on their order,
// so every listing of an unchanged folder shows the same names.
std::vector<std::string> entryNames(const std::vector<NamedItem>& items);

// `name` with " (n)" put before its extension, shortened so that it fits a directory entry.
std::string withNumber(const std::string& name, int number);

}  // namespace velk::files::fuse
