#include "files/fuse/entry_names.h"

#include <algorithm>
#include <map>
#include <unordered_set>

#include "files/safe_filename.h"

namespace velk::files::fuse {

std::string withNumber(const std::string& name, int number) {
    // A leading dot starts a hidden name, not an extension.
    const std::size_t dot = name.rfind('.');
    const bool hasExtension = dot != std::string::npos && dot != 0;
    const std::string stem = hasExtension ? name.substr(0, dot) : name;
    const std::string extension = hasExtension ? name.substr(dot) : std::string();
    const std::string suffix = " (" + std::to_string(number) + ")" + extension;
    if (suffix.size() >= maximumFilenameBytes)
        return safeFilename(std::string(prefixAtCharacterBoundary(stem, 64)) + suffix);
    return std::string(prefixAtCharacterBoundary(stem, maximumFilenameBytes - suffix.size())) + suffix;
}

std::vector<std::string> entryNames(const std::vector<NamedItem>& items) {
    std::vector<std::string> names(items.size());
    std::map<std::string, std::vector<std::size_t>> bySafeName;
    for (std::size_t index = 0; index < items.size(); ++index) {
        names[index] = safeFilename(items[index].name);
        bySafeName[names[index]].push_back(index);
    }

    std::unordered_set<std::string> taken;
    for (const auto& [name, members] : bySafeName) taken.insert(name);

    // Groups in name order and members in identifier order, so the suffixes do not depend
    // on the order the service listed the items in.
    for (auto& [name, members] : bySafeName) {
        if (members.size() < 2) continue;
        std::ranges::stable_sort(members, [&](std::size_t a, std::size_t b) {
            return items[a].identifier < items[b].identifier;
        });
        int number = 2;
        for (std::size_t position = 1; position < members.size(); ++position) {
            std::string candidate = withNumber(name, number++);
            while (taken.contains(candidate)) candidate = withNumber(name, number++);
            taken.insert(candidate);
            names[members[position]] = std::move(candidate);
        }
    }
    return names;
}

}  // namespace velk::files::fuse
