#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "common/port/clock.h"
#include "common/thread_pool.h"
#include "files/catalog.h"
#include "files/fuse/catalog_store.h"

// The provider's tree as paths of a mount: the root container is "/", each folder sits under
// its directory-entry name and each file under its folder (see entry_names.h). Every listing
// comes from the catalog the mount has; that catalog is brought up to date in the background
// when it is older than the provider's five seconds, and a look meanwhile waits for it only a
// moment before it answers from what the mount has.
namespace velk::files::fuse {

// How long a look at a tree older than five seconds waits for the service before it answers
// from what the mount has: a service that answers at once is seen at once, a stalled one holds
// up nothing for long.
inline constexpr std::chrono::milliseconds refreshWait{1'000};

enum class Failure {
    notFound,     // no item under that path
    notFolder,    // a path goes on below a file
    unavailable,  // the mount has no catalog and the service could not be asked
};

struct Node {
    std::string path;
    Item item;  // the root item for "/"
    bool operator==(const Node&) const = default;
};

bool isFolder(const Item& item);

// One folder's entries as listed from one catalog, ordered by name. An entry names its item
// by its place in the catalog, and keeps a name of its own only where it differs from the
// item's: a listing of a million files costs a few bytes a file beside the catalog. Never
// changes once made; the tree and every open folder reading it share it.
class FolderListing {
public:
    std::size_t size() const { return entries_.size(); }
    std::string_view name(std::size_t index) const;
    Item item(std::size_t index) const;
    std::optional<std::size_t> find(std::string_view name) const;
    const std::string& path() const { return path_; }

private:
    friend class MountTree;
    struct Entry {
        std::uint32_t place;  // in the catalog's folders (the root's listing) or files
        SharedText name;      // empty: the item's own filename
    };
    std::shared_ptr<const VelkCatalog> catalog_;
    bool ofFolders_ = false;
    std::string path_;
    std::vector<Entry> entries_;
};

class MountTree {
public:
    // `onCatalog` is told of every catalog the tree takes in from the service (on the thread
    // that fetched it, after the tree has taken it in).
    MountTree(CatalogStore& catalogs, const Clock& clock,
              std::function<void(std::shared_ptr<const VelkCatalog>)> onCatalog = {});
    // Waits for a catalog request on its way, which ends within the client's idle time-out.
    ~MountTree();
    MountTree(const MountTree&) = delete;
    MountTree& operator=(const MountTree&) = delete;

    std::variant<Node, Failure> resolve(std::string_view path);
    // The entries of the folder at `path`.
    std::variant<std::shared_ptr<const FolderListing>, Failure> list(std::string_view path);

    // Asks the service for the catalog now and takes it in, as the periodic check does,
    // waiting for the answer; false when the service could not be asked.
    bool refreshAll();
    // Paths whose entries were deleted or changed since the last call: the kernel's cached
    // entries and attributes for them are stale.
    std::vector<std::string> takeStalePaths();
    // Gives the memory of listings no one reads any more back to the system.
    void trimMemory();
    // The catalog the tree shows now, without asking the service; null before the first.
    std::shared_ptr<const VelkCatalog> shown();

private:
    // The catalog to answer from, brought up to date first when it is stale (waiting at most
    // refreshWait for it, or for the first catalog until the request ends). `guard` holds lock_.
    std::shared_ptr<const VelkCatalog> catalogToAnswerFrom(std::unique_lock<std::mutex>& guard);
    void startRefresh();  // caller holds lock_
    void runRefresh();
    // Takes `catalog` in: rebuilds every listing shown so far from it, and notes what the
    // kernel must forget. Caller holds lock_.
    void adopt(std::shared_ptr<const VelkCatalog> catalog);
    std::shared_ptr<const FolderListing> listing(const std::string& container, const std::string& path);
    std::shared_ptr<FolderListing> makeListing(const std::string& container, const std::string& path);
    const std::vector<std::uint32_t>* filesOf(std::string_view container);
    VelkFolder root() const;

    CatalogStore& catalogs_;
    const Clock& clock_;
    std::function<void(std::shared_ptr<const VelkCatalog>)> onCatalog_;
    // Guards everything below; never held while the service is asked.
    std::mutex lock_;
    std::condition_variable refreshed_;
    std::shared_ptr<const VelkCatalog> catalog_;
    // The files of each folder of catalog_, by place; made once per catalog.
    std::unordered_map<std::string_view, std::vector<std::uint32_t>> folderFiles_;
    // What the mount has shown: every listing made, by container identifier.
    std::unordered_map<std::string, std::shared_ptr<const FolderListing>> listings_;
    std::vector<std::string> stalePaths_;
    bool refreshing_ = false;
    std::chrono::steady_clock::time_point refreshStarted_;
    std::optional<std::chrono::system_clock::time_point> lastAttempt_;
    std::uint64_t refreshes_ = 0;  // ended refreshes, so a waiter can tell its own has ended
    ThreadPool refresher_{1};      // last: its task ends before the members it uses
};

}  // namespace velk::files::fuse
