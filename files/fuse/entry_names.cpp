/*
 * Gives the items of one folder distinct entry names, recording only those that change. Names are
 * first made safe, then the item positions are sorted by safe name and identifier, so that equal
 * names stand side by side and are numbered group by group. The same sorted positions serve as the
 * index that tells whether a candidate name is taken. entryNames() lays the recorded changes over
 * a copy of the given names.
 */
#include "files/fuse/entry_names.h"

#include <algorithm>
#include <deque>
#include <unordered_set>

#include "files/safe_filename.h"

namespace velk::files::fuse {

namespace {

// Whether safeFilename() gives `name` back unchanged.
bool alreadySafe(std::string_view name) {
    if (name.empty() || name.size() > maximumFilenameBytes) return false;
    // The length is spelled out because the set holds a NUL, at which a plain literal would end.
    if (name.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos) return false;
    // Turns down "." and "..", and longer names made of dots alone.
    return name.find_first_not_of('.') != std::string_view::npos;
}

}  // namespace

std::string withNumber(const std::string& name, int number) {
    // A leading dot starts a hidden name, not an extension.
    const std::size_t dot = name.rfind('.');
    // With 2, "a.tar.gz" becomes "a.tar (2).gz" and ".profile" becomes ".profile (2)".
    const bool hasExtension = dot != std::string::npos && dot != 0;
    const std::string stem = hasExtension ? name.substr(0, dot) : name;
    const std::string extension = hasExtension ? name.substr(dot) : std::string();
    const std::string suffix = " (" + std::to_string(number) + ")" + extension;
    // An extension this long leaves no room for the stem: the subtraction below would give zero or
    // wrap around.
    if (suffix.size() >= maximumFilenameBytes)
        return safeFilename(std::string(prefixAtCharacterBoundary(stem, 64)) + suffix);
    return std::string(prefixAtCharacterBoundary(stem, maximumFilenameBytes - suffix.size())) + suffix;
}

std::vector<std::pair<std::size_t, std::string>> changedEntryNames(std::span<const NamedView> items) {
    std::vector<std::pair<std::size_t, std::string>> changed;
    // The safe form of each name: the name itself, or (rarely) a made one kept here.
    std::deque<std::string> made;
    std::vector<std::string_view> safe(items.size());
    for (std::size_t index = 0; index < items.size(); ++index) {
        if (alreadySafe(items[index].name)) {
            safe[index] = items[index].name;
            continue;
        }
        // `safe` views these strings, so they must stay where they are: a deque does not move its
        // elements as it grows at the end, a vector would.
        safe[index] = made.emplace_back(safeFilename(items[index].name));
        changed.emplace_back(index, made.back());
    }

    // By safe name, then identifier: each run of one name is a group, in the order in which
    // its members are numbered.
    std::vector<std::size_t> order(items.size());
    for (std::size_t index = 0; index < order.size(); ++index) order[index] = index;
    std::ranges::sort(order, [&](std::size_t a, std::size_t b) {
        if (safe[a] != safe[b]) return safe[a] < safe[b];
        if (items[a].identifier != items[b].identifier) return items[a].identifier < items[b].identifier;
        return a < b;
    });
    const auto isSafeName = [&](std::string_view name) {
        auto at = std::ranges::lower_bound(order, name, {}, [&](std::size_t index) { return safe[index]; });
        return at != order.end() && safe[*at] == name;
    };

    std::unordered_set<std::string> numbered;
    for (std::size_t start = 0; start < order.size();) {
        std::size_t end = start + 1;
        while (end < order.size() && safe[order[end]] == safe[order[start]]) ++end;
        const std::string name(safe[order[start]]);
        int number = 2;
        for (std::size_t position = start + 1; position < end; ++position) {
            // Given two "a.txt" and one "a (2).txt", the second "a.txt" passes over 2 and becomes
            // "a (3).txt". `numbered` catches long names of different groups that shorten to the
            // same candidate.
            std::string candidate = withNumber(name, number++);
            while (isSafeName(candidate) || numbered.contains(candidate)) candidate = withNumber(name, number++);
            numbered.insert(candidate);
            changed.emplace_back(order[position], std::move(candidate));
        }
        start = end;
    }

    // One change per item, the last made (a number given to a name made safe).
    std::ranges::stable_sort(changed, {}, &std::pair<std::size_t, std::string>::first);
    std::vector<std::pair<std::size_t, std::string>> last;
    last.reserve(changed.size());
    for (auto& change : changed) {
        // An item both made safe and numbered is here twice, and the stable sort left the numbered
        // name second, so the later one wins.
        if (!last.empty() && last.back().first == change.first) last.back() = std::move(change);
        else last.push_back(std::move(change));
    }
    return last;
}

std::vector<std::string> entryNames(const std::vector<NamedItem>& items) {
    std::vector<NamedView> views;
    views.reserve(items.size());
    for (const NamedItem& item : items) views.push_back({item.identifier, item.name});
    std::vector<std::string> names;
    names.reserve(items.size());
    for (const NamedItem& item : items) names.push_back(item.name);
    for (auto& [index, name] : changedEntryNames(views)) names[index] = std::move(name);
    return names;
}

}  // namespace velk::files::fuse
