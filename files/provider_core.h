#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "files/catalog.h"
#include "files/enumerators.h"
#include "files/items.h"
#include "files/local_metadata.h"
#include "files/provider_api.h"
#include "files/provider_error.h"

// The file provider's work as plain calls on the catalog and the local metadata. Each call
// does all of its work on the calling thread and returns the answer: the mount calls them
// from its file-system callbacks, and FileProviderExtension runs them as tasks for the
// JSON-lines host.
namespace velk::files {

// The item in `catalog` with this identifier: folders first, then the first file whose
// "file:" form matches.
std::optional<Item> findItem(std::string_view identifier, const VelkCatalog& catalog);

enum class ContainerKind {
    catalog,  // the root, the working set and every "folder:" container
    trash,    // never holds anything
    none,     // anything else, a "file:" identifier for one: no container
};
ContainerKind containerKind(std::string_view identifier);

// The catalog an answer was made from, kept so that what the answer reported can be
// recorded once it is out (ProviderCore::recordReported) without keeping a second list of
// its identifiers. Empty for the trash and for failures.
using ReportedFrom = std::shared_ptr<const VelkCatalog>;

// What a container holds, as one enumeration reports it.
struct Listing {
    std::vector<Item> items;
    std::optional<Page> nextPage;  // empty: the listing is complete
    ReportedFrom source;
    bool operator==(const Listing&) const = default;
};

// What changed in a container, as one change query reports it.
struct Changes {
    std::vector<std::string> deleted;  // identifiers, each once
    std::vector<Item> updated;         // every item the container holds now
    SyncAnchor anchor;                 // taken before anything is recorded
    bool moreComing = false;
    ReportedFrom source;
    bool operator==(const Changes&) const = default;
};

// A file's downloaded content: the file, alone in a new private folder, and its item.
struct Contents {
    std::filesystem::path file;
    VelkFile item;
    bool operator==(const Contents&) const = default;
};

// Safe to call from any number of threads at once.
class ProviderCore {
public:
    explicit ProviderCore(ProviderPorts ports);
    ProviderCore(const ProviderCore&) = delete;
    ProviderCore& operator=(const ProviderCore&) = delete;

    // The answer for an identifier that needs no catalog: the root item for the root, no
    // such item for the trash and the working set; empty for every other identifier.
    static std::optional<std::variant<Item, ProviderError>> itemWithoutCatalog(std::string_view identifier);
    // The item with this identifier; server unreachable when there is no catalog.
    std::variant<Item, ProviderError> item(std::string_view identifier);
    // The service's item for one whose name, place or content was changed: the catalog is
    // asked even for the root, which is answered with the root item whatever it says.
    std::variant<Item, ProviderError> currentItem(std::string_view identifier);
    // The file's content, downloaded. Without a catalog every identifier is no such item;
    // a failed download of a known file is server unreachable.
    std::variant<Contents, ProviderError> contents(std::string_view identifier);

    // Every item of a container, in one batch. Nothing is recorded here: the caller records
    // the listing with recordReported once it has reported it.
    std::variant<Listing, ProviderError> listing(std::string_view container);
    // Every item of a container as updated, and as deleted what was recorded for it and is
    // gone. No anchor is consulted: changes are always computed against the recorded
    // identifiers. Nothing is recorded here either (recordReported, after the report): a
    // caller that ends between the two reports the same deletions again rather than never.
    std::variant<Changes, ProviderError> changes(std::string_view container);
    // Records what a listing or a change query of `container` reported as the identifiers
    // known for it: a listing's in its order, a change query's as a set. No source (the
    // trash, a failure): nothing is recorded.
    void recordReported(std::string_view container, const Listing& listing);
    void recordReported(std::string_view container, const Changes& changes);
    // The anchor of this moment for a container.
    SyncAnchor anchor(std::string_view container) const;

    // Stores the item's last-used date and tags for the fields named in `changed` (other
    // fields are ignored); the error to report when the save was refused.
    std::optional<ProviderError> saveLocalMetadata(const HandedInItem& item, ItemFields changed);
    const LocalMetadata& localMetadata() const { return metadata_; }

    // The catalog client, for a host that reports how the service answers.
    ProviderAPI& api() { return api_; }

private:
    ProviderPorts ports_;
    ProviderAPI api_;
    LocalMetadata metadata_;
};

}  // namespace velk::files
