#pragma once

#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "files/enumerators.h"
#include "files/provider_core.h"

// Observers that gather what an enumerator reports into one answer, for a host that
// answers once the enumeration has finished. `done` is called once, on the thread of the
// finishing call.
namespace velk::files {

class ListingCollector final : public EnumerationObserver {
public:
    using Done = std::function<void(std::variant<Listing, ProviderError>)>;
    explicit ListingCollector(Done done) : done_(std::move(done)) {}

    void didEnumerateItems(std::vector<Item> items) override;
    void finishEnumeratingUpToPage(std::optional<Page> nextPage) override;
    void finishEnumeratingWithError(ProviderError error) override;

private:
    Done done_;
    Listing listing_;
};

class ChangesCollector final : public ChangeObserver {
public:
    using Done = std::function<void(std::variant<Changes, ProviderError>)>;
    explicit ChangesCollector(Done done) : done_(std::move(done)) {}

    void didDeleteItemsWithIdentifiers(std::vector<std::string> identifiers) override;
    void didUpdateItems(std::vector<Item> items) override;
    void finishEnumeratingChangesUpToSyncAnchor(SyncAnchor anchor, bool moreComing) override;
    void finishEnumeratingWithError(ProviderError error) override;

private:
    Done done_;
    Changes changes_;
};

}  // namespace velk::files
