#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "common/port/clock.h"
#include "files/provider_core.h"

// The provider's tree as paths of a mount: the root container is "/", each item sits
// under its directory-entry name (see entry_names.h). Containers are listed through the
// provider's core when first reached and kept up to date with its change queries.
namespace velk::files::fuse {

// A listing older than this is brought up to date before it answers.
inline constexpr std::chrono::milliseconds listingFreshness{5'000};

enum class Failure {
    notFound,     // no item under that path
    notFolder,    // a path goes on below a file
    unavailable,  // the service could not be asked
};

struct Node {
    std::string path;
    Item item;  // the root item for "/"
    bool operator==(const Node&) const = default;
};

struct Entry {
    std::string name;
    Item item;
    bool operator==(const Entry&) const = default;
};

bool isFolder(const Item& item);

class MountTree {
public:
    MountTree(ProviderCore& core, const Clock& clock);

    std::variant<Node, Failure> resolve(std::string_view path);
    // The entries of the folder at `path`, by name.
    std::variant<std::vector<Entry>, Failure> list(std::string_view path);

    // Asks every listed container for its changes, as the periodic check does.
    void refreshAll();
    // Paths whose entries were deleted or changed since the last call: the kernel's cached
    // entries and attributes for them are stale.
    std::vector<std::string> takeStalePaths();

private:
    struct Folder {
        std::string path;
        std::chrono::system_clock::time_point listedAt;
        std::vector<Entry> entries;  // by name
        std::unordered_map<std::string, std::size_t> byName;
    };

    // The root item, dated by the root's listing when there is one. Caller holds lock_.
    VelkFolder root() const;
    // The listing of `container`, listed or brought up to date as needed. `guard` holds
    // lock_, and lets go of it while the core is asked; the folder is good while it holds.
    std::variant<Folder*, Failure> folder(std::unique_lock<std::mutex>& guard, const std::string& container,
                                          const std::string& path);
    // Brings the listing of `container` up to date, letting go of lock_ meanwhile.
    void refresh(std::unique_lock<std::mutex>& guard, const std::string& container);
    // Takes `items` as the folder's listing and notes what the kernel must forget.
    void apply(Folder& folder, std::vector<Item> items);
    void forgetBelow(const std::string& path);
    static void setEntries(Folder& folder, std::vector<Item> items);
    bool stale(const Folder& folder) const;

    ProviderCore& core_;
    const Clock& clock_;
    // Guards everything below; never held while the core is asked, which may wait on the
    // service: meanwhile every other listing answers as it stands.
    std::mutex lock_;
    std::unordered_map<std::string, Folder> folders_;  // by container identifier
    std::vector<std::string> stalePaths_;
};

}  // namespace velk::files::fuse
