#include "files/fuse/mount_tree.h"

#include <algorithm>
#include <malloc.h>
#include <unordered_set>
#include <utility>

#include "files/fuse/entry_names.h"

namespace velk::files::fuse {

namespace {

std::string childPath(const std::string& parent, std::string_view name) {
    return parent == "/" ? "/" + std::string(name) : parent + "/" + std::string(name);
}

std::vector<std::string_view> components(std::string_view path) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        if (end > start) parts.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

}  // namespace

bool isFolder(const Item& item) { return std::holds_alternative<VelkFolder>(item); }

std::string_view FolderListing::name(std::size_t index) const {
    const Entry& entry = entries_[index];
    if (!entry.name.empty()) return entry.name.view();
    return ofFolders_ ? catalog_->folders[entry.place].filename.view() : catalog_->files[entry.place].filename.view();
}

Item FolderListing::item(std::size_t index) const {
    const std::uint32_t place = entries_[index].place;
    return ofFolders_ ? Item(catalog_->folders[place]) : Item(catalog_->files[place]);
}

std::optional<std::size_t> FolderListing::find(std::string_view wanted) const {
    std::size_t low = 0, high = entries_.size();
    while (low < high) {
        const std::size_t middle = low + (high - low) / 2;
        if (name(middle) < wanted) low = middle + 1;
        else high = middle;
    }
    if (low < entries_.size() && name(low) == wanted) return low;
    return std::nullopt;
}

MountTree::MountTree(CatalogStore& catalogs, const Clock& clock,
                     std::function<void(std::shared_ptr<const VelkCatalog>)> onCatalog)
    : catalogs_(catalogs), clock_(clock), onCatalog_(std::move(onCatalog)) {}

MountTree::~MountTree() { refresher_.shutdown(); }

std::variant<Node, Failure> MountTree::resolve(std::string_view path) {
    const auto parts = components(path);
    std::unique_lock guard(lock_);
    if (parts.empty()) return Node{"/", root()};
    if (!catalogToAnswerFrom(guard)) return Failure::unavailable;
    auto folders = listing(std::string(containers::root), "/");
    auto inRoot = folders->find(parts[0]);
    if (!inRoot) return Failure::notFound;
    Node folder{childPath("/", parts[0]), folders->item(*inRoot)};
    if (parts.size() == 1) return folder;
    auto files = listing(itemIdentifier(folder.item), folder.path);
    auto inFolder = files->find(parts[1]);
    if (!inFolder) return Failure::notFound;
    if (parts.size() > 2) return Failure::notFolder;
    return Node{childPath(folder.path, parts[1]), files->item(*inFolder)};
}

std::variant<std::shared_ptr<const FolderListing>, Failure> MountTree::list(std::string_view path) {
    const auto parts = components(path);
    std::unique_lock guard(lock_);
    if (!catalogToAnswerFrom(guard)) return Failure::unavailable;
    auto folders = listing(std::string(containers::root), "/");
    if (parts.empty()) return folders;
    auto inRoot = folders->find(parts[0]);
    if (!inRoot) return Failure::notFound;
    if (parts.size() > 1) {
        // Below a folder there are only files.
        auto files = listing(itemIdentifier(folders->item(*inRoot)), childPath("/", parts[0]));
        return files->find(parts[1]) ? Failure::notFolder : Failure::notFound;
    }
    return listing(itemIdentifier(folders->item(*inRoot)), childPath("/", parts[0]));
}

std::shared_ptr<const VelkCatalog> MountTree::catalogToAnswerFrom(std::unique_lock<std::mutex>& guard) {
    if (!catalog_) {
        // What an earlier mount kept, read once; the service is asked all the same.
        guard.unlock();
        auto kept = catalogs_.current();
        guard.lock();
        if (!catalog_ && kept) adopt(std::move(kept));
    }
    if (!catalogs_.fresh() && !refreshing_) {
        // With a catalog in hand a service that failed is asked again once per five seconds,
        // not at every look; without one every look asks.
        const auto now = clock_.now();
        const bool due = !catalog_ || !lastAttempt_ || now - *lastAttempt_ >= catalogFreshness || now < *lastAttempt_;
        if (due) startRefresh();
    }
    if (refreshing_) {
        if (catalog_) refreshed_.wait_until(guard, refreshStarted_ + refreshWait, [&] { return !refreshing_; });
        // The first catalog: nothing to answer from meanwhile. The request ends within the
        // client's idle time-out.
        else refreshed_.wait(guard, [&] { return !refreshing_; });
    }
    return catalog_;
}

void MountTree::startRefresh() {
    refreshing_ = true;
    refreshStarted_ = std::chrono::steady_clock::now();
    lastAttempt_ = clock_.now();
    refresher_.post([this] { runRefresh(); });
}

void MountTree::runRefresh() {
    auto fetched = catalogs_.refresh();
    bool changed = false;
    {
        std::lock_guard guard(lock_);
        if (fetched) {
            changed = catalog_ && catalog_ != fetched && *catalog_ != *fetched;
            adopt(fetched);
        }
        refreshing_ = false;
        ++refreshes_;
    }
    refreshed_.notify_all();
    if (!fetched) return;
    // Kept for the next mount only after everyone waiting has their answer.
    catalogs_.keepCurrent();
    if (changed) trimMemory();
    if (onCatalog_) onCatalog_(std::move(fetched));
}

bool MountTree::refreshAll() {
    std::unique_lock guard(lock_);
    // A request already on its way may have left before the change this check is for.
    refreshed_.wait(guard, [&] { return !refreshing_; });
    startRefresh();
    const std::uint64_t mine = refreshes_ + 1;
    refreshed_.wait(guard, [&] { return refreshes_ >= mine; });
    return catalogs_.fresh();
}

std::vector<std::string> MountTree::takeStalePaths() {
    std::lock_guard guard(lock_);
    return std::exchange(stalePaths_, {});
}

void MountTree::trimMemory() { ::malloc_trim(0); }

std::shared_ptr<const VelkCatalog> MountTree::shown() {
    std::lock_guard guard(lock_);
    return catalog_;
}

VelkFolder MountTree::root() const {
    // The root's date is its newest folder's.
    VelkFolder root = rootItem();
    if (!catalog_) return root;
    for (const VelkFolder& folder : catalog_->folders)
        if (folder.newestFile &&
            (!root.newestFile || root.newestFile->secondsSince1970 < folder.newestFile->secondsSince1970))
            root.newestFile = folder.newestFile;
    return root;
}

const std::vector<std::uint32_t>* MountTree::filesOf(std::string_view container) {
    if (folderFiles_.empty() && catalog_) {
        // Keys view the catalog's own texts, which live as long as it does.
        for (std::uint32_t place = 0; place < catalog_->files.size(); ++place)
            folderFiles_[catalog_->files[place].parentItemIdentifier.view()].push_back(place);
    }
    auto found = folderFiles_.find(container);
    return found == folderFiles_.end() ? nullptr : &found->second;
}

std::shared_ptr<FolderListing> MountTree::makeListing(const std::string& container, const std::string& path) {
    auto made = std::make_shared<FolderListing>();
    made->catalog_ = catalog_;
    made->path_ = path;
    std::vector<std::uint32_t> places;
    if (container == containers::root) {
        made->ofFolders_ = true;
        places.resize(catalog_->folders.size());
        for (std::uint32_t place = 0; place < places.size(); ++place) places[place] = place;
    } else if (const auto* files = filesOf(container)) {
        // One entry per identifier: a catalog that repeats a file shows its first record.
        places = *files;
        const auto identifierAt = [&](std::uint32_t place) { return catalog_->files[place].fileID.view(); };
        std::ranges::sort(places, [&](std::uint32_t a, std::uint32_t b) {
            const auto first = identifierAt(a), second = identifierAt(b);
            return first != second ? first < second : a < b;
        });
        places.erase(std::unique(places.begin(), places.end(),
                                 [&](std::uint32_t a, std::uint32_t b) { return identifierAt(a) == identifierAt(b); }),
                     places.end());
    }
    // The names as the catalog has them (the files of one folder share the identifier
    // prefix, so their own identifiers order them alike); an entry keeps a name of its own
    // only where it needs another.
    std::vector<NamedView> named;
    named.reserve(places.size());
    for (const std::uint32_t place : places) {
        if (made->ofFolders_) {
            const VelkFolder& folder = catalog_->folders[place];
            named.push_back({folder.itemIdentifier.view(), folder.filename.view()});
        } else {
            const VelkFile& file = catalog_->files[place];
            named.push_back({file.fileID.view(), file.filename.view()});
        }
    }
    auto changed = changedEntryNames(named);
    std::vector<NamedView>().swap(named);
    made->entries_.reserve(places.size());
    for (const std::uint32_t place : places) made->entries_.push_back({place, SharedText()});
    for (auto& [index, name] : changed) made->entries_[index].name = SharedText(name);
    std::ranges::sort(made->entries_, [&](const FolderListing::Entry& a, const FolderListing::Entry& b) {
        const auto nameOf = [&](const FolderListing::Entry& entry) -> std::string_view {
            if (!entry.name.empty()) return entry.name.view();
            return made->ofFolders_ ? catalog_->folders[entry.place].filename.view()
                                    : catalog_->files[entry.place].filename.view();
        };
        return nameOf(a) < nameOf(b);
    });
    return made;
}

std::shared_ptr<const FolderListing> MountTree::listing(const std::string& container, const std::string& path) {
    auto& kept = listings_[container];
    if (!kept || kept->catalog_ != catalog_) kept = makeListing(container, path);
    return kept;
}

namespace {

// Whether the entry at `a` of one listing shows the same item at the same version as the
// entry at `b` of another.
bool sameShown(const FolderListing& before, std::size_t a, const FolderListing& after, std::size_t b) {
    const Item old = before.item(a), now = after.item(b);
    if (const auto* file = std::get_if<VelkFile>(&old)) {
        const auto* other = std::get_if<VelkFile>(&now);
        return other && other->fileID == file->fileID && other->version == file->version;
    }
    return std::get<VelkFolder>(old).itemIdentifier == std::get<VelkFolder>(now).itemIdentifier;
}

}  // namespace

void MountTree::adopt(std::shared_ptr<const VelkCatalog> catalog) {
    if (catalog_ == catalog) return;
    const bool same = catalog_ && *catalog_ == *catalog;
    auto shown = std::exchange(listings_, {});
    catalog_ = std::move(catalog);
    folderFiles_.clear();
    if (same) {
        // Nothing changed: the listings stay as they were, now on the newer copy, so that the
        // older one can go.
        for (auto& [container, old] : shown) {
            auto copy = std::make_shared<FolderListing>(*old);
            copy->catalog_ = catalog_;
            listings_.emplace(container, std::move(copy));
        }
        return;
    }
    // The mount's own record of what it has shown is its listings: each is listed anew, and
    // a name that now stands for another item, another version of it, or nothing is stale.
    std::unordered_set<std::string> goneFolders;
    const auto compare = [&](const std::string& container, const FolderListing& old) {
        auto now = makeListing(container, old.path());
        for (std::size_t index = 0; index < old.size(); ++index) {
            auto found = now->find(old.name(index));
            if (found && sameShown(old, index, *now, *found)) continue;
            const std::string path = childPath(old.path(), old.name(index));
            stalePaths_.push_back(path);
            if (old.ofFolders_) goneFolders.insert(path);
        }
        listings_.emplace(container, std::move(now));
    };
    if (auto root = shown.find(std::string(containers::root)); root != shown.end()) compare(root->first, *root->second);
    for (auto& [container, old] : shown) {
        if (container == containers::root) continue;
        if (goneFolders.contains(old->path()) || !filesOf(container)) {
            // Its folder went, or its name now stands for another: what the kernel holds of
            // the files under it goes with it.
            for (std::size_t index = 0; index < old->size(); ++index)
                stalePaths_.push_back(childPath(old->path(), old->name(index)));
            continue;
        }
        compare(container, *old);
    }
}

}  // namespace velk::files::fuse
