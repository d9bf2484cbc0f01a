#include "files/fuse/mount_tree.h"

#include <algorithm>
#include <map>

#include "files/fuse/entry_names.h"

namespace velk::files::fuse {

namespace {

std::string childPath(const std::string& parent, const std::string& name) {
    return parent == "/" ? "/" + name : parent + "/" + name;
}

std::vector<std::string> components(std::string_view path) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        if (end > start) parts.emplace_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

}  // namespace

bool isFolder(const Item& item) { return std::holds_alternative<VelkFolder>(item); }

MountTree::MountTree(ProviderCore& core, const Clock& clock) : core_(core), clock_(clock) {}

std::variant<Node, Failure> MountTree::resolve(std::string_view path) {
    std::unique_lock guard(lock_);
    const std::vector<std::string> parts = components(path);
    Node node{"/", parts.empty() ? Item(root()) : Item(rootItem())};
    std::string container(containers::root);
    for (const std::string& part : parts) {
        if (!isFolder(node.item)) return Failure::notFolder;
        auto listed = folder(guard, container, node.path);
        if (auto* failure = std::get_if<Failure>(&listed)) return *failure;
        const Folder& parent = *std::get<Folder*>(listed);
        auto found = parent.byName.find(part);
        if (found == parent.byName.end()) return Failure::notFound;
        node = Node{childPath(node.path, part), parent.entries[found->second].item};
        container = itemIdentifier(node.item);
    }
    return node;
}

VelkFolder MountTree::root() const {
    // The root's date is its newest folder's, once the root has been listed.
    VelkFolder root = rootItem();
    auto listed = folders_.find(std::string(containers::root));
    if (listed == folders_.end()) return root;
    for (const Entry& entry : listed->second.entries) {
        const auto* folder = std::get_if<VelkFolder>(&entry.item);
        if (folder && folder->newestFile &&
            (!root.newestFile || root.newestFile->secondsSince1970 < folder->newestFile->secondsSince1970))
            root.newestFile = folder->newestFile;
    }
    return root;
}

std::variant<std::vector<Entry>, Failure> MountTree::list(std::string_view path) {
    auto resolved = resolve(path);
    if (auto* failure = std::get_if<Failure>(&resolved)) return *failure;
    const Node& node = std::get<Node>(resolved);
    if (!isFolder(node.item)) return Failure::notFolder;

    std::unique_lock guard(lock_);
    const std::string container = node.path == "/" ? std::string(containers::root) : itemIdentifier(node.item);
    auto listed = folder(guard, container, node.path);
    if (auto* failure = std::get_if<Failure>(&listed)) return *failure;
    return std::get<Folder*>(listed)->entries;
}

void MountTree::refreshAll() {
    std::unique_lock guard(lock_);
    // Every listing counts as checked from now on: a look-up meanwhile answers from the
    // listing as it stands rather than waiting for the service.
    std::vector<std::string> containers;
    const auto now = clock_.now();
    for (auto& [container, listed] : folders_) {
        containers.push_back(container);
        listed.listedAt = now;
    }
    for (const std::string& container : containers) refresh(guard, container);
}

std::vector<std::string> MountTree::takeStalePaths() {
    std::lock_guard guard(lock_);
    return std::exchange(stalePaths_, {});
}

std::variant<MountTree::Folder*, Failure> MountTree::folder(std::unique_lock<std::mutex>& guard,
                                                            const std::string& container, const std::string& path) {
    if (auto found = folders_.find(container); found != folders_.end()) {
        if (!stale(found->second)) return &found->second;
        refresh(guard, container);
        if (auto kept = folders_.find(container); kept != folders_.end()) return &kept->second;
        // Forgotten while the lock was let go: its parent learnt that the name now stands
        // for something else, or for nothing.
        return Failure::notFound;
    }
    guard.unlock();
    auto listed = core_.listing(container);
    guard.lock();
    if (auto* error = std::get_if<ProviderError>(&listed)) {
        return error->code == provider_errors::noSuchItemCode ? Failure::notFound : Failure::unavailable;
    }
    // Listed by another caller meanwhile: that listing stands.
    if (auto found = folders_.find(container); found != folders_.end()) return &found->second;
    Folder made{path, clock_.now(), {}, {}};
    setEntries(made, std::move(std::get<Listing>(listed).items));
    return &(folders_[container] = std::move(made));
}

bool MountTree::stale(const Folder& folder) const {
    const auto now = clock_.now();
    return now - folder.listedAt > listingFreshness || now < folder.listedAt;
}

void MountTree::refresh(std::unique_lock<std::mutex>& guard, const std::string& container) {
    // Whether or not the service answers, the listing counts as checked now, so an
    // unreachable service is asked once per period rather than on every call, and callers
    // meanwhile take the listing as it stands.
    auto found = folders_.find(container);
    if (found == folders_.end()) return;
    found->second.listedAt = clock_.now();
    guard.unlock();
    auto asked = core_.changes(container);
    guard.lock();
    // A refresh of its parent may have forgotten it meanwhile.
    found = folders_.find(container);
    if (found == folders_.end() || std::holds_alternative<ProviderError>(asked)) return;
    apply(found->second, std::move(std::get<Changes>(asked).updated));
}

void MountTree::apply(Folder& folder, std::vector<Item> items) {
    // The provider reports every item the container holds now as updated, so that is the
    // listing. Its deletions are only relative to what was recorded last, by whichever
    // process asked last (a serve host, another mount): this listing may be older than
    // that, and a deletion another process has already been told of is not reported again.
    std::vector<Entry> before = std::move(folder.entries);
    setEntries(folder, std::move(items));

    // What the kernel must forget: a name that now stands for another item, for another
    // version of it, or for nothing.
    for (const Entry& old : before) {
        auto now = folder.byName.find(old.name);
        const bool same = now != folder.byName.end() &&
                          itemIdentifier(folder.entries[now->second].item) == itemIdentifier(old.item) &&
                          itemVersion(folder.entries[now->second].item) == itemVersion(old.item);
        if (same) continue;
        const std::string path = childPath(folder.path, old.name);
        stalePaths_.push_back(path);
        if (isFolder(old.item)) forgetBelow(path);
    }
}

void MountTree::forgetBelow(const std::string& path) {
    for (auto it = folders_.begin(); it != folders_.end();) {
        const std::string& listed = it->second.path;
        const bool below = listed == path || (listed.starts_with(path) && listed[path.size()] == '/');
        if (below) {
            // Its children's cached entries go stale with it.
            for (const Entry& entry : it->second.entries) stalePaths_.push_back(childPath(listed, entry.name));
            it = folders_.erase(it);
        } else {
            ++it;
        }
    }
}

void MountTree::setEntries(Folder& folder, std::vector<Item> items) {
    // One entry per identifier: a catalog that repeats a file shows it once.
    std::map<std::string, Item> unique;
    for (Item& item : items) unique.try_emplace(itemIdentifier(item), std::move(item));

    std::vector<NamedItem> named;
    named.reserve(unique.size());
    for (const auto& [identifier, item] : unique) named.push_back({identifier, filename(item)});
    std::vector<std::string> names = entryNames(named);

    folder.entries.clear();
    folder.entries.reserve(unique.size());
    std::size_t index = 0;
    for (auto& [identifier, item] : unique) folder.entries.push_back(Entry{std::move(names[index++]), std::move(item)});
    std::ranges::sort(folder.entries, {}, &Entry::name);
    folder.byName.clear();
    for (std::size_t position = 0; position < folder.entries.size(); ++position)
        folder.byName.emplace(folder.entries[position].name, position);
}

}  // namespace velk::files::fuse
